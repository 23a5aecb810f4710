/*
 * Turns bytes into Base64 and back, and rewrites UTF-8 text so that its non-ASCII characters
 * become decimal codes. In-place and line-broken encoding both go through Encode, whose string is
 * then copied or split up; decoding looks up one character at a time in a table built from
 * kBase64Alphabet. Results land in buffers the caller supplies, bounded by the size given with
 * them, and returned counts leave out the closing NUL.
 */
#include "common/markup/base64coder.h"

#include "common/text/base64encode.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// 128 entries: each alphabet character's value, 255 for every other code.
struct DecodeTable {
    uint8_t value[128];
    DecodeTable() {
        std::memset(value, 255, sizeof value);
        for (int i = 0; i < 64; ++i)
            value[uint8_t(kBase64Alphabet[i])] = uint8_t(i);
    }
};
const DecodeTable kDecode;

// Base64 of length bytes, without line breaks.
std::string Encode(const uint8_t* data, size_t length) {
    // EncodedSize includes a place for the NUL; the resize below cuts the string to the count the
    // encoder returned.
    std::string text(Base64CoderBase::EncodedSize(length), '\0');
    const int32_t n = Base64Encode(&text[0], data, static_cast<int32_t>(length));
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

char Base64CoderBase::ValueToChar(int value) {
    if (value >= 0 && value < 26)
        return char('A' + value);
    if (value >= 26 && value < 52)
        return char('a' + value - 26);
    if (value >= 52 && value < 62)
        return char('0' + value - 52);
    return value == 62 ? '+' : '/';
}

size_t Base64CoderBase::EncodedSize(size_t length) {
    // Each started group of 3 bytes takes 4 characters, plus the NUL: 4 bytes give 6 / 3 * 4 + 1 =
    // 9.
    return (length + 2) / 3 * 4 + 1;
}

bool Base64CoderBase::EncodeInPlace(char* text, size_t areaSize) {
    size_t length = std::strlen(text);
    if (areaSize < EncodedSize(length))
        return false;
    // Encoded apart first, because the longer output would overwrite input not yet read.
    const std::string encoded = Encode(reinterpret_cast<const uint8_t*>(text), length);
    std::memcpy(text, encoded.c_str(), encoded.size() + 1);
    return true;
}

// Gives 0 for a continuation byte (0x80 to 0xBF), which cannot start a character.
int Base64CoderBase::Utf8SeqLength(uint8_t first) {
    if (first < 0x80)
        return 1;
    if (first < 0xC0)
        return 0;
    if (first < 0xE0)
        return 2;
    if (first < 0xF0)
        return 3;
    if (first < 0xF8)
        return 4;
    if (first < 0xFC)
        return 5;
    return 6;
}

// For a stray continuation byte both the code and the length are 0, so a caller that steps by
// seqLength must handle 0 or it will not advance.
uint32_t Base64CoderBase::Utf8Decode(const char* bytes, int* seqLength) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
    int length = Utf8SeqLength(p[0]);
    if (seqLength)
        *seqLength = length;
    if (length <= 1)
        return length == 1 ? p[0] : 0;
    // The mask drops the length marker bits and each later byte adds 6 bits: E2 82 AC gives 0x2000
    // | 0x80 | 0x2C = 0x20AC.
    uint32_t code = uint32_t(p[0] & (0xFF >> length)) << (6 * (length - 1));
    for (int k = 1; k < length; ++k) {
        if (p[k] == 0) {
            // Cut short by the end of the text: never read past it.
            if (seqLength)
                *seqLength = k;
            return 0;
        }
        code |= uint32_t(p[k] & 0x3F) << (6 * (length - 1 - k));
    }
    return code;
}

uint32_t Base64CoderBase::Utf8CodePoint(const char* bytes) {
    return Utf8Decode(bytes, nullptr);
}

char* Base64CoderBase::NonAsciiToCodes(char* out, size_t outSize, const char* text, const char* prefix,
                                       const char* suffix) {
    if (!out || outSize == 0)
        return out;
    // New text is appended to what out already holds, so out must be initialised before the call.
    size_t used = strnlen(out, outSize);
    if (used == outSize) {
        out[outSize - 1] = 0;
        return out;
    }
    auto append = [&](const char* piece, size_t n) {
        // A piece goes in whole or not at all, with room kept for the NUL, so a code is never cut
        // in the middle.
        if (used + n >= outSize)
            return false;
        std::memcpy(out + used, piece, n);
        used += n;
        out[used] = 0;
        return true;
    };
    std::string pre = prefix ? prefix : "", suf = suffix ? suffix : "";
    for (const char* p = text; p && *p; ++p) {
        uint32_t code = Utf8CodePoint(p);
        // The loop moves one byte at a time; the continuation bytes of a character already written
        // decode to 0 and are skipped here.
        if (code == 0)
            continue;
        // A byte below 0x80 is ASCII; a longer sequence is a character even
        // when its code happens to equal its lead byte (U+00C3 is C3 83).
        if (uint8_t(*p) < 0x80) {
            if (!append(p, 1))
                break;
            continue;
        }
        char digits[24];
        DecimalText(double(code), digits, sizeof digits);
        std::string piece = pre + digits + suf;
        if (!append(piece.data(), piece.size()))
            break;
    }
    return out;
}

int Base64CoderBase::DecimalText(double number, char* out, size_t outSize) {
    // Only the integer part counts; out of range values are held at the ends.
    uint64_t n = 0;
    // Converting a double beyond the range of uint64_t is undefined, hence the test first; a NaN
    // fails both comparisons and gives 0.
    if (number >= 18446744073709551616.0)  // 2^64
        n = UINT64_MAX;
    else if (number >= 1)
        n = uint64_t(std::floor(number));
    // The largest value, 18446744073709551615, has 20 digits; they are collected last digit first
    // and reversed below.
    char digits[21];
    int count = 0;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n);
    if (!out || outSize < size_t(count) + 1)
        return 0;
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    out[count] = 0;
    return count;
}

int Base64CoderBase::DecodeText(const char* text, size_t length, bool stopAtNul, uint8_t* out, size_t outSize) {
    size_t count = 0;
    int cycle = 0;
    uint32_t carry = 0;
    for (size_t i = 0; i < length && text; ++i) {
        uint8_t c = uint8_t(text[i]);
        if (stopAtNul && c == 0)
            break;
        if (c == '=')
            break;  // the count stays that of the whole bytes decoded
        // Skipped characters do not advance the cycle, so line breaks may stand anywhere. The 0x80
        // test must come first, as the table has only 128 entries.
        if (c >= 0x80 || kDecode.value[c] == 255)
            continue;
        uint32_t v = kDecode.value[c];
        int whole = -1;
        // Four 6-bit values make three bytes, carry holding the bits left over. "TWFu" is 19, 22,
        // 5, 46: 76 | 1 = 77, 96 | 1 = 97, 64 | 46 = 110, which is "Man".
        switch (cycle) {
        case 0: carry = v << 2; break;
        case 1: whole = int(carry | (v >> 4)); carry = (v & 0x0F) << 4; break;
        case 2: whole = int(carry | (v >> 2)); carry = (v & 0x03) << 6; break;
        default: whole = int(carry | v); break;
        }
        cycle = (cycle + 1) & 3;
        if (whole >= 0) {
            if (count == outSize)
                break;
            out[count++] = uint8_t(whole);
        }
    }
    // A result that fills the buffer exactly gets no NUL, so callers must rely on the count.
    if (count < outSize)
        out[count] = 0;
    return int(count);
}

size_t CBase64Coder::EncodedLinesSize(int length) {
    // Takes the NUL off, adds two characters for each full line, a full last one included, and
    // puts the NUL back; this must match the loop in EncodeLines.
    size_t chars = EncodedSize(length > 0 ? size_t(length) : 0) - 1;
    return chars + 2 * (chars / kLineLength) + 1;
}

int CBase64Coder::EncodeLines(const uint8_t* data, int length, char* out, size_t outSize) const {
    if (!out)
        return 0;
    if (length < 0 || outSize < EncodedLinesSize(length)) {
        if (outSize)
            out[0] = 0;
        return 0;
    }
    size_t k = 0;
    int column = 0;
    for (char c : Encode(data, size_t(length))) {
        out[k++] = c;
        if (++column == kLineLength) {
            out[k++] = '\r';
            out[k++] = '\n';
            column = 0;
        }
    }
    out[k] = 0;
    return int(k);
}

int CBase64Coder::Decode(const char* text, int length, uint8_t* out, size_t outSize) const {
    // A NUL inside the given length is skipped like other foreign characters instead of ending the
    // text; a negative length decodes nothing.
    return DecodeText(text, length > 0 ? size_t(length) : 0, false, out, outSize);
}
