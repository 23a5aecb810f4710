// Runs closures on the GUI thread. Worker threads must not touch widgets;
// they hand the work to the one MainThread object, which lives in the
// application object's thread and runs each closure there.
#pragma once

#include "common/thread/closure.h"

#include <QMetaType>
#include <QObject>

Q_DECLARE_METATYPE(Closure)

namespace kyr {

class MainThread : public QObject {
    Q_OBJECT

public:
    // The one object, built on first use (from any thread) and destroyed at
    // exit.
    static MainThread& instance();

    // Emits sig_doClosureTask with the closure; true. On the GUI thread the
    // closure runs before this returns; from any other thread a copy is
    // queued and runs later in the GUI thread's event loop, in posting order,
    // while the caller goes on.
    bool post(const Closure& closure);

signals:
    void sig_doClosureTask(const Closure& closure);

public slots:
    // Runs the closure when it is not empty.
    void slot_doClosureTask(const Closure& closure);

private:
    MainThread();
};

}  // namespace kyr
