// A child process that dies of a fault leaves a crash report under the
// expected name, in the expected folder, with the fault described; under a
// debugger it leaves none.
#include "tests/common/env/childprocess.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

// The local time as the report name writes it, to second precision.
std::string stamp(time_t t) {
    struct tm local;
    localtime_r(&t, &local);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
    return buf;
}

// The one report in `folder`; checks its name: <name>.<pid>.<time>.<ms>.dmp
// with the time between `before` and `after`.
std::string findReport(const std::string& folder, const std::string& name, int pid, time_t before, time_t after) {
    auto files = testsupport::FilesIn(folder, ".dmp");
    EXPECT_EQ(files.size(), 1u) << folder;
    if (files.size() != 1) return {};
    std::string file = std::filesystem::path(files[0]).filename().string();
    std::smatch m;
    std::regex pattern(name + "\\." + std::to_string(pid) + "\\.(\\d{14})\\.(\\d{3})\\.dmp");
    EXPECT_TRUE(std::regex_match(file, m, pattern)) << file;
    if (m.size() == 3) {
        EXPECT_GE(m[1].str(), stamp(before)) << file;
        EXPECT_LE(m[1].str(), stamp(after)) << file;
    }
    return testsupport::ReadFileText(files[0]);
}

class CrashDump : public ::testing::Test {
protected:
    testsupport::TempDir home{"velaro-crash"};
    std::vector<std::string> env() const {
        return {"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path() + "/data", "LOCALAPPDATA"};
    }
};

}  // namespace

// The start-up's call: no name, the folder under %LOCALAPPDATA%, which is
// expanded and created.
TEST_F(CrashDump, FaultLeavesAReportInTheExpandedFolder) {
    time_t before = time(nullptr);
    auto r = envtest::Run(envtest::ChildProgram(), {"crash", "-", "%LOCALAPPDATA%\\KYR\\VelaroDump\\", "segv"}, "",
                          env());
    time_t after = time(nullptr);
    ASSERT_TRUE(r.signalled) << "exit code " << r.exitCode;
    EXPECT_EQ(r.signal, SIGSEGV);
    // The helper is "crash.child": the default name stops at the first dot.
    std::string report = findReport(home.path() + "/data/KYR/VelaroDump", "crash", r.pid, before, after);
    EXPECT_NE(report.find("signal: 11 (SIGSEGV)"), std::string::npos) << report;
    EXPECT_NE(report.find("fault address: 0x10\n"), std::string::npos) << report;
    EXPECT_NE(report.find("exception code: 0xc0000005"), std::string::npos) << report;
    EXPECT_NE(report.find("backtrace:"), std::string::npos);
    EXPECT_NE(report.find("memory map:"), std::string::npos);
}

// No arguments: the executable's folder and name. The helper is copied into
// a folder of its own so the report lands there.
TEST_F(CrashDump, DefaultsAreTheExecutablesFolderAndName) {
    std::string copy = home.path() + "/Velaro.v2.bin";
    std::filesystem::copy_file(envtest::ChildProgram(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    time_t before = time(nullptr);
    auto r = envtest::Run(copy, {"crash", "-", "-", "abort"}, "", env());
    time_t after = time(nullptr);
    ASSERT_TRUE(r.signalled);
    EXPECT_EQ(r.signal, SIGABRT);
    std::string report = findReport(home.path(), "Velaro", r.pid, before, after);
    EXPECT_NE(report.find("(SIGABRT)"), std::string::npos) << report;
}

TEST_F(CrashDump, GivenNameAndPlainFolder) {
    std::string folder = home.path() + "/dumps";
    time_t before = time(nullptr);
    auto r = envtest::Run(envtest::ChildProgram(), {"crash", "Player", folder, "segv"}, "", env());
    time_t after = time(nullptr);
    ASSERT_TRUE(r.signalled);
    findReport(folder, "Player", r.pid, before, after);
    // A process that ends normally writes nothing.
    std::string quiet = home.path() + "/quiet";
    r = envtest::Run(envtest::ChildProgram(), {"crash", "Player", quiet, "none"}, "", env());
    EXPECT_TRUE(r.exited);
    EXPECT_TRUE(testsupport::FilesIn(quiet, ".dmp").empty());
}

// Under a debugger nothing is written and the fault reaches the debugger,
// which passes it on here, so the child still dies of it.
TEST_F(CrashDump, UnderADebuggerNothingIsWritten) {
    std::string folder = home.path() + "/traced";
    auto r = envtest::Run(envtest::ChildProgram(), {"crash", "Player", folder, "segv"}, "", env(), true);
    ASSERT_TRUE(r.signalled) << "exit code " << r.exitCode;
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(testsupport::FilesIn(folder, ".dmp").empty());
}
