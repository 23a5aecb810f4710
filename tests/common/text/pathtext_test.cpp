/*
 * Checks the kyr path helpers: slash cleanup, the absolute test, joining, and the split into
 * folder and name. Tables run through narrow strings, and three of them again as wide strings
 * widened character by character, which is enough because the tables are ASCII. The last test
 * makes random pairs, has one Python program join and cut them all, and reads its lines back in
 * the order of the pairs.
 */
#include "common/text/pathtext.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

TEST(PathText, Normalize) {
    struct Case {
        // The expected texts fit one pass from the third character on that turns each pair of
        // slashes into one: "ab////c" has two pairs and keeps two slashes, "ab///c" has a pair and
        // a single one and keeps two as well.
        std::string in, out;
    } cases[] = {
        {"/a//b", "/a/b"},          {"C:\\a\\\\b", "C:/a/b"}, {"\\\\srv\\share", "//srv/share"},
        {"//srv//share", "//srv/share"}, {"\\", "/"},         {"x", "x"},
        {"", ""},                  {"ab///c", "ab//c"},      {"ab////c", "ab//c"},
        // The first two characters are never looked at (a leading "//" stays).
        {"a////b", "a///b"},
        {"/a/b/", "/a/b/"},
    };
    for (const auto& c : cases) {
        std::string p = c.in;
        EXPECT_EQ(kyr::normalizePath(p), c.out) << c.in;
        std::wstring w(c.in.begin(), c.in.end());
        EXPECT_EQ(kyr::normalizePath(w), std::wstring(c.out.begin(), c.out.end()));
    }
}

TEST(PathText, Absolute) {
    for (const char* p : {"/", "/x", "//srv/share", "\\x", "\\\\srv"}) EXPECT_TRUE(kyr::isAbsolutePath(std::string(p))) << p;
    // A drive letter alone does not make a path absolute: "C:x" is relative, just like "a:b".
    for (const char* p : {"", "x", "a/b", "C:x", "a:b", "./x"}) EXPECT_FALSE(kyr::isAbsolutePath(std::string(p))) << p;
    EXPECT_TRUE(kyr::isAbsolutePath(std::wstring(L"/\u00e4")));
}

TEST(PathText, Join) {
    struct Case {
        // An absolute second part replaces the first. Otherwise a missing separator is put between
        // them, even before an empty second part ("/a" gives "/a/"), but not after an empty first
        // one.
        std::string first, second, result;
    } cases[] = {
        {"/a", "b", "/a/b"},   {"/a/", "b", "/a/b"},   {"/a", "/b", "/b"}, {"", "xy//z", "xy/z"},
        {"/a", "", "/a/"},     {"a", "b/", "a/b/"},    {"a\\", "b", "a/b"}, {"/a//", "c\\d", "/a/c/d"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kyr::joinPath(c.first, c.second), c.result) << c.first << " + " << c.second;
        EXPECT_EQ(kyr::joinPath(std::wstring(c.first.begin(), c.first.end()),
                                std::wstring(c.second.begin(), c.second.end())),
                  std::wstring(c.result.begin(), c.result.end()));
    }
}

TEST(PathText, NameAndFolder) {
    struct Case {
        // Folder plus full name gives the path back in every row, as the folder keeps its
        // separator. A backslash separates only where the path has no slash. The stem ends before
        // the last dot, so ".hidden" has an empty one.
        std::string path, withExt, withoutExt, folder;
    } cases[] = {
        {"/dir/name.tar.gz", "name.tar.gz", "name.tar", "/dir/"},
        {"a/b\\c.txt", "b\\c.txt", "b\\c", "a/"},
        {"a\\b\\c.txt", "c.txt", "c", "a\\b\\"},
        {".hidden", ".hidden", "", ""},
        {"file", "file", "file", ""},
        {"x/y", "y", "y", "x/"},
        {"", "", "", ""},
        {"/dir/", "", "", "/dir/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kyr::fileName(c.path, true), c.withExt) << c.path;
        EXPECT_EQ(kyr::fileName(c.path, false), c.withoutExt) << c.path;
        EXPECT_EQ(kyr::folderPart(c.path), c.folder) << c.path;
        const std::wstring w(c.path.begin(), c.path.end());
        EXPECT_EQ(kyr::fileName(w, false), std::wstring(c.withoutExt.begin(), c.withoutExt.end()));
        EXPECT_EQ(kyr::folderPart(w), std::wstring(c.folder.begin(), c.folder.end()));
    }
}

// On plain relative paths (no doubled or trailing separators, no
// backslashes) joining and cutting agree with Python's posixpath.
TEST(PathText, AgreesWithPosixpath) {
    std::mt19937 rng(3);
    std::vector<std::pair<std::string, std::string>> pairs;
    // One to three names of two characters. The second is a letter, so "." and ".." cannot arise,
    // and with no blanks or quotes the text needs no escaping and can be read back with >>.
    auto part = [&] {
        std::string s;
        const int n = 1 + rng() % 3;
        for (int i = 0; i < n; ++i) {
            if (i) s += '/';
            s += "ab.c"[rng() % 4];
            s += "xyz"[rng() % 3];
        }
        return s;
    };
    for (int i = 0; i < 200; ++i) pairs.push_back({(rng() % 2 ? "/" : "") + part(), part()});
    std::string program = "import posixpath\npairs = [\n";
    for (const auto& p : pairs) program += "('" + p.first + "', '" + p.second + "'),\n";
    program +=
        "]\nfor a, b in pairs:\n"
        "    j = posixpath.join(a, b)\n"
        "    print(j, posixpath.basename(j), posixpath.dirname(j) + '/', posixpath.splitext(posixpath.basename(j))[0])\n";
    std::istringstream lines(testsupport::PythonOutput(program));
    for (const auto& p : pairs) {
        std::string joined, base, dir, stem;
        lines >> joined >> base >> dir >> stem;
        const std::string j = kyr::joinPath(p.first, p.second);
        EXPECT_EQ(j, joined);
        EXPECT_EQ(kyr::fileName(j, true), base);
        EXPECT_EQ(kyr::folderPart(j), dir);
        // posixpath keeps a leading dot of a name ('.x') as the stem; ours
        // cuts at the last dot: compare only names with an inner dot.
        if (base.find('.') != std::string::npos && base[0] != '.') {
            EXPECT_EQ(kyr::fileName(j, false), stem);
        }
    }
}

}  // namespace
