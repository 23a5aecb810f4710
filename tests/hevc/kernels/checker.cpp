// The SIMD kernel checker: at every instruction level this processor has,
// every slot a SIMD installer changed is run against the portable kernel of
// the same slot on seeded random and extreme inputs within the callers'
// preconditions, over every size. Inside the block the results must be
// equal; outside it the destination buffers must be equal too (canaries),
// which leaves the kernels no write the portable ones do not make. Sources
// are allocated to exactly what a kernel may read, so the sanitizer build
// catches any read beyond. A changed slot that no group below covers is a
// failure.
//
//   hevc_kernel_checker            check, exit status 1 on any failure
//   hevc_kernel_checker --bench    also a speed column (portable, SIMD,
//                                  ratio), never judged
#include "hevc/CpuFeatures.h"
#include "hevc/CtuSyntax.h"
#include "hevc/InterKernels.h"
#include "hevc/KernelTable.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The table is treated as a flat array of pointer-sized slots, here, in SLOT and in slotWords, so
// KernelTable may hold only function pointers and arrays of them. A member of another size would
// shift every index after it.
constexpr size_t kSlots = sizeof(KernelTable) / sizeof(void*);

// The slot's index in the table.
#define SLOT(member) (offsetof(KernelTable, member) / sizeof(void*))

// Copies the table's pointers out as integers, so that slots of different function types can be
// compared with one test and whole groups of them can serve as set keys in main.
std::vector<uintptr_t> slotWords(const KernelTable& t) {
    std::vector<uintptr_t> w(kSlots);
    std::memcpy(w.data(), &t, sizeof t);
    return w;
}

// A buffer whose usable part starts at a 64-byte boundary.
struct Buffer {
    // The 64 extra bytes pay for moving the start: at most 63 are skipped, so n bytes from base
    // always fit. The vector zero-fills them, so a Buffer that is never filled, as in the timing
    // runs, still has defined contents.
    std::vector<uint8_t> bytes;
    // Points into `bytes` and is set only by the constructor. A copied Buffer would keep pointing
    // at the storage of the first one, so build each where it is used.
    uint8_t* base;
    explicit Buffer(size_t n) : bytes(n + 64) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(bytes.data());
        // The outer % 64 handles an address that is already aligned: a % 64 = 48 skips 16 bytes,
        // while a % 64 = 0 gives 64 % 64 = 0 and skips none.
        base = bytes.data() + ((64 - a % 64) % 64);
    }
};

// State shared by all checks: the generator they draw from, the failure counts and the timing
// switch. A check calls reseed at the start of each case, draws all its inputs, runs both kernels
// on equal copies and hands the comparison to expect.
struct Checker {
    // Not owned; main points it at a string literal before it runs a level's groups.
    const char* level = "";
    bool bench = false;
    // Counts every failure, including those too many to print. main compares it before and after a
    // level and derives the exit status from it.
    int failures = 0;
    std::map<std::string, int> failuresOf;  // the first few of each are printed
    uint32_t seed = 0;
    std::mt19937 rng;

    // Restarts the generator completely, so a case depends only on its seed and not on the cases
    // run before it. The checks build the seed from their loop variables: a copy of width 17 and
    // height 8 uses 17008. Adding, removing or reordering a draw changes what an existing seed
    // produces.
    void reseed(uint32_t s) {
        seed = s;
        rng.seed(s);
    }
    // Both ends are included. The mapping from generator output to range is left to the standard
    // library, so a seed is sure to give the same case only with the same library.
    int32_t uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
    void fill(uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
    }
    // Failures name the level, the kernel, the size and the seed that
    // makes the case again.
    bool expect(bool ok, const char* kernel, const std::string& size) {
        if (ok) return true;
        ++failures;
        // The key joins level and kernel, so each kernel gets its own three messages at each level
        // and one broken kernel can't bury the reports of the others.
        if (++failuresOf[std::string(level) + kernel] <= 3)
            std::fprintf(stderr, "FAIL level %s, kernel %s, size %s, seed %u\n", level, kernel, size.c_str(), seed);
        return false;
    }
    // Run `body` (portable, then SIMD) and print the two times and their
    // ratio.
    void time(const char* kernel, const std::string& size, const std::function<void(bool simd)>& body) {
        if (!bench) return;
        double ns[2];
        for (int simd = 0; simd < 2; ++simd) {
            // One run outside the clock brings code and data into the caches before timing starts.
            body(simd != 0);
            const auto t0 = std::chrono::steady_clock::now();
            int n = 0;
            do {
                // The clock is read once per 100 runs, which keeps its own cost out of the figure
                // for very short kernels. Batches repeat until 30 ms have passed, and the mean is
                // taken over all n runs.
                for (int i = 0; i < 100; ++i) body(simd != 0);
                n += 100;
            } while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(30));
            ns[simd] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
        }
        // The ratio is portable time over SIMD time, so above 1 the SIMD kernel is faster: 200 ns
        // against 50 ns prints 4.00.
        std::printf("  %-6s %-24s %-10s C %9.1f ns  SIMD %9.1f ns  ratio %5.2f\n", level, kernel, size.c_str(), ns[0],
                    ns[1], ns[0] / ns[1]);
    }
};

std::string dims(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---- copies ----------------------------------------------------------------

void checkCopy(Checker& ck, const char* name, CopyRectFn8 c, CopyRectFn8 simd, bool aligned) {
    for (int32_t w = 1; w <= 130; ++w)
        for (int32_t h = 1; h <= 64; h += (h < 8 ? 1 : 8)) {  // 1-8, then to 64 by 8
            ck.reseed(static_cast<uint32_t>(w * 1000 + h));
            // Multiples of 16 (32 for the AVX form) come with aligned rows
            // and a stride that keeps them aligned; a 16-sample CTB's stride
            // may be an odd multiple of 16 but never meets a 32 multiple.
            const int32_t stride = w % 32 == 0 ? 192 : 144;
            // Reads as (!aligned || w % 16 != 0): an aligned copy keeps offset 0 only for
            // multiples of 16. Widths such as 20 get a random offset even there, since they carry
            // no alignment promise.
            const int32_t offset = !aligned || w % 16 ? ck.uniform(0, 15) : 0;
            // The last row ends at its own width and not at the stride. With w = 3, h = 2 and
            // offset 5 the size is 5 + 144 + 3 = 152 bytes.
            const size_t srcBytes = static_cast<size_t>(offset) + static_cast<size_t>(h - 1) * stride + w;
            std::vector<uint8_t> src(srcBytes);  // exactly what may be read
            ck.fill(src.data(), src.size());
            Buffer a(static_cast<size_t>(stride) * (h + 2)), b(static_cast<size_t>(stride) * (h + 2));
            ck.fill(a.base, static_cast<size_t>(stride) * (h + 2));
            std::memcpy(b.base, a.base, static_cast<size_t>(stride) * (h + 2));
            // The source starts on the same alignment as the destination.
            std::vector<uint8_t> srcAligned;
            Buffer s(srcBytes);
            const uint8_t* from = src.data();
            // A vector's storage has no 64-byte guarantee, so the aligned case reads from a copy
            // placed in a Buffer. The offset is 0 here, which keeps every row on a 16-byte
            // boundary.
            if (aligned && w % 16 == 0) {
                std::memcpy(s.base, src.data(), srcBytes);
                from = s.base;
            }
            c(from + offset, a.base + stride + offset, w, h, stride);
            simd(from + offset, b.base + stride + offset, w, h, stride);
            ck.expect(std::memcmp(a.base, b.base, static_cast<size_t>(stride) * (h + 2)) == 0, name, dims(w, h));
        }
    Buffer s(192 * 64), d(192 * 64);
    ck.time(name, "64x64", [&](bool useSimd) { (useSimd ? simd : c)(s.base, d.base, 64, 64, 192); });
    ck.time(name, "8x8", [&](bool useSimd) { (useSimd ? simd : c)(s.base, d.base, 8, 8, 192); });
}

// ---- border extension --------------------------------------------------------

void checkBorder(Checker& ck, ExtendBorderFn8 c, ExtendBorderFn8 simd) {
    struct Plane {
        int32_t step, marginX, marginY, maxWidth;
    } planes[] = {{8, 128, 80, 256}, {4, 64, 40, 128}};  // luma, chroma
    for (const Plane& p : planes)
        for (int32_t w = p.step; w <= p.maxWidth; w += p.step)
            for (int32_t h : {1, 2, 5, 24})
                for (int32_t threadType : {0, 1}) {
                    ck.reseed(static_cast<uint32_t>(p.step * 100000 + w * 100 + h * 2 + threadType));
                    // The luma stride: width + 256 rounded up to the CTB
                    // size; chroma half of that.
                    const int32_t ctb = 16 << ck.uniform(0, 2);
                    // Rounds up by integer division. Luma with w = 8 and ctb = 64 gives (8 + 256 +
                    // 63) / 64 * 64 = 320. Chroma with w = 4 and ctb = 16 doubles the width first,
                    // giving 272, and halves the result to 136, which still holds 64 + 4 + 64 =
                    // 132.
                    int32_t stride = (w * (p.step == 8 ? 1 : 2) + 256 + ctb - 1) / ctb * ctb;
                    if (p.step == 4) stride /= 2;
                    const size_t n = static_cast<size_t>(stride) * (h + 2 * p.marginY);
                    Buffer a(n), b(n);
                    ck.fill(a.base, n);
                    std::memcpy(b.base, a.base, n);
                    // The kernels get a pointer to the first picture sample and write at negative
                    // offsets from it, so it must lie marginY rows down and marginX samples in.
                    const size_t origin = static_cast<size_t>(p.marginY) * stride + p.marginX;
                    c(threadType, a.base + origin, w, h, stride, p.marginX, p.marginY);
                    simd(threadType, b.base + origin, w, h, stride, p.marginX, p.marginY);
                    ck.expect(std::memcmp(a.base, b.base, n) == 0, "ExtendBorder8",
                              dims(w, h) + " margins " + std::to_string(p.marginX) + "/" + std::to_string(p.marginY) +
                                  " thread type " + std::to_string(threadType));
                }
    const int32_t stride = 1920 + 256;
    Buffer big(static_cast<size_t>(stride) * (1080 + 160));
    uint8_t* origin = big.base + 80 * stride + 128;
    ck.time("ExtendBorder8", "1920x1080", [&](bool useSimd) { (useSimd ? simd : c)(0, origin, 1920, 1080, stride, 128, 80); });
}

// ---- SAO ---------------------------------------------------------------------

SaoParams randomSao(Checker& ck) {
    SaoParams p{};
    for (int32_t c = 0; c < 3; ++c) {
        p.SaoTypeIdx[c] = static_cast<uint8_t>(ck.uniform(1, 2));
        p.SaoEoClass[c] = static_cast<uint8_t>(ck.uniform(0, 3));
        p.sao_band_position[c] = static_cast<uint8_t>(ck.uniform(0, 31));
        // As parsed: band offsets of either sign; edge offsets 1 and 2 not
        // negative, 3 and 4 not positive; offset 0 always 0.
        for (int32_t k = 1; k <= 4; ++k) p.SaoOffsetVal[c][k] = static_cast<int8_t>(ck.uniform(-7, 7));
    }
    return p;
}

// Samples of one of three kinds: uniform, a few levels close together (so
// that neighbours are often equal), and values at 0 and 255.
void fillSamples(Checker& ck, uint8_t* p, size_t n) {
    const int32_t kind = ck.uniform(0, 2);
    const int32_t centre = ck.uniform(0, 255);
    for (size_t i = 0; i < n; ++i) {
        if (kind == 0) p[i] = static_cast<uint8_t>(ck.rng());
        // Clamped so that a centre at the end of the range stays there: centre 255 gives only 254
        // and 255 and does not wrap to 0.
        if (kind == 1) p[i] = static_cast<uint8_t>(std::min(255, std::max(0, centre + ck.uniform(-1, 1))));
        if (kind == 2) p[i] = ck.uniform(0, 1) ? 255 : 0;
    }
}

// Band offset works in place, so each kernel gets its own copy of the samples. All 32 start
// positions are run, which includes 29 to 31, where the four consecutive bands run past the last
// one.
void checkSaoBand(Checker& ck, SaoBandFn8 c, SaoBandFn8 simd) {
    for (int32_t w = 4; w <= 64; w += 4)
        for (int32_t h = 4; h <= 64; h += 4)
            for (int32_t position = 0; position < 32; ++position) {
                ck.reseed(static_cast<uint32_t>(w * 100000 + h * 100 + position));
                SaoParams sao = randomSao(ck);
                const int32_t cIdx = ck.uniform(0, 2);
                sao.sao_band_position[cIdx] = static_cast<uint8_t>(position);
                const int32_t stride = 96;
                // Widths that are no multiple of 16 start at 0, 4, 8 or 12, as small blocks may.
                // The others start at 16, which keeps their rows on 16-byte boundaries because the
                // stride of 96 is a multiple of 16.
                const int32_t offset = w % 16 ? 4 * ck.uniform(0, 3) : 16;
                const size_t n = static_cast<size_t>(stride) * (h + 2);
                Buffer a(n), b(n);
                ck.fill(a.base, n);
                // Overwrites only the h rows that hold the block, including the samples to its
                // left and right. The rows above and below keep their plain random bytes as
                // canaries.
                fillSamples(ck, a.base + stride, static_cast<size_t>(stride) * h);
                std::memcpy(b.base, a.base, n);
                c(a.base + stride + offset, stride, &sao, w, h, cIdx);
                simd(b.base + stride + offset, stride, &sao, w, h, cIdx);
                ck.expect(std::memcmp(a.base, b.base, n) == 0, "SaoBand8",
                          dims(w, h) + " band " + std::to_string(position));
            }
    ck.reseed(1);
    const SaoParams sao = randomSao(ck);
    Buffer buf(96 * 64);
    ck.time("SaoBand8", "64x64", [&](bool useSimd) { (useSimd ? simd : c)(buf.base, 96, &sao, 64, 64, 0); });
    ck.time("SaoBand8", "8x8", [&](bool useSimd) { (useSimd ? simd : c)(buf.base, 96, &sao, 8, 8, 1); });
}

// Edge offset reads neighbours, so source and destination are separate here and both kernels share
// one source. Every class is combined with all 16 settings of the four boundary flags.
void checkSaoEdge(Checker& ck, SaoEdgeFn8 c, SaoEdgeFn8 simd) {
    const int32_t stride = 112;
    for (int32_t w = 4; w <= 64; w += 4)
        for (int32_t h = 4; h <= 64; h += 4)
            for (int32_t cls = 0; cls < 4; ++cls)
                for (int32_t flags = 0; flags < 16; ++flags) {
                    ck.reseed(static_cast<uint32_t>(w * 1000000 + h * 1000 + cls * 16 + flags));
                    SaoParams sao = randomSao(ck);
                    const int32_t cIdx = ck.uniform(0, 2);
                    sao.SaoEoClass[cIdx] = static_cast<uint8_t>(cls);
                    for (int32_t k = 1; k <= 4; ++k) {
                        const int32_t m = ck.uniform(0, 7);
                        // Offsets 1 and 2 become 0 to 7 and offsets 3 and 4 become -7 to 0, the
                        // signs that edge offsets take.
                        sao.SaoOffsetVal[cIdx][k] = static_cast<int8_t>(k <= 2 ? m : -m);
                    }
                    // Spreads the bits of the loop counter over the four entries, lowest first:
                    // flags = 5 gives {1, 0, 1, 0}.
                    const int32_t bounds[4] = {flags & 1, (flags >> 1) & 1, (flags >> 2) & 1, (flags >> 3) & 1};
                    // Never 0, because the sample to the left of the block must lie inside the
                    // row. Multiples of 16 start at 16 for aligned rows.
                    const int32_t x0 = w % 16 ? 4 * ck.uniform(1, 4) : 16;
                    // The source: readable one sample beyond every side of
                    // the block and not one further.
                    const size_t srcEnd = static_cast<size_t>(h + 1) * stride + x0 + w + 1;
                    Buffer srcBuf(srcEnd);
                    // Drops the x0 - 1 samples before the first readable one, so the vector begins
                    // and ends exactly at the limits. With w = 4, h = 4 and x0 = 8, srcEnd is 5 *
                    // 112 + 8 + 4 + 1 = 573 and the vector holds 566 bytes.
                    std::vector<uint8_t> exact(srcEnd - (x0 - 1));
                    fillSamples(ck, srcBuf.base, srcEnd);
                    const uint8_t* src;
                    if (w % 16) {  // unaligned rows: the exact allocation
                        std::memcpy(exact.data(), srcBuf.base + x0 - 1, exact.size());
                        // Skips the left neighbour and the row above to reach the block's first
                        // sample. In the example above that is index 113, which matches position
                        // 120 = 112 + 8 in srcBuf.
                        src = exact.data() + 1 + stride;
                    } else {
                        src = srcBuf.base + stride + x0;
                    }
                    const size_t n = static_cast<size_t>(stride) * (h + 2);
                    Buffer a(n), b(n);
                    ck.fill(a.base, n);
                    std::memcpy(b.base, a.base, n);
                    c(a.base + stride + x0, src, stride, &sao, bounds, w, h, cIdx);
                    simd(b.base + stride + x0, src, stride, &sao, bounds, w, h, cIdx);
                    ck.expect(std::memcmp(a.base, b.base, n) == 0, "SaoEdge8",
                              dims(w, h) + " class " + std::to_string(cls) + " flags " + std::to_string(flags));
                }
    ck.reseed(2);
    const SaoParams sao = randomSao(ck);
    Buffer s(112 * 66), d(112 * 66);
    // Bounds all zero, together with a picture start one row down and 16 samples in, leave the
    // neighbours around the timed block readable.
    const int32_t none[4] = {0, 0, 0, 0};
    ck.time("SaoEdge8", "64x64", [&](bool useSimd) {
        (useSimd ? simd : c)(d.base + 112 + 16, s.base + 112 + 16, 112, &sao, none, 64, 64, 0);
    });
    ck.time("SaoEdge8", "8x8", [&](bool useSimd) {
        (useSimd ? simd : c)(d.base + 112 + 16, s.base + 112 + 16, 112, &sao, none, 8, 8, 1);
    });
}

// ---- dequantisation and transforms ---------------------------------------------

const int32_t kLevelScale[6] = {40, 45, 51, 57, 64, 72};

// Kind 0 covers the full 16-bit range, kind 1 small levels, and any other kind only the two
// extremes, which push sums and products towards their limits.
int16_t randomLevel(Checker& ck, int32_t kind) {
    switch (kind) {
    case 0: return static_cast<int16_t>(ck.uniform(-32768, 32767));
    case 1: return static_cast<int16_t>(ck.uniform(-64, 64));
    default: return ck.uniform(0, 1) ? 32767 : -32768;
    }
}

// Scales two equal copies in place and compares all 1024 entries, so a write beyond the block
// shows up as well. The arrays are sized for the largest block, 32x32, and aligned to 16 bytes.
void checkDequant(Checker& ck, int32_t log2, DequantFlatFn c, DequantFlatFn simd) {
    const int32_t n = 1 << log2, n2 = n * n;
    const std::string name = "DequantFlat8[" + std::to_string(log2 - 2) + "]";
    alignas(16) int16_t a[1024], b[1024];
    for (int32_t qp = 0; qp <= 51; ++qp)
        for (int32_t count = 1; count <= n2; ++count) {
            ck.reseed(static_cast<uint32_t>(log2 * 1000000 + qp * 10000 + count));
            const int32_t kind = ck.uniform(0, 2);
            std::fill(a, a + 1024, 0);
            // About one level in four is forced to zero, so that zeros also occur among the
            // extreme levels of kind 2.
            for (int32_t i = 0; i < count; ++i) a[i] = ck.uniform(0, 3) ? randomLevel(ck, kind) : 0;
            a[count - 1] = randomLevel(ck, kind);
            // `count` runs up to and including the last nonzero level, so entry count - 1 must not
            // be zero. Everything from `count` on stays zero from the fill.
            if (a[count - 1] == 0) a[count - 1] = 1;
            std::memcpy(b, a, sizeof a);
            // The table gives the remainder of qP by 6, and each full 6 doubles the scale. qP 28
            // gives 64 << 4 = 1024, and the largest, qP 51, gives 57 << 8 = 14592.
            const int32_t scale = kLevelScale[qp % 6] << (qp / 6);
            c(count, scale, a);
            simd(count, scale, b);
            ck.expect(std::memcmp(a, b, sizeof a) == 0, name.c_str(),
                      std::to_string(n) + "x" + std::to_string(n) + " qP " + std::to_string(qp) + " count " +
                          std::to_string(count));
        }
    ck.time(name.c_str(), "full", [&](bool s) { (s ? simd : c)(n2, 64, a); });
}

// A transform or transform skip with the residual added, on blocks whose
// coefficients sit in the leading `cols` columns; the destination lies in
// a picture-like buffer with canaries around it.
void checkTransform(Checker& ck, const char* name, int32_t log2, TransformAddFn8 c, TransformAddFn8 simd) {
    const int32_t n = 1 << log2;
    const int32_t stride = 96;
    alignas(16) int16_t coeffsA[1024], coeffsB[1024];
    for (int32_t cols = 4; cols <= n; cols += 4)
        for (int32_t round = 0; round < 120; ++round) {
            ck.reseed(static_cast<uint32_t>(log2 * 100000 + cols * 1000 + round));
            const int32_t kind = round % 3;
            // A position is filled with probability 1 in `density`: 1 fills the whole range, 4
            // about a quarter of it.
            const int32_t density = ck.uniform(1, 4);
            std::fill(coeffsA, coeffsA + 1024, 0);
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < cols; ++x)
                    if (ck.uniform(1, density) == 1) coeffsA[y * n + x] = randomLevel(ck, kind);
            // The last column of the range holds a coefficient, as `cols`
            // says.
            coeffsA[ck.uniform(0, n - 1) * n + cols - 1 - ck.uniform(0, std::min(3, cols - 1))] = randomLevel(ck, kind);
            // Replaces what was drawn above. The single coefficient sits at index 0 while `cols`
            // keeps its value, so a DC shortcut is reached at every column count.
            if (round == 0) {  // DC only
                std::fill(coeffsA, coeffsA + 1024, 0);
                coeffsA[0] = static_cast<int16_t>(ck.uniform(-32768, 32767));
            }
            std::memcpy(coeffsB, coeffsA, sizeof coeffsA);
            const size_t bytes = static_cast<size_t>(stride) * (n + 2);
            Buffer a(bytes), b(bytes);
            // Samples at or near 0 and 255 matter here, because adding the residual must clip to 8
            // bits at both ends.
            fillSamples(ck, a.base, bytes);
            std::memcpy(b.base, a.base, bytes);
            // 16x16 and 32x32 blocks start at 16 or 32, on 16-byte boundaries; smaller ones at any
            // multiple of 4 up to 32. The farthest end is 32 + 32 = 64, well inside the stride of
            // 96.
            const int32_t x0 = log2 >= 4 ? 16 * ck.uniform(1, 2) : 4 * ck.uniform(1, 8);
            c(stride, coeffsA, a.base + stride + x0, cols);
            simd(stride, coeffsB, b.base + stride + x0, cols);
            ck.expect(std::memcmp(a.base, b.base, bytes) == 0, name,
                      std::to_string(n) + "x" + std::to_string(n) + " cols " + std::to_string(cols));
        }
    Buffer d(static_cast<size_t>(stride) * 34);
    ck.reseed(3);
    for (int32_t i = 0; i < n * n; ++i) coeffsA[i] = randomLevel(ck, 1);
    ck.time(name, std::to_string(n) + "x" + std::to_string(n), [&](bool s) {
        // A run may overwrite its coefficients, so each starts from a fresh copy. The copy is
        // timed too, for both kernels alike, which draws the printed ratio a little towards 1.
        std::memcpy(coeffsB, coeffsA, sizeof coeffsA);
        (s ? simd : c)(stride, coeffsB, d.base + 16, n);
    });
}

// ---- levels ----------------------------------------------------------------------

struct Group {
    // Every table index that `run` exercises. main uses the list to decide whether the group must
    // run and to prove that no changed slot is left out, so a slot listed here without being
    // checked would hide a gap.
    std::vector<size_t> slots;
    // Receives the portable table first and the level's table second. If only some of the slots
    // changed, the others hold the same kernel in both tables and compare equal.
    std::function<void(Checker&, const KernelTable& c, const KernelTable& simd)> run;
};

#include "tests/hevc/kernels/deblock_checks.inc"
#include "tests/hevc/kernels/inter_checks.inc"
#include "tests/hevc/kernels/intra_checks.h"

// Builds the list once for all levels. A new SIMD slot needs an entry here or in one of the three
// add functions, or main reports it as a failure.
std::vector<Group> groups() {
    std::vector<Group> g;
    addInterGroups(g);
    addIntraGroups(g);
    addDeblockGroups(g);
    g.push_back({{SLOT(CopyRect8)}, [](Checker& ck, const KernelTable& c, const KernelTable& s) {
                     checkCopy(ck, "CopyRect8", c.CopyRect8, s.CopyRect8, true);
                 }});
    g.push_back({{SLOT(CopyRectAny8)}, [](Checker& ck, const KernelTable& c, const KernelTable& s) {
                     checkCopy(ck, "CopyRectAny8", c.CopyRectAny8, s.CopyRectAny8, false);
                 }});
    g.push_back({{SLOT(ExtendBorder8)}, [](Checker& ck, const KernelTable& c, const KernelTable& s) {
                     checkBorder(ck, c.ExtendBorder8, s.ExtendBorder8);
                 }});
    g.push_back({{SLOT(SaoBand8)},
                 [](Checker& ck, const KernelTable& c, const KernelTable& s) { checkSaoBand(ck, c.SaoBand8, s.SaoBand8); }});
    g.push_back({{SLOT(SaoEdge8)},
                 [](Checker& ck, const KernelTable& c, const KernelTable& s) { checkSaoEdge(ck, c.SaoEdge8, s.SaoEdge8); }});
    for (int32_t i = 0; i < 4; ++i) {
        // An array member occupies consecutive slots, so adding i to the first one reaches element
        // i, which serves blocks of 4 << i samples a side. The lambda captures i by value because
        // it runs long after the loop has ended.
        g.push_back({{SLOT(DequantFlat8) + i}, [i](Checker& ck, const KernelTable& c, const KernelTable& s) {
                         checkDequant(ck, i + 2, c.DequantFlat8[i], s.DequantFlat8[i]);
                     }});
        g.push_back({{SLOT(InvDctAdd8) + i}, [i](Checker& ck, const KernelTable& c, const KernelTable& s) {
                         const std::string name = "InvDctAdd8[" + std::to_string(i) + "]";
                         checkTransform(ck, name.c_str(), i + 2, c.InvDctAdd8[i], s.InvDctAdd8[i]);
                     }});
    }
    // Passes log2 = 2 because this kernel has only a 4x4 form; the column loop then runs once,
    // with cols = 4.
    g.push_back({{SLOT(InvDstAdd8)}, [](Checker& ck, const KernelTable& c, const KernelTable& s) {
                     checkTransform(ck, "InvDstAdd8", 2, c.InvDstAdd8, s.InvDstAdd8);
                 }});
    g.push_back({{SLOT(TransformSkipAdd8)}, [](Checker& ck, const KernelTable& c, const KernelTable& s) {
                     checkTransform(ck, "TransformSkipAdd8", 2, c.TransformSkipAdd8, s.TransformSkipAdd8);
                 }});
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    Checker ck;
    for (int i = 1; i < argc; ++i) ck.bench |= std::strcmp(argv[i], "--bench") == 0;
    const uint32_t detected = DetectCpuFeatures();
    KernelTable portable;
    // A feature mask of 0 installs no SIMD kernel, which makes this table the reference for every
    // level.
    FillKernelTable(&portable, 0);
    const std::vector<uintptr_t> portableWords = slotWords(portable);
    const std::vector<Group> all = groups();
    // The levels of the cap, each with the feature it needs on this
    // processor.
    const struct {
        const char* name;
        uint32_t needs;
    } levels[] = {{"sse2", CPU_SSE2}, {"ssse3", CPU_SSSE3}, {"sse41", CPU_SSE41}, {"avx", CPU_AVX}};
    int checkedLevels = 0;
    // Holds the kernel addresses of each group already run, across all levels.
    std::set<std::vector<uintptr_t>> checkedKernels;
    for (const auto& level : levels) {
        if (!(detected & level.needs)) {
            std::printf("level %s: not on this processor\n", level.name);
            continue;
        }
        bool known = false;
        const uint32_t mask = CapCpuFeatures(detected, level.name, &known);
        KernelTable simd;
        FillKernelTable(&simd, mask);
        const std::vector<uintptr_t> words = slotWords(simd);
        ck.level = level.name;
        std::set<size_t> covered;
        const int before = ck.failures;
        int ran = 0;
        for (const Group& group : all) {
            bool changed = false;
            for (size_t slot : group.slots) {
                // Recorded before the test for a change, so coverage depends on the group lists
                // alone and not on which groups run at this level.
                covered.insert(slot);
                changed |= words[slot] != portableWords[slot];
            }
            if (!changed) continue;
            // A level that installs the very kernels a lower level had
            // (ssse3 those of sse2, avx most of sse41's) checks them once.
            std::vector<uintptr_t> kernels;
            for (size_t slot : group.slots) kernels.push_back(words[slot]);
            // insert reports whether the addresses were new. With --bench the group runs again
            // anyway, so that each level prints its own times.
            if (!checkedKernels.insert(kernels).second && !ck.bench) continue;
            group.run(ck, portable, simd);
            ++ran;
        }
        // Catches an installer that gained a kernel without a check. It adds to the failure count
        // directly, so the level's summary below reads FAILED.
        for (size_t slot = 0; slot < kSlots; ++slot)
            if (words[slot] != portableWords[slot] && !covered.count(slot)) {
                std::fprintf(stderr, "FAIL level %s: slot %zu holds a SIMD kernel that no group checks\n", level.name,
                             slot);
                ++ck.failures;
            }
        std::printf("level %s (mask 0x%X): %d kernel groups checked (the rest at a lower level), %s\n", level.name, mask, ran,
                    ck.failures == before ? "all equal" : "FAILED");
        ++checkedLevels;
    }
    if (!checkedLevels) std::printf("no SIMD level on this processor: nothing to check\n");
    // Reduced to 0 or 1 because many systems keep only the low 8 bits of an exit status, where 256
    // failures would look like success. A processor without any of the levels exits with 0.
    return ck.failures ? 1 : 0;
}
