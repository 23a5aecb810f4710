/*
 * Drives the shared log object against a temporary data folder and reads the files back to check
 * them. The fixture sets the environment and then the log path before each test, and its helpers
 * collect lines from the folder that the member folder names at that moment. The same log object
 * serves all the tests in the process, so its path and level outlive a test: the fixture sets the
 * path anew, and the level test puts back the level it found.
 */
#include "platform/log/ILog.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
// GCC 12 warns falsely inside <regex> when built for the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The log folder under a temporary XDG data folder, given to the log
// library the way start-up gives it.
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        ::unsetenv("LOCALAPPDATA");
        // The environment has to be in place before this call, because %LOCALAPPDATA% is expected
        // to resolve to the XDG data folder while LOCALAPPDATA itself is unset. The backslashes
        // come out as a Linux path ending in data/KYR/VelaroLog/.
        ASSERT_TRUE(GetLogInstance()->SetLogPath(L"%LOCALAPPDATA%\\KYR\\VelaroLog\\"));
        folder = dir + "/data/KYR/VelaroLog/";
    }
    std::vector<std::string> logFiles() { return testsupport::FilesIn(folder, ".log"); }
    std::vector<std::string> lines() {
        std::vector<std::string> all;
        for (const auto& f : logFiles()) {
            auto more = testsupport::ReadLines(f);
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    // Declaration order matters: dir is initialised from temp, so temp must come first.
    testsupport::TempDir temp{"velaro-log"};
    const std::string dir = temp.path();
    std::string folder;
};

TEST_F(LogFolder, OneDailyFileWithWholeLines) {
    GetLogInstance()->WriteLog("Main.cpp", 42, 2, "IsRunning", "value %d of %s", 7, "seven");
    // The line break inside the text becomes a space and the trailing \r\n is dropped, so this
    // message still takes one line.
    GetLogInstance()->WriteLog("Main.cpp", 43, 3, "IsRunning", "two\nlines\r\n");
    // A level without a name of its own is written as L and its number, here L9.
    GetLogInstance()->WriteLog("Main.cpp", 44, 9, "IsRunning", "odd level");
    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    time_t now = ::time(nullptr);
    struct tm tm;
    ::localtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &tm);
    EXPECT_EQ(files[0], folder + program_invocation_short_name + "_" + day + ".log");

    auto all = lines();
    ASSERT_EQ(all.size(), 3u);
    std::string tid = std::to_string(::gettid());
    // Group 1 is the thread id, 2 the level, 3 the source and line, and 4 the function with its
    // message.
    std::regex head(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\d+) (\S+) (\S+) (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(all[0], m, head)) << all[0];
    EXPECT_EQ(m[1].str(), tid);
    EXPECT_EQ(m[2].str(), "ERROR");
    EXPECT_EQ(m[3].str(), "Main.cpp:42");
    EXPECT_EQ(m[4].str(), "IsRunning: value 7 of seven");
    ASSERT_TRUE(std::regex_match(all[1], m, head)) << all[1];
    EXPECT_EQ(m[2].str(), "SEVERE");
    EXPECT_EQ(m[4].str(), "IsRunning: two lines");
    ASSERT_TRUE(std::regex_match(all[2], m, head)) << all[2];
    EXPECT_EQ(m[2].str(), "L9");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
// The I64 forms are not standard printf, hence the format warnings switched off around this test.
// The null string must print as (null), and the arguments after it must still line up: 0xBEEF with
// %08X gives 0000BEEF.
TEST_F(LogFolder, WindowsFormsAndNullText) {
    const char* none = nullptr;
    GetLogInstance()->WriteLog("f.cpp", 1, 1, "F", "%I64d %I64u %I64x [%s] %08X", INT64_MIN, UINT64_MAX,
                               uint64_t{0xFEDCBA9876543210ull}, none, 0xBEEFu);
    auto all = lines();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find(" F: -9223372036854775808 18446744073709551615 fedcba9876543210 [(null)] 0000BEEF"),
              std::string::npos)
        << all[0];
}
#pragma GCC diagnostic pop

TEST_F(LogFolder, LevelIsSharedAndSettable) {
    ILog* log = GetLogInstance();
    int old = log->GetLevel();
    log->SetLevel(3);
    EXPECT_EQ(GetLogInstance()->GetLevel(), 3);
    log->SetLevel(-1);
    EXPECT_EQ(GetLogInstance()->GetLevel(), -1);
    // Later tests in this process use the same object, so the old level has to come back.
    log->SetLevel(old);
    EXPECT_EQ(GetLogInstance(), log);
}

// Many threads write at once; Python checks that every line came out whole
// and that none was lost or doubled.
TEST_F(LogFolder, ConcurrentWritersKeepLinesWhole) {
    constexpr int kThreads = 8;
    constexpr int kCount = 10000;
    const std::string payload(100, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kCount; ++i) {
                // Level 1 is INFO, so a log level above 1 would skip the writes and the count
                // below would fail.
                if (GetLogInstance()->GetLevel() <= 1)
                    GetLogInstance()->WriteLog("log_test.cpp", 100 + t, 1, "Writer", "writer %d message %d %s end", t,
                                               i, payload.c_str());
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::vector<std::string> files = logFiles();
    ASSERT_FALSE(files.empty());
    // The groups t and i use Python's named syntax and identify a message; 8 threads with 10000
    // messages each make 80000 expected lines. The source line is 100 + t, hence 1\d\d.
    std::string pattern =
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ INFO log_test\.cpp:1\d\d Writer: )"
        R"(writer (?P<t>\d+) message (?P<i>\d+) x{100} end)";
    std::vector<std::string> args = {testsupport::TestTool("check_log_lines.py"), "--threads", std::to_string(kThreads),
                                     "--count", std::to_string(kCount), "--pattern", pattern};
    args.insert(args.end(), files.begin(), files.end());
    int status = -1;
    const std::string out = testsupport::RunPython(args, &status);
    EXPECT_EQ(status, 0) << out;
}

TEST_F(LogFolder, AnotherFolderTakesOver) {
    GetLogInstance()->WriteLog("a.cpp", 1, 1, "A", "first");
    std::string second = dir + "/second";
    // Widening char by char is right only for ASCII paths.
    std::wstring wide(second.begin(), second.end());
    ASSERT_TRUE(GetLogInstance()->SetLogPath((wide + L"\\sub\\").c_str()));
    GetLogInstance()->WriteLog("a.cpp", 2, 1, "A", "second");
    // The folder member still names the first folder here, so this shows that the second message
    // did not land there as well.
    EXPECT_EQ(lines().size(), 1u);
    folder = second + "/sub/";
    auto moved = lines();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved[0].find("A: second"), std::string::npos);
}

}  // namespace
