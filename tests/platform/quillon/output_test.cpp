/*
 * Checks the text output of the Quillon library: line layout, length limit, whole lines under
 * concurrent use, and behaviour when the target is a full pipe, a broken pipe or a path that
 * cannot be opened. The fixture points the output at a file in a temporary folder, the tests call
 * the three output functions, and the file or pipe is then read back. The output target is shared
 * by the whole process, so it is set before each test and reset after it.
 */
#include "platform/quillon/Quillon.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
// GCC 12 warns falsely inside <regex> when built for the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class QuillonOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QUILLON_SetOutputFile(file.c_str()));
    }
    // Runs before the members are destroyed, so the output is switched over while the temporary
    // folder still exists.
    void TearDown() override { QUILLON_SetOutputFile(nullptr); }
    std::vector<std::string> lines() { return testsupport::ReadLines(file); }

    testsupport::TempDir temp{"velaro-quillon"};
    const std::string dir = temp.path();
    const std::string file = dir + "/output.log";
};

// The limit counts bytes, not characters. 300 letters are cut to 255, but 254 letters plus a
// three-byte character come to 257 bytes, and cutting at 255 would leave one stray byte of it, so
// the whole character goes and 254 remain. A null text prints as (null) and a null source as
// nothing, which is why the pattern allows an empty source.
TEST_F(QuillonOutput, LinesCarryKindSourceAndTextCutTo255Bytes) {
    const std::string a300(300, 'a');
    const std::string a254(254, 'a');
    QUILLON_NormalOutput("Picture async writer is stopped.", "StoreManager\\PictureStoreManager", 60);
    QUILLON_DebugOutput("two\nlines\n", "AVPReadWrite\\AVWriteFrame", 262);
    QUILLON_AbnormalOutput("ASSERT", "TaskManager\\AVRepairTask", 345);
    QUILLON_NormalOutput(a300.c_str(), "F", 1);
    QUILLON_NormalOutput((a254 + "添").c_str(), "F", 2);  // the character would pass byte 255
    QUILLON_NormalOutput(nullptr, nullptr, 3);

    auto all = lines();
    ASSERT_EQ(all.size(), 6u);
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\d+) (NORMAL|DEBUG|ABNORMAL) (\S*):(\d+) (.*))");
    struct Want {
        const char* kind;
        const char* file;
        const char* line;
        std::string text;
    } want[] = {
        {"NORMAL", "StoreManager\\PictureStoreManager", "60", "Picture async writer is stopped."},
        {"DEBUG", "AVPReadWrite\\AVWriteFrame", "262", "two lines"},
        {"ABNORMAL", "TaskManager\\AVRepairTask", "345", "ASSERT"},
        {"NORMAL", "F", "1", std::string(255, 'a')},
        {"NORMAL", "F", "2", a254},
        {"NORMAL", "", "3", "(null)"},
    };
    for (size_t i = 0; i < all.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(all[i], m, line)) << all[i];
        // The id is that of the calling thread, even if another thread were to do the writing.
        EXPECT_EQ(m[1].str(), std::to_string(::gettid()));
        EXPECT_EQ(m[2].str(), want[i].kind);
        EXPECT_EQ(m[3].str(), want[i].file);
        EXPECT_EQ(m[4].str(), want[i].line);
        EXPECT_EQ(m[5].str(), want[i].text);
    }
}

TEST_F(QuillonOutput, ConcurrentOutputKeepsLinesWhole) {
    constexpr int kThreads = 8;
    constexpr int kCount = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            char text[256];
            std::string pad(150, 'p');
            for (int i = 0; i < kCount; ++i) {
                // The longest text here is 176 bytes, well below the 255-byte cut, so the closing
                // "end" must survive in a whole line.
                std::snprintf(text, sizeof text, "writer %d message %d %s end", t, i, pad.c_str());
                // The three kinds take turns within a thread, so lines must stay whole across the
                // different functions too. A pair of t and i is sent once, whichever kind carries
                // it.
                if (i % 3 == 0) QUILLON_NormalOutput(text, "StoreManager\\ReadWriteControl", 100);
                else if (i % 3 == 1) QUILLON_DebugOutput(text, "StoreManager\\ReadWriteControl", 100);
                else QUILLON_AbnormalOutput(text, "StoreManager\\ReadWriteControl", 100);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::string pattern = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ (NORMAL|DEBUG|ABNORMAL) )"
                          R"(StoreManager\\ReadWriteControl:100 writer (?P<t>\d+) message (?P<i>\d+) p{150} end)";
    int status = -1;
    const std::string out =
        testsupport::RunPython({testsupport::TestTool("check_log_lines.py"), "--threads", std::to_string(kThreads),
                                "--count", std::to_string(kCount), "--pattern", pattern, file},
                               &status);
    EXPECT_EQ(status, 0) << out;
}

// Output to a pipe that nobody reads must come back instead of waiting for
// a reader, and a pipe whose reader has gone must not end the process.
TEST_F(QuillonOutput, StuckOrBrokenPipeNeverHoldsTheCaller) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Opening the pipe through /proc gives the library a path it can open like an ordinary file.
    std::string writeEnd = "/proc/self/fd/" + std::to_string(fds[1]);
    ASSERT_TRUE(QUILLON_SetOutputFile(writeEnd.c_str()));
    const std::string text(200, 'q');
    // Far more than a pipe holds.
    for (int i = 0; i < 2000; ++i) QUILLON_NormalOutput(text.c_str(), "F", static_cast<uint32_t>(i));

    // What did get through is whole lines.
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    // The read end no longer blocks, so the loop stops with an error once the pipe is drained. The
    // write end is still open, and a blocking read would wait there forever.
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ASSERT_FALSE(got.empty());
    // Output that finds no room must be dropped by whole lines; a partly written line would show
    // up here or in the pattern check below.
    ASSERT_EQ(got.back(), '\n');
    std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ NORMAL F:\d+ q{200})");
    std::istringstream in(got);
    for (std::string l; std::getline(in, l);) ASSERT_TRUE(std::regex_match(l, whole)) << l;

    ::close(fds[0]);
    // The reader is gone, so a plain write would raise SIGPIPE, which ends a process by default.
    // Reaching the next line is the check.
    for (int i = 0; i < 10; ++i) QUILLON_AbnormalOutput("reader gone", "F", 1);
    ASSERT_TRUE(QUILLON_SetOutputFile(nullptr));
    ::close(fds[1]);
}

// The folders in this path do not exist, so the call must fail and leave the file chosen in SetUp
// in use.
TEST_F(QuillonOutput, UnusableFileKeepsTheOutput) {
    EXPECT_FALSE(QUILLON_SetOutputFile((dir + "/missing/folder/out.log").c_str()));
    QUILLON_NormalOutput("still here", "F", 1);
    auto all = lines();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find(" NORMAL F:1 still here"), std::string::npos);
}

}  // namespace
