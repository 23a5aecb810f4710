// The application identity from fixture configuration files (each case in a
// process of its own, since the identity and the main ini are read once per
// process), the version text, the single-instance lock across processes and
// the executable's name.
#include "common/env/app.h"
#include "common/env/inifile.h"
#include "tests/common/env/childprocess.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using kyr::App;

namespace {

std::string narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Ends a death-test child, removing the folder it made for itself (the
// child runs the test anew up to its statement, with folders of its own).
[[noreturn]] void finish(bool ok, const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::exit(ok ? 0 : 1);
}

}  // namespace

TEST(AppIdentity, FormatVersion) {
    struct Case {
        const wchar_t* version;
        int beta;
        const wchar_t* full;
    } cases[] = {{L"1.2.3", 0, L"1.2.3.beta"}, {L"1.2.3", 5, L"1.2.3.beta5"}, {L"1.2.3", -1, L"1.2.3"},
                 {L"", 0, L""},                {L"", 7, L""},                 {L"2.0", -100, L"2.0"}};
    for (const auto& c : cases) EXPECT_EQ(App::formatVersion(c.version, c.beta), c.full) << c.beta;
}

// Each case: the main ini, "version.ini" and its overlay in the current
// folder, and what the identity must be.
TEST(AppIdentity, LoadsOnceFromTheConfiguration) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string exe = narrow(kyr::IniFile::exeBaseName());
    const std::string built = APP_BUILD_VERSION;
    struct Case {
        const char* mainIni;
        const char* versionIni;
        const char* versionLocal;
        std::string id, name, display, version, full;
    } cases[] = {
        {"[App]\nId=app-id\nName=App Name\nDisplayName=Shown\nVersion=1.2.3\nBetaCode=5\n"
         "[CONFIG]\nAppId=config-id\n",
         nullptr, nullptr, "config-id", "App Name", "Shown", "1.2.3", "1.2.3.beta5"},
        {"[CONFIG]\nAppName=Config Name\nAppDisplayName=Config Shown\n[App]\nVersion=1.2.3\nBetaCode=0\n", nullptr,
         nullptr, exe, "Config Name", "Config Shown", "1.2.3", "1.2.3.beta"},
        // "version.ini" overrides the main ini where it has the keys.
        {"[App]\nVersion=1.2.3\nBetaCode=5\n", "[Version]\nVersion=2.0.1\nBetaCode=-1\n", nullptr, exe, exe, "",
         "2.0.1", "2.0.1"},
        {"[App]\nVersion=1.2.3\nBetaCode=5\n", "[Version]\nBetaCode=0\n", nullptr, exe, exe, "", "1.2.3",
         "1.2.3.beta"},
        {"[App]\nVersion=1.2.3\n", "[Version]\nVersion=2.0.1\n", "[Version]\nVersion=3.0.0\nBetaCode=2\n", exe, exe,
         "", "3.0.0", "3.0.0.beta2"},
        // No version key anywhere: the version the build put into the program.
        {"", nullptr, nullptr, exe, exe, "", built, built},
        {nullptr, nullptr, nullptr, exe, exe, "", built, built},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mainIni ? c.mainIni : "(no main ini)");
        testsupport::TempDir dir("velaro-app");
        if (c.mainIni) testsupport::WriteFileText(dir.path() + "/" + exe + ".ini", c.mainIni);
        if (c.versionIni) testsupport::WriteFileText(dir.path() + "/version.ini", c.versionIni);
        if (c.versionLocal) testsupport::WriteFileText(dir.path() + "/version.local.ini", c.versionLocal);
        EXPECT_EXIT(
            {
                if (::chdir(dir.path().c_str()) != 0) std::exit(10);
                const App& app = App::instance();
                std::fprintf(stderr, "id=%s name=%s display=%s version=%s full=%s\n", narrow(app.id()).c_str(),
                             narrow(app.name()).c_str(), narrow(app.displayName()).c_str(),
                             narrow(app.version()).c_str(), narrow(app.fullVersion()).c_str());
                bool ok = narrow(app.id()) == c.id && narrow(app.name()) == c.name &&
                          narrow(app.displayName()) == c.display && narrow(app.version()) == c.version &&
                          narrow(app.fullVersion()) == c.full && &App::instance() == &app;
                finish(ok, dir.path());
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(AppIdentity, DebugSwitchIsReadOnce) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    testsupport::TempDir dir("velaro-app");
    std::string ini = dir.path() + "/" + narrow(kyr::IniFile::exeBaseName()) + ".ini";
    testsupport::WriteFileText(ini, "[CONFIG]\nEnabledDebug=True\n");
    EXPECT_EXIT(
        {
            if (::chdir(dir.path().c_str()) != 0) std::exit(10);
            bool first = App::IsDebugEnabled();
            testsupport::WriteFileText(ini, "[CONFIG]\nEnabledDebug=0\n");
            finish(first && App::IsDebugEnabled(), dir.path());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AppIdentity, ExecutableFolderAndName) {
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(narrow(App::exeDir()), exe.parent_path().string() + "/");
    EXPECT_EQ(narrow(App::exeName(true)), exe.filename().string());
    EXPECT_EQ(narrow(App::exeName(false)), exe.stem().string());
}

// The lock is seen by other processes while held, and free again once
// closed.
TEST(AppIdentity, SingleInstanceAcrossProcesses) {
    testsupport::TempDir runtime("velaro-run");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.path()};
    const std::string name = "Global\\VelaroTest";
    auto other = [&] { return envtest::Run(envtest::ChildProgram(), {"isrunning", name}, "", env); };

    auto r = other();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);  // nobody holds it: the child got it, and let it go when it ended
    EXPECT_FALSE(App::IsRunning(std::wstring(name.begin(), name.end())));
    r = other();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::filesystem::exists(runtime.path() + "/Global_VelaroTest.lock"));
    App::CloseSingletonMutex();
    r = other();
    EXPECT_EQ(r.exitCode, 0);
    App::CloseSingletonMutex();  // nothing kept: nothing happens
    ::unsetenv("XDG_RUNTIME_DIR");
}
