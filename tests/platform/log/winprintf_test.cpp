/*
 * Checks the formatter that takes Windows printf forms and returns a std::string. The first test
 * compares a table of fixed results, covering Windows length prefixes, wide and null strings, and
 * odd formats. The second builds a large grid of integer conversions, writes each format, value
 * and result to a file, and lets a Python script compare them with its own formatting.
 */
#include "platform/log/winprintf.h"
#include "tests/support/command.h"
#include "tests/support/tempdir.h"

#include <climits>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

using platform::FormatWindowsPrintfL;

namespace {

TEST(WindowsPrintf, WindowsAndC99Forms) {
    const char* nullText = nullptr;
    const wchar_t* nullWide = nullptr;
    // A marker value: it must still be there after the %n case has been given its address.
    int written = 12345;
    // All the results are computed while this table is built, before the loop compares any of
    // them. Some follow from argument sizes: %Iu takes a full size_t, so 1 << 40 prints as
    // 1099511627776, while %hd keeps 16 bits of 70000 (70000 - 65536 = 4464) and %hhu keeps 8 bits
    // of 300 (300 - 256 = 44). A negative precision passed through * counts as none, so %.*s with
    // -1 prints the whole string.
    struct Case {
        std::string got;
        std::string want;
    } cases[] = {
        {FormatWindowsPrintfL("%I64d", INT64_MIN), "-9223372036854775808"},
        {FormatWindowsPrintfL("%I64d", INT64_MAX), "9223372036854775807"},
        {FormatWindowsPrintfL("%I64u", UINT64_MAX), "18446744073709551615"},
        {FormatWindowsPrintfL("%I64x|%I64X", UINT64_MAX, uint64_t{0xABCDEF0123ull}), "ffffffffffffffff|ABCDEF0123"},
        {FormatWindowsPrintfL("%016I64X", uint64_t{0x1F}), "000000000000001F"},
        {FormatWindowsPrintfL("%lld %llu", LLONG_MIN, ULLONG_MAX), "-9223372036854775808 18446744073709551615"},
        {FormatWindowsPrintfL("%I32d %Iu", -5, size_t{1} << 40), "-5 1099511627776"},
        {FormatWindowsPrintfL("%d %u %x", -1, 4294967295u, 255), "-1 4294967295 ff"},
        {FormatWindowsPrintfL("%02X:%04X:%08X:%08x", 10, 0xBEEF, 0xDEADBEEFu, 0x1234u), "0A:BEEF:DEADBEEF:00001234"},
        {FormatWindowsPrintfL("[%s] [%-6s] [%6s] [%.2s]", "abc", "ab", "ab", "abcdef"), "[abc] [ab    ] [    ab] [ab]"},
        {FormatWindowsPrintfL("[%s] [%8s]", nullText, nullText), "[(null)] [  (null)]"},
        {FormatWindowsPrintfL("[%ws] [%S] [%ls]", L"wide", L"日志", nullWide), "[wide] [日志] [(null)]"},
        {FormatWindowsPrintfL("%*d|%-*d|%.*s", 5, 42, 4, 7, 3, "abcdef"), "   42|7   |abc"},
        {FormatWindowsPrintfL("%.*s|", -1, "abc"), "abc|"},
        {FormatWindowsPrintfL("%c%c", 'o', 'k'), "ok"},
        {FormatWindowsPrintfL("%5.2f %g %e", 3.14159, 0.5, 1000.0), " 3.14 0.5 1.000000e+03"},
        {FormatWindowsPrintfL("100%% done"), "100% done"},
        {FormatWindowsPrintfL("a%nb", &written), "ab"},
        // An unknown conversion: the rest is copied, no argument is read.
        {FormatWindowsPrintfL("x=%d %y %d", 1, 2), "x=1 %y %d"},
        {FormatWindowsPrintfL("end %"), "end %"},
        {FormatWindowsPrintfL("%hd %hhu", 70000, 300), "4464 44"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(written, 12345);  // %n writes nothing
    EXPECT_EQ(FormatWindowsPrintfL(nullptr), "");
    // Long output must come back whole, with no cut at a buffer size.
    std::string longText(5000, 'z');
    EXPECT_EQ(FormatWindowsPrintfL("<%s>", longText.c_str()), "<" + longText + ">");
}

// Every flag, width and precision that C and Python's % operator read the
// same way, over the edges of the 32- and 64-bit ranges, formatted here and
// compared with Python.
TEST(WindowsPrintf, IntegersAgreeWithPython) {
    testsupport::TempDir dir("velaro-printf");
    const std::string path = dir.file("cases.txt");
    std::ofstream out(path);
    const char* flags[] = {"", "-", "+", " ", "0", "-+", "- "};
    const char* widths[] = {"", "1", "24"};
    // UINT64_MAX has 20 digits, so .21 forces a leading zero even there, and width 24 still leaves
    // padding beside a sign and 21 digits.
    const char* precisions[] = {"", ".5", ".21"};
    const int64_t signed64[] = {INT64_MIN, INT64_MIN + 1, -4294967296LL, -1, 0, 1, 4294967295LL, INT64_MAX};
    const uint64_t unsigned64[] = {0, 1, 255, 4294967295ULL, 4294967296ULL, 1ULL << 63, UINT64_MAX};
    const int32_t signed32[] = {INT32_MIN, -1, 0, 7, INT32_MAX};
    int cases = 0;
    for (const char* f : flags) {
        for (const char* w : widths) {
            for (const char* p : precisions) {
                std::string flag(f);
                // C ignores '0' when a precision is given; Python does not.
                if (flag.find('0') != std::string::npos && *p) continue;
                // The first column leaves out the length prefix, which tells C the argument size
                // and means nothing for Python's integers. With flag -, width 24 and precision .5,
                // the value -1 gives the format %-24.5d and the result -00001 followed by 18
                // spaces. Tabs part the columns because results may contain spaces.
                std::string conversion = "%" + flag + w + p;
                for (int64_t v : signed64) {
                    out << conversion << "d\t" << v << "\t" << FormatWindowsPrintfL((conversion + "I64d").c_str(), v) << "\n";
                    out << conversion << "d\t" << v << "\t" << FormatWindowsPrintfL((conversion + "lld").c_str(), (long long)v)
                        << "\n";
                    cases += 2;
                }
                for (int32_t v : signed32) {
                    out << conversion << "i\t" << v << "\t" << FormatWindowsPrintfL((conversion + "i").c_str(), v) << "\n";
                    out << conversion << "d\t" << v << "\t" << FormatWindowsPrintfL((conversion + "I32d").c_str(), v) << "\n";
                    cases += 2;
                }
                // '+' and ' ' do nothing for unsigned conversions in C; Python
                // would print them.
                if (flag.find_first_of("+ ") != std::string::npos) continue;
                for (uint64_t v : unsigned64) {
                    for (const char* conv : {"u", "x", "X", "o"}) {
                        out << conversion << conv << "\t" << v << "\t"
                            << FormatWindowsPrintfL((conversion + "I64" + conv).c_str(), v) << "\n";
                        ++cases;
                    }
                }
            }
        }
    }
    // Closing flushes the stream; otherwise Python could read a file that lacks its last lines.
    out.close();
    // Guards against a grid that shrinks unnoticed. As it stands, 57 flag, width and precision
    // combinations give 26 signed cases each and 21 of them add 28 unsigned ones, 2070 in all.
    ASSERT_GT(cases, 1000);
    int status = -1;
    const std::string report = testsupport::RunPython({testsupport::TestTool("check_printf.py"), path}, &status);
    EXPECT_EQ(status, 0) << report;
}

}  // namespace
