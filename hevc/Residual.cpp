// residual_coding(): the coefficients of one transform block.
#include "hevc/CtuSyntaxInternal.h"

#include "hevc/Log.h"

#include <cstring>

namespace {

// Scan orders: position i's (x, y) packed as x | y << 4.
struct Scan {
    uint8_t pos[64];
};

constexpr Scan diagonal(int32_t n) {
    Scan s{};
    int32_t i = 0, x = 0, y = 0;
    while (i < n * n) {
        while (y >= 0) {
            if (x < n && y < n) s.pos[i++] = static_cast<uint8_t>(x | (y << 4));
            --y;
            ++x;
        }
        y = x;
        x = 0;
    }
    return s;
}

constexpr Scan horizontal(int32_t n) {
    Scan s{};
    for (int32_t y = 0, i = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) s.pos[i++] = static_cast<uint8_t>(x | (y << 4));
    return s;
}

constexpr Scan vertical(int32_t n) {
    Scan s{};
    for (int32_t x = 0, i = 0; x < n; ++x)
        for (int32_t y = 0; y < n; ++y) s.pos[i++] = static_cast<uint8_t>(x | (y << 4));
    return s;
}

// Positions inside a 4x4 sub-block, by scanIdx.
constexpr Scan kScan4[3] = {diagonal(4), horizontal(4), vertical(4)};
// Sub-blocks of an 8x8 block, by scanIdx; 16x16 and 32x32 blocks use the
// diagonal only.
constexpr Scan kScan2[3] = {diagonal(2), horizontal(2), vertical(2)};
constexpr Scan kDiag4 = diagonal(4);
constexpr Scan kDiag8 = diagonal(8);

constexpr uint8_t kCtxIdxMap4x4[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};

// Where each position stands in a scan: index by x | y << 4.
struct ScanIndex {
    uint8_t at[128];
};

constexpr ScanIndex inverse(const Scan& s, int32_t count) {
    ScanIndex r{};
    for (int32_t i = 0; i < count; ++i) r.at[s.pos[i]] = static_cast<uint8_t>(i);
    return r;
}

constexpr ScanIndex kScan4Index[3] = {inverse(kScan4[0], 16), inverse(kScan4[1], 16), inverse(kScan4[2], 16)};
constexpr ScanIndex kScan2Index[3] = {inverse(kScan2[0], 4), inverse(kScan2[1], 4), inverse(kScan2[2], 4)};
constexpr ScanIndex kDiag4Index = inverse(kDiag4, 16);
constexpr ScanIndex kDiag8Index = inverse(kDiag8, 64);

// sigCtx inside a sub-block of an 8x8 or larger block, before the offsets
// of the component, the size and the sub-block: by the coded flags of the
// sub-blocks right (bit 0) and below (bit 1), at position xP | yP << 2.
struct SigPattern {
    uint8_t ctx[4][16];
    constexpr SigPattern() : ctx() {
        for (int32_t csbf = 0; csbf < 4; ++csbf)
            for (int32_t yP = 0; yP < 4; ++yP)
                for (int32_t xP = 0; xP < 4; ++xP) {
                    int32_t v = 2;
                    if (csbf == 0)
                        v = xP + yP == 0 ? 2 : xP + yP < 3 ? 1 : 0;
                    else if (csbf == 1)
                        v = yP == 0 ? 2 : yP == 1 ? 1 : 0;
                    else if (csbf == 2)
                        v = xP == 0 ? 2 : xP == 1 ? 1 : 0;
                    ctx[csbf][xP | (yP << 2)] = static_cast<uint8_t>(v);
                }
    }
};
constexpr SigPattern kSigPattern;

// The same by scan position inside the sub-block, per scanIdx: the four
// patterns of the coded neighbours, and as fifth the contexts of a 4x4
// block.
struct SigByScan {
    uint8_t ctx[3][5][16];
    constexpr SigByScan() : ctx() {
        for (int32_t scanIdx = 0; scanIdx < 3; ++scanIdx)
            for (int32_t n = 0; n < 16; ++n) {
                const int32_t p = kScan4[scanIdx].pos[n];
                const int32_t at = (p & 15) | ((p >> 4) << 2);
                for (int32_t csbf = 0; csbf < 4; ++csbf) ctx[scanIdx][csbf][n] = kSigPattern.ctx[csbf][at];
                ctx[scanIdx][4][n] = kCtxIdxMap4x4[at];
            }
    }
};
constexpr SigByScan kSigByScan;

// greater1Ctx after a greater-1 flag of 0 (a flag of 1 makes it 0 for the
// rest of the sub-block).
constexpr uint32_t kNextGreater1Ctx[4] = {0, 2, 3, 3};

const ScanIndex& subBlockScanIndex(int32_t log2Size, int32_t scanIdx) {
    switch (log2Size) {
        case 3: return kScan2Index[scanIdx];
        case 4: return kDiag4Index;
        case 5: return kDiag8Index;
        default: return kScan2Index[0];
    }
}

const Scan& subBlockScan(int32_t log2Size, int32_t scanIdx) {
    switch (log2Size) {
        case 3: return kScan2[scanIdx];
        case 4: return kDiag4;
        case 5: return kDiag8;
        default: return kScan2[0];  // a 4x4 block: its one sub-block comes first
    }
}

// coeff_abs_level_remaining with Rice parameter r; values too large for
// any level come back as LEVEL_TOO_LARGE without their suffix. The others
// stay below 2^18.
constexpr int32_t LEVEL_TOO_LARGE = int32_t{1} << 30;

inline int32_t decodeRemaining(CabacEngine* c, int32_t r) {
    int32_t prefix = 0;
    while (prefix < 32 && DecodeBypass(c)) ++prefix;
    if (prefix <= 3) return (prefix << r) + static_cast<int32_t>(DecodeBypassBits(c, r));
    const int32_t bits = prefix - 3 + r;
    // Beyond 16 suffix bits the level cannot fit 16 bits any more.
    if (bits > 16) return LEVEL_TOO_LARGE;
    return (((1 << (prefix - 3)) + 2) << r) + static_cast<int32_t>(DecodeBypassBits(c, bits));
}

// residual_coding() on the engine's registers `c` (a local copy, see
// CabacEngine) and the contexts `ctx`.
inline int32_t parseResidual(DecObj* dec, CabacEngine* c, uint8_t* ctx, TuRecord* tu, int32_t log2Size, int32_t cIdx,
                             int16_t* coeffs, int32_t scanIdx, int32_t transquantBypass) {
    const PpsRecord* pps = dec->pActivePps;
    const int32_t size = 1 << log2Size;
    std::memset(coeffs, 0, sizeof(int16_t) * static_cast<size_t>(size * size));

    tu->transform_skip_flag[cIdx] = 0;
    if (pps->transform_skip_enabled_flag && !transquantBypass && log2Size == 2)
        tu->transform_skip_flag[cIdx] =
            static_cast<uint8_t>(DecodeDecision(c, &ctx[CTX_TRANSFORM_SKIP + (cIdx ? 1 : 0)]));

    // The last significant position.
    int32_t ctxOffset, ctxShift;
    if (cIdx == 0) {
        ctxOffset = 3 * (log2Size - 2) + ((log2Size - 1) >> 2);
        ctxShift = (log2Size + 1) >> 2;
    } else {
        ctxOffset = 15;
        ctxShift = log2Size - 2;
    }
    const int32_t maxPrefix = (log2Size << 1) - 1;
    int32_t prefixX = 0, prefixY = 0;
    while (prefixX < maxPrefix && DecodeDecision(c, &ctx[CTX_LAST_X_PREFIX + ctxOffset + (prefixX >> ctxShift)]))
        ++prefixX;
    while (prefixY < maxPrefix && DecodeDecision(c, &ctx[CTX_LAST_Y_PREFIX + ctxOffset + (prefixY >> ctxShift)]))
        ++prefixY;
    if (prefixX > 9) {
        DEC_ERROR(dec, "the value of last_sig_coeff_x_prefix is %d, it should be in the range of 0~9!", prefixX);
        return IH265D_ERR_SLICE_DATA;
    }
    if (prefixY > 9) {
        DEC_ERROR(dec, "the value of last_sig_coeff_y_prefix is %d, it should be in the range of 0~9!", prefixY);
        return IH265D_ERR_SLICE_DATA;
    }
    int32_t lastX = prefixX, lastY = prefixY;
    if (prefixX > 3) {
        const int32_t n = (prefixX >> 1) - 1;
        lastX = ((2 + (prefixX & 1)) << n) + static_cast<int32_t>(DecodeBypassBits(c, n));
    }
    if (prefixY > 3) {
        const int32_t n = (prefixY >> 1) - 1;
        lastY = ((2 + (prefixY & 1)) << n) + static_cast<int32_t>(DecodeBypassBits(c, n));
    }
    if (scanIdx == 2) {
        const int32_t t = lastX;
        lastX = lastY;
        lastY = t;
    }

    // The sub-block and the position in it that hold the last coefficient.
    const Scan& sbScan = subBlockScan(log2Size, scanIdx);
    const Scan& posScan = kScan4[scanIdx];
    const int32_t sbWidth = size >> 2;
    // (lastX and lastY lie inside the block: the prefix is bounded by the
    // block's size.)
    const int32_t lastSubBlock = subBlockScanIndex(log2Size, scanIdx).at[(lastX >> 2) | ((lastY >> 2) << 4)];
    const int32_t lastScanPos = kScan4Index[scanIdx].at[(lastX & 3) | ((lastY & 3) << 4)];

    uint8_t codedSb[8][8] = {};        // [xS][yS]
    bool previousGreater1 = false;     // a greater-1 flag of the previous coded sub-block was 1
    int32_t maxRaster = -1, maxColumn = -1;
    const bool hideSigns = pps->sign_data_hiding_enabled_flag && !transquantBypass;
    uint8_t* sigBase = &ctx[CTX_SIG_COEFF + (cIdx ? 27 : 0)];

    for (int32_t i = lastSubBlock; i >= 0; --i) {
        const int32_t xS = sbScan.pos[i] & 15, yS = sbScan.pos[i] >> 4;
        bool inferDc = false;
        if (i < lastSubBlock && i > 0) {
            int32_t csbfCtx = 0;
            if (xS + 1 < sbWidth) csbfCtx |= codedSb[xS + 1][yS];
            if (yS + 1 < sbWidth) csbfCtx |= codedSb[xS][yS + 1];
            codedSb[xS][yS] =
                static_cast<uint8_t>(DecodeDecision(c, &ctx[CTX_CODED_SUB_BLOCK + (cIdx ? 2 : 0) + csbfCtx]));
            inferDc = true;
        } else {
            codedSb[xS][yS] = 1;
        }
        if (!codedSb[xS][yS]) continue;

        // Significance, from the highest scan position down; the
        // significant positions are kept in that order. The sub-block's
        // contexts: a 4x4 block's by position; larger blocks' by the
        // pattern of the coded neighbours plus offsets for the component,
        // the size and whether this is the first sub-block (whose DC has a
        // context of its own).
        int32_t prevCsbf = 0;
        if (xS + 1 < sbWidth) prevCsbf |= codedSb[xS + 1][yS];
        if (yS + 1 < sbWidth) prevCsbf |= codedSb[xS][yS + 1] << 1;
        int32_t sigOffset;
        if (cIdx == 0)
            sigOffset = (xS + yS > 0 ? 3 : 0) + (log2Size == 3 ? (scanIdx == 0 ? 9 : 15) : 21);
        else
            sigOffset = log2Size == 3 ? 9 : 12;
        if (log2Size == 2) {
            prevCsbf = 4;
            sigOffset = 0;
        }
        const uint8_t* byScan = kSigByScan.ctx[scanIdx][prevCsbf];
        uint8_t* sigCtx = sigBase + sigOffset;
        uint8_t sigPos[16];
        int32_t numSig = 0, n = 15;
        if (i == lastSubBlock) {
            sigPos[numSig++] = static_cast<uint8_t>(lastScanPos);
            n = lastScanPos - 1;
        }
        for (; n > 0; --n) {
            sigPos[numSig] = static_cast<uint8_t>(n);
            numSig += DecodeDecision(c, &sigCtx[byScan[n]]);
        }
        if (n == 0) {
            sigPos[numSig] = 0;
            if (inferDc && numSig == 0)
                numSig = 1;
            else
                numSig += DecodeDecision(c, i == 0 ? sigBase : &sigCtx[byScan[0]]);
        }
        // Only the first sub-block, coded by inference, can have none (and
        // it is the last one parsed).
        if (numSig == 0) continue;

        // Greater-1 flags for the first eight, greater-2 for the first
        // greater-1.
        int32_t ctxSet = (i == 0 || cIdx > 0) ? 0 : 2;
        if (previousGreater1) ++ctxSet;
        uint8_t* greater1Base = &ctx[CTX_GREATER1 + (cIdx ? 16 : 0) + ctxSet * 4];
        // (Without branches on the flags, which are hard to predict.)
        int32_t absLevel[16];
        uint32_t greater1Ctx = 1, greater1Flags = 0;
        const int32_t numFlags = numSig < 8 ? numSig : 8;
        for (int32_t k = 0; k < numFlags; ++k) {
            const uint32_t bin = static_cast<uint32_t>(DecodeDecision(c, &greater1Base[greater1Ctx]));
            absLevel[k] = static_cast<int32_t>(1 + bin);
            greater1Flags |= bin << k;
            greater1Ctx = kNextGreater1Ctx[greater1Ctx] & (bin - 1);
        }
        for (int32_t k = numFlags; k < numSig; ++k) absLevel[k] = 1;
        previousGreater1 = greater1Flags != 0;
        int32_t firstGreater1 = -1;
        if (greater1Flags) {
            firstGreater1 = __builtin_ctz(greater1Flags);
            absLevel[firstGreater1] += DecodeDecision(c, &ctx[CTX_GREATER2 + ctxSet + (cIdx ? 4 : 0)]);
        }

        // The signs in one read, the first in bit 31; a hidden sign reads
        // as 0 and comes from the parity of the levels.
        const int32_t firstSig = sigPos[numSig - 1];
        const bool signHidden = hideSigns && sigPos[0] - firstSig > 3;
        const int32_t numSigns = numSig - (signHidden ? 1 : 0);
        uint32_t signs = DecodeBypassBits(c, numSigns) << (32 - numSigns);

        int32_t rice = 0, sumAbs = 0;
        const int32_t xBase = xS << 2, yBase = yS << 2;
        for (int32_t k = 0; k < numSig; ++k) {
            int32_t level = absLevel[k];
            if (level == (k < 8 ? (k == firstGreater1 ? 3 : 2) : 1)) {
                level += decodeRemaining(c, rice);
                if (level > (3 << rice) && rice < 4) ++rice;
            }
            int32_t value = (signs >> 31) ? -level : level;
            signs <<= 1;
            if (signHidden) {
                sumAbs += level;
                if (k == numSig - 1 && (sumAbs & 1)) value = -value;
            }
            if (value < -32768 || value > 32767) {
                const int32_t shown = level < LEVEL_TOO_LARGE ? value : value > 0 ? 0x7FFFFFFF : -0x7FFFFFFF;
                DEC_ERROR(dec, "the value of trans_coeff_level is %d, it should be in the range of -32768~32767!",
                          shown);
                return IH265D_ERR_SLICE_DATA;
            }
            const int32_t p = posScan.pos[sigPos[k]];
            const int32_t xC = xBase + (p & 15), yC = yBase + (p >> 4);
            const int32_t at = (yC << log2Size) + xC;
            coeffs[at] = static_cast<int16_t>(value);
            if (at > maxRaster) maxRaster = at;
            if (xC > maxColumn) maxColumn = xC;
        }
    }
    tu->aiCount[cIdx] = maxRaster + 1;
    tu->aiColumns[cIdx] = (maxColumn + 1 + 3) & ~3;
    return 0;
}

}  // namespace

int32_t DecodeResidual(DecObj* dec, TuRecord* tu, int32_t log2Size, int32_t cIdx, int16_t* coeffs, int32_t scanIdx,
                       int32_t transquantBypass) {
    CabacState* state = dec->pCabac;
    CabacEngine engine = *state;
    const int32_t rc =
        parseResidual(dec, &engine, state->aucContexts, tu, log2Size, cIdx, coeffs, scanIdx, transquantBypass);
    static_cast<CabacEngine&>(*state) = engine;
    return rc;
}
