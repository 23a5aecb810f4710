// Intra prediction kernels of the kernel table (portable, and whatever the
// processor's detection installs) against a direct form of the standard's
// prediction equations: planar, DC with its edge filter, and the angular
// process with its reference array, projected samples and the edge filters
// of modes 10 and 26; all 35 modes, four sizes, luma and chroma, random
// reference arrays. The reference smoothing against the standard's filter
// decision and both filters, on both sides of the strong filter's
// threshold; the PCM store.
#include "hevc/KernelTable.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kAngle[35] = {0,   0,   32,  26,  21,  17,  13,  9,   5,   2,   0,  -2, -5, -9, -13, -17, -21, -26,
                            -32, -26, -21, -17, -13, -9,  -5,  -2,  0,   2,   5,  9,  13, 17, 21,  26,  32};

// The neighbours p[x][-1] and p[-1][y], x, y = -1..2N-1.
struct Neighbours {
    int n;
    std::vector<int> above;  // index x + 1
    std::vector<int> left;   // index y + 1
    int top(int x) const { return above[x + 1]; }
    int side(int y) const { return left[y + 1]; }
};

Neighbours randomNeighbours(std::mt19937& rng, int n, int kind) {
    Neighbours p{n, std::vector<int>(2 * n + 1), std::vector<int>(2 * n + 1)};
    const int base = static_cast<int>(rng() % 256);
    for (int i = 0; i <= 2 * n; ++i) {
        // Noise, extremes, or a gentle ramp that the strong filter likes.
        const int noise = static_cast<int>(rng() % 256), extreme = (rng() & 1) ? 255 : 0;
        const int ramp = std::min(255, std::max(0, base + i / 4 - n / 8));
        p.above[i] = kind == 0 ? noise : kind == 1 ? extreme : ramp;
        p.left[i] = kind == 0 ? static_cast<int>(rng() % 256) : kind == 1 ? ((rng() & 1) ? 255 : 0) : ramp;
    }
    p.left[0] = p.above[0];
    return p;
}

int clip255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// predSamples[x][y] as the standard derives them, in raster order.
std::vector<uint8_t> directPrediction(const Neighbours& p, int mode, int cIdx) {
    const int n = p.n;
    const int log2 = static_cast<int>(std::log2(n));
    std::vector<uint8_t> pred(n * n);
    auto at = [&](int x, int y) -> uint8_t& { return pred[y * n + x]; };
    if (mode == 0) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                at(x, y) = static_cast<uint8_t>(((n - 1 - x) * p.side(y) + (x + 1) * p.top(n) + (n - 1 - y) * p.top(x) +
                                                 (y + 1) * p.side(n) + n) >> (log2 + 1));
        return pred;
    }
    if (mode == 1) {
        int sum = n;
        for (int i = 0; i < n; ++i) sum += p.top(i) + p.side(i);
        const int dc = sum >> (log2 + 1);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) at(x, y) = static_cast<uint8_t>(dc);
        if (cIdx == 0 && n < 32) {
            at(0, 0) = static_cast<uint8_t>((p.side(0) + 2 * dc + p.top(0) + 2) >> 2);
            for (int x = 1; x < n; ++x) at(x, 0) = static_cast<uint8_t>((p.top(x) + 3 * dc + 2) >> 2);
            for (int y = 1; y < n; ++y) at(0, y) = static_cast<uint8_t>((p.side(y) + 3 * dc + 2) >> 2);
        }
        return pred;
    }
    const int angle = kAngle[mode];
    const int invAngle = angle < 0 ? static_cast<int>(std::lround(8192.0 / angle)) : 0;
    const bool vertical = mode >= 18;
    // ref[x] for x = -n..2n, held at index x + n.
    std::vector<int> ref(3 * n + 1, -1);
    auto r = [&](int x) -> int& { return ref[x + n]; };
    auto mainAt = [&](int i) { return vertical ? p.top(i) : p.side(i); };
    auto sideAt = [&](int i) { return vertical ? p.side(i) : p.top(i); };
    for (int x = 0; x <= n; ++x) r(x) = mainAt(-1 + x);
    if (angle < 0) {
        if ((n * angle) >> 5 < -1)
            for (int x = (n * angle) >> 5; x <= -1; ++x) r(x) = sideAt(-1 + ((x * invAngle + 128) >> 8));
    } else {
        for (int x = n + 1; x <= 2 * n; ++x) r(x) = mainAt(-1 + x);
    }
    for (int line = 0; line < n; ++line) {
        const int iIdx = ((line + 1) * angle) >> 5, iFact = ((line + 1) * angle) & 31;
        for (int k = 0; k < n; ++k) {
            const int v = iFact ? ((32 - iFact) * r(k + iIdx + 1) + iFact * r(k + iIdx + 2) + 16) >> 5 : r(k + iIdx + 1);
            (vertical ? at(k, line) : at(line, k)) = static_cast<uint8_t>(v);
        }
    }
    if (mode == 26 && cIdx == 0 && n < 32)
        for (int y = 0; y < n; ++y) at(0, y) = static_cast<uint8_t>(clip255(p.top(0) + ((p.side(y) - p.top(-1)) >> 1)));
    if (mode == 10 && cIdx == 0 && n < 32)
        for (int x = 0; x < n; ++x) at(x, 0) = static_cast<uint8_t>(clip255(p.side(0) + ((p.top(x) - p.top(-1)) >> 1)));
    return pred;
}

// The reference arrays as the kernels take them: index -1 the corner,
// room for n + 1 projected entries in front, and the 16 bytes after the
// samples that whole-register loads may read, with nothing beyond (the
// sanitizer build catches a read past them).
struct Arrays {
    std::vector<uint8_t> topBuf, leftBuf;
    uint8_t* top;
    uint8_t* left;
    explicit Arrays(const Neighbours& p)
        : topBuf(3 * p.n + 2 + 16, 0xCC), leftBuf(3 * p.n + 2 + 16, 0xCC), top(&topBuf[p.n + 2]),
          left(&leftBuf[p.n + 2]) {
        for (int i = -1; i < 2 * p.n; ++i) {
            top[i] = static_cast<uint8_t>(p.top(i));
            left[i] = static_cast<uint8_t>(p.side(i));
        }
    }
};

void predict(const KernelTable& t, int log2, int cIdx, int mode, Arrays& a, int stride, uint8_t* dst) {
    const int i = log2 - 2;
    switch (mode) {
        case 0: t.IntraPlanar8[i](a.top, a.left, stride, dst); break;
        case 1: t.IntraDc8[i](cIdx, a.top, a.left, stride, dst); break;
        case 2: t.IntraDiagBottomLeft8[i](cIdx, a.top, a.left, stride, dst); break;
        case 10: t.IntraHor8[i](cIdx, a.top, a.left, stride, dst); break;
        case 18: t.IntraDiagTopLeft8[i](cIdx, a.top, a.left, stride, dst); break;
        case 26: t.IntraVer8[i](cIdx, a.top, a.left, stride, dst); break;
        case 34: t.IntraDiagTopRight8[i](cIdx, a.top, a.left, stride, dst); break;
        default: t.IntraAngular8[i](cIdx, mode, a.top, a.left, stride, dst); break;
    }
}

class IntraKernels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(decoder.createResult(), 0); }
    hevctest::Decoder decoder{hevctest::DefaultParams(64, 64)};
    const KernelTable& table(int32_t detect) {
        DecObj* dec = DecoderInstance(decoder.handle());
        InitKernelTable(dec, detect);
        return dec->stKernels;
    }
};

TEST_F(IntraKernels, EveryModeSizeAndComponentEqualsTheDirectForm) {
    std::mt19937 rng(3);
    for (int32_t detect : {0, 1}) {
        const KernelTable& t = table(detect);
        for (int log2 = 2; log2 <= 5; ++log2) {
            const int n = 1 << log2;
            for (int kind = 0; kind < 3; ++kind)
                for (int cIdx = 0; cIdx < 2; ++cIdx)
                    for (int mode = 0; mode < 35; ++mode) {
                        SCOPED_TRACE("detect " + std::to_string(detect) + " size " + std::to_string(n) + " kind " +
                                     std::to_string(kind) + " cIdx " + std::to_string(cIdx) + " mode " +
                                     std::to_string(mode));
                        const Neighbours p = randomNeighbours(rng, n, kind);
                        const std::vector<uint8_t> expected = directPrediction(p, mode, cIdx);
                        Arrays a(p);
                        const int stride = n + 13;
                        std::vector<uint8_t> picture(static_cast<size_t>(stride * n), 0x77);
                        predict(t, log2, cIdx, mode, a, stride, picture.data());
                        for (int y = 0; y < n; ++y) {
                            for (int x = 0; x < n; ++x)
                                ASSERT_EQ(picture[y * stride + x], expected[y * n + x]) << x << "," << y;
                            for (int x = n; x < stride; ++x) ASSERT_EQ(picture[y * stride + x], 0x77);
                        }
                    }
        }
    }
}

// The standard's filterFlag: whether a luma block's neighbours are
// filtered for this mode and size.
bool filterFlag(int n, int mode) {
    const int minDist = std::min(std::abs(mode - 26), std::abs(mode - 10));
    const int threshold = n == 8 ? 7 : n == 16 ? 1 : 0;
    return mode != 1 && n != 4 && minDist > threshold;
}

// The standard's filtering of the neighbouring samples for a luma block:
// whether it applies (filterFlag), which filter (biIntFlag), and pF.
Neighbours directSmoothing(const Neighbours& p, int mode, bool strongEnabled) {
    const int n = p.n;
    if (!filterFlag(n, mode)) return p;
    Neighbours f = p;
    const bool bilinear = strongEnabled && n == 32 &&
                          std::abs(p.top(-1) + p.top(2 * n - 1) - 2 * p.top(n - 1)) < 8 &&
                          std::abs(p.top(-1) + p.side(2 * n - 1) - 2 * p.side(n - 1)) < 8;
    if (bilinear) {
        for (int i = 0; i <= 62; ++i) {
            f.left[i + 1] = ((63 - i) * p.top(-1) + (i + 1) * p.side(63) + 32) >> 6;
            f.above[i + 1] = ((63 - i) * p.top(-1) + (i + 1) * p.top(63) + 32) >> 6;
        }
        return f;
    }
    const int corner = (p.side(0) + 2 * p.top(-1) + p.top(0) + 2) >> 2;
    f.left[0] = f.above[0] = corner;
    for (int i = 0; i <= 2 * n - 2; ++i) {
        f.left[i + 1] = (p.side(i + 1) + 2 * p.side(i) + p.side(i - 1) + 2) >> 2;
        f.above[i + 1] = (p.top(i + 1) + 2 * p.top(i) + p.top(i - 1) + 2) >> 2;
    }
    return f;
}

TEST_F(IntraKernels, SmoothingEqualsTheStandardsFilterOnBothSidesOfTheStrongThreshold) {
    std::mt19937 rng(5);
    for (int32_t detect : {0, 1}) {
        const KernelTable& t = table(detect);
        for (int log2 = 3; log2 <= 5; ++log2) {
            const int n = 1 << log2;
            // Random arrays, ramps, and ramps whose second differences
            // at the middle sample are 7 and 8 (either side, either array).
            for (int kind = 0; kind < 7; ++kind)
                for (int strong = 0; strong < 2; ++strong)
                    for (int mode = 0; mode < 35; ++mode) {
                        SCOPED_TRACE("detect " + std::to_string(detect) + " size " + std::to_string(n) + " kind " +
                                     std::to_string(kind) + " strong " + std::to_string(strong) + " mode " +
                                     std::to_string(mode));
                        Neighbours p = randomNeighbours(rng, n, kind < 3 ? kind : 2);
                        if (kind >= 3) {
                            const int bend = (kind & 1) ? 7 : 8;
                            std::vector<int>& arr = kind < 5 ? p.left : p.above;
                            // corner + last - 2 * middle = ±bend.
                            const int middle = (p.top(-1) + arr[2 * n]) / 2;
                            arr[n] = middle;
                            arr[2 * n] = 2 * middle - p.top(-1) + ((rng() & 1) ? bend : -bend);
                            if (arr[2 * n] < 0 || arr[2 * n] > 255) arr[2 * n] = 2 * middle - p.top(-1);
                        }
                        // The caller applies the filter decision; the
                        // SIMD kernels do not test the mode again.
                        if (detect && !filterFlag(n, mode)) continue;
                        const Neighbours expected = directSmoothing(p, mode, strong != 0);
                        Arrays a(p);
                        t.IntraSmooth8[log2 - 3](strong, mode, a.left, a.top);
                        for (int i = -1; i < 2 * n; ++i) {
                            ASSERT_EQ(a.top[i], expected.top(i)) << "top " << i;
                            ASSERT_EQ(a.left[i], expected.side(i)) << "left " << i;
                        }
                    }
        }
    }
}

// Edge cases of the prediction and smoothing kernels, each on the portable
// kernels and on those the processor's detection installs. A prediction
// case also equals the direct form; `check` looks at what the case is
// about (projected entries, a particular line, the reference arrays).
struct EdgeCase {
    const char* name;
    int log2;
    int mode;
    int cIdx;
    int smoothStrong;  // -1: a prediction; 0 or 1: the smoothing with this flag
    std::function<void(Neighbours&)> setup;
    std::function<void(const Neighbours& p, const Arrays& a, const uint8_t* dst, int stride)> check;
};

void fillAll(std::vector<int>& v, int value) { std::fill(v.begin(), v.end(), value); }

// corner + a[63] - 2 a[31] = term, for the strong filter's flatness test.
void setFlatness(std::vector<int>& arr, int corner, int term) {
    arr[32] = 100;
    arr[64] = 200 - corner + term;
}

const std::vector<EdgeCase>& edgeCases() {
    static const std::vector<EdgeCase> cases = {
        {"mode 11 at 32 projects top[31] and top[15] below the corner", 5, 11, 0, -1, nullptr,
         [](const Neighbours& p, const Arrays& a, const uint8_t*, int) {
             EXPECT_EQ(a.left[-3], p.top(31));
             EXPECT_EQ(a.left[-2], p.top(15));
         }},
        {"mode 11 at 16 projects nothing; its last column starts at the corner", 4, 11, 0, -1, nullptr,
         [](const Neighbours& p, const Arrays& a, const uint8_t* dst, int stride) {
             for (int k = -17; k <= -2; ++k) EXPECT_EQ(a.left[k], 0xCC) << k;
             for (int y = 0; y < 16; ++y) EXPECT_EQ(dst[y * stride + 15], p.side(y - 1)) << y;
         }},
        {"a line with f = 0 (mode 33, line 15 of 16x16) copies top[13..28]", 4, 33, 0, -1, nullptr,
         [](const Neighbours& p, const Arrays&, const uint8_t* dst, int stride) {
             for (int x = 0; x < 16; ++x) EXPECT_EQ(dst[15 * stride + x], p.top(x + 13)) << x;
         }},
        {"planar 32 with every reference 255 gives 255", 5, 0, 0, -1,
         [](Neighbours& p) {
             fillAll(p.above, 255);
             fillAll(p.left, 255);
         },
         [](const Neighbours&, const Arrays&, const uint8_t* dst, int stride) {
             for (int y = 0; y < 32; ++y)
                 for (int x = 0; x < 32; ++x) ASSERT_EQ(dst[y * stride + x], 255) << x << "," << y;
         }},
        {"DC 32 with top 255 and left 0 gives 128", 5, 1, 0, -1,
         [](Neighbours& p) {
             fillAll(p.above, 255);
             fillAll(p.left, 0);
             p.above[0] = 0;
         },
         [](const Neighbours&, const Arrays&, const uint8_t* dst, int stride) {
             for (int y = 0; y < 32; ++y)
                 for (int x = 0; x < 32; ++x) ASSERT_EQ(dst[y * stride + x], 128) << x << "," << y;
         }},
        {"horizontal 4x4 luma: top 0, corner 255, left[0] 100 clips row 0 to 0", 2, 10, 0, -1,
         [](Neighbours& p) {
             fillAll(p.above, 0);
             p.above[0] = p.left[0] = 255;
             p.left[1] = 100;
         },
         [](const Neighbours&, const Arrays&, const uint8_t* dst, int) {
             for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[x], 0) << x;
         }},
        {"vertical 8x8 chroma keeps column 0 unfiltered", 3, 26, 1, -1, nullptr,
         [](const Neighbours& p, const Arrays&, const uint8_t* dst, int stride) {
             for (int y = 0; y < 8; ++y) EXPECT_EQ(dst[y * stride], p.top(0)) << y;
         }},
        {"vertical 32x32 luma keeps column 0 unfiltered", 5, 26, 0, -1, nullptr,
         [](const Neighbours& p, const Arrays&, const uint8_t* dst, int stride) {
             for (int y = 0; y < 32; ++y) EXPECT_EQ(dst[y * stride], p.top(0)) << y;
         }},
        {"horizontal 16x16 chroma keeps row 0 unfiltered", 4, 10, 2, -1, nullptr,
         [](const Neighbours& p, const Arrays&, const uint8_t* dst, int) {
             for (int x = 0; x < 16; ++x) EXPECT_EQ(dst[x], p.side(0)) << x;
         }},
        {"horizontal 32x32 luma keeps row 0 unfiltered", 5, 10, 0, -1, nullptr,
         [](const Neighbours& p, const Arrays&, const uint8_t* dst, int) {
             for (int x = 0; x < 32; ++x) EXPECT_EQ(dst[x], p.side(0)) << x;
         }},
        {"mode 18 at 32: pred[0][31] is left[30] through top[-32], pred[0][0] the corner", 5, 18, 0, -1, nullptr,
         [](const Neighbours& p, const Arrays& a, const uint8_t* dst, int stride) {
             EXPECT_EQ(a.top[-32], p.side(30));
             EXPECT_EQ(dst[31 * stride], p.side(30));
             EXPECT_EQ(dst[0], p.top(-1));
         }},
        {"normal smoothing of 8x8 keeps index 15 and gives both arrays one corner", 3, 0, 0, 0, nullptr,
         [](const Neighbours& p, const Arrays& a, const uint8_t*, int) {
             EXPECT_EQ(a.top[15], p.top(15));
             EXPECT_EQ(a.left[15], p.side(15));
             const int corner = (p.side(0) + 2 * p.top(-1) + p.top(0) + 2) >> 2;
             EXPECT_EQ(a.top[-1], corner);
             EXPECT_EQ(a.left[-1], corner);
         }},
        {"strong smoothing with top flat and left not filters both normally", 5, 0, 0, 1,
         [](Neighbours& p) {
             setFlatness(p.above, p.top(-1), 7);
             setFlatness(p.left, p.top(-1), -8);
         },
         [](const Neighbours& p, const Arrays& a, const uint8_t*, int) {
             const Neighbours normal = directSmoothing(p, 0, false);
             for (int i = -1; i < 64; ++i) {
                 EXPECT_EQ(a.top[i], normal.top(i)) << i;
                 EXPECT_EQ(a.left[i], normal.side(i)) << i;
             }
         }},
        {"strong smoothing with both arrays flat interpolates corner to end", 5, 0, 0, 1,
         [](Neighbours& p) {
             setFlatness(p.above, p.top(-1), -7);
             setFlatness(p.left, p.top(-1), 7);
         },
         [](const Neighbours& p, const Arrays& a, const uint8_t*, int) {
             for (int i = 0; i < 63; ++i) {
                 EXPECT_EQ(a.top[i], ((63 - i) * p.top(-1) + (i + 1) * p.top(63) + 32) >> 6) << i;
                 EXPECT_EQ(a.left[i], ((63 - i) * p.top(-1) + (i + 1) * p.side(63) + 32) >> 6) << i;
             }
             EXPECT_EQ(a.top[-1], p.top(-1));
             EXPECT_EQ(a.top[63], p.top(63));
         }},
    };
    return cases;
}

TEST_F(IntraKernels, EdgeCasesOnThePortableAndTheInstalledKernels) {
    for (int32_t detect : {0, 1}) {
        const KernelTable& t = table(detect);
        for (const EdgeCase& c : edgeCases()) {
            SCOPED_TRACE(std::string(c.name) + ", detect " + std::to_string(detect));
            std::mt19937 rng(11);
            const int n = 1 << c.log2;
            Neighbours p = randomNeighbours(rng, n, 0);
            // Middle values keep the flatness settings inside 0..255.
            if (c.smoothStrong == 1)
                for (size_t i = 0; i < p.above.size(); ++i) p.above[i] = p.left[i] = 90 + static_cast<int>(i % 20);
            if (c.setup) c.setup(p);
            p.left[0] = p.above[0];
            Arrays a(p);
            const int stride = n + 13;
            std::vector<uint8_t> picture(static_cast<size_t>(stride * n), 0x77);
            if (c.smoothStrong >= 0) {
                t.IntraSmooth8[c.log2 - 3](c.smoothStrong, c.mode, a.left, a.top);
            } else {
                predict(t, c.log2, c.cIdx, c.mode, a, stride, picture.data());
                const std::vector<uint8_t> expected = directPrediction(p, c.mode, c.cIdx);
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) ASSERT_EQ(picture[y * stride + x], expected[y * n + x]) << x << "," << y;
            }
            c.check(p, a, picture.data(), stride);
        }
    }
}

TEST_F(IntraKernels, PcmStoreWritesTheLowByteOfEverySample) {
    const KernelTable& t = table(1);
    for (int log2 = 2; log2 <= 5; ++log2) {
        const int n = 1 << log2, stride = n + 5;
        std::vector<int16_t> samples(n * n);
        for (int i = 0; i < n * n; ++i) samples[i] = static_cast<int16_t>(i * 37 + 1000);
        std::vector<uint8_t> picture(static_cast<size_t>(stride * n), 0x11);
        t.PcmStore8[log2 - 2](stride, samples.data(), picture.data());
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < stride; ++x)
                ASSERT_EQ(picture[y * stride + x], x < n ? static_cast<uint8_t>(samples[y * n + x] & 0xFF) : 0x11);
    }
}

}  // namespace
