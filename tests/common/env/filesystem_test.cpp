// The file-system helpers on real trees in temporary folders: module names,
// the folder walk against Python's os.scandir, tree removal and copying
// (with diff -r as the judge) that never follow a link out of the tree,
// folder creation, whole-file reading and writing, and file times.
#include "common/env/fileio.h"
#include "common/env/folderwalk.h"
#include "common/env/foldertree.h"
#include "common/env/modulepath.h"
#include "platform/log/ILog.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both conversions go character by character without decoding, so they hold for ASCII text, which
// is what these tests name their files with.
std::string narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A file with its folders.
void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    testsupport::WriteFileText(path, text);
}

// A tree with files, folders, an empty folder, a link to a folder outside
// and a link to a file outside.
struct Tree {
    // The tree and the folder its links lead to lie side by side under one base, so a helper that
    // follows a link finds real files to list, overwrite or delete.
    testsupport::TempDir base{"velaro-fs"};
    std::string root() const { return base.path() + "/tree"; }
    std::string outside() const { return base.path() + "/outside"; }
    Tree() {
        put(root() + "/a.txt", "alpha");
        // The length is given because the bytes start with a NUL; without it the string, and so
        // the file, would be empty.
        put(root() + "/bin.dat", std::string("\0\1\2\0", 4));
        put(root() + "/sub/b.txt", "beta");
        // More than 64 KiB, so a copy through a buffer of that size or less needs several rounds.
        put(root() + "/sub/deeper/c.bin", std::string(70000, 'c'));
        fs::create_directories(root() + "/empty");
        put(outside() + "/precious.txt", "keep me");
        fs::create_directory_symlink(outside(), root() + "/sub/link-to-outside");
        fs::create_symlink(outside() + "/precious.txt", root() + "/file-link");
    }
};

// What the visitor is told about one entry, without the three numbers that follow the size.
struct Entry {
    std::string folder, name;
    uint32_t attributes;
    uint64_t size;
};

// Keeps the entries in the order of the visits, which the test of folders before contents relies
// on. The walk's own result is dropped, so a missing folder and an empty one both give an empty
// list.
std::vector<Entry> walkAll(const std::string& folder, bool recursive, const std::string& pattern = "") {
    std::vector<Entry> seen;
    kyr::walkFolder(
        folder,
        [&](const std::string& f, const std::string& n, uint32_t a, uint64_t s, uint64_t, uint64_t, uint64_t) {
            seen.push_back({f, n, a, s});
            return true;
        },
        recursive, pattern);
    return seen;
}

}  // namespace

TEST(FileSystem, ModuleFolderAndName) {
    // The kernel's link to the running program gives the expected path independently of the
    // helpers; a null address means that program.
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(narrow(kyr::moduleFolder(nullptr)), exe.parent_path().string() + "/");
    EXPECT_EQ(narrow(kyr::moduleName(nullptr, true)), exe.filename().string());
    EXPECT_EQ(narrow(kyr::moduleName(nullptr, false)), exe.stem().string());
    // A shared library, by an address inside it: the log library.
    void* inLog = reinterpret_cast<void*>(&GetLogInstance);
    // dladdr names the loaded object that holds the address; canonical then resolves links, so the
    // real file is what the helpers are compared with.
    Dl_info info;
    ASSERT_TRUE(dladdr(inLog, &info));
    fs::path lib = fs::canonical(info.dli_fname);
    EXPECT_EQ(narrow(kyr::moduleName(inLog, true)), lib.filename().string());
    EXPECT_EQ(narrow(kyr::moduleName(inLog, false)), "libLog");  // cut at the last dot: "libLog.so"
    EXPECT_EQ(narrow(kyr::moduleFolder(inLog)), lib.parent_path().string() + "/");
}

// Names, folder bits and sizes against Python's os.scandir (which does not
// follow links either); a folder comes before its contents.
TEST(FileSystem, WalkMatchesPythonAndStaysInTheTree) {
    Tree t;
    std::vector<Entry> seen = walkAll(t.root(), true);
    std::map<std::string, std::pair<bool, uint64_t>> ours;
    std::map<std::string, size_t> order;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The path below the root is the key, in the form the script prints: folder ".../tree/sub"
        // and name "b.txt" give "sub/b.txt".
        std::string rel = fs::path(seen[i].folder + "/" + seen[i].name).lexically_relative(t.root()).string();
        // A link to a folder may carry both bits, so the link bit wins: it counts as no folder and
        // its size as 0, just as the script prints it.
        bool link = seen[i].attributes & kyr::kAttributeLink;
        bool folder = (seen[i].attributes & kyr::kAttributeFolder) && !link;
        ours[rel] = {folder, folder || link ? 0 : seen[i].size};
        order[rel] = i;
    }
    std::string py = testsupport::RunPython({"-c",
                                             "import os, sys\n"
                                             "def walk(d, rel):\n"
                                             "    for e in os.scandir(d):\n"
                                             "        r = os.path.join(rel, e.name) if rel else e.name\n"
                                             "        isdir = e.is_dir(follow_symlinks=False)\n"
                                             "        size = 0 if isdir or e.is_symlink() else e.stat().st_size\n"
                                             "        print(r, int(isdir), size)\n"
                                             "        if isdir: walk(e.path, r)\n"
                                             "walk(sys.argv[1], '')",
                                             t.root()});
    // Each line is path, folder flag and size split at white space, so no name in the tree may
    // contain a space.
    std::map<std::string, std::pair<bool, uint64_t>> theirs;
    std::istringstream in(py);
    std::string rel;
    int isdir;
    uint64_t size;
    while (in >> rel >> isdir >> size) theirs[rel] = {isdir != 0, size};
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours.count("sub/link-to-outside/precious.txt"), 0u);  // the link is not entered
    // The values are positions in the visiting order, so a smaller one was seen earlier.
    EXPECT_LT(order["sub"], order["sub/b.txt"]);
    EXPECT_LT(order["sub/deeper"], order["sub/deeper/c.bin"]);
}

TEST(FileSystem, WalkStopsAFolderAndFollowsThePattern) {
    Tree t;
    EXPECT_TRUE(walkAll(t.root() + "/empty", true).empty());
    // An empty folder is a success without any call; a missing folder, an empty visitor and an
    // empty path are failures.
    EXPECT_TRUE(kyr::walkFolder(t.root() + "/empty", [](auto&&...) { return true; }));
    EXPECT_FALSE(kyr::walkFolder(t.root() + "/missing", [](auto&&...) { return true; }));
    EXPECT_FALSE(kyr::walkFolder(t.root(), kyr::FolderVisitor()));
    EXPECT_FALSE(kyr::walkFolder(std::string(), [](auto&&...) { return true; }));
    int calls = 0;
    // Stopping is not an error: the walk still returns true, and the single call shows that
    // nothing is entered after the root's listing ends.
    EXPECT_TRUE(kyr::walkFolder(t.root(), [&](auto&&...) { return ++calls, false; }, true));
    EXPECT_EQ(calls, 1);
    // A false ends only the folder being listed: the parent goes on.
    std::set<std::string> visited;
    kyr::walkFolder(
        t.root(),
        [&](const std::string& f, const std::string& n, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t) {
            visited.insert(n);
            return f == t.root();  // stop in every subfolder at its first entry
        },
        true);
    EXPECT_TRUE(visited.count("a.txt") && visited.count("sub") && visited.count("empty"));
    // "sub" has three entries and the listing order is not fixed, so the sum checks that exactly
    // one was seen, whichever came first.
    EXPECT_EQ(visited.count("b.txt") + visited.count("deeper") + visited.count("link-to-outside"), 1u);
    // The pattern applies to subfolders too: "logs" is not entered, "old.txt" is.
    put(t.root() + "/logs/in-logs.txt", "x");
    put(t.root() + "/old.txt/in-old.txt", "y");
    std::set<std::string> names;
    for (const auto& e : walkAll(t.root(), true, "*.txt")) names.insert(e.name);
    // "b.txt" and "in-logs.txt" match the pattern themselves but are missing, because "sub" and
    // "logs" do not match and are never entered.
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "old.txt", "in-old.txt"}));
    // The wide form gives the same names.
    std::set<std::wstring> wideNames;
    kyr::walkFolder(
        wide(t.root()),
        [&](const std::wstring&, const std::wstring& n, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t) {
            wideNames.insert(n);
            return true;
        },
        true, std::wstring(L"*.txt"));
    EXPECT_EQ(wideNames, (std::set<std::wstring>{L"a.txt", L"old.txt", L"in-old.txt"}));
}

TEST(FileSystem, CopyIsWholeAndNeverWritesThroughLinks) {
    Tree t;
    // None of these three levels exists yet, so the copy has to create the parents as well.
    std::string dest = t.base.path() + "/copy/of/tree";
    ASSERT_TRUE(kyr::copyFolder(t.root(), dest, false));
    // diff is silent and succeeds when the trees agree, so the output is just the echo; any
    // difference adds its own lines or suppresses it. Links are compared as links, not by what
    // they lead to.
    EXPECT_EQ(testsupport::RunCommand("diff -r --no-dereference " + testsupport::Quote(t.root()) + " " +
                                      testsupport::Quote(dest) + " && echo same"),
              "same\n");
    EXPECT_TRUE(fs::is_symlink(dest + "/sub/link-to-outside"));  // copied as a link
    EXPECT_EQ(fs::read_symlink(dest + "/file-link"), fs::path(t.outside() + "/precious.txt"));
    // Without overwrite an existing file stops the copy; with it the file is
    // replaced.
    put(t.root() + "/a.txt", "changed");
    EXPECT_FALSE(kyr::copyFolder(t.root(), dest, false));
    EXPECT_TRUE(kyr::copyFolder(t.root(), dest, true));
    EXPECT_EQ(testsupport::ReadFileText(dest + "/a.txt"), "changed");
    // A link in the destination where the source has a file is replaced,
    // never written through.
    fs::remove(dest + "/a.txt");
    fs::create_symlink(t.outside() + "/precious.txt", dest + "/a.txt");
    EXPECT_FALSE(kyr::copyFolder(t.root(), dest, false));
    EXPECT_TRUE(kyr::copyFolder(wide(t.root()),
                                wide(dest), true));
    // Had the copy opened the link for writing, "changed" would have landed in precious.txt. The
    // three checks together show a plain file in the link's place, with the new text, and the
    // outside file intact.
    EXPECT_FALSE(fs::is_symlink(dest + "/a.txt"));
    EXPECT_EQ(testsupport::ReadFileText(dest + "/a.txt"), "changed");
    EXPECT_EQ(testsupport::ReadFileText(t.outside() + "/precious.txt"), "keep me");
    EXPECT_FALSE(kyr::copyFolder(t.root() + "/a.txt", dest, true));  // not a folder
}

TEST(FileSystem, RemovalDeletesLinksNotWhatTheyLeadTo) {
    Tree t;
    ASSERT_TRUE(kyr::removeFolder(t.root()));
    EXPECT_FALSE(fs::exists(t.root()));
    EXPECT_EQ(testsupport::ReadFileText(t.outside() + "/precious.txt"), "keep me");
    // A folder that is itself a link loses only the link.
    std::string link = t.base.path() + "/link-root";
    fs::create_directory_symlink(t.outside(), link);
    EXPECT_TRUE(kyr::removeFolder(wide(link)));
    // symlink_status looks at the link itself; a plain exists would follow it and miss one left
    // dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(testsupport::ReadFileText(t.outside() + "/precious.txt"), "keep me");
}

TEST(FileSystem, RemovalStopsAtAReadOnlyFile) {
    Tree t;
    std::string locked = t.root() + "/sub/deeper/c.bin";
    // Linux lets the owner of the folder unlink a read-only file, since the folder's permissions
    // decide, so the refusal tested here has to come from the helper itself.
    fs::permissions(locked, fs::perms::owner_read);
    EXPECT_FALSE(kyr::removeFolderContents(t.root()));
    EXPECT_TRUE(fs::exists(locked));
    // The folders above the refused file must stay too. Which other entries are already gone is
    // not checked.
    EXPECT_TRUE(fs::exists(t.root() + "/sub/deeper"));
    fs::permissions(locked, fs::perms::owner_all);
    // The second call finishes a tree that may be half removed. Only the contents go: is_empty
    // would throw if the root itself were missing.
    EXPECT_TRUE(kyr::removeFolderContents(t.root()));
    EXPECT_TRUE(fs::is_empty(t.root()));
    EXPECT_EQ(testsupport::ReadFileText(t.outside() + "/precious.txt"), "keep me");
}

TEST(FileSystem, CreateFolders) {
    testsupport::TempDir d("velaro-mk");
    std::string base = d.path();
    EXPECT_TRUE(kyr::createFolders(base + "/a/b/c"));
    EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
    EXPECT_TRUE(kyr::createFolders(base + "/a/b/c"));  // all there already
    // Backslashes separate folders too, and one at the end adds no level; the doubled slashes
    // below count as one.
    EXPECT_TRUE(kyr::createFolders(base + "\\x\\y\\"));
    EXPECT_TRUE(fs::is_directory(base + "/x/y"));
    EXPECT_TRUE(kyr::createFolders(std::wstring(L"") + wide(base) + L"//w//v"));
    EXPECT_TRUE(fs::is_directory(base + "/w/v"));
    EXPECT_FALSE(kyr::createFolders(std::string()));
    // A plain file in the middle of the path cannot become a folder, so the call fails.
    put(base + "/file", "x");
    EXPECT_FALSE(kyr::createFolders(base + "/file/below"));
}

TEST(FileSystem, ReadAndWriteWholeFiles) {
    testsupport::TempDir d("velaro-io");
    std::string p = d.path() + "/data.bin";
    // Eleven bytes with NULs at both the start and the middle, so code that treats the data as a C
    // string would lose some of them.
    std::string bytes("\0\xff\x01zero\0end", 11);
    EXPECT_TRUE(kyr::writeFile(p, bytes.data(), static_cast<unsigned>(bytes.size()), false));
    // Old text in the target must be replaced, not added to.
    std::string back = "stale";
    EXPECT_TRUE(kyr::readFile(p, back));
    EXPECT_EQ(back, bytes);
    // The last argument chooses appending: 11 bytes become 16 here, and the later write with false
    // cuts them down to the 3 of "new".
    EXPECT_TRUE(kyr::writeFile(wide(p), "+tail", 5, true));
    EXPECT_TRUE(kyr::readFile(wide(p), back));
    EXPECT_EQ(back, bytes + "+tail");
    EXPECT_TRUE(kyr::writeFile(p, "new", 3, false));
    EXPECT_TRUE(kyr::readFile(p, back));
    EXPECT_EQ(back, "new");
    put(d.path() + "/empty", "");
    EXPECT_TRUE(kyr::readFile(d.path() + "/empty", back));
    EXPECT_TRUE(back.empty());
    back = "stale";
    // A failed read clears the target as well, so only the return value tells a missing file from
    // an empty one.
    EXPECT_FALSE(kyr::readFile(d.path() + "/missing", back));
    EXPECT_TRUE(back.empty());
    // A write that cannot reach the disk is a failure.
    EXPECT_FALSE(kyr::writeFile(std::string("/dev/full"), bytes.data(), static_cast<unsigned>(bytes.size()), false));
    // Writing does not create the folders on the way.
    EXPECT_FALSE(kyr::writeFile(d.path() + "/no/folder/x", "x", 1, false));
}

TEST(FileSystem, SetFileTimes) {
    testsupport::TempDir d("velaro-times");
    std::string p = d.path() + "/f";
    put(p, "x");
    // 2001-09-09 01:46:40.1234567 UTC as a file time.
    const uint64_t ft = 116444736000000000ULL + 1000000000ULL * 10000000ULL + 1234567ULL;
    // The low 32 bits come first, then the high ones; the cast drops the rest. The units are 100
    // ns, so the 1234567 added above is 0.1234567 s, or the 123456700 at the end of the
    // nanoseconds expected below.
    FILETIME t = {static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    std::wstring wp(p.begin(), p.end());
    EXPECT_TRUE(kyr::setFileTimes(wp, nullptr, nullptr, &t));
    // The integer field is read because a double near 1000000000 s has steps of about 119 ns, too
    // coarse for a 100 ns unit.
    std::string ns = testsupport::RunPython({"-c", "import os, sys; s = os.stat(sys.argv[1]); print(s.st_mtime_ns)", p});
    EXPECT_EQ(ns, "1000000000123456700\n");
    // A null pointer leaves that time as it is: the last one is the write time, and the access
    // time is set by this call.
    EXPECT_TRUE(kyr::setFileTimes(wp, &t, &t, nullptr));  // the write time stays
    ns = testsupport::RunPython({"-c", "import os, sys; s = os.stat(sys.argv[1]); print(s.st_atime_ns, s.st_mtime_ns)", p});
    EXPECT_EQ(ns, "1000000000123456700 1000000000123456700\n");
    EXPECT_FALSE(kyr::setFileTimes(wp + L".missing", nullptr, nullptr, &t));
}
