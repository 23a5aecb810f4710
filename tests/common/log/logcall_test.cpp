/*
 * Checks the helpers that shorten file and function names for log lines, then the KYR_LOG
 * statement itself. The statement tests point the shared log instance at a temporary folder, set a
 * level, log through a helper function and read the resulting file back. A counter in the logged
 * arguments shows whether a filtered statement evaluated them.
 */
#include "common/log/logcall.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(LogNames, FileBaseName) {
    struct Case {
        const char* in;
        size_t offset;  // where the result points into the argument
    } cases[] = {
        {"D:\\work\\Common\\App.cpp", 15},
        {"/home/dev/velaro/common/App.cpp", 24},
        {"App.cpp", 0},
        {"store\\TaskManager/ReadTask.cpp", 18},
        {"folder\\", 7},
        {"", 0},
    };
    // Both sides are const char*, so this compares addresses: the result must point into the
    // argument, not at a copy. A trailing separator gives a pointer to the terminator.
    for (const auto& c : cases) EXPECT_EQ(LogFileBaseName(c.in), c.in + c.offset) << c.in;
}

TEST(LogNames, ShortFuncName) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"kyr::App::IsRunning", "IsRunning"},
        {"VelaroMain::~VelaroMain", "~VelaroMain"},
        {"main", "main"},
        {"::Global", "Global"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const char* r = LogShortFuncName(c.in);
        EXPECT_STREQ(r, c.out);
        EXPECT_TRUE(r >= c.in && r <= c.in + std::strlen(c.in)) << "not a pointer into " << c.in;
    }
}

int g_evaluated = 0;
// The side effect makes evaluation visible, and the returned number ends up in the log text.
int countEvaluation() { return ++g_evaluated; }

void LogFromHelper(int level) { KYR_LOG(level, "level %d evaluation %d", level, countEvaluation()); }

class LogStatements : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring wide(dir.begin(), dir.end());
        ASSERT_TRUE(GetLogInstance()->SetLogPath((wide + L"\\logs\\").c_str()));
        // The log instance outlives the test, so its level is saved here and put back in TearDown.
        // If the assertion above fails, TearDown still runs and uses the member's initial value.
        oldLevel = GetLogInstance()->GetLevel();
        g_evaluated = 0;
    }
    void TearDown() override { GetLogInstance()->SetLevel(oldLevel); }
    // The statements below write less than a day's worth: one file.
    std::vector<std::string> lines() {
        // SetUp passes the folder with backslashes and it is read here with slashes, so the log
        // has to treat both as separators.
        auto files = testsupport::FilesIn(dir + "/logs/", ".log");
        return files.empty() ? std::vector<std::string>() : testsupport::ReadLines(files[0]);
    }

    testsupport::TempDir temp{"velaro-logcall"};
    // Initialised from temp, which therefore has to be declared first.
    const std::string dir = temp.path();
    int oldLevel = 1;
};

TEST_F(LogStatements, FilteredArgumentsAreNotEvaluated) {
    GetLogInstance()->SetLevel(2);
    LogFromHelper(0);
    LogFromHelper(1);
    EXPECT_EQ(g_evaluated, 0);
    EXPECT_TRUE(lines().empty());
    LogFromHelper(2);
    LogFromHelper(3);
    EXPECT_EQ(g_evaluated, 2);
    auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].find(" ERROR logcall_test.cpp:"), std::string::npos) << all[0];
    // Evaluation 1 belongs to level 2: the two filtered calls before it left the counter at 0. The
    // threshold is inclusive, since level 2 passes at level 2.
    EXPECT_NE(all[0].find(" LogFromHelper: level 2 evaluation 1"), std::string::npos) << all[0];
    EXPECT_NE(all[1].find(" SEVERE logcall_test.cpp:"), std::string::npos) << all[1];
}

TEST_F(LogStatements, LevelComparisonIsSigned) {
    // Compared as unsigned, -1 would become the largest value and filter out level 0.
    GetLogInstance()->SetLevel(-1);
    LogFromHelper(0);
    EXPECT_EQ(g_evaluated, 1);
    GetLogInstance()->SetLevel(4);
    LogFromHelper(3);
    EXPECT_EQ(g_evaluated, 1);
    EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
