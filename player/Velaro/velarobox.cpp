/*
 * Answers a box request in one of two ways: an installed hook is called with it, or a QMessageBox
 * is built, run modally and its clicked button mapped back to its place in the request.
 */
#include "player/Velaro/velarobox.h"

#include <QPushButton>

#include <mutex>

namespace velaro {
namespace {

std::mutex g_hookLock;
std::function<int(const BoxRequest&)> g_hook;

}  // namespace

void SetBoxHook(std::function<int(const BoxRequest&)> hook) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_hook = std::move(hook);
}

int ShowBox(const BoxRequest& box) {
    std::function<int(const BoxRequest&)> hook;
    {
        // The hook is copied under the lock but called after its release, because std::mutex is
        // not recursive: a hook may itself call SetBoxHook or ShowBox.
        std::lock_guard<std::mutex> lock(g_hookLock);
        hook = g_hook;
    }
    if (hook) return hook(box);

    QMessageBox message(box.icon, box.title, box.text, QMessageBox::NoButton, box.parent);
    QList<QAbstractButton*> buttons;
    if (!box.standardButtons.isEmpty()) {
        for (QMessageBox::StandardButton b : box.standardButtons) buttons << message.addButton(b);
    } else if (box.buttons.isEmpty()) {
        buttons << message.addButton(QMessageBox::Ok);
    } else {
        for (const QString& text : box.buttons) buttons << message.addButton(text, QMessageBox::AcceptRole);
    }
    if (box.defaultButton >= 0 && box.defaultButton < buttons.size())
        message.setDefaultButton(qobject_cast<QPushButton*>(buttons[box.defaultButton]));
    if (box.escapeButton >= 0 && box.escapeButton < buttons.size()) message.setEscapeButton(buttons[box.escapeButton]);
    message.exec();
    // With standard buttons Yes and No, a click on No gives 1.
    return buttons.indexOf(message.clickedButton());
}

}  // namespace velaro
