// The ini files: the read order over overlay, main file and fallback, the
// typed getters' rules, every typed value written and read back (doubles
// checked by Python's float parser), string lists, and the singletons with
// their folders in processes of their own.
#include "common/env/inifile.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using kyr::IniFile;

namespace {

std::wstring w(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

class Ini : public ::testing::Test {
protected:
    void put(const std::string& name, const std::string& text) { testsupport::WriteFileText(dir.file(name), text); }
    std::wstring at(const std::string& name) const { return w(dir.path() + "/" + name); }
    testsupport::TempDir dir{"velaro-ini"};
};

}  // namespace

TEST_F(Ini, ReadOrderOverlayMainFallback) {
    put("app.ini", "[S]\nboth=main\nmainOnly=m\nshadowed=main\nemptyInOverlay=from main\n");
    put("app.local.ini", "[S]\nboth=overlay\nshadowed=overlay\nemptyInOverlay=\n");
    put("fallback.ini", "[S]\nfallbackOnly=42\nboth=fallback\n");
    IniFile ini(at("app.ini"), false, at("fallback.ini"));
    EXPECT_EQ(ini.localPath(), at("app.local.ini"));
    EXPECT_EQ(ini.fallbackPath(), at("fallback.ini"));
    EXPECT_TRUE(ini.exists());

    EXPECT_EQ(ini.getString(L"both", L"", L"S"), L"overlay");
    EXPECT_EQ(ini.getString(L"mainOnly", L"d", L"S"), L"m");
    EXPECT_EQ(ini.getString(L"emptyInOverlay", L"", L"S"), L"from main");  // empty means: read on
    // A key only in the fallback: a non-empty default is taken from the main
    // file's lookup and the fallback is not read; the typed getters pass ""
    // and so reach it.
    EXPECT_EQ(ini.getString(L"fallbackOnly", L"dflt", L"S"), L"dflt");
    EXPECT_EQ(ini.getString(L"fallbackOnly", L"", L"S"), L"42");
    EXPECT_EQ(ini.getInt(L"fallbackOnly", 7, L"S"), 42);
    EXPECT_EQ(ini.getString(std::string("fallbackOnly"), std::string(), std::string("S")), "42");
    // A written value goes to the main file and stays shadowed by the overlay.
    EXPECT_TRUE(ini.setString(L"shadowed", L"new", L"S"));
    EXPECT_EQ(ini.getString(L"shadowed", L"", L"S"), L"overlay");
    EXPECT_NE(testsupport::ReadFileText(dir.path() + "/app.ini").find("shadowed=new"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFileText(dir.path() + "/app.local.ini").find("new"), std::string::npos);
    // An empty key lists the section's keys, an empty section the sections.
    EXPECT_EQ(ini.getString(L"", L"", L"S"), std::wstring(L"both\0shadowed\0emptyInOverlay\0", 29));
    EXPECT_EQ(ini.getString(std::string(), std::string(), std::string()), std::string("S\0", 2));
    // A list cut where a first name of 2045 or 2046 characters ends the
    // 2048-character read buffer: the name and NULs, nothing past the buffer.
    for (size_t chars : {2045, 2046}) {
        put("long.ini", "[" + std::string(chars, 'n') + "]\n[B]\n");
        const IniFile longNames(at("long.ini"), false, L"");
        std::wstring wide(chars, L'n');
        wide.resize(2046, L'\0');
        EXPECT_TRUE(longNames.getString(L"", L"", L"") == wide) << chars;
        EXPECT_TRUE(longNames.getString(std::string(), std::string(), std::string()) == narrow(wide)) << chars;
    }
}

TEST_F(Ini, TypedGetters) {
    put("t.ini",
        "[T]\nhex= 0X1A \ntrail=12abc\nword=abc\nempty=\nbig=2147483648\nsmall=-2147483649\nneg=-17\n"
        "hexbig=0xFFFFFFFF\nhuge=99999999999999999999\nTRUE=TRUE\ntrue1=1\nyes=yes\ntwo=2\nmixed=tRuE\n"
        "f=2.5\nfe=1e-3x\nfbad=x1\n");
    IniFile ini(at("t.ini"), false, L"");
    struct IntCase {
        const wchar_t* key;
        int expect;
    } ints[] = {{L"hex", 26},         {L"trail", 12},        {L"word", 0},   {L"empty", -5},
                {L"missing", -5},     {L"big", INT_MAX},     {L"small", INT_MIN}, {L"neg", -17},
                {L"hexbig", INT_MAX}, {L"huge", INT_MAX}};
    for (const auto& c : ints) {
        EXPECT_EQ(ini.getInt(c.key, -5, L"T"), c.expect) << c.key;
        std::wstring k(c.key);
        EXPECT_EQ(ini.getInt(std::string(k.begin(), k.end()), -5, std::string("T")), c.expect) << "narrow";
    }
    EXPECT_EQ(ini.getInt64(L"big", 0, L"T"), 2147483648LL);
    EXPECT_EQ(ini.getInt64(L"hexbig", 0, L"T"), 0xFFFFFFFFLL);
    EXPECT_EQ(ini.getInt64(std::wstring(L"huge"), 0, std::wstring(L"T")), INT64_MAX);
    struct BoolCase {
        const wchar_t* key;
        bool expect;
    } bools[] = {{L"TRUE", true}, {L"true1", true}, {L"mixed", true}, {L"yes", false}, {L"two", false}};
    for (const auto& c : bools) {
        EXPECT_EQ(ini.getBool(c.key, !c.expect, L"T"), c.expect) << c.key;
    }
    EXPECT_TRUE(ini.getBool(L"empty", true, L"T"));
    EXPECT_FALSE(ini.getBool(std::string("missing"), false, std::string("T")));
    EXPECT_EQ(ini.getDouble(std::wstring(L"f"), 0, std::wstring(L"T")), 2.5);
    EXPECT_EQ(ini.getDouble(std::string("fe"), 0, std::string("T")), 0.001);  // leading number
    EXPECT_EQ(ini.getDouble(std::string("fbad"), 9, std::string("T")), 0.0);  // no number: 0, not the default
    EXPECT_EQ(ini.getFloat(std::wstring(L"missing"), 1.5f, std::wstring(L"T")), 1.5f);
}

// Every setter, read back by its getter: the same value, and for doubles
// the same bits as Python's float() makes of the text in the file.
TEST_F(Ini, EveryTypedValueRoundTrips) {
    IniFile ini(at("rt.ini"), false, L"");
    const double doubles[] = {0.1, 1234567.0, 1.0 / 3, -2.5e-300, DBL_MAX, DBL_MIN, 4.9e-324, 123456789012345678.0,
                              -0.0, 1e21};
    const float floats[] = {0.1f, 3.4028235e38f, 1.17549435e-38f, -7.25f, 16777217.0f};
    std::string expectHex;
    for (size_t i = 0; i < sizeof doubles / sizeof doubles[0]; ++i) {
        std::string key = "d" + std::to_string(i);
        ASSERT_TRUE(ini.setDouble(key, doubles[i], std::string("D")));
        double back = ini.getDouble(key, 99, std::string("D"));
        EXPECT_EQ(std::signbit(back), std::signbit(doubles[i]));
        EXPECT_EQ(back, doubles[i]) << key;
        char hex[64];
        std::snprintf(hex, sizeof hex, "%a", doubles[i]);
        expectHex += key + " " + hex + "\n";
    }
    for (size_t i = 0; i < sizeof floats / sizeof floats[0]; ++i) {
        std::wstring key = L"f" + std::to_wstring(i);
        ASSERT_TRUE(ini.setFloat(key.c_str(), floats[i], L"F"));
        EXPECT_EQ(ini.getFloat(key, 0, std::wstring(L"F")), floats[i]);
    }
    // Python reads each double's text to the same bits.
    const std::string expectFile = testsupport::WriteFileText(dir.file("expect.txt"), expectHex);
    int status = -1;
    const std::string mismatches = testsupport::RunPythonProgram(
        "import configparser, sys\n"
        "c = configparser.RawConfigParser(); c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "bad = 0\n"
        "for line in open(sys.argv[2]):\n"
        "    key, hexv = line.split()\n"
        "    if float(c['D'][key]) != float.fromhex(hexv) or str(float(c['D'][key])) != "
        "str(float.fromhex(hexv)):\n"
        "        print(key, c['D'][key], hexv); bad = 1\n"
        "sys.exit(bad)\n",
        {dir.file("rt.ini"), expectFile}, &status);
    EXPECT_EQ(status, 0) << mismatches;
    // 0.1 is written as 0.1, not as six digits or seventeen.
    EXPECT_NE(testsupport::ReadFileText(dir.path() + "/rt.ini").find("d0=0.1\n"), std::string::npos);

    const int64_t int64s[] = {INT64_MIN, INT64_MAX, 0, -1};
    for (int64_t v : int64s) {
        ASSERT_TRUE(ini.setInt64(L"i64", v, L"I"));
        EXPECT_EQ(ini.getInt64(L"i64", 5, L"I"), v);
        ASSERT_TRUE(ini.setInt64(std::string("n64"), v, std::string("I")));
        EXPECT_EQ(ini.getInt64(std::string("n64"), 5, std::string("I")), v);
    }
    for (int v : {INT_MIN, INT_MAX, 0, 42}) {
        ASSERT_TRUE(ini.setInt(L"i", v, L"I"));
        EXPECT_EQ(ini.getInt(L"i", 5, L"I"), v);
        ASSERT_TRUE(ini.setInt(std::wstring(L"j"), v, std::wstring(L"I")));
        EXPECT_EQ(ini.getInt(std::wstring(L"j"), 5, std::wstring(L"I")), v);
    }
    for (bool v : {true, false}) {
        ASSERT_TRUE(ini.setBool(L"b", v, L"B"));
        EXPECT_EQ(ini.getBool(L"b", !v, L"B"), v);
        ASSERT_TRUE(ini.setBool(std::string("nb"), v, std::string("B")));
        EXPECT_EQ(ini.getBool(std::string("nb"), !v, std::string("B")), v);
    }
    const std::wstring wideText = L"\u4e2d\u6587 and \u00e9";
    ASSERT_TRUE(ini.setString(L"s", wideText.c_str(), L"S"));
    EXPECT_EQ(ini.getString(L"s", L"", L"S"), wideText);
    EXPECT_EQ(ini.getString("s", "", "S"), "\xE4\xB8\xAD\xE6\x96\x87 and \xC3\xA9");  // narrow is UTF-8
    ASSERT_TRUE(ini.setString(nullptr, nullptr, "S"));  // null is "": written as "="
    EXPECT_NE(testsupport::ReadFileText(dir.path() + "/rt.ini").find("\n=\n"), std::string::npos);
    // Values are cut at 2047 characters.
    ASSERT_TRUE(ini.setString(std::wstring(L"long"), std::wstring(3000, L'x'), std::wstring(L"S")));
    EXPECT_EQ(ini.getString(L"long", L"", L"S").size(), 2047u);
}

TEST_F(Ini, StringLists) {
    IniFile ini(at("l.ini"), false, L"");
    ASSERT_TRUE(ini.setStringList(L"list", {L"", L"a", L"", L"b"}, L"L", L","));
    ASSERT_TRUE(ini.setStringList("semi", {"x", "", "y", ""}, "L", nullptr));  // "," when none is given
    ASSERT_TRUE(ini.setStringList(L"multi", {L"p", L"q"}, L"L", L"::"));
    std::string file = testsupport::ReadFileText(dir.path() + "/l.ini");
    EXPECT_NE(file.find("list=a,,b\n"), std::string::npos) << file;
    EXPECT_NE(file.find("semi=x,,y,\n"), std::string::npos) << file;
    EXPECT_NE(file.find("multi=p::q\n"), std::string::npos) << file;

    std::vector<std::wstring> wl = {L"old"};
    EXPECT_EQ(ini.getStringList(wl, std::wstring(L"list"), std::wstring(L","), std::wstring(L"L")), 2);
    EXPECT_EQ(wl, (std::vector<std::wstring>{L"a", L"b"}));
    std::vector<std::string> nl;
    EXPECT_EQ(ini.getStringList(nl, std::string("list"), std::string(), std::string("L")), 2);
    EXPECT_EQ(nl, (std::vector<std::string>{"a", "b"}));
    // The wide C-string form appends, keeps empty pieces and splits at the
    // whole separator.
    std::vector<std::wstring> kept = {L"old"};
    ini.getStringList(L"list", kept, L"L", L",");
    EXPECT_EQ(kept, (std::vector<std::wstring>{L"old", L"a", L"", L"b"}));
    std::vector<std::wstring> multi;
    ini.getStringList(L"multi", multi, L"L", L"::");
    EXPECT_EQ(multi, (std::vector<std::wstring>{L"p", L"q"}));
    // An empty value leaves every form's list alone.
    std::vector<std::string> untouched = {"keep"};
    EXPECT_EQ(ini.getStringList("missing", untouched, "L", ","), (std::vector<std::string>{"keep"}));
    EXPECT_EQ(ini.getStringList(untouched, std::string("missing"), std::string(","), std::string("L")), 0);
    EXPECT_EQ(untouched, (std::vector<std::string>{"keep"}));
    EXPECT_EQ(ini.getStringList("semi", untouched, "L", ","), (std::vector<std::string>{"x", "y"}));
}

TEST_F(Ini, OverlayNames) {
    struct Case {
        const char* path;
        const char* overlay;
    } cases[] = {
        {"/a/Velaro.ini", "/a/Velaro.local.ini"},
        {"/a/b.c.ini", "/a/b.c.local.ini"},
        {"/home/u/.config/velaro", "/home/u/.config/velaro.local"},  // a dot in a folder never counts
        {"/a/noext", "/a/noext.local"},
    };
    for (const auto& c : cases) EXPECT_EQ(IniFile(w(c.path), false, L"").localPath(), w(c.overlay)) << c.path;
    EXPECT_EQ(IniFile(L"", false, L"").localPath(), L"");
    EXPECT_FALSE(IniFile(L"", false, L"").exists());
}

// Relative names: the current folder when the file is there, else beside the
// executable; per-user ones in %LOCALAPPDATA%/KYR.
TEST_F(Ini, RelativeNamesAndSingletons) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    put("cwd.ini", "[S]\nk=cwd\n");
    std::string exeFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    std::string home = dir.path();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/xdg").c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    EXPECT_EXIT(
        {
            if (::chdir(home.c_str()) != 0) std::exit(10);
            bool ok = IniFile(L"cwd.ini", false, L"").path() == w(home + "/cwd.ini") &&
                      IniFile(L"elsewhere.ini", false, L"").path() == w(exeFolder + "/elsewhere.ini") &&
                      IniFile(L"fb.ini", false, L"cwd.ini").fallbackPath() == w(home + "/cwd.ini");
            if (!ok) std::exit(11);
            // userIni first: it builds the main ini with the executable's
            // name and reads it as its fallback.
            IniFile& user = IniFile::userIni();
            std::wstring exe = IniFile::exeBaseName() + L".ini";
            if (user.path() != w(home + "/xdg/KYR/") + exe) std::exit(12);
            if (!std::filesystem::is_directory(home + "/xdg/KYR")) std::exit(13);
            if (user.fallbackPath() != IniFile::mainIni().path()) std::exit(14);
            if (IniFile::mainIni().path() != w(exeFolder + "/") + exe) std::exit(15);
            // Later calls keep the first object whatever they pass.
            if (&IniFile::mainIni(L"other.ini") != &IniFile::mainIni()) std::exit(16);
            if (IniFile::mainIni(L"other.ini").path() != w(exeFolder + "/") + exe) std::exit(17);
            if (IniFile::factoryIni().path() != w(home + "/xdg/KYR/FactoryConfig.ini")) std::exit(18);
            if (IniFile::userFolder() != w(home + "/xdg/KYR")) std::exit(19);
            std::filesystem::remove_all(home);  // the child's own folder
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The first call's name counts, resolved in the current folder.
    EXPECT_EXIT(
        {
            if (::chdir(home.c_str()) != 0) std::exit(10);
            if (IniFile::mainIni(L"cwd.ini").getString(L"k", L"", L"S") != L"cwd") std::exit(11);
            if (IniFile::mainIni().path() != w(home + "/cwd.ini")) std::exit(12);
            std::filesystem::remove_all(home);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
