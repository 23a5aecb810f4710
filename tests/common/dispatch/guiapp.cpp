/*
 * Builds one QCoreApplication around the whole test run and lets tests deliver its posted events,
 * either once or about every millisecond until a condition holds.
 */
#include "tests/common/dispatch/guiapp.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

namespace dispatchtest {
namespace {

class GuiApp : public ::testing::Environment {
public:
    void SetUp() override { m_app = new QCoreApplication(m_argc, m_argv); }
    void TearDown() override { delete m_app; }

private:
    // QCoreApplication keeps references to argc and argv, so they are members that outlast it, not
    // locals of SetUp.
    int m_argc = 1;
    char m_name[16] = "dispatch_test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication* m_app = nullptr;
};

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new GuiApp);

}  // namespace

void deliverPosted() { QCoreApplication::sendPostedEvents(); }

void deliverUntil(const std::function<bool()>& done) {
    for (int i = 0;; ++i) {
        QCoreApplication::sendPostedEvents();
        if (done()) return;
        if (i == 60000) {
            ADD_FAILURE() << "what was posted never arrived";
            return;
        }
        QThread::msleep(1);
    }
}

}  // namespace dispatchtest
