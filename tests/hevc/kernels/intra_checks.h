// The checker's intra groups: planar, angular, DC, the copy-type modes and
// the reference smoothing, each slot against its portable kernel. Included
// by checker.cpp inside its anonymous namespace, after Checker, Buffer and
// Group; it adds its groups through addIntraGroups.
//
// Reference arrays are allocated exactly as the decoder may hand them
// over: N + 1 entries from index -(N + 1) to the corner at -1, the 2N
// samples, a 16-byte tail and nothing after, each array on its own, so
// that the sanitizer build catches any read beyond. Scratch and tail hold
// random bytes, the same for both kernels.

constexpr int32_t kIntraTail = 16;

struct IntraArrays {
    int32_t n;
    std::vector<uint8_t> topBuf, leftBuf;
    explicit IntraArrays(int32_t size)
        : n(size), topBuf(static_cast<size_t>(3 * size + 1 + kIntraTail)),
          leftBuf(static_cast<size_t>(3 * size + 1 + kIntraTail)) {}
    uint8_t* top() { return topBuf.data() + n + 1; }
    uint8_t* left() { return leftBuf.data() + n + 1; }
    bool operator==(const IntraArrays& o) const { return topBuf == o.topBuf && leftBuf == o.leftBuf; }
};

// Reference kinds: random, flat, 0 and 255 alternating, random with the
// corner at 0, random with the corner at 255.
constexpr int32_t kIntraRefKinds = 5;

void fillIntraRefs(Checker& ck, IntraArrays* a, int32_t kind) {
    ck.fill(a->topBuf.data(), a->topBuf.size());
    ck.fill(a->leftBuf.data(), a->leftBuf.size());
    const int32_t flat = ck.uniform(0, 255), phase = ck.uniform(0, 1);
    for (int32_t i = -1; i < 2 * a->n; ++i) {
        if (kind == 1) a->top()[i] = a->left()[i] = static_cast<uint8_t>(flat);
        if (kind == 2) {
            a->top()[i] = ((i + phase) & 1) ? 255 : 0;
            a->left()[i] = ((i + 1 + phase) & 1) ? 255 : 0;
        }
    }
    // One corner in both arrays.
    const uint8_t corner = kind == 3 ? 0 : kind == 4 ? 255 : a->top()[-1];
    a->top()[-1] = a->left()[-1] = corner;
}

// One prediction slot: `call` runs the portable (simd false) or the SIMD
// kernel with a variant (mode or cIdx). The destination block and both
// whole arrays, scratch included, must come out equal.
using IntraCall = std::function<void(bool simd, int32_t variant, uint8_t* top, uint8_t* left, int32_t stride,
                                     uint8_t* dst)>;

void checkIntraPrediction(Checker& ck, const std::string& name, int32_t log2, const std::vector<int32_t>& variants,
                          const IntraCall& call) {
    const int32_t n = 1 << log2, stride = 80;
    const size_t bytes = static_cast<size_t>(stride) * (n + 2);
    for (int32_t variant : variants)
        for (int32_t kind = 0; kind < kIntraRefKinds; ++kind)
            for (int32_t round = 0; round < 4; ++round) {
                ck.reseed(static_cast<uint32_t>(log2 * 1000000 + variant * 1000 + kind * 10 + round));
                IntraArrays a(n);
                fillIntraRefs(ck, &a, kind);
                IntraArrays b = a;
                Buffer da(bytes), db(bytes);
                ck.fill(da.base, bytes);
                std::memcpy(db.base, da.base, bytes);
                const int32_t x0 = ck.uniform(0, 15);
                call(false, variant, a.top(), a.left(), stride, da.base + stride + x0);
                call(true, variant, b.top(), b.left(), stride, db.base + stride + x0);
                ck.expect(a == b && std::memcmp(da.base, db.base, bytes) == 0, name.c_str(),
                          dims(n, n) + " variant " + std::to_string(variant) + " kind " + std::to_string(kind));
            }
    ck.reseed(4);
    IntraArrays a(n);
    fillIntraRefs(ck, &a, 0);
    Buffer d(bytes);
    ck.time(name.c_str(), dims(n, n), [&](bool simd) {
        for (int32_t variant : variants) call(simd, variant, a.top(), a.left(), stride, d.base + stride);
    });
}

// The sizes a mode's luma references are smoothed at: as the decoder's
// caller decides before it calls the slot (never DC, never 4x4).
bool smoothedAt(int32_t log2, int32_t mode) {
    const int32_t dist = std::min(std::abs(mode - 26), std::abs(mode - 10));
    return mode != 1 && dist > (log2 == 3 ? 7 : log2 == 4 ? 1 : 0);
}

// Sets corner + a[63] - 2 a[31] to +-term (32x32 only).
void setFlatness(Checker& ck, uint8_t* a, int32_t corner, int32_t term) {
    const int32_t sign = ck.uniform(0, 1) ? 1 : -1;
    const int32_t middle = ck.uniform((corner + 9) / 2, (corner + 246) / 2);
    a[31] = static_cast<uint8_t>(middle);
    a[63] = static_cast<uint8_t>(2 * middle - corner + sign * term);
}

// Smoothing in place: indices -1..2N+15 of both arrays must agree (the
// SIMD kernels also write index -2, the other array's element 0, which no
// prediction reads before writing it).
void checkSmooth(Checker& ck, int32_t log2, IntraSmoothFn8 c, IntraSmoothFn8 simd) {
    const int32_t n = 1 << log2;
    const std::string name = "IntraSmooth8[" + std::to_string(log2 - 3) + "]";
    // Flatness terms of top and left: 7 passes the strong test, 8 fails.
    const int32_t terms[][2] = {{0, 0}, {7, 7}, {7, 8}, {8, 7}, {8, 8}};
    for (int32_t mode = 0; mode < 35; ++mode) {
        if (!smoothedAt(log2, mode)) continue;
        for (int32_t strong = 0; strong < 2; ++strong)
            for (int32_t kind = 0; kind < kIntraRefKinds; ++kind)
                for (int32_t t = 0; t < (log2 == 5 ? 5 : 1); ++t) {
                    ck.reseed(static_cast<uint32_t>(log2 * 100000 + mode * 1000 + strong * 100 + kind * 10 + t));
                    IntraArrays a(n);
                    fillIntraRefs(ck, &a, kind);
                    if (terms[t][0]) {
                        setFlatness(ck, a.top(), a.top()[-1], terms[t][0]);
                        setFlatness(ck, a.left(), a.top()[-1], terms[t][1]);
                    }
                    IntraArrays b = a;
                    c(strong, mode, a.left(), a.top());
                    simd(strong, mode, b.left(), b.top());
                    const size_t from = static_cast<size_t>(n);  // index -1
                    const bool same = std::equal(a.topBuf.begin() + from, a.topBuf.end(), b.topBuf.begin() + from) &&
                                      std::equal(a.leftBuf.begin() + from, a.leftBuf.end(), b.leftBuf.begin() + from);
                    ck.expect(same, name.c_str(),
                              dims(n, n) + " mode " + std::to_string(mode) + " strong " + std::to_string(strong) +
                                  " kind " + std::to_string(kind) + " flatness " + std::to_string(terms[t][0]) + "/" +
                                  std::to_string(terms[t][1]));
                }
    }
    ck.reseed(5);
    IntraArrays a(n);
    fillIntraRefs(ck, &a, 0);
    ck.time(name.c_str(), dims(n, n), [&](bool s) { (s ? simd : c)(0, 0, a.left(), a.top()); });
    if (log2 == 5) {
        setFlatness(ck, a.top(), a.top()[-1], 0);
        setFlatness(ck, a.left(), a.top()[-1], 0);
        ck.time(name.c_str(), "32x32 strong", [&](bool s) { (s ? simd : c)(1, 0, a.left(), a.top()); });
    }
}

std::vector<int32_t> angularModes() {
    std::vector<int32_t> m;
    for (int32_t mode = 3; mode <= 33; ++mode)
        if (mode != 10 && mode != 18 && mode != 26) m.push_back(mode);
    return m;
}

// A slot family of (cIdx, top, left, stride, dst) kernels.
void addModeGroups(std::vector<Group>& g, const char* family, IntraModeFn8 (KernelTable::*slots)[4],
                   size_t firstSlot, const std::vector<int32_t>& cIdxs) {
    for (int32_t i = 0; i < 4; ++i) {
        g.push_back({{firstSlot + i}, [=](Checker& ck, const KernelTable& c, const KernelTable& s) {
                         const IntraModeFn8 fc = (c.*slots)[i], fs = (s.*slots)[i];
                         checkIntraPrediction(ck, std::string(family) + "[" + std::to_string(i) + "]", i + 2, cIdxs,
                                              [&](bool simd, int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride,
                                                  uint8_t* dst) { (simd ? fs : fc)(cIdx, top, left, stride, dst); });
                     }});
    }
}

void addIntraGroups(std::vector<Group>& g) {
    for (int32_t i = 0; i < 4; ++i) {
        g.push_back({{SLOT(IntraPlanar8) + i}, [i](Checker& ck, const KernelTable& c, const KernelTable& s) {
                         checkIntraPrediction(ck, "IntraPlanar8[" + std::to_string(i) + "]", i + 2, {0},
                                              [&](bool simd, int32_t, uint8_t* top, uint8_t* left, int32_t stride,
                                                  uint8_t* dst) {
                                                  (simd ? s : c).IntraPlanar8[i](top, left, stride, dst);
                                              });
                     }});
        g.push_back({{SLOT(IntraAngular8) + i}, [i](Checker& ck, const KernelTable& c, const KernelTable& s) {
                         checkIntraPrediction(ck, "IntraAngular8[" + std::to_string(i) + "]", i + 2, angularModes(),
                                              [&](bool simd, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride,
                                                  uint8_t* dst) {
                                                  (simd ? s : c).IntraAngular8[i](0, mode, top, left, stride, dst);
                                              });
                     }});
    }
    addModeGroups(g, "IntraDc8", &KernelTable::IntraDc8, SLOT(IntraDc8), {0, 1, 2});
    addModeGroups(g, "IntraVer8", &KernelTable::IntraVer8, SLOT(IntraVer8), {0, 1, 2});
    addModeGroups(g, "IntraHor8", &KernelTable::IntraHor8, SLOT(IntraHor8), {0, 1, 2});
    addModeGroups(g, "IntraDiagTopRight8", &KernelTable::IntraDiagTopRight8, SLOT(IntraDiagTopRight8), {0, 1});
    addModeGroups(g, "IntraDiagBottomLeft8", &KernelTable::IntraDiagBottomLeft8, SLOT(IntraDiagBottomLeft8), {0, 1});
    addModeGroups(g, "IntraDiagTopLeft8", &KernelTable::IntraDiagTopLeft8, SLOT(IntraDiagTopLeft8), {0, 1});
    for (int32_t i = 0; i < 3; ++i)
        g.push_back({{SLOT(IntraSmooth8) + i}, [i](Checker& ck, const KernelTable& c, const KernelTable& s) {
                         checkSmooth(ck, i + 3, c.IntraSmooth8[i], s.IntraSmooth8[i]);
                     }});
}
