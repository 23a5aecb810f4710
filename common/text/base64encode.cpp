/*
 * Encodes three bytes at a time into four characters and pads a short last group.
 */
#include "common/text/base64encode.h"

const char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int32_t Base64Encode(char* out, const uint8_t* data, int32_t length) {
    const char* kAlphabet = kBase64Alphabet;
    if (!out) return 0;
    if (!data || length <= 0) {
        out[0] = 0;
        return 0;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < length; i += 3) {
        const int32_t left = length - i;
        // Missing bytes count as zero bits. The two bytes 0x4D 0x61 give the group 0x4D6100, the
        // values 19, 22 and 4, and so "TWE=" with the last place padded.
        const uint32_t group = uint32_t(data[i]) << 16 | (left > 1 ? uint32_t(data[i + 1]) << 8 : 0) |
                               (left > 2 ? uint32_t(data[i + 2]) : 0);
        out[n++] = kAlphabet[group >> 18 & 63];
        out[n++] = kAlphabet[group >> 12 & 63];
        out[n++] = left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        out[n++] = left > 2 ? kAlphabet[group & 63] : '=';
    }
    out[n] = 0;
    return n;
}
