#include "platform/voiceengine/g711.h"

namespace voiceengine {

namespace {

// Index of the highest set bit (value > 0).
int TopBit(int value) { return 31 - __builtin_clz(static_cast<unsigned>(value)); }

// A-law codes carry every even bit inverted.
constexpr uint8_t kAlawInvert = 0x55;
// µ-law adds 33 to the 14-bit magnitude so that segment ends fall on powers
// of two, and stores the code inverted. Magnitudes are clipped where the
// biased value reaches the end of the last segment (8158 + 33 = 8191).
constexpr int kUlawBias = 33;
constexpr int kUlawClip = 8158;

}  // namespace

uint8_t AlawFromLinear(int16_t sample) {
    // Magnitudes of negative samples are taken as ~x, so that -1 .. -8 share
    // the first interval with 0 .. 7 as the standard's decision levels do.
    const uint8_t sign = sample >= 0 ? 0x80 : 0x00;
    const int magnitude = (sample >= 0 ? sample : ~sample) >> 3;  // 0 .. 4095
    int code;
    if (magnitude < 64) {
        // Segments 0 and 1 share the step of two.
        code = magnitude >> 1;
    } else {
        const int segment = TopBit(magnitude) - 4;  // 2 .. 7
        code = (segment << 4) | ((magnitude >> segment) & 0x0F);
    }
    return static_cast<uint8_t>((sign | code) ^ kAlawInvert);
}

int16_t LinearFromAlaw(uint8_t code) {
    const int c = code ^ kAlawInvert;
    const int segment = (c >> 4) & 0x07;
    const int mantissa = c & 0x0F;
    int magnitude;  // 13-bit, the middle of the interval
    if (segment == 0)
        magnitude = (mantissa << 1) + 1;
    else
        magnitude = ((mantissa | 0x10) << segment) + (1 << (segment - 1));
    magnitude <<= 3;
    return static_cast<int16_t>((c & 0x80) ? magnitude : -magnitude);
}

uint8_t UlawFromLinear(int16_t sample) {
    const bool negative = sample < 0;
    int magnitude = (negative ? -static_cast<int>(sample) : sample) >> 2;  // 14-bit
    if (magnitude > kUlawClip) magnitude = kUlawClip;
    magnitude += kUlawBias;  // 33 .. 8191
    const int segment = TopBit(magnitude) - 5;  // 0 .. 7
    const int code = (negative ? 0x80 : 0x00) | (segment << 4) | ((magnitude >> (segment + 1)) & 0x0F);
    return static_cast<uint8_t>(~code);
}

int16_t LinearFromUlaw(uint8_t code) {
    const int c = static_cast<uint8_t>(~code);
    const int segment = (c >> 4) & 0x07;
    const int mantissa = c & 0x0F;
    const int magnitude = ((((mantissa << 1) + kUlawBias) << segment) - kUlawBias) << 2;
    return static_cast<int16_t>((c & 0x80) ? -magnitude : magnitude);
}

}  // namespace voiceengine
