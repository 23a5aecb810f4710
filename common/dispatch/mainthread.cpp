#include "common/dispatch/mainthread.h"

#include <QCoreApplication>
#include <QThread>

namespace kyr {

MainThread& MainThread::instance() {
    static MainThread object;
    return object;
}

MainThread::MainThread() : QObject(nullptr) {
    // Whatever thread builds it, the object belongs to the GUI thread, so
    // that its slot runs there. (Built before the application object, it
    // stays with the thread that built it.)
    if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
    qRegisterMetaType<Closure>("Closure");
    connect(this, &MainThread::sig_doClosureTask, this, &MainThread::slot_doClosureTask, Qt::AutoConnection);
}

bool MainThread::post(const Closure& closure) {
    emit sig_doClosureTask(closure);
    return true;
}

void MainThread::slot_doClosureTask(const Closure& closure) {
    if (closure) closure();
}

}  // namespace kyr
