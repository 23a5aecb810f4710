// Base64 (RFC 4648 standard alphabet) and UTF-8 helpers.
//
// Every operation that writes takes the size of its output area and never
// writes beyond it; the results say how much was written.
#pragma once

#include <cstddef>
#include <cstdint>

// The operations both coders share.
class Base64CoderBase {
public:
    virtual ~Base64CoderBase() = default;

    // 0-25 'A'-'Z', 26-51 'a'-'z', 52-61 '0'-'9', 62 '+', anything else '/'.
    static char ValueToChar(int value);

    // Encodes the NUL-terminated text in its own area (no line breaks, "="
    // filling the last group). The area must hold EncodedSize(strlen) bytes;
    // false, and the text unchanged, when it does not.
    static bool EncodeInPlace(char* text, size_t areaSize);
    // 4 * ceil(length / 3) characters and the terminating NUL.
    static size_t EncodedSize(size_t length);

    // Length of the UTF-8 sequence a first byte starts: 1, 0 for a
    // continuation byte, 2-6 for the lead bytes.
    static int Utf8SeqLength(uint8_t first);
    // The code point of the sequence at bytes and its length. A sequence cut
    // short by the terminating NUL gives 0, with the bytes present as length.
    static uint32_t Utf8Decode(const char* bytes, int* seqLength);
    static uint32_t Utf8CodePoint(const char* bytes);

    // Appends the NUL-terminated UTF-8 text to the NUL-terminated text in out
    // (outSize bytes), writing every non-ASCII character as prefix, its code
    // in decimal and suffix. Continuation bytes add nothing. Stops before a
    // piece that does not fit; out stays terminated. Returns out.
    static char* NonAsciiToCodes(char* out, size_t outSize, const char* text, const char* prefix,
                                 const char* suffix);

    // The integer part of number in decimal and a NUL; the number of digits,
    // or 0 (and nothing written) when out cannot hold them.
    static int DecimalText(double number, char* out, size_t outSize);

protected:
    // Decodes up to length characters (or the first NUL with stopAtNul),
    // passing over characters outside the alphabet and stopping at the first
    // "=". Returns the number of whole bytes decoded; a NUL follows them when
    // out has room.
    static int DecodeText(const char* text, size_t length, bool stopAtNul, uint8_t* out, size_t outSize);
};

// The stand-alone coder, with the line-wrapping encoder.
class CBase64Coder : public Base64CoderBase {
public:
    static constexpr int kLineLength = 76;  // MIME line length

    // Encodes exactly length bytes, CR LF after every 76 characters, and a
    // NUL that is not counted. Returns the characters written, or 0 (with
    // an empty text when out has a byte) when out is smaller than
    // EncodedLinesSize(length).
    int EncodeLines(const uint8_t* data, int length, char* out, size_t outSize) const;
    static size_t EncodedLinesSize(int length);

    // Decodes length characters of text into out.
    int Decode(const char* text, int length, uint8_t* out, size_t outSize) const;
};
