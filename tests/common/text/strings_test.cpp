/*
 * Checks the kyr string helpers: ASCII case folding, trimming, printf-style formatting, splitting,
 * replacing, comparing, hex, bounded copying and stepping a host address. Most tests walk a table
 * of inputs and expected results, and many repeat a few cases with wide strings, where characters
 * outside ASCII must come through unchanged. The in-place replacement is also compared with a
 * simple rebuild on random texts. Helpers that fill a caller's object are given one with old
 * content, to show whether they replace it or append to it.
 */
#include "common/text/strutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(CaseFold, OnlyAsciiLettersChange) {
    // The characters "@", "[", "`" and "{" sit directly beside the letter ranges in ASCII, so a
    // range that is off by one shows up. The two high bytes are a letter pair in Latin-1 and must
    // not fold.
    std::string narrow = "Hello, World! \xC1\xE1 az AZ [`{@";
    EXPECT_EQ(kyr::toLower(narrow), "hello, world! \xC1\xE1 az az [`{@");
    EXPECT_EQ(kyr::toUpper(narrow), "HELLO, WORLD! \xC1\xE1 AZ AZ [`{@");
    // Units above 0x7F, also those whose low byte is a letter, stay.
    std::wstring wide = L"Abc\u00C4\u00E4\u0161\uFF41\u0141";
    // U+0161 and U+0141 have the low bytes of "a" and "A"; a fold that cut a unit to eight bits
    // would take them for letters.
    EXPECT_EQ(kyr::toLowerCopy(wide), L"abc\u00C4\u00E4\u0161\uFF41\u0141");
    EXPECT_EQ(kyr::toUpperCopy(wide), L"ABC\u00C4\u00E4\u0161\uFF41\u0141");
    EXPECT_EQ(wide, L"Abc\u00C4\u00E4\u0161\uFF41\u0141") << "the copy forms leave the source";
    std::string empty;
    // The in-place form returns its own argument, not a copy.
    EXPECT_EQ(&kyr::toUpper(empty), &empty);
}

TEST(Trim, BlankSetIsZeroTo29AndSpace) {
    struct Case {
        // The blank set ends at 0x1D: 0x1E and 0x1F stay. The byte 0xA0 stays too, though it is
        // negative where char is signed, so a plain signed "less than 30" test would wrongly trim
        // it. The strings with a zero byte need the explicit length, or they would end at once.
        std::string in, left, right, both;
    } cases[] = {
        {"\tx \n", "x \n", "\tx", "x"},
        {"x\x1f", "x\x1f", "x\x1f", "x\x1f"},
        {"x\x1e", "x\x1e", "x\x1e", "x\x1e"},
        {"\x1d" "x\xa0", "x\xa0", "\x1dx\xa0", "x\xa0"},
        {std::string("\0\x01x", 3), "x", std::string("\0\x01x", 3), "x"},
        {"    ", "", "", ""},
        {"", "", "", ""},
        {"a b", "a b", "a b", "a b"},
    };
    for (const auto& c : cases) {
        std::string l = c.in, r = c.in, b = c.in;
        EXPECT_EQ(kyr::trimLeft(l), c.left);
        EXPECT_EQ(kyr::trimRight(r), c.right);
        EXPECT_EQ(kyr::trim(b), c.both);
        // A C string ends at its first zero byte, so the case that contains one can only go
        // through std::string.
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_EQ(kyr::trimCopy(c.in.c_str()), c.both);
            EXPECT_EQ(kyr::trimLeftCopy(c.in.c_str()), c.left);
            EXPECT_EQ(kyr::trimRightCopy(c.in.c_str()), c.right);
        }
    }
    EXPECT_EQ(kyr::trimCopy(" a "), "a");
    EXPECT_EQ(kyr::trimLeftCopy(" a "), "a ");
    EXPECT_EQ(kyr::trimRightCopy(" a "), " a");
    // The cast picks the narrow overload; a null text gives an empty string.
    EXPECT_EQ(kyr::trimCopy(static_cast<const char*>(nullptr)), "");

    // The ideographic space and the no-break space are not in the blank set, so only the blank and
    // tab at the end go.
    std::wstring w = L"\u3000 x\u00A0\x1f \t";
    EXPECT_EQ(kyr::trim(w), L"\u3000 x\u00A0\x1f");
    EXPECT_EQ(kyr::trimCopy(L"\x1e\x1d"), L"\x1e");
    EXPECT_EQ(kyr::trimLeftCopy(L"  z"), L"z");
    EXPECT_EQ(kyr::trimRightCopy(L"z  "), L"z");
}

TEST(Format, LengthsAcrossTheLocalBufferAndTheLimit) {
    // The width pads the number to n characters, and a width of 0 or 1 still prints the one digit.
    // The sizes around 1024 and 2048 test both sides of a buffer of that size, where the
    // terminator takes one place: 1023 characters fit into 1024.
    for (int n : {0, 1, 1022, 1023, 1024, 1025, 2047, 2048, 100000}) {
        std::string s = kyr::format("%*d", n, 7);
        EXPECT_EQ(s.size(), static_cast<size_t>(n > 1 ? n : 1)) << n;
        EXPECT_EQ(s.back(), '7');
        std::wstring w = kyr::format(L"%*d", n, 7);
        EXPECT_EQ(w.size(), static_cast<size_t>(n > 1 ? n : 1)) << n;
        EXPECT_EQ(w.back(), L'7');
    }
    std::string target = "keep";
    // The limit counts the characters of one formatted piece, not the target. A piece as long as
    // the limit is left out entirely, and one character less is appended in full, behind the four
    // characters already there.
    kyr::appendFormat(target, "%*s", static_cast<int>(kyr::kFormatLimit), "");
    EXPECT_EQ(target, "keep") << "0x2000000 characters are dropped whole";
    kyr::appendFormat(target, "%*s", static_cast<int>(kyr::kFormatLimit - 1), "x");
    EXPECT_EQ(target.size(), 4 + kyr::kFormatLimit - 1);
    std::wstring wtarget = L"keep";
    kyr::appendFormat(wtarget, L"%*d", static_cast<int>(kyr::kFormatLimit), 1);
    EXPECT_EQ(wtarget, L"keep");
}

TEST(Format, TargetHandling) {
    std::string s = "old";
    // formatTo replaces the old content, while appendFormat adds to it.
    EXPECT_EQ(kyr::formatTo(s, "%d-%s", 5, "x"), "5-x");
    kyr::appendFormat(s, "/%u", 7u);
    EXPECT_EQ(s, "5-x/7");
    std::wstring w = L"old";
    // In the wide format %ls takes a wide argument and %s a narrow one, as in standard C; swapping
    // the two would read the argument with the wrong character size.
    EXPECT_EQ(kyr::formatTo(w, L"%d|%ls|%s", -3, L"w\u00e9", "n"), L"-3|w\u00e9|n");
    kyr::appendFormat(w, L"%02x", 10);
    EXPECT_EQ(w, L"-3|w\u00e9|n0a");
    // An error of the wide formatter (a narrow argument that is no valid
    // multibyte text in the C locale) appends nothing.
    std::wstring bad = L"k";
    kyr::appendFormat(bad, L"%s", "\xff\xfe");
    EXPECT_EQ(bad, L"k");
    EXPECT_EQ(kyr::format("%s", ""), "");
}

TEST(Tokenize, DelimiterRunsAndEnds) {
    // Each character of the second argument is a delimiter of its own, and runs of them, also at
    // either end, give no empty tokens.
    auto t = kyr::tokenize(",a,,b;c,", ",;");
    EXPECT_EQ(Strings(t.begin(), t.end()), (Strings{"a", "b", "c"}));
    EXPECT_TRUE(kyr::tokenize("", ",").empty());
    EXPECT_TRUE(kyr::tokenize(",,,", ",").empty());
    // Without delimiters the whole text is one token.
    t = kyr::tokenize("a b", "");
    EXPECT_EQ(Strings(t.begin(), t.end()), (Strings{"a b"}));
    // strtok would write zero bytes into its input; here the caller's text must stay as it was.
    const char text[] = "x y";
    kyr::tokenize(text, " ");
    EXPECT_STREQ(text, "x y");
    auto w = kyr::tokenize(L" a  bc ", L" ");
    EXPECT_EQ(std::vector<std::wstring>(w.begin(), w.end()), (std::vector<std::wstring>{L"a", L"bc"}));
}

TEST(Split, SeparatorSetsWithoutEmptyItems) {
    struct Case {
        std::string text, seps;
        Strings items;
    } cases[] = {
        {",a,,b,", ",", {"a", "b"}},
        {"", ",", {}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
        {",,,", ",", {}},
        {"a", ",", {"a"}},
    };
    for (const auto& c : cases) {
        // The old entry must be gone afterwards, even when the text gives no items at all.
        Strings v{"stale"};
        EXPECT_EQ(kyr::split(c.text, c.seps, v), static_cast<int>(c.items.size())) << c.text;
        EXPECT_EQ(v, c.items) << c.text;
        std::list<std::string> l{"stale"};
        kyr::split(c.text, c.seps, l);
        EXPECT_EQ(Strings(l.begin(), l.end()), c.items);
    }
    std::vector<std::wstring> w;
    EXPECT_EQ(kyr::split(std::wstring(L"1.2..3"), std::wstring(L"."), w), 3);
}

TEST(ReplaceAll, Table) {
    struct Case {
        // Matches are taken from left to right without overlap, so "aa" occurs once in "aaa". Text
        // that a replacement creates is not searched again: "aab" becomes "aba" and the new "ab"
        // at its start stays. An empty search string changes nothing and counts 0.
        std::string search, replacement, target, result;
        int count;
    } cases[] = {
        {"ab", "x", "abab", "xx", 2},     {"a", "aa", "aaa", "aaaaaa", 3}, {"aa", "b", "aaa", "ba", 1},
        {"", "x", "abc", "abc", 0},       {"a", "b", "", "", 0},           {"q", "zz", "abc", "abc", 0},
        {"b", "", "abcb", "ac", 2},       {"ab", "ba", "aab", "aba", 1},   {"x", "xyz", "x.x", "xyz.xyz", 2},
        {"abc", "abc", "abcabc", "abcabc", 2},
    };
    for (const auto& c : cases) {
        std::string t = c.target;
        EXPECT_EQ(kyr::replaceAll(c.search, c.replacement, t), c.count) << c.target;
        EXPECT_EQ(t, c.result) << c.search << " -> " << c.replacement << " in " << c.target;
    }
    std::wstring w = L"a\u00e9a";
    EXPECT_EQ(kyr::replaceAll(std::wstring(L"\u00e9"), std::wstring(L"--"), w), 1);
    EXPECT_EQ(w, L"a--a");
}

// The in-place passes against a plain rebuild, on random texts over a small
// alphabet so that occurrences touch and overlap.
TEST(ReplaceAll, MatchesAPlainRebuild) {
    std::mt19937 rng(7);
    auto random = [&](size_t maxLen) {
        std::string s(rng() % (maxLen + 1), 'a');
        for (auto& c : s) c = "ab"[rng() % 2];
        return s;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string search = random(3), replacement = random(5), target = random(20);
        // An empty search string would be found at every position without moving on, and the
        // rebuild loop below would never end.
        if (search.empty()) search = "a";
        std::string expected;
        int count = 0;
        // Copies the text before each match, then the replacement, and goes on behind the match.
        // For "aa" to "b" in "aaa" it adds "b", continues at 2 and adds the rest, which gives "ba"
        // and a count of 1.
        for (size_t pos = 0;;) {
            size_t at = target.find(search, pos);
            if (at == std::string::npos) {
                expected += target.substr(pos);
                break;
            }
            expected += target.substr(pos, at - pos) + replacement;
            pos = at + search.size();
            ++count;
        }
        std::string t = target;
        EXPECT_EQ(kyr::replaceAll(search, replacement, t), target.empty() ? 0 : count);
        EXPECT_EQ(t, target.empty() ? target : expected) << search << " -> " << replacement << " in " << target;
    }
}

TEST(Compare, PrefixSuffixIndex) {
    EXPECT_TRUE(kyr::startsWith("abc", ""));
    EXPECT_FALSE(kyr::startsWith("ab", "abc"));
    EXPECT_TRUE(kyr::startsWith("abc", "AB", true));
    EXPECT_FALSE(kyr::startsWith("abc", "AB", false));
    EXPECT_TRUE(kyr::endsWith("FILE.TXT", ".txt", true));
    EXPECT_FALSE(kyr::endsWith("FILE.TXT", ".txt", false));
    EXPECT_TRUE(kyr::endsWith("x", ""));
    EXPECT_FALSE(kyr::endsWith("x", "xx"));
    // Bytes from 0x80 up and wide letters outside ASCII never fold.
    EXPECT_FALSE(kyr::startsWith("\xe1", "\xc1", true));
    EXPECT_FALSE(kyr::startsWith(std::wstring(L"\u00e4"), std::wstring(L"\u00c4"), true));
    // The low bytes of these two units are "a" and "A", so a comparison of low bytes alone would
    // call them equal.
    EXPECT_FALSE(kyr::startsWith(std::wstring(1, wchar_t(0x161)), std::wstring(1, wchar_t(0x141)), true));
    EXPECT_TRUE(kyr::startsWith(std::wstring(L"Key=1"), std::wstring(L"kEY"), true));

    // The result counts from the start of the text, not from the given start position.
    EXPECT_EQ(kyr::indexOf("abcabc", "BC", 2, true), 4);
    EXPECT_EQ(kyr::indexOf("abcabc", "BC", 0, false), -1);
    EXPECT_EQ(kyr::indexOf("abcabc", "bc", 0, false), 1);
    // An empty pattern gives 0 whatever the start position.
    EXPECT_EQ(kyr::indexOf("abcabc", "", 2, false), 0);
    // The four characters from position 2 match the pattern's first four, but the fifth would lie
    // past the end of the text.
    EXPECT_EQ(kyr::indexOf("abcabc", "cabcx", 2, false), -1);
    EXPECT_EQ(kyr::indexOf("abc", "c", 7, false), -1);
    EXPECT_EQ(kyr::indexOf(std::wstring(L"xxAb"), std::wstring(L"aB"), 0, true), 2);
}

TEST(Hex, EncodeDecode) {
    const unsigned char ab[] = {0xAB};
    char out[4] = {'z', 'z', 'z', 'z'};
    // The count leaves out the terminator, but the buffer must have room for it: one byte needs
    // three places. The last argument chooses lower case.
    EXPECT_EQ(kyr::hexEncode(ab, 1, out, 3, false), 2);
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(kyr::hexEncode(ab, 1, out, 3, true), 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(kyr::hexEncode(ab, 1, out, 2, true), -1) << "no room for the terminator";
    EXPECT_EQ(kyr::hexEncode(ab, 0, out, 4, true), -1);
    EXPECT_EQ(kyr::hexEncode(nullptr, 1, out, 4, true), -1);
    EXPECT_EQ(kyr::hexEncode(ab, 1, nullptr, 4, true), -1);
    EXPECT_EQ(kyr::hexEncode(ab, 1, out, -1, true), -1);

    // The length is given because the first byte is zero. Bytes from 0x80 up must give two digits
    // each, not a sign-extended value.
    EXPECT_EQ(kyr::hexEncode(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
    std::string s = "junk";
    kyr::hexEncode(ab, 1, s);
    EXPECT_EQ(s, "ab");

    struct Case {
        // Decoding stops at the first pair that is not two hex digits and keeps what came before,
        // so "0g12" gives nothing despite its valid end. A single digit left over, as in "123", is
        // dropped.
        std::string text, bytes;
    } cases[] = {{"0g12", ""}, {"12zz", "\x12"}, {"123", "\x12"}, {"AbCd", "\xab\xcd"}, {"", ""}, {"z", ""}};
    for (const auto& c : cases) {
        std::string outBytes = "stale";
        EXPECT_EQ(kyr::hexDecode(c.text.data(), static_cast<unsigned>(c.text.size()), outBytes),
                  static_cast<int>(c.bytes.size()))
            << c.text;
        EXPECT_EQ(outBytes, c.bytes) << c.text;
        EXPECT_EQ(kyr::hexDecode(c.text), c.bytes);
    }
    // All 256 byte values are tried, so negative char values are covered as well; 0xFF means "no
    // digit".
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const unsigned expected = (ch >= '0' && ch <= '9')   ? unsigned(ch - '0')
                                  : (ch >= 'a' && ch <= 'f') ? unsigned(ch - 'a' + 10)
                                  : (ch >= 'A' && ch <= 'F') ? unsigned(ch - 'A' + 10)
                                                             : 0xFFu;
        EXPECT_EQ(kyr::hexDigitValue(ch), expected) << c;
    }
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    EXPECT_EQ(kyr::hexDecode(kyr::hexEncode(all)), all);
}

TEST(CopySubString, PositionsCountsAndSize) {
    struct Case {
        // Start positions count from 1, and 0 means the first character too. A maxCount of 0 or -1
        // sets no limit. The size includes the terminator: with 5 places and start 3, "cdef" is
        // copied and the count is 4.
        int dstSize, startPos, maxCount;
        const char* result;
        int count;
    } cases[] = {
        {5, 0, -1, "abcd", 4}, {5, 1, -1, "abcd", 4}, {5, 3, -1, "cdef", 4}, {5, 3, 2, "cd", 2},
        {5, 9, -1, "", 0},     {1, 0, -1, "", 0},     {20, 0, 0, "abcdef", 6}, {20, 6, -1, "f", 1},
    };
    for (const auto& c : cases) {
        char dst[32];
        // The fill makes a write behind the allowed size visible. The largest size used is 20, so
        // the byte checked after it is still inside the array.
        std::memset(dst, 'Q', sizeof dst);
        EXPECT_EQ(kyr::copySubString(dst, c.dstSize, "abcdef", c.startPos, c.maxCount), c.count);
        EXPECT_STREQ(dst, c.result);
        EXPECT_EQ(dst[c.dstSize], 'Q') << "nothing beyond dstSize";
    }
    char dst[4];
    // A size without room for a terminator and null pointers give -1, unlike the 0 for a copy that
    // is merely empty.
    EXPECT_EQ(kyr::copySubString(dst, 0, "abc", 0, -1), -1);
    EXPECT_EQ(kyr::copySubString(dst, -4, "abc", 0, -1), -1);
    EXPECT_EQ(kyr::copySubString(nullptr, 4, "abc", 0, -1), -1);
    EXPECT_EQ(kyr::copySubString(dst, 4, nullptr, 0, -1), -1);
    wchar_t wdst[4];
    // For wide text the size counts characters, not bytes: 4 places hold three and the terminator.
    EXPECT_EQ(kyr::copySubString(wdst, 4, L"\u00e4bcdef", 0, -1), 3);
    EXPECT_EQ(std::wstring(wdst), L"\u00e4bc");
}

TEST(NextHostAddress, StepsTheLastPart) {
    struct Case {
        // The last part goes up by one as long as it is below 254; from 254 on it goes down, so
        // 254 gives 253 and 255 gives 254. An empty part at the end is dropped ("1.2." gives
        // "1.3"), one in the middle stays. Blanks before the number and text behind it are
        // ignored.
        const char* in;
        const char* out;
    } cases[] = {
        {"192.168.1.10", "192.168.1.11"}, {"192.168.1.254", "192.168.1.253"}, {"1.2.", "1.3"},
        {"", ""},                         {"7", "8"},                         {"10.0.0.255", "10.0.0.254"},
        {"a..5", "a..6"},                 {"1. 3x", "1.4"},                   {"1.253", "1.254"},
    };
    for (const auto& c : cases) EXPECT_EQ(kyr::nextHostAddress(c.in), c.out) << c.in;
    // The error types are those of std::stoi: no number at all, and a number too large for int.
    EXPECT_THROW(kyr::nextHostAddress("1.x"), std::invalid_argument);
    EXPECT_THROW(kyr::nextHostAddress("1.99999999999"), std::out_of_range);
}

}  // namespace
