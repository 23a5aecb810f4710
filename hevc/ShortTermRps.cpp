// st_ref_pic_set(): the short-term reference picture sets of an SPS, and
// the one a slice header may carry.
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

namespace {

// Entries a prediction can produce before its counts are checked: every
// entry of the referenced set plus deltaRps itself, in one list.
constexpr int32_t PREDICTED_MAX = MAX_RPS_PICS + 1;

// Collects one predicted list outside the destination set, so the counts can be checked before
// anything is stored there.
struct Derived {
    int32_t count;
    int32_t delta[PREDICTED_MAX];
    uint8_t used[PREDICTED_MAX];
    // There is no bounds check: callers add at most one entry per delta of the referenced set plus
    // one for deltaRps, which the arrays hold.
    void add(int32_t d, uint8_t u) {
        delta[count] = d;
        used[count] = u;
        ++count;
    }
};

// Both the negative count and the total may equal the limit but not exceed it.
int32_t checkCounts(DecObj* dec, int32_t negative, int32_t positive, int32_t maxDecPicBuffering) {
    if (negative > maxDecPicBuffering) {
        DEC_ERROR(dec, "the value of num_negative_pics is %d,it should be less than sps_max_dec_pic_buffering !",
                  negative);
        return -1;
    }
    if (negative + positive > maxDecPicBuffering) {
        DEC_ERROR(dec, "the value of num_positive_pics is out of the range!");
        return -1;
    }
    return 0;
}

// The set predicted from candidate `ref` shifted by deltaRps.
int32_t decodePredicted(DecObj* dec, BitReader* br, SpsRecord* sps, int32_t idx, ShortTermRps* rps,
                        int32_t maxDecPicBuffering) {
    // An SPS set is predicted from the set just before it. Only a slice header's set, whose idx
    // equals the number of SPS sets, codes which one to use.
    uint32_t deltaIdxMinus1 = 0;
    if (idx == sps->num_short_term_ref_pic_sets) {
        deltaIdxMinus1 = ReadUe(br);
        // Keeps refIdx at 0 or above: for idx 3, a value of 2 selects set 0 and 3 is refused.
        if (deltaIdxMinus1 >= static_cast<uint32_t>(idx)) {
            DEC_ERROR(dec, "the value of delta_idx_minus1 is %d,it should be less than %d !",
                      static_cast<int32_t>(deltaIdxMinus1), idx);
            return -1;
        }
    }
    const int32_t refIdx = idx - static_cast<int32_t>(deltaIdxMinus1 + 1);
    const uint32_t sign = ReadBit(br);
    const uint32_t absMinus1 = ReadUe(br);
    // Checked while still unsigned, which bounds the shift to a magnitude of 1 to 32768.
    if (absMinus1 > 32767) {
        DEC_ERROR(dec, "the value of abs_delta_rps_minus1 is %d,it should be in the range of 0~32767 !",
                  static_cast<int32_t>(absMinus1));
        return -1;
    }
    // A sign bit of 1 means a negative shift: sign 1 with absMinus1 2 gives -3.
    const int32_t deltaRps = (1 - 2 * static_cast<int32_t>(sign)) * static_cast<int32_t>(absMinus1 + 1);
    const ShortTermRps* ref = &sps->stRps[refIdx];
    // A set gets bValid only once it has decoded completely, so a failed one cannot serve as a
    // reference.
    if (!ref->bValid) {
        DEC_ERROR(dec, " the %d-th candidate short-term RPS is not valid!", refIdx);
        return -1;
    }
    // Flags are in the order of the referenced set: its negative entries, its positive ones from
    // refNeg on, and last, at NumDeltaPocs, the picture deltaRps itself points to.
    uint8_t usedByCurr[MAX_RPS_PICS + 1];
    uint8_t useDelta[MAX_RPS_PICS + 1];
    for (int32_t j = 0; j <= ref->NumDeltaPocs; ++j) {
        usedByCurr[j] = static_cast<uint8_t>(ReadBit(br));
        // An entry used by the current picture is always kept, so the second flag is read only for
        // unused ones. If both are 0 the entry is dropped.
        useDelta[j] = usedByCurr[j] ? 1 : static_cast<uint8_t>(ReadBit(br));
    }
    const int32_t refNeg = ref->NumNegativePics;
    const int32_t refPos = ref->NumPositivePics;
    Derived s0{}, s1{};
    // The three steps visit candidates so that s0 comes out nearest first without sorting. With S0
    // {-1, -3}, S1 {2}, deltaRps -3 and everything kept, they give -1, then -3, then -4 and -6. A
    // sum of 0 would be the current picture and enters neither list.
    for (int32_t j = refPos - 1; j >= 0; --j) {
        const int32_t d = ref->DeltaPocS1[j] + deltaRps;
        if (d < 0 && useDelta[refNeg + j]) s0.add(d, usedByCurr[refNeg + j]);
    }
    if (deltaRps < 0 && useDelta[ref->NumDeltaPocs]) s0.add(deltaRps, usedByCurr[ref->NumDeltaPocs]);
    for (int32_t j = 0; j < refNeg; ++j) {
        const int32_t d = ref->DeltaPocS0[j] + deltaRps;
        if (d < 0 && useDelta[j]) s0.add(d, usedByCurr[j]);
    }
    // The mirror image for s1, from the nearest positive distance outwards. The same reference set
    // with deltaRps 2 gives 1, then 2, then 4, while -3 + 2 = -1 went to s0.
    for (int32_t j = refNeg - 1; j >= 0; --j) {
        const int32_t d = ref->DeltaPocS0[j] + deltaRps;
        if (d > 0 && useDelta[j]) s1.add(d, usedByCurr[j]);
    }
    if (deltaRps > 0 && useDelta[ref->NumDeltaPocs]) s1.add(deltaRps, usedByCurr[ref->NumDeltaPocs]);
    for (int32_t j = 0; j < refPos; ++j) {
        const int32_t d = ref->DeltaPocS1[j] + deltaRps;
        if (d > 0 && useDelta[refNeg + j]) s1.add(d, usedByCurr[refNeg + j]);
    }
    // Each prediction can add an entry to its reference: the same bounds as
    // an explicit set's keep the lists within their arrays.
    if (checkCounts(dec, s0.count, s1.count, maxDecPicBuffering) != 0) return -1;
    rps->NumNegativePics = s0.count;
    rps->NumPositivePics = s1.count;
    for (int32_t i = 0; i < s0.count; ++i) {
        rps->DeltaPocS0[i] = s0.delta[i];
        rps->UsedByCurrPicS0[i] = s0.used[i];
    }
    for (int32_t i = 0; i < s1.count; ++i) {
        rps->DeltaPocS1[i] = s1.delta[i];
        rps->UsedByCurrPicS1[i] = s1.used[i];
    }
    return 0;
}

// Reads both counts, then the distances as gaps. A failure midway can leave the set partly filled,
// but the caller then does not mark it valid.
int32_t decodeExplicit(DecObj* dec, BitReader* br, ShortTermRps* rps, int32_t maxDecPicBuffering) {
    const uint32_t negative = ReadUe(br);
    const uint32_t positive = ReadUe(br);
    if (negative > static_cast<uint32_t>(maxDecPicBuffering)) {
        DEC_ERROR(dec, "the value of num_negative_pics is %d,it should be less than sps_max_dec_pic_buffering !",
                  static_cast<int32_t>(negative));
        return -1;
    }
    // Added in 64 bits because a 32-bit sum could wrap: 3 + 4294967294 would become 1 and pass.
    if (uint64_t{negative} + positive > static_cast<uint64_t>(maxDecPicBuffering)) {
        DEC_ERROR(dec, "the value of num_positive_pics is out of the range!");
        return -1;
    }
    rps->NumNegativePics = static_cast<int32_t>(negative);
    rps->NumPositivePics = static_cast<int32_t>(positive);
    int32_t poc = 0;
    for (int32_t i = 0; i < rps->NumNegativePics; ++i) {
        const uint32_t d = ReadUe(br);
        if (d > 32767) {
            DEC_ERROR(dec, "the value of delta_poc_s0_minus1 is %d,it should be less than 32768 !",
                      static_cast<int32_t>(d));
            return -1;
        }
        // Each code is the gap to the previous picture minus one, so distances strictly fall and
        // cannot repeat: codes 0 and 1 give -1 and -3.
        poc -= static_cast<int32_t>(d) + 1;
        rps->DeltaPocS0[i] = poc;
        rps->UsedByCurrPicS0[i] = static_cast<uint8_t>(ReadBit(br));
    }
    // Positive distances start again from the current picture: codes 0 and 1 give 1 and 3.
    poc = 0;
    for (int32_t i = 0; i < rps->NumPositivePics; ++i) {
        const uint32_t d = ReadUe(br);
        if (d > 32767) {
            DEC_ERROR(dec, "the value of delta_poc_s1_minus1 is %d,it should be less than 32768 !",
                      static_cast<int32_t>(d));
            return -1;
        }
        poc += static_cast<int32_t>(d) + 1;
        rps->DeltaPocS1[i] = poc;
        rps->UsedByCurrPicS1[i] = static_cast<uint8_t>(ReadBit(br));
    }
    return 0;
}

}  // namespace

// Fills slot idx and returns 0 or -1. Sets must be decoded in ascending order, as prediction reads
// earlier slots. An idx equal to num_short_term_ref_pic_sets is the slice header's own set.
int32_t DecodeShortTermRps(DecObj* dec, BitReader* br, SpsRecord* sps, int32_t idx) {
    ShortTermRps* rps = &sps->stRps[idx];
    *rps = ShortTermRps{};
    // The limit is the highest sub-layer's, so the SPS fields read here must be set before any set
    // is decoded.
    const int32_t maxDecPicBuffering = sps->sps_max_dec_pic_buffering[sps->sps_max_sub_layers_minus1];
    // Set 0 has nothing to be predicted from and carries no flag; reading one would shift all
    // later syntax by a bit.
    rps->inter_ref_pic_set_prediction_flag = idx != 0 ? static_cast<int32_t>(ReadBit(br)) : 0;
    const int32_t rc = rps->inter_ref_pic_set_prediction_flag
                           ? decodePredicted(dec, br, sps, idx, rps, maxDecPicBuffering)
                           : decodeExplicit(dec, br, rps, maxDecPicBuffering);
    // The slot was cleared above, so bValid stays 0 on failure.
    if (rc != 0) return -1;
    // Later predictions from this set use the total as their flag count and as the index of the
    // deltaRps flags.
    rps->NumDeltaPocs = rps->NumNegativePics + rps->NumPositivePics;
    rps->bValid = 1;
    return 0;
}
