/*
 * Checks folder listing, creating and removing files and folders, attribute changes and the module
 * path on real temporary folders. Listings are compared with Python's name by name and in the same
 * order, while the other results are checked against the file system or the running program's own
 * link. Failing calls are also judged by their Win32 error code, which has to be read before
 * another call can replace it.
 */
#include "common/os/osfs.h"
#include "platform/win/windows.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <list>
#include <string>
#include <sys/stat.h>
#include <vector>

using testsupport::Lines;
using testsupport::PythonOutput;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

// os.listdir lists in the order the system returns the names, as ListFolder
// must; the dot names are dropped on both sides.
const char* kListDir = R"(import os, sys
for name in os.listdir(sys.argv[1]):
    if not name.startswith('.'):
        print(name)
)";

std::vector<std::string> listFolder(const std::string& folder, bool* ok) {
    // The stale entry shows that ListFolder empties the list itself, also when it fails: the tests
    // expect no names for a missing folder.
    std::list<std::string> names{"stale"};
    *ok = ListFolder(folder.c_str(), &names);
    return std::vector<std::string>(names.begin(), names.end());
}

std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

}  // namespace

// A folder whose path is well over 256 bytes, holding a file, a hidden file,
// a sub-folder and a name of 200 characters.
TEST(OSFolders, ListFolderMatchesPython) {
    TempDir dir;
    // Two names of 120 keep each part below the usual 255-byte limit for one name while the whole
    // path grows past 256. They give 242 bytes with their slashes, so the assertion below also
    // depends on the temporary folder's length.
    std::string folder = dir.path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ASSERT_GT(folder.size(), 256u);
    WriteFileText(folder + "/a.dat", "x");
    WriteFileText(folder + "/.hidden", "x");
    WriteFileText(folder + "/" + std::string(200, 'n') + ".dat", "x");
    ASSERT_TRUE(std::filesystem::create_directory(folder + "/sub"));

    std::vector<std::string> expected = Lines(PythonOutput(kListDir, {folder}));
    // The three are a.dat, the long name and sub. Without this check, two empty lists would
    // compare as equal.
    ASSERT_EQ(expected.size(), 3u);
    bool ok = false;
    EXPECT_EQ(listFolder(folder, &ok), expected);
    EXPECT_TRUE(ok);
    // Windows-style separators name the same folder.
    EXPECT_EQ(listFolder(backslashed(folder), &ok), expected);
    EXPECT_TRUE(ok);
    EXPECT_EQ(listFolder(folder + "/", &ok), expected);
    EXPECT_TRUE(ok);
}

TEST(OSFolders, ListFolderEmptyMissingOrFile) {
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("empty")));
    WriteFileText(dir.file("plain"), "x");
    struct Case {
        std::string folder;
        bool ok;
    } cases[] = {{dir.file("empty"), true}, {dir.file("missing"), false}, {dir.file("plain"), false}};
    for (const auto& c : cases) {
        bool ok = !c.ok;
        EXPECT_TRUE(listFolder(c.folder, &ok).empty()) << c.folder;
        EXPECT_EQ(ok, c.ok) << c.folder;
    }
}

// The order matters: the folder must hold a file to be refused as not empty, and can go only after
// that file is removed. The codes are 183 already exists, 3 path not found, 145 folder not empty
// and 2 file not found.
TEST(OSFolders, FilesAndFolders) {
    TempDir dir;
    std::string sub = dir.file("sub");
    EXPECT_FALSE(PathExists(sub.c_str()));
    EXPECT_TRUE(CreateFolder(sub.c_str()));
    EXPECT_TRUE(PathExists(sub.c_str()));
    EXPECT_FALSE(CreateFolder(sub.c_str()));
    EXPECT_EQ(GetLastError(), 183u);
    EXPECT_FALSE(CreateFolder(dir.file("no/deeper").c_str()));  // one level only
    EXPECT_EQ(GetLastError(), 3u);

    std::string file = sub + "/f.dat";
    WriteFileText(file, "x");
    EXPECT_TRUE(PathExists(backslashed(file).c_str()));
    EXPECT_FALSE(RemoveFolder(sub.c_str()));
    EXPECT_EQ(GetLastError(), 145u);
    EXPECT_FALSE(RemoveFile(sub.c_str()));  // a folder is not a file
    EXPECT_TRUE(RemoveFile(file.c_str()));
    EXPECT_FALSE(RemoveFile(file.c_str()));
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_TRUE(RemoveFolder(sub.c_str()));
    EXPECT_FALSE(PathExists(sub.c_str()));
}

// Only hidden, system and normal reach the system: the read-only bit is
// never set through SetFileAttrs, and any call clears it.
TEST(OSFolders, SetFileAttrs) {
    TempDir dir;
    std::string p = dir.file("f.dat");
    // Looks at the owner's write bit instead of trying to write, because a process running as root
    // could write in either case.
    auto writable = [&] {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0200) != 0;
    };
    // The bits are 0x1 read-only, 0x2 hidden, 0x4 system, 0x20 archive and 0x80 normal. The last
    // row asks for read-only on a file that is already read-only, and the file still ends up
    // writable.
    struct Case {
        mode_t before;
        uint32_t attributes;
    } cases[] = {{0644, 0x1}, {0644, 0x1 | 0x20}, {0444, 0x80}, {0444, 0x2 | 0x4}, {0444, 0x1}};
    WriteFileText(p, "x");
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(p.c_str(), c.before), 0);
        EXPECT_TRUE(SetFileAttrs(p.c_str(), c.attributes)) << std::hex << c.attributes;
        EXPECT_TRUE(writable()) << std::oct << c.before << " " << std::hex << c.attributes;
    }
    EXPECT_FALSE(SetFileAttrs(dir.file("missing").c_str(), 0x80));
    EXPECT_EQ(GetLastError(), 2u);
}

TEST(OSFolders, ModulePath) {
    // The kernel's link to the running program is the reference; a null module stands for that
    // program.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    char buf[4096];
    EXPECT_EQ(GetModulePath(nullptr, buf, sizeof buf), exe.size());
    EXPECT_EQ(std::string(buf), exe);
    char small[8];
    // A path that doesn't fit is cut to seven characters and a terminator, and the result is the
    // buffer size instead of the path length. A caller can thus tell a cut path by a result equal
    // to the size.
    EXPECT_EQ(GetModulePath(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small), exe.substr(0, 7));
}
