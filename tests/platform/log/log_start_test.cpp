// The log object before any folder is set. Runs with VELARO_LOG_LEVEL=3, and
// never gives the log a usable folder.
#include "platform/log/ILog.h"
#include "tests/support/tempdir.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

TEST(LogStart, LevelFromTheEnvironment) { EXPECT_EQ(GetLogInstance()->GetLevel(), 3); }

TEST(LogStart, MessagesGoToStandardErrorUntilAFolderIsSet) {
    testing::internal::CaptureStderr();
    GetLogInstance()->WriteLog("start.cpp", 5, 3, "Main", "early %s", "message");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" SEVERE start.cpp:5 Main: early message\n"), std::string::npos) << err;

    // A folder that cannot be made leaves the output where it was.
    testsupport::TempDir temp("velaro-logstart");
    std::string file = temp.path() + "/plain";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::wstring wide(file.begin(), file.end());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GetLogInstance()->SetLogPath((wide + L"\\logs\\").c_str()));
    EXPECT_FALSE(GetLogInstance()->SetLogPath(nullptr));
    GetLogInstance()->WriteLog("start.cpp", 6, 3, "Main", "still here");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Main: still here\n"), std::string::npos) << err;
}

}  // namespace
