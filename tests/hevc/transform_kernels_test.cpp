// Dequantisation and inverse-transform kernels of the kernel table (the
// portable ones, and whatever the processor's detection installs) against
// a direct matrix form of the standard's scaling and transformation: the
// integer DCT basis written out, sums of products in 64 bits, the clipping
// of each stage. Random sparse and dense blocks, extreme levels, every qP
// with and without scaling factors; `count` and `columns` derived from the
// block as the residual parser derives them; only the destination is
// compared after a transform (the coefficient block is scratch).
#include "hevc/KernelTable.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// |64·√2·cos(mπ/64)| as the standard's integer basis has it, m = 0..32.
constexpr int kMagnitude[33] = {64, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67, 64,
                                61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9,  4,  0};

// transMatrix of size n: row k (frequency), column j (sample).
std::vector<std::vector<int>> dctMatrix(int n) {
    std::vector<std::vector<int>> m(n, std::vector<int>(n));
    const double pi = std::acos(-1.0);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j) {
            const int angle = ((2 * j + 1) * k * (32 / n)) % 128;  // in π/64
            const double c = std::cos(angle * pi / 64);
            const int folded = angle <= 32 ? angle : angle <= 64 ? 64 - angle : angle <= 96 ? angle - 64 : 128 - angle;
            m[k][j] = k == 0 ? 64 : (c < 0 ? -kMagnitude[folded] : kMagnitude[folded]);
        }
    return m;
}

const std::vector<std::vector<int>> kDst = {{29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}};

int64_t clip3(int64_t lo, int64_t hi, int64_t v) { return v < lo ? lo : v > hi ? hi : v; }

// The two stages and the addition to the prediction, straight from the
// equations.
std::vector<uint8_t> directInverse(const std::vector<std::vector<int>>& m, std::vector<int> d,
                                   std::vector<uint8_t> pred) {
    const int n = static_cast<int>(m.size());
    std::vector<int64_t> g(n * n);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            int64_t e = 0;
            for (int j = 0; j < n; ++j) e += int64_t{m[j][y]} * d[j * n + x];
            g[y * n + x] = clip3(-32768, 32767, (e + 64) >> 7);
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int64_t r = 0;
            for (int j = 0; j < n; ++j) r += int64_t{m[j][x]} * g[y * n + j];
            pred[y * n + x] = static_cast<uint8_t>(clip3(0, 255, pred[y * n + x] + ((r + 2048) >> 12)));
        }
    return pred;
}

struct Extents {
    int32_t count = 0;
    int32_t columns = 0;
};

// As the residual parser records them: 1 + the last nonzero raster index,
// 1 + the largest nonzero column rounded up to 4.
Extents extentsOf(const std::vector<int>& d, int n) {
    Extents e;
    int maxColumn = -1;
    for (int i = 0; i < n * n; ++i)
        if (d[i]) {
            e.count = i + 1;
            maxColumn = std::max(maxColumn, i % n);
        }
    e.columns = maxColumn < 0 ? 0 : ((maxColumn + 4) / 4) * 4;
    return e;
}

enum class Fill { Sparse, Dense, LowFrequency, OnlyDc, Extreme, MinLevel };

std::vector<int> block(std::mt19937& rng, int n, Fill fill) {
    std::vector<int> d(n * n, 0);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-600, 600), idx(0, n * n - 1);
    switch (fill) {
        case Fill::Sparse:
            for (int k = 0; k < 3; ++k) d[idx(rng)] = small(rng);
            break;
        case Fill::Dense:
            for (int& v : d) v = any(rng);
            break;
        case Fill::LowFrequency:
            for (int y = 0; y < n / 4 + 1; ++y)
                for (int x = 0; x < std::min(n, 5); ++x) d[y * n + x] = small(rng);
            break;
        case Fill::OnlyDc:
            d[0] = small(rng) * 8;
            break;
        case Fill::Extreme:
            for (int& v : d) v = (rng() & 1) ? 32767 : -32768;
            break;
        case Fill::MinLevel:
            d[idx(rng)] = -32768;
            d[0] = 32767;
            break;
    }
    return d;
}

std::vector<uint8_t> prediction(std::mt19937& rng, int n, bool extremes) {
    std::vector<uint8_t> p(n * n);
    for (uint8_t& v : p) v = extremes ? ((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
    return p;
}

class Kernels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(decoder.createResult(), 0); }
    hevctest::Decoder decoder{hevctest::DefaultParams(64, 64)};
    KernelTable& table(int32_t detect) {
        DecObj* dec = DecoderInstance(decoder.handle());
        InitKernelTable(dec, detect);
        return dec->stKernels;
    }
};

TEST_F(Kernels, TheBasisIsTheStandardsNearlyOrthogonalDct) {
    // Rows of the 4- and 8-point matrices as the standard prints them.
    EXPECT_EQ(dctMatrix(4), (std::vector<std::vector<int>>{
                                {64, 64, 64, 64}, {83, 36, -36, -83}, {64, -64, -64, 64}, {36, -83, 83, -36}}));
    EXPECT_EQ(dctMatrix(8)[1], (std::vector<int>{89, 75, 50, 18, -18, -50, -75, -89}));
    EXPECT_EQ(dctMatrix(8)[5], (std::vector<int>{50, -89, 18, 75, -75, -18, 89, -50}));
    EXPECT_EQ(dctMatrix(32)[1][15], 4);
    for (int n : {4, 8, 16, 32}) {
        const auto m = dctMatrix(n);
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                int64_t dot = 0;
                for (int j = 0; j < n; ++j) dot += int64_t{m[a][j]} * m[b][j];
                if (a == b)
                    EXPECT_NEAR(static_cast<double>(dot) / (4096.0 * n), 1.0, 0.01) << n << " " << a;
                else
                    EXPECT_LE(std::abs(dot), 4096 * n / 100) << n << " " << a << " " << b;
            }
    }
}

TEST_F(Kernels, InverseTransformsEqualTheDirectForm) {
    std::mt19937 rng(7);
    const Fill fills[] = {Fill::Sparse, Fill::Dense, Fill::LowFrequency, Fill::OnlyDc, Fill::Extreme, Fill::MinLevel};
    for (int32_t detect : {0, 1}) {
        const KernelTable& t = table(detect);
        // Index 0 is the DST, 1..4 the DCTs of 4 to 32.
        for (int which = 0; which < 5; ++which) {
            const int n = which == 0 ? 4 : 4 << (which - 1);
            const auto m = which == 0 ? kDst : dctMatrix(n);
            const TransformAddFn8 kernel = which == 0 ? t.InvDstAdd8 : t.InvDctAdd8[which - 1];
            ASSERT_NE(kernel, nullptr);
            for (Fill fill : fills)
                for (int round = 0; round < 12; ++round) {
                    SCOPED_TRACE("detect " + std::to_string(detect) + " kernel " + std::to_string(which) + " fill " +
                                 std::to_string(static_cast<int>(fill)) + " round " + std::to_string(round));
                    const std::vector<int> d = block(rng, n, fill);
                    const std::vector<uint8_t> pred = prediction(rng, n, round % 3 == 0);
                    const std::vector<uint8_t> expected = directInverse(m, d, pred);
                    // The kernel works on a picture with a wider stride,
                    // rows 16-byte aligned as in the decoder's planes (the
                    // SIMD kernels rely on that).
                    const int stride = (n + 19 + 15) / 16 * 16;
                    std::vector<uint8_t> picture(static_cast<size_t>(stride * n), 0x5A);
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x) picture[y * stride + x] = pred[y * n + x];
                    std::vector<int16_t> coeffs(d.begin(), d.end());
                    kernel(stride, coeffs.data(), picture.data(), extentsOf(d, n).columns);
                    for (int y = 0; y < n; ++y) {
                        for (int x = 0; x < n; ++x) ASSERT_EQ(picture[y * stride + x], expected[y * n + x]) << x << "," << y;
                        for (int x = n; x < stride; ++x) ASSERT_EQ(picture[y * stride + x], 0x5A);
                    }
                }
        }
        // Transform skip: the level scaled by 2^7, then the second stage's
        // rounding shift.
        for (Fill fill : fills) {
            const std::vector<int> d = block(rng, 4, fill);
            std::vector<uint8_t> pred = prediction(rng, 4, false);
            std::vector<uint8_t> expected(16);
            for (int i = 0; i < 16; ++i)
                expected[i] = static_cast<uint8_t>(clip3(0, 255, pred[i] + ((int64_t{d[i]} * 128 + 2048) >> 12)));
            std::vector<int16_t> coeffs(d.begin(), d.end());
            t.TransformSkipAdd8(4, coeffs.data(), pred.data(), 4);
            EXPECT_EQ(pred, expected);
        }
    }
}

// The standard's scaling: ((level · m · levelScale[qP % 6] << (qP / 6)) +
// (1 << (bdShift − 1))) >> bdShift, clipped to 16 bits, with
// bdShift = log2(n) + 3 at bit depth 8 and m = 16 without scaling lists.
int directScale(int level, int m, int qp, int log2n) {
    static constexpr int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
    const int bdShift = log2n + 3;
    const int64_t v = ((int64_t{level} * m * kLevelScale[qp % 6]) * (int64_t{1} << (qp / 6)) +
                       (int64_t{1} << (bdShift - 1))) >> bdShift;
    return static_cast<int>(clip3(-32768, 32767, v));
}

TEST_F(Kernels, DequantisationEqualsTheStandardsScalingForEveryQp) {
    static constexpr int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
    std::mt19937 rng(11);
    const Fill fills[] = {Fill::Sparse, Fill::Dense, Fill::OnlyDc, Fill::Extreme, Fill::MinLevel};
    for (int32_t detect : {0, 1}) {
        const KernelTable& t = table(detect);
        for (int log2n = 2; log2n <= 5; ++log2n) {
            const int n = 1 << log2n;
            for (int qp = 0; qp <= 51; ++qp)
                for (Fill fill : fills) {
                    SCOPED_TRACE("detect " + std::to_string(detect) + " size " + std::to_string(n) + " qP " +
                                 std::to_string(qp) + " fill " + std::to_string(static_cast<int>(fill)));
                    const std::vector<int> d = block(rng, n, fill);
                    const int32_t count = extentsOf(d, n).count;
                    // Flat.
                    std::vector<int16_t> flat(d.begin(), d.end());
                    t.DequantFlat8[log2n - 2](count, kLevelScale[qp % 6] << (qp / 6), flat.data());
                    // Scaled: factors m · levelScale with m from 1 to 255,
                    // the largest a list can give included.
                    std::vector<int16_t> factors(n * n);
                    std::vector<int> m(n * n);
                    for (int i = 0; i < n * n; ++i) {
                        m[i] = i == 0 ? 255 : 1 + static_cast<int>(rng() % 255);
                        factors[i] = static_cast<int16_t>(m[i] * kLevelScale[qp % 6]);
                    }
                    std::vector<int16_t> scaled(d.begin(), d.end());
                    t.DequantScaled8[log2n - 2](count, factors.data(), qp / 6, scaled.data());
                    for (int i = 0; i < n * n; ++i) {
                        ASSERT_EQ(flat[i], directScale(d[i], 16, qp, log2n)) << i;
                        ASSERT_EQ(scaled[i], directScale(d[i], m[i], qp, log2n)) << i;
                    }
                }
        }
    }
}

}  // namespace
