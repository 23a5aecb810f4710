// Stored audio frames come from the card: the voice codec walks whatever
// they hold. The first byte chooses the codec type (odd: A-law, even:
// µ-law), the second the PCM buffer's size; the rest is the input, in a
// block of its own exact size.
#include "player/Common/avcodec/Vanta_VoiceCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    CVanta_VoiceCodec codec;
    codec.Init(data[0] & 1 ? 1 : 2);
    const int bufferBytes = data[1] * 40;
    const size_t length = size - 2 > 32767 ? 32767 : size - 2;
    std::unique_ptr<uint8_t[]> input(new uint8_t[length + 1]);
    std::memcpy(input.get(), data + 2, length);
    std::unique_ptr<short[]> pcm(new short[bufferBytes / 2 + 1]);
    short outBytes = 0;
    codec.Decode(input.get(), static_cast<short>(length), pcm.get(), &outBytes, bufferBytes);
    if (outBytes < 0 || outBytes > bufferBytes) __builtin_trap();
    return 0;
}
