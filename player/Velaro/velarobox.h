// The player's message boxes: every box the player shows goes through
// ShowBox, so that a test can see and answer it instead of a user.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

namespace velaro {

struct BoxRequest {
    QMessageBox::Icon icon = QMessageBox::Information;
    QWidget* parent = nullptr;
    QString title;
    QString text;
    // Button texts, in order; empty: the one standard OK button.
    QStringList buttons;
    // Standard buttons instead of texts, in order (the index counts them).
    QList<QMessageBox::StandardButton> standardButtons;
    int defaultButton = -1;  // index, -1 none
    int escapeButton = -1;   // index, -1 none
};

// Shows the box modally and returns the index of the button pressed (-1
// when it was closed otherwise); with a hook in place, the hook's answer
// and nothing is shown.
int ShowBox(const BoxRequest& box);

// Puts a hook in place of the boxes (an empty function removes it).
void SetBoxHook(std::function<int(const BoxRequest&)> hook);

}  // namespace velaro
