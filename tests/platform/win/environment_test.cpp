/*
 * Checks how %NAME% text is expanded, which folders stand for local data and documents, and how
 * folders are made from Windows-style paths. The tests run with HOME and XDG_DATA_HOME pointing
 * into a temporary folder, and expected paths are built from that folder. The environment belongs
 * to the whole process, so the fixture records four variables before changing them and puts them
 * back afterwards. Size checks matter here because the calls differ in whether they count the
 * terminator.
 */
#include "platform/win/environment.h"
#include "platform/win/lasterror.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool isFolder(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A temporary HOME and XDG_DATA_HOME, with LOCALAPPDATA unset, restored
// afterwards.
class Environment : public ::testing::Test {
protected:
    // Each variable must be saved before it is changed; otherwise TearDown would restore the
    // test's own values.
    void SetUp() override {
        save("HOME");
        save("XDG_DATA_HOME");
        save("LOCALAPPDATA");
        save("XDG_DOCUMENTS_DIR");
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::setenv("HOME", (dir + "/home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        ::unsetenv("LOCALAPPDATA");
    }
    void TearDown() override {
        // A variable that was unset is removed again, while one that was set to an empty text gets
        // that empty text back.
        for (auto& [name, value] : saved) {
            if (value.first) ::setenv(name.c_str(), value.second.c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void save(const char* name) {
        const char* v = ::getenv(name);
        // A null from getenv means unset, and the flag keeps that apart from an empty value. The
        // text is copied because a later setenv can invalidate the pointer.
        saved.push_back({name, {v != nullptr, v ? v : ""}});
    }
    // Expands in two calls: the first has no buffer and returns the size needed, terminator
    // included, and the second must report the same size. The # filling keeps a missing terminator
    // from being hidden by zeroed memory.
    static std::string expand(const char* text) {
        DWORD need = ExpandEnvironmentStringsA(text, nullptr, 0);
        std::vector<char> buf(need + 1, '#');
        EXPECT_EQ(ExpandEnvironmentStringsA(text, buf.data(), need), need);
        return buf.data();
    }

    // The folder must be declared before dir, because members are initialised in the order of
    // declaration and dir is taken from it.
    testsupport::TempDir temp{"velaro-env"};
    const std::string dir = temp.path();
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};

TEST_F(Environment, ExpandsLikeWindows) {
    ::setenv("VELARO_TEST_VAR", "val", 1);
    ::unsetenv("VELARO_TEST_UNSET");
    const std::string data = dir + "/data";
    // In %VELARO_TEST_UNSET%VELARO_TEST_VAR% the first name is unknown, so its opening sign and
    // letters stay. The middle sign then opens the second name, which becomes val, giving
    // %VELARO_TEST_UNSETval.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"%LOCALAPPDATA%\\KYR\\VelaroLog\\", data + "\\KYR\\VelaroLog\\"},
        {"%localappdata%", data},
        {"%VELARO_TEST_VAR%", "val"},
        {"a%VELARO_TEST_VAR%b%VELARO_TEST_VAR%c", "avalbvalc"},
        {"%VELARO_TEST_UNSET%\\x", "%VELARO_TEST_UNSET%\\x"},
        {"%VELARO_TEST_UNSET%VELARO_TEST_VAR%", "%VELARO_TEST_UNSETval"},
        {"100%", "100%"},
        {"%%", "%%"},
        // The percent sign that closes an unknown name may open the next one.
        {"50% of %VELARO_TEST_VAR%", "50% of val"},
        {"", ""},
        {"plain\\text", "plain\\text"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.in), c.out) << c.in;
}

TEST_F(Environment, LocalAppDataSources) {
    EXPECT_EQ(platform::LocalAppDataFolder(), dir + "/data");
    ::setenv("XDG_DATA_HOME", (dir + "/data///").c_str(), 1);
    // The three trailing slashes are dropped, so text appended with its own separator does not
    // double it.
    EXPECT_EQ(platform::LocalAppDataFolder(), dir + "/data");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(platform::LocalAppDataFolder(), dir + "/home/.local/share");
    ::unsetenv("XDG_DATA_HOME");
    // Unset and relative values of XDG_DATA_HOME lead to the same fallback under HOME.
    EXPECT_EQ(platform::LocalAppDataFolder(), dir + "/home/.local/share");
    EXPECT_EQ(expand("%LOCALAPPDATA%"), dir + "/home/.local/share");
    // A LOCALAPPDATA of the environment wins.
    ::setenv("LOCALAPPDATA", "/elsewhere", 1);
    // Expansion replaces the name only; the backslash after it stays as it was.
    EXPECT_EQ(expand("%LOCALAPPDATA%\\KYR"), "/elsewhere\\KYR");
}

// Where an export without a folder goes.
TEST_F(Environment, DocumentsFolderSources) {
    // SetUp has unset XDG_DOCUMENTS_DIR, so the folder comes from HOME.
    EXPECT_EQ(platform::DocumentsFolder(), dir + "/home/Documents");
    ::setenv("XDG_DOCUMENTS_DIR", (dir + "/docs//").c_str(), 1);
    EXPECT_EQ(platform::DocumentsFolder(), dir + "/docs");
    ::setenv("XDG_DOCUMENTS_DIR", "relative", 1);
    EXPECT_EQ(platform::DocumentsFolder(), dir + "/home/Documents");
}

TEST_F(Environment, BufferSizes) {
    ::setenv("VELARO_TEST_VAR", "12345", 1);
    // The text x12345 has 6 characters and needs 7 bytes with its terminator, so a size of 6 fails
    // and 7 just fits.
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // Too small: the size needed, terminator included, and no partial text.
    EXPECT_EQ(ExpandEnvironmentStringsA("x%VELARO_TEST_VAR%", buf, 6), 7u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ExpandEnvironmentStringsA("x%VELARO_TEST_VAR%", buf, 7), 7u);
    EXPECT_STREQ(buf, "x12345");
    EXPECT_EQ(ExpandEnvironmentStringsA(nullptr, buf, 8), 0u);

    // The result changes meaning with the outcome: a buffer that is too small gets the size with
    // the terminator (5 + 1 = 6), a successful call the length without it (5).
    EXPECT_EQ(GetEnvironmentVariableA("VELARO_TEST_VAR", buf, 5), 6u);
    EXPECT_EQ(GetEnvironmentVariableA("VELARO_TEST_VAR", buf, 6), 5u);
    EXPECT_STREQ(buf, "12345");
    // Cleared first, so that the code checked below must come from the lookup.
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA("VELARO_TEST_UNSET_VAR", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
    char big[MAX_PATH];
    // LOCALAPPDATA is unset here, yet the lookup answers with the folder derived from
    // XDG_DATA_HOME.
    DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", big, MAX_PATH);
    EXPECT_EQ(std::string(big, n), dir + "/data");
}

TEST_F(Environment, WideExpansionKeepsNonAscii) {
    wchar_t out[MAX_PATH];
    const wchar_t* in = L"%LOCALAPPDATA%\\日志\\";
    DWORD n = ExpandEnvironmentStringsW(in, out, MAX_PATH);
    // Widening byte by byte is right only while dir is plain ASCII. The count below includes the
    // terminator, hence the + 1.
    std::wstring want = std::wstring(dir.begin(), dir.end()) + L"/data\\日志\\";
    EXPECT_EQ(n, want.size() + 1);
    EXPECT_EQ(std::wstring(out), want);
}

TEST_F(Environment, ShellFolder) {
    char path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::string(path), dir + "/data");
    // Asking for the folder does not make it; the call with CSIDL_FLAG_CREATE does.
    EXPECT_FALSE(isFolder(path));
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_TRUE(isFolder(path));
    wchar_t wpath[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, wpath), S_OK);
    EXPECT_EQ(std::wstring(wpath), std::wstring(dir.begin(), dir.end()) + L"/data");
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0005 /* CSIDL_PERSONAL */, nullptr, 0, path), E_INVALIDARG);
}

// PrepareFolder expands names, turns backslashes into slashes, folds runs of separators into one
// and ends the path with a slash, then makes the folder with its missing parents. The third case
// shows the folding: a\\b//c/ becomes a/b/c/.
TEST_F(Environment, PrepareFolderMakesTheLinuxFolder) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"%LOCALAPPDATA%\\KYR\\VelaroLog\\", dir + "/data/KYR/VelaroLog/"},
        {"%LOCALAPPDATA%\\KYR\\VelaroDump", dir + "/data/KYR/VelaroDump/"},
        {dir + "/a\\\\b//c/", dir + "/a/b/c/"},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_TRUE(platform::PrepareFolder(c.in, &path)) << c.in;
        EXPECT_EQ(path, c.out);
        EXPECT_TRUE(isFolder(path)) << path;
    }
    std::string path;
    EXPECT_TRUE(platform::PrepareFolder(L"%LOCALAPPDATA%\\KYR\\日志\\", &path));
    EXPECT_EQ(path, dir + "/data/KYR/日志/");
    EXPECT_TRUE(isFolder(path));

    // An empty input is refused, and the path left from the call before is cleared.
    EXPECT_FALSE(platform::PrepareFolder(std::string(), &path));
    EXPECT_EQ(path, "");

    // A file where a parent folder should be.
    std::string file = dir + "/afile";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    SetLastError(0);
    EXPECT_FALSE(platform::PrepareFolder(file + "\\sub\\", &path));
    // The translated path is handed back even though the folder could not be made, so a caller can
    // still name it in a message.
    EXPECT_EQ(path, file + "/sub/");
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
