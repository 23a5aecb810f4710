// The portable block copy and picture-border kernels.
#include "hevc/KernelTable.h"

#include <cstddef>
#include <cstring>

void CopyRectC8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t stride) {
    for (int32_t y = 0; y < rows; ++y, src += stride, dst += stride) std::memcpy(dst, src, static_cast<size_t>(width));
}

void CopyRectC16(const uint16_t* src, uint16_t* dst, int32_t width, int32_t rows, int32_t stride) {
    for (int32_t y = 0; y < rows; ++y, src += stride, dst += stride)
        std::memcpy(dst, src, static_cast<size_t>(width) * sizeof(uint16_t));
}

namespace {

// Left and right margins take each row's first and last sample (row
// threads have already done that, row by row, as the rows completed);
// then the first row, margins included, goes into every margin row above
// and the last row into every one below.
template <typename Sample>
void extendBorder(int32_t threadMode, Sample* plane, int32_t width, int32_t height, int32_t stride, int32_t marginX,
                  int32_t marginY) {
    if (threadMode != 1) {
        for (int32_t y = 0; y < height; ++y) {
            Sample* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
            for (int32_t x = 1; x <= marginX; ++x) {
                row[-x] = row[0];
                row[width - 1 + x] = row[width - 1];
            }
        }
    }
    const Sample* first = plane - marginX;
    const Sample* last = plane + static_cast<std::ptrdiff_t>(height - 1) * stride - marginX;
    for (int32_t y = 1; y <= marginY; ++y) {
        std::memcpy(const_cast<Sample*>(first) - static_cast<std::ptrdiff_t>(y) * stride, first,
                    static_cast<size_t>(stride) * sizeof(Sample));
        std::memcpy(const_cast<Sample*>(last) + static_cast<std::ptrdiff_t>(y) * stride, last,
                    static_cast<size_t>(stride) * sizeof(Sample));
    }
}

}  // namespace

void ExtendBorderC8(int32_t threadMode, uint8_t* plane, int32_t width, int32_t height, int32_t stride,
                    int32_t marginX, int32_t marginY) {
    extendBorder(threadMode, plane, width, height, stride, marginX, marginY);
}

void ExtendBorderC16(int32_t threadMode, uint16_t* plane, int32_t width, int32_t height, int32_t stride,
                     int32_t marginX, int32_t marginY) {
    extendBorder(threadMode, plane, width, height, stride, marginX, marginY);
}
