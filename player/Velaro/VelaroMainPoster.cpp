// The GUI-thread poster of the dispatcher's key 0, by which worker threads
// hand closures to the GUI thread.
#include "player/Velaro/VelaroMain.h"

#include "common/dispatch/mainthread.h"
#include "common/dispatch/threaddispatcher.h"

#include <QPointer>

void VelaroMain::RegisterGuiPoster() {
    kyr::ThreadDispatcher::instance().registerThread(
        0, [this](const Closure& closure) { return PostClosureToGui(closure); }, -1);
}

void VelaroMain::UnregisterGuiPoster() { kyr::ThreadDispatcher::instance().unregisterThread(0); }

bool VelaroMain::PostClosureToGui(const std::function<void()>& closure) {
    // A closure still queued when the window goes must not run on it.
    QPointer<VelaroMain> guard(this);
    return kyr::MainThread::instance().post([guard, closure] {
        if (guard && closure) closure();
    });
}
