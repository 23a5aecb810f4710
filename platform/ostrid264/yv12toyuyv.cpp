/*
 * Packs 4:2:0 planes into YUY2 in portable code and reports the processor flag by which callers
 * choose a variant. Both variants run the same loop, so their output is identical.
 */
#include "platform/ostrid264/Ostrid264.h"

namespace ostrid264 {

int av_get_cpu_flags() {
#if defined(__x86_64__) || defined(__i386__)
    return CPU_FLAG_MMX;
#else
    return 0;
#endif
}

void yv12_to_yuyv_c(BYTE* destination, int destinationStride, const BYTE* y, const BYTE* u, const BYTE* v,
                    int lumaStride, int chromaStride, int width, int height, int) {
    // Missing planes or an empty size leave the destination untouched.
    if (!destination || !y || !u || !v || width < 1 || height < 1) return;
    const int pairs = width / 2;
    for (int r = 0; r < height; ++r) {
        BYTE* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
        const BYTE* luma = y + static_cast<ptrdiff_t>(r) * lumaStride;
        // Each chroma row serves two luma rows: rows 4 and 5 both use chroma row 2.
        const BYTE* cb = u + static_cast<ptrdiff_t>(r / 2) * chromaStride;
        const BYTE* cr = v + static_cast<ptrdiff_t>(r / 2) * chromaStride;
        for (int x = 0; x < pairs; ++x) {
            out[0] = luma[0];
            out[1] = cb[x];
            out[2] = luma[1];
            out[3] = cr[x];
            out += 4;
            luma += 2;
        }
        // At width 5 the two pairs cover four pixels, and the fifth takes its own luma with cb[1].
        // Width 1 has no pair, so it gets the neutral chroma value 128.
        if (width & 1) {
            out[0] = luma[0];
            out[1] = pairs > 0 ? cb[pairs - 1] : 128;
        }
    }
}

void yv12_to_yuyv_mmx(BYTE* destination, int destinationStride, const BYTE* y, const BYTE* u, const BYTE* v,
                      int lumaStride, int chromaStride, int width, int height, int last) {
    yv12_to_yuyv_c(destination, destinationStride, y, u, v, lumaStride, chromaStride, width, height, last);
}

}  // namespace ostrid264
