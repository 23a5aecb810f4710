/*
 * Predicts square 8-bit blocks of 4 to 32 samples from the row above (top) and the column to the
 * left, and installs these plain C++ kernels in a KernelTable. Both arrays hold the corner sample
 * at index -1 and can be read up to index 2n - 1. Smoothing rewrites them in place, so it has to
 * run before the prediction that reads them. Kernels for negative angles also write in front of
 * the corner, so writable room is needed there.
 */
#include "hevc/IntraKernels.h"

#include "hevc/KernelTable.h"

#include <cstring>

// Displacement per line in 1/32 sample, indexed by mode; entries 0 and 1 (planar, DC) are
// placeholders. Modes 2 to 17 project onto the left column, 18 to 34 onto the top row.
const int8_t kIntraPredAngle[35] = {0,   0,   32,  26,  21,  17, 13, 9,  5,  2,  0,  -2,
                                    -5,  -9,  -13, -17, -21, -26, -32, -26, -21, -17, -13, -9,
                                    -5,  -2,  0,   2,   5,   9,  13, 17, 21, 26, 32};

// Defined constexpr so that the rule below can check it at compile time.
constexpr uint8_t kIntraSmoothSizes[35] = {14, 0,  14, 12, 12, 12, 12, 12, 12, 8,  0,  8,  12, 12, 12, 12, 12, 12,
                                       14, 12, 12, 12, 12, 12, 12, 8,  0,  8,  12, 12, 12, 12, 12, 12, 14};

namespace {

// The rule behind the table: a mode's distance from the horizontal and
// vertical modes must exceed the size's threshold (7, 1, 0 for 8, 16, 32);
// DC never.
constexpr bool smoothTableHoldsTheRule() {
    constexpr int32_t kThreshold[6] = {0, 0, 0, 7, 1, 0};
    for (int32_t mode = 0; mode < 35; ++mode) {
        const int32_t dv = mode > 26 ? mode - 26 : 26 - mode;
        const int32_t dh = mode > 10 ? mode - 10 : 10 - mode;
        const int32_t dist = dv < dh ? dv : dh;
        int32_t bits = 0;
        // Bit log2 - 2 stands for the block size. Mode 3 is 7 away from mode 10: not above 7, but
        // above 1 and 0, so it gets 4 + 8 = 12. Planar (mode 0) counts as distance 10 and gets all
        // three bits, 14.
        for (int32_t log2 = 3; log2 <= 5; ++log2)
            if (mode != 1 && dist > kThreshold[log2]) bits |= 1 << (log2 - 2);
        if (bits != kIntraSmoothSizes[mode]) return false;
    }
    return true;
}
static_assert(smoothTableHoldsTheRule(), "the smoothing table follows the distance rule");

}  // namespace

// Indexed by mode - 11 for the negative angles of modes 11 to 25: 8192 / angle, rounded. Mode 12
// has angle -5, which gives -1638.
const int32_t kIntraInvAngle[15] = {-4096, -1638, -910, -630, -482, -390, -315, -256,
                                    -315,  -390,  -482, -630, -910, -1638, -4096};

namespace {

inline uint8_t clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The four weights add up to 2n, so adding n rounds and the shift by Log2 + 1 divides; the result
// can't leave 0..255 and needs no clipping.
template <int Log2>
void planar(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    const int32_t topRight = top[n], bottomLeft = left[n];
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            dst[y * stride + x] = static_cast<uint8_t>(((n - 1 - x) * left[y] + (x + 1) * topRight +
                                                        (n - 1 - y) * top[x] + (y + 1) * bottomLeft + n) >>
                                                       (Log2 + 1));
}

template <int Log2>
void dc(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    // Starting at n rounds the mean of the 2n neighbours. With n = 4, top all 100 and left all 50,
    // the sum is 604 and v is 75.
    int32_t sum = n;
    for (int32_t i = 0; i < n; ++i) sum += top[i] + left[i];
    const int32_t v = sum >> (Log2 + 1);
    for (int32_t y = 0; y < n; ++y) std::memset(dst + y * stride, v, n);
    // Only luma blocks below 32 blend their first row and column towards the neighbours; in the
    // example above dst[1] becomes (100 + 225 + 2) >> 2 = 81.
    if (cIdx == 0 && n < 32) {
        dst[0] = static_cast<uint8_t>((left[0] + 2 * v + top[0] + 2) >> 2);
        for (int32_t x = 1; x < n; ++x) dst[x] = static_cast<uint8_t>((top[x] + 3 * v + 2) >> 2);
        for (int32_t y = 1; y < n; ++y) dst[y * stride] = static_cast<uint8_t>((left[y] + 3 * v + 2) >> 2);
    }
}

// Copies the top row down. Small luma blocks then add half the left column's change from the
// corner to column 0, which can leave 0..255 and so is clipped.
template <int Log2>
void vertical(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    for (int32_t y = 0; y < n; ++y) std::memcpy(dst + y * stride, top, n);
    if (cIdx == 0 && n < 32)
        for (int32_t y = 0; y < n; ++y) dst[y * stride] = clip255(top[0] + ((left[y] - top[-1]) >> 1));
}

// The transpose of vertical; it takes the corner from left[-1], so both arrays must carry the same
// corner.
template <int Log2>
void horizontal(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    for (int32_t y = 0; y < n; ++y) std::memset(dst + y * stride, left[y], n);
    if (cIdx == 0 && n < 32)
        for (int32_t x = 0; x < n; ++x) dst[x] = clip255(left[0] + ((top[x] - left[-1]) >> 1));
}

// The angle 32 case of angular: each line moves one whole sample, so no interpolation is needed.
// The last row reads up to top[2n - 1].
template <int Log2>
void diagTopRight(int32_t, uint8_t* top, uint8_t*, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    for (int32_t y = 0; y < n; ++y) std::memcpy(dst + y * stride, top + y + 1, n);
}

template <int Log2>
void diagBottomLeft(int32_t, uint8_t*, uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) dst[y * stride + x] = left[x + y + 1];
}

// The angle -32 case, where row y starts y + 1 samples before top[0]. It overwrites top[-2] down
// to top[-n - 1], which must not overlap left.
template <int Log2>
void diagTopLeft(int32_t, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    // The left column reversed in front of the corner: top[-1 - k] = left[k - 1].
    for (int32_t k = 1; k <= n; ++k) top[-1 - k] = left[k - 1];
    for (int32_t y = 0; y < n; ++y) std::memcpy(dst + y * stride, top - y - 1, n);
}

template <int Log2>
void angular(int32_t, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    const int32_t angle = kIntraPredAngle[mode];
    const bool vertical = mode >= 18;
    uint8_t* main = vertical ? top : left;
    const uint8_t* side = vertical ? left : top;
    // The lowest reference index read is (n * angle) >> 5. At -1 that is the corner, already in
    // place; below it, main has to be extended with samples projected from the other array.
    if (angle < 0 && ((n * angle) >> 5) < -1) {
        const int32_t inv = kIntraInvAngle[mode - 11];
        // For mode 14 and n = 8, j runs from -4 to -1 with inv -630; j = -1 gives (630 + 128) >> 8
        // = 2, so side[1] goes to main[-2].
        for (int32_t j = (n * angle) >> 5; j <= -1; ++j) main[j - 1] = side[((j * inv + 128) >> 8) - 1];
    }
    for (int32_t line = 0; line < n; ++line) {
        const int32_t pos = (line + 1) * angle;
        // The shift rounds down and the mask stays non-negative, so negative positions split
        // correctly: -13 gives i = -1 and f = 19.
        const int32_t i = pos >> 5, f = pos & 31;
        const uint8_t* ref = main + i;
        if (vertical) {
            uint8_t* row = dst + line * stride;
            for (int32_t x = 0; x < n; ++x)
                row[x] = static_cast<uint8_t>(((32 - f) * ref[x] + f * ref[x + 1] + 16) >> 5);
        } else {
            // Horizontal modes are the transpose: a line is a column of the block.
            uint8_t* column = dst + line;
            for (int32_t y = 0; y < n; ++y)
                column[y * stride] = static_cast<uint8_t>(((32 - f) * ref[y] + f * ref[y + 1] + 16) >> 5);
        }
    }
}

// Bit 0 is clear in every table entry, so 4x4 blocks are never smoothed.
bool smoothes(int32_t log2Size, int32_t mode) { return (kIntraSmoothSizes[mode] >> (log2Size - 2)) & 1; }

// Takes left before top, the reverse of the prediction kernels' order.
template <int Log2>
void smooth(int32_t strong, int32_t mode, uint8_t* left, uint8_t* top) {
    IntraSmoothC8(Log2, strong, mode, left, top);
}

// The source is packed n samples per row, whatever the destination stride. Values are cut to 8
// bits, not clipped.
template <int Log2>
void pcmStore(int32_t stride, const int16_t* samples, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) dst[y * stride + x] = static_cast<uint8_t>(samples[y * n + x]);
}

}  // namespace

void IntraSmoothC8(int32_t log2Size, int32_t strong, int32_t mode, uint8_t* left, uint8_t* top) {
    if (!smoothes(log2Size, mode)) return;
    const int32_t n = 1 << log2Size;
    const int32_t corner = top[-1];
    // Strong smoothing applies only if both arrays are nearly straight: the middle sample,
    // doubled, must be within 7 of the sum of the two ends. Otherwise the normal filter below
    // runs.
    if (strong && n == 32) {
        const int32_t dl = corner + left[63] - 2 * left[31];
        const int32_t dt = corner + top[63] - 2 * top[31];
        if ((dl < 0 ? -dl : dl) < 8 && (dt < 0 ? -dt : dt) < 8) {
            const int32_t lastLeft = left[63], lastTop = top[63];
            // Interpolates from the corner to sample 63; both ends keep their values. A corner of
            // 100 and an end of 164 give 132 at index 31.
            for (int32_t i = 0; i < 63; ++i) {
                left[i] = static_cast<uint8_t>(((63 - i) * corner + (i + 1) * lastLeft + 32) >> 6);
                top[i] = static_cast<uint8_t>(((63 - i) * corner + (i + 1) * lastTop + 32) >> 6);
            }
            return;
        }
    }
    // [1, 2, 1] along each array, the corner between the two; the last
    // sample of each array stays.
    const uint8_t newCorner = static_cast<uint8_t>((left[0] + 2 * corner + top[0] + 2) >> 2);
    uint8_t* arrays[2] = {left, top};
    for (uint8_t* a : arrays) {
        // The filter works in place, so prev carries the unfiltered value of the sample just
        // overwritten. For the same reason newCorner is computed before this loop changes left[0]
        // and top[0].
        int32_t prev = corner;
        for (int32_t i = 0; i < 2 * n - 1; ++i) {
            const int32_t cur = a[i];
            a[i] = static_cast<uint8_t>((prev + 2 * cur + a[i + 1] + 2) >> 2);
            prev = cur;
        }
    }
    // Both copies of the corner are updated, as vertical reads top[-1] and horizontal reads
    // left[-1].
    top[-1] = left[-1] = newCorner;
}

// Prediction and PCM entries are indexed by log2 size - 2, so 0 is 4x4 and 3 is 32x32.
void InstallIntraKernelsC(KernelTable* t) {
    t->IntraPlanar8[0] = planar<2>;
    t->IntraPlanar8[1] = planar<3>;
    t->IntraPlanar8[2] = planar<4>;
    t->IntraPlanar8[3] = planar<5>;
    t->IntraAngular8[0] = angular<2>;
    t->IntraAngular8[1] = angular<3>;
    t->IntraAngular8[2] = angular<4>;
    t->IntraAngular8[3] = angular<5>;
    t->IntraDc8[0] = dc<2>;
    t->IntraDc8[1] = dc<3>;
    t->IntraDc8[2] = dc<4>;
    t->IntraDc8[3] = dc<5>;
    t->IntraVer8[0] = vertical<2>;
    t->IntraVer8[1] = vertical<3>;
    t->IntraVer8[2] = vertical<4>;
    t->IntraVer8[3] = vertical<5>;
    t->IntraHor8[0] = horizontal<2>;
    t->IntraHor8[1] = horizontal<3>;
    t->IntraHor8[2] = horizontal<4>;
    t->IntraHor8[3] = horizontal<5>;
    t->IntraDiagTopRight8[0] = diagTopRight<2>;
    t->IntraDiagTopRight8[1] = diagTopRight<3>;
    t->IntraDiagTopRight8[2] = diagTopRight<4>;
    t->IntraDiagTopRight8[3] = diagTopRight<5>;
    t->IntraDiagBottomLeft8[0] = diagBottomLeft<2>;
    t->IntraDiagBottomLeft8[1] = diagBottomLeft<3>;
    t->IntraDiagBottomLeft8[2] = diagBottomLeft<4>;
    t->IntraDiagBottomLeft8[3] = diagBottomLeft<5>;
    t->IntraDiagTopLeft8[0] = diagTopLeft<2>;
    t->IntraDiagTopLeft8[1] = diagTopLeft<3>;
    t->IntraDiagTopLeft8[2] = diagTopLeft<4>;
    t->IntraDiagTopLeft8[3] = diagTopLeft<5>;
    // Smoothing starts at 8x8, so its index is log2 size - 3, one lower than in the other tables.
    t->IntraSmooth8[0] = smooth<3>;
    t->IntraSmooth8[1] = smooth<4>;
    t->IntraSmooth8[2] = smooth<5>;
    t->PcmStore8[0] = pcmStore<2>;
    t->PcmStore8[1] = pcmStore<3>;
    t->PcmStore8[2] = pcmStore<4>;
    t->PcmStore8[3] = pcmStore<5>;
}
