// The profile functions against hand-written ini files: the Windows rules
// for names, values, defaults, listings and buffer cuts, and the in-place
// updates of writing.
#include "platform/win/lasterror.h"
#include "platform/win/profile.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

class Profile : public ::testing::Test {
protected:

    void put(const std::string& text) { testsupport::WriteFileText(file, text); }
    std::string contents() { return testsupport::ReadFileText(file); }
    std::string get(const char* section, const char* key, const char* def = "", DWORD size = 256) {
        std::vector<char> buf(size + 1, '#');
        DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, file.c_str());
        return std::string(buf.data(), n);
    }

    testsupport::TempDir temp{"velaro-profile"};
    std::string dir = temp.path(), file = dir + "/a.ini";
};

}  // namespace

TEST_F(Profile, NamesValuesAndDefaults) {
    put("; a comment\n"
        "[Main]\n"
        "  Name  =  spaced value  \n"
        "quoted=\"  in quotes  \"\n"
        "single='x'\n"
        "half=\"open\n"
        "empty=\n"
        "dup=first\n"
        "DUP=second\n"
        ";hidden=1\n"
        "[main]\n"
        "other=from the second section\n"
        "[Next]\r\n"
        "crlf=value\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expect;
    } cases[] = {
        {"main", "NAME", "spaced value"},          // names ignore case, blanks trimmed
        {"Main", "quoted", "  in quotes  "},       // one pair of quotes removed
        {"Main", "single", "x"},
        {"Main", "half", "\"open"},                // unmatched quote kept
        {"Main", "empty", ""},
        {"Main", "dup", "first"},                  // the first key wins
        {"Main", "other", "dflt"},                 // only the first section counts
        {"Main", ";hidden", "dflt"},               // comment lines hold no keys
        {"Next", "crlf", "value"},
        {"Missing", "x", "dflt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(get(c.section, c.key, "dflt"), c.expect);
    }
    // A missing key reports ERROR_FILE_NOT_FOUND and gives the default
    // without its trailing blanks; a null default is "".
    EXPECT_EQ(get("Main", "nothing", " pad  "), " pad");
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_EQ(get("Main", "nothing", nullptr), "");
    // A missing file reads as the default.
    char buf[16];
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", buf, sizeof buf, (dir + "/none.ini").c_str()), 1u);
    EXPECT_STREQ(buf, "d");
    EXPECT_EQ(GetLastError(), 2u);
}

TEST_F(Profile, ValuesAreCutToTheBufferOnCharacterBoundaries) {
    put("[s]\nascii=abcdef\nutf8=a\xC3\xA9\xE4\xB8\xAD\n");
    EXPECT_EQ(get("s", "ascii", "", 4), "abc");  // size - 1 characters
    // 5 bytes of room would split the 3-byte character: it is left out.
    EXPECT_EQ(get("s", "utf8", "", 6), "a\xC3\xA9");
    EXPECT_EQ(get("s", "utf8", "", 7), "a\xC3\xA9\xE4\xB8\xAD");
    char one[1] = {'x'};
    EXPECT_EQ(GetPrivateProfileStringA("s", "ascii", "", one, 1, file.c_str()), 0u);
    EXPECT_EQ(one[0], 0);
}

TEST_F(Profile, NullNamesListKeysAndSections) {
    put("[A]\nk1=1\n; c\nk2=2\n[B]\n[C]\nx=y\n");
    EXPECT_EQ(get("A", nullptr), std::string("k1\0k2\0", 6));
    EXPECT_EQ(get(nullptr, nullptr), std::string("A\0B\0C\0", 6));
    EXPECT_EQ(get("B", nullptr), "");
    // Too small: the last name is cut and the list ends with two NULs.
    std::vector<char> buf(8, '#');
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", buf.data(), 5, file.c_str()), 3u);
    EXPECT_EQ(std::string(buf.data(), 5), std::string("A\0B\0\0", 5));
}

// A first name that ends at the buffer's end, with another name after it,
// in the 2048-character buffer the ini reader uses: the list is cut with two
// NULs at the last two places and nothing is written past them. 2046
// characters put the name's NUL at out[size - 2].
TEST_F(Profile, AListCutAfterAWholeFirstNameStaysInTheBuffer) {
    constexpr DWORD kSize = 2048;
    struct Case {
        size_t nameChars;
        bool keys;  // list the keys of a section (else the sections)
        bool wide;
    } cases[] = {
        {2046, false, false}, {2046, false, true}, {2046, true, false}, {2046, true, true},
        {2045, false, false}, {2045, false, true}, {2045, true, false}, {2045, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nameChars) + (c.keys ? " keys" : " sections") + (c.wide ? " wide" : ""));
        const std::string name(c.nameChars, 'n');
        put(c.keys ? "[S]\n" + name + "=1\nk=2\n" : "[" + name + "]\n[B]\n");
        // One place more than the reader is told of, to see it untouched.
        std::vector<wchar_t> wbuf(kSize + 1, L'#');
        std::vector<char> nbuf(kSize + 1, '#');
        std::wstring got;
        DWORD n;
        if (c.wide) {
            const std::wstring wfile(file.begin(), file.end());
            n = GetPrivateProfileStringW(c.keys ? L"S" : nullptr, nullptr, L"", wbuf.data(), kSize, wfile.c_str());
            got.assign(wbuf.begin(), wbuf.end());
        } else {
            n = GetPrivateProfileStringA(c.keys ? "S" : nullptr, nullptr, "", nbuf.data(), kSize, file.c_str());
            got.assign(nbuf.begin(), nbuf.end());
        }
        EXPECT_EQ(n, kSize - 2);
        std::wstring expect(name.begin(), name.end());
        expect.resize(kSize, L'\0');
        expect += L'#';
        EXPECT_TRUE(got == expect) << "the buffer differs from the first name, NULs to its end and the "
                                      "untouched place after it";
    }
}

TEST_F(Profile, WritingUpdatesInPlaceAndAppends) {
    put("; keep me\n[One]\na=1\n\n[Two]\nb=2\n");
    EXPECT_TRUE(WritePrivateProfileStringA("one", "A", "10", file.c_str()));    // replaced in place
    EXPECT_TRUE(WritePrivateProfileStringA("One", "c", "3", file.c_str()));     // appended to its section
    EXPECT_TRUE(WritePrivateProfileStringA("Three", "d", "4", file.c_str()));   // a new section
    EXPECT_TRUE(WritePrivateProfileStringA("Two", "", "", file.c_str()));       // an empty key is "="
    EXPECT_EQ(contents(), "; keep me\n[One]\nA=10\nc=3\n\n[Two]\nb=2\n=\n[Three]\nd=4\n");
    // A null value deletes the key, a null key the section.
    EXPECT_TRUE(WritePrivateProfileStringA("One", "c", nullptr, file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Two", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(contents(), "; keep me\n[One]\nA=10\n\n[Three]\nd=4\n");
    EXPECT_EQ(get("one", "a"), "10");
}

TEST_F(Profile, WritingKeepsTheFilesFormAndNeedsItsFolder) {
    put("\xEF\xBB\xBF[S]\r\nk=v\r\n");
    EXPECT_EQ(get("S", "k"), "v");  // the byte-order mark is not part of the name
    EXPECT_TRUE(WritePrivateProfileStringA("S", "n", "w", file.c_str()));
    EXPECT_EQ(contents(), "\xEF\xBB\xBF[S]\r\nk=v\r\nn=w\r\n");

    std::string fresh = dir + "/new.ini";
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", fresh.c_str()));
    EXPECT_EQ(testsupport::ReadFileText(fresh), "[S]\nk=v\n");

    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (dir + "/no/such.ini").c_str()));
    EXPECT_EQ(GetLastError(), 3u);
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", file.c_str()));
    EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(Profile, WideFormsCountWideCharacters) {
    std::wstring wfile(file.begin(), file.end());
    EXPECT_TRUE(WritePrivateProfileStringW(L"Sect", L"Name", L"\u4e2d\u6587 text", wfile.c_str()));
    wchar_t buf[8];
    EXPECT_EQ(GetPrivateProfileStringW(L"SECT", L"name", L"", buf, 8, wfile.c_str()), 7u);
    EXPECT_EQ(std::wstring(buf), L"\u4e2d\u6587 text");
    EXPECT_EQ(GetPrivateProfileStringW(L"SECT", L"name", L"", buf, 3, wfile.c_str()), 2u);
    EXPECT_EQ(std::wstring(buf), L"\u4e2d\u6587");
    EXPECT_EQ(get("Sect", "Name"), "\xE4\xB8\xAD\xE6\x96\x87 text");  // stored as UTF-8
}

// A reader never sees a half-written file while another thread rewrites it.
TEST_F(Profile, ReadersNeverSeeATornFile) {
    put("[S]\nfixed=stays\nvalue=0\n");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; i <= 300; ++i)
            WritePrivateProfileStringA("S", "value", std::string(size_t(i % 7 + 1) * 100, char('a' + i % 26)).c_str(),
                                       file.c_str());
        stop = true;
    });
    int reads = 0;
    while (!stop || reads < 10) {
        std::string fixed = get("S", "fixed", "MISSING");
        std::string value = get("S", "value", "MISSING", 1024);
        ASSERT_EQ(fixed, "stays");
        ASSERT_TRUE(value == "0" || (value.size() % 100 == 0 && value.find_first_not_of(value[0]) == std::string::npos))
            << value;
        ++reads;
    }
    writer.join();
}
