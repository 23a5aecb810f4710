/*
 * Builds both headers in local byte arrays, so neither struct padding nor the machine's byte order
 * reaches the file, then writes headers, optional palette and pixels in that order. Arguments and
 * sizes are checked before the file is opened, so a call refused for them creates nothing.
 */
#include "common/image/yuy2bmp.h"

#include <cstdio>

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 256 * 4;
constexpr uint32_t kFourccYuy2 = 0x32595559;  // "YUY2"

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool writeAll(FILE* f, const void* data, size_t size) { return size == 0 || std::fwrite(data, 1, size, f) == size; }

}  // namespace

bool WriteYuy2Bmp(const char* path, const uint8_t* pixels, int width, int height, int bitCount,
                  const uint8_t* palette) {
    if (!path || !pixels || width < 0 || height < 0 || bitCount < 0) return false;
    if (bitCount == 8 && !palette) return false;
    // Rounds the row up to a multiple of 4 bytes: 3 pixels of 16 bits are 6 bytes, (6 + 3) / 4 * 4
    // = 8.
    const uint64_t stride = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount) / 8 + 3) / 4 * 4;
    const uint64_t imageSize = stride * static_cast<uint64_t>(height);
    const uint32_t paletteSize = bitCount == 8 ? kPaletteSize : 0;
    const uint64_t dataOffset = kFileHeaderSize + kInfoHeaderSize + paletteSize;
    // The header stores the file size in 32 bits, so a larger total would wrap.
    if (dataOffset + imageSize > 0xFFFFFFFFu) return false;

    uint8_t fileHeader[kFileHeaderSize] = {'B', 'M'};
    put32(fileHeader + 2, static_cast<uint32_t>(dataOffset + imageSize));
    put32(fileHeader + 10, static_cast<uint32_t>(dataOffset));
    uint8_t info[kInfoHeaderSize] = {};
    put32(info + 0, kInfoHeaderSize);
    put32(info + 4, static_cast<uint32_t>(width));
    put32(info + 8, static_cast<uint32_t>(height));
    put16(info + 12, 1);
    put16(info + 14, static_cast<uint32_t>(bitCount));
    put32(info + 16, kFourccYuy2);
    put32(info + 20, static_cast<uint32_t>(imageSize));

    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    // The chain stops at the first failed write; with paletteSize 0 a null palette is never read.
    bool ok = writeAll(f, fileHeader, sizeof fileHeader) && writeAll(f, info, sizeof info) &&
              writeAll(f, palette, paletteSize) && writeAll(f, pixels, static_cast<size_t>(imageSize));
    // Closing flushes buffered bytes, so a write error may show up only here.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}
