/*
 * Checks the conversions between UTF-8 and wide text, the opening of files by wide path, and the
 * message box with and without a handler. The file test builds its paths with the same conversion
 * that the first test checks. The handler lives outside the test that sets it, so that test takes
 * it out again.
 */
#include "platform/win/crtfile.h"
#include "platform/win/lasterror.h"
#include "platform/win/messagebox.h"
#include "platform/win/widetext.h"
#include "tests/support/tempdir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Utf8, BothWays) {
    // One character for each UTF-8 length: a (1 byte), c3 a4 (2), e6 97 a5 (3) and f0 9f 98 80
    // (4).
    const std::wstring text = L"a\u00e4\u65e5\U0001F600";
    const std::string utf8 = platform::WideToUtf8(text.c_str());
    EXPECT_EQ(utf8, "a\xc3\xa4\xe6\x97\xa5\xf0\x9f\x98\x80");
    EXPECT_EQ(platform::Utf8ToWide(utf8), text);
    // Malformed bytes and code points without a UTF-8 form become U+FFFD.
    EXPECT_EQ(platform::Utf8ToWide("x\xff" "y\xc3"), L"x\uFFFDy\uFFFD");
    // An encoded surrogate: each maximal ill-formed subpart (here every
    // byte) is one replacement, as Python and Windows decode it.
    EXPECT_EQ(platform::Utf8ToWide("\xed\xa0\x80"), L"\uFFFD\uFFFD\uFFFD");
    // This needs a 32-bit wchar_t. 0xD800 is a lone surrogate and 0x110000 is one past the last
    // code point; the final 0 ends the string.
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(platform::WideToUtf8(bad), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(platform::WideToUtf8(nullptr), "");
}

TEST(CrtFile, WideOpen) {
    testsupport::TempDir dir("velaro-wfopen");
    const std::wstring path = platform::Utf8ToWide(dir.path()) + L"/\u00fcber.txt";
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(dir.file(u8"\u00fcber.txt")));

    EXPECT_EQ(_wfopen(nullptr, L"rb"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The folder is missing, not just the file, so even a mode that creates files fails, with the
    // path error.
    const std::wstring missing = platform::Utf8ToWide(dir.path()) + L"/none/x.txt";
    EXPECT_EQ(_wfopen(missing.c_str(), L"wb"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(MessageBox, HandlerAndDefault) {
    std::string seen;
    platform::testhooks::SetMessageBoxHandler([&](const char* text, const char* caption, UINT) {
        seen = std::string(caption) + ": " + text;
        return 7;
    });
    // The null caption reaches the handler as "Error", and the handler's 7 becomes the result.
    EXPECT_EQ(MessageBoxA(nullptr, "hello", nullptr, MB_OK), 7);
    EXPECT_EQ(seen, "Error: hello");
    // The handler refers to the local string, so it must be gone before this test returns.
    platform::testhooks::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, "to standard error", "Test", MB_OK), IDOK);
}

}  // namespace
