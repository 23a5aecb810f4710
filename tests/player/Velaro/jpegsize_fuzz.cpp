// Any bytes through the picture view's JPEG size scan: it reads only inside
// them and ends.
#include "player/Velaro/VelaroMain.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int width = -7, height = -7;
    const int segments = VelaroMain::GetJpegSize(data, static_cast<unsigned int>(size), &width, &height);
    if (segments < -1) __builtin_trap();
    if ((width == -7) != (height == -7)) __builtin_trap();
    return 0;
}
