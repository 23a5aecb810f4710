// G.711 companding (ITU-T G.711) between signed 16-bit samples and 8-bit
// codes. A-law works on the top 13 bits of a sample, µ-law on the top 14;
// the decoders return the middle of each code's interval, scaled back to
// 16 bits.
#pragma once

#include <cstdint>

namespace voiceengine {

uint8_t AlawFromLinear(int16_t sample);
int16_t LinearFromAlaw(uint8_t code);
uint8_t UlawFromLinear(int16_t sample);
int16_t LinearFromUlaw(uint8_t code);

}  // namespace voiceengine
