// Scaling lists: the coded lists of an SPS or PPS, the standard's default
// lists, and the dequantisation factors built from them.
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

#include <cstring>

namespace {

// The default 8x8 lists in up-right diagonal order, used for the 8x8,
// 16x16 and 32x32 sizes: intra (matrices 0..2) and inter (3..5).
const uint8_t kDefaultIntra[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18,
                                   17, 18, 18, 17, 18, 21, 19, 20, 21, 20, 19, 21, 24, 22, 22, 24,
                                   24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29, 31, 35, 35, 31,
                                   29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
// The inter counterpart of the list above. setDefault copies either one in coded order, and the
// scan table places it in the block later.
const uint8_t kDefaultInter[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18,
                                   18, 18, 18, 18, 18, 20, 20, 20, 20, 20, 20, 20, 24, 24, 24, 24,
                                   24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28, 28, 28, 28, 28,
                                   28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};
// One multiplier per q index of the factor tables, the standard's levelScale for QP modulo 6. The
// largest product with an 8-bit list entry is 255 * 72 = 18360, so factors fit in int16_t.
const int16_t kLevelScale[6] = {40, 45, 51, 57, 64, 72};

// 32x32 has one intra and one inter matrix. The smaller sizes have three of each.
int32_t matrixCount(int32_t sizeId) { return sizeId == 3 ? 2 : 6; }
// 16x16 and 32x32 lists also hold 64 entries; BuildScalingFactors enlarges them.
int32_t coefCount(int32_t sizeId) { return sizeId == 0 ? 16 : 64; }

// The default list of one size and matrix.
void setDefault(ScalingLists* lists, int32_t sizeId, int32_t matrixId) {
    uint8_t* list = lists->aucList[sizeId][matrixId];
    if (sizeId == 0) {
        std::memset(list, 16, 16);
    } else {
        // With only two 32x32 matrices, matrix 1 is already inter there, while for 8x8 and 16x16
        // inter starts at 3.
        const bool intra = sizeId == 3 ? matrixId == 0 : matrixId < 3;
        std::memcpy(list, intra ? kDefaultIntra : kDefaultInter, 64);
    }
    lists->aucDc[sizeId][matrixId] = 16;
}

// Positions of the up-right diagonal scan of a square block.
struct DiagonalScanTable {
    // Each entry is {x, y}, indexed by scan position.
    uint8_t pos4[16][2];
    uint8_t pos8[64][2];
    DiagonalScanTable() : pos4(), pos8() {
        fill(4, pos4);
        fill(8, pos8);
    }
    template <size_t N>
    static void fill(int size, uint8_t (&pos)[N][2]) {
        // Each pass of the outer loop walks one diagonal from the left column up and to the right.
        // It ends with y at -1 and x one past the starting row, so x is the next starting row. For
        // size 4 the walk begins (0,0), (0,1), (1,0), (0,2), (1,1), (2,0).
        int i = 0;
        int x = 0, y = 0;
        while (i < size * size) {
            while (y >= 0) {
                // Later diagonals start below the block, so outside positions are stepped over
                // without using an index. For size 4, starting at y = 4 skips (0,4), stores (1,3),
                // (2,2), (3,1) and skips (4,0).
                if (x < size && y < size) {
                    pos[i][0] = static_cast<uint8_t>(x);
                    pos[i][1] = static_cast<uint8_t>(y);
                    ++i;
                }
                --y;
                ++x;
            }
            y = x;
            x = 0;
        }
    }
};
const DiagonalScanTable kScan;

}  // namespace

// A log2Size of 2 selects the 4x4 table and every other value the 8x8 one. The caller must keep i
// below 16 or 64 accordingly, as nothing is checked here.
void DiagonalScan(int32_t log2Size, int32_t i, int32_t* x, int32_t* y) {
    const uint8_t* p = log2Size == 2 ? kScan.pos4[i] : kScan.pos8[i];
    *x = p[0];
    *y = p[1];
}

void SetDefaultScalingLists(ScalingLists* lists) {
    for (int32_t sizeId = 0; sizeId < 4; ++sizeId)
        for (int32_t m = 0; m < matrixCount(sizeId); ++m) setDefault(lists, sizeId, m);
}

// Every weight becomes 16, DC included, so all factors of one q are equal: 16 * 40 = 640 for q 0.
void SetFlatScalingLists(ScalingLists* lists) {
    std::memset(lists->aucList, 16, sizeof lists->aucList);
    std::memset(lists->aucDc, 16, sizeof lists->aucDc);
}

// Returns 0, or -1 at the first bad value, with the lists before it already overwritten. Matrices
// are read in ascending order because a list can only be copied from an earlier matrix of the same
// size.
int32_t DecodeScalingList(DecObj* dec, BitReader* br, ScalingLists* lists) {
    for (int32_t sizeId = 0; sizeId < 4; ++sizeId) {
        for (int32_t matrixId = 0; matrixId < matrixCount(sizeId); ++matrixId) {
            uint8_t* list = lists->aucList[sizeId][matrixId];
            const uint32_t predMode = ReadBit(br);
            if (!predMode) {
                const uint32_t delta = ReadUe(br);
                // Keeps the reference index at 0 or above. The comparison is unsigned, so huge
                // codes are refused too.
                if (delta > static_cast<uint32_t>(matrixId)) {
                    DEC_ERROR(dec, "the value of scaling_list_pred_matrix_id_delta should be in the range of 0~iMatrixId !");
                    return -1;
                }
                // A delta of 0 would name the matrix itself and stands for the default list
                // instead.
                if (delta == 0) {
                    setDefault(lists, sizeId, matrixId);
                } else {
                    // For matrix 4 a delta of 3 copies matrix 1. The DC value is stored apart from
                    // the list and has to be copied with it. For 4x4 only the first 16 of the 64
                    // bytes matter.
                    const int32_t ref = matrixId - static_cast<int32_t>(delta);
                    std::memcpy(list, lists->aucList[sizeId][ref], 64);
                    lists->aucDc[sizeId][matrixId] = lists->aucDc[sizeId][ref];
                }
                continue;
            }
            // Coefficients are coded as differences from the previous one. The first is relative
            // to 8, or to the DC value for 16x16 and 32x32.
            int32_t next = 8;
            if (sizeId > 1) {
                const int32_t dcMinus8 = ReadSe(br);
                // These limits make the DC value 1 to 255, so it fits its byte and is not zero.
                if (dcMinus8 < -7 || dcMinus8 > 247) {
                    DEC_ERROR(dec, "the value of scaling_list_dc_coef should be in the range of 1~255 !");
                    return -1;
                }
                next = dcMinus8 + 8;
                lists->aucDc[sizeId][matrixId] = static_cast<uint8_t>(next);
            } else {
                lists->aucDc[sizeId][matrixId] = 16;
            }
            for (int32_t i = 0; i < coefCount(sizeId); ++i) {
                const int32_t delta = ReadSe(br);
                if (delta < -128 || delta > 127) {
                    DEC_ERROR(dec, "the value of scaling_list_delta_coef should be in the range of -128~127 !");
                    return -1;
                }
                // Wraps modulo 256. Adding 256 first keeps the dividend positive, since % of a
                // negative number is negative in C++: 8 with a delta of -10 gives 254.
                next = (next + delta + 256) % 256;
                if (next == 0) {
                    DEC_ERROR(dec, "the value of ScalingList should be bigger than 0 !");
                    return -1;
                }
                list[i] = static_cast<uint8_t>(next);
            }
        }
    }
    return 0;
}

// Turns scan-order lists into raster-order factors for each q. All six matrices of the first three
// sizes and both 32x32 ones must be filled beforehand.
void BuildScalingFactors(const ScalingLists* lists, ScalingFactors* f) {
    for (int32_t q = 0; q < 6; ++q) {
        const int16_t scale = kLevelScale[q];
        for (int32_t m = 0; m < 6; ++m) {
            for (int32_t i = 0; i < 16; ++i) {
                const uint8_t* p = kScan.pos4[i];
                f->as4x4[m][q][p[1] * 4 + p[0]] = static_cast<int16_t>(lists->aucList[0][m][i] * scale);
            }
            for (int32_t i = 0; i < 64; ++i) {
                const uint8_t* p = kScan.pos8[i];
                f->as8x8[m][q][p[1] * 8 + p[0]] = static_cast<int16_t>(lists->aucList[1][m][i] * scale);
                // Each 16x16 weight covers a 2x2 square: the entry at x 1, y 0 fills columns 2 and
                // 3 of rows 0 and 1.
                const int16_t v16 = static_cast<int16_t>(lists->aucList[2][m][i] * scale);
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx) f->as16x16[m][q][(p[1] * 2 + dy) * 16 + p[0] * 2 + dx] = v16;
            }
            // Must follow the loop above, which also writes position 0. Only that one factor takes
            // the DC value; its three neighbours keep the list's first entry.
            f->as16x16[m][q][0] = static_cast<int16_t>(lists->aucDc[2][m] * scale);
        }
        for (int32_t m = 0; m < 2; ++m) {
            for (int32_t i = 0; i < 64; ++i) {
                const uint8_t* p = kScan.pos8[i];
                // Here each weight covers a 4x4 square.
                const int16_t v = static_cast<int16_t>(lists->aucList[3][m][i] * scale);
                for (int32_t dy = 0; dy < 4; ++dy)
                    for (int32_t dx = 0; dx < 4; ++dx) f->as32x32[m][q][(p[1] * 4 + dy) * 32 + p[0] * 4 + dx] = v;
            }
            f->as32x32[m][q][0] = static_cast<int16_t>(lists->aucDc[3][m] * scale);
        }
    }
}
