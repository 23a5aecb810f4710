/*
 * Resolves the reference pictures a slice names by picture order count to slots of the decoded
 * picture buffer, and builds the slice's reference lists from them. DeriveRps sorts the slice's
 * short-term and long-term entries into sets, looking each one up through FindPictureByPoc;
 * BuildRefPicLists then draws on the sets the current picture may use, so it needs the sets filled
 * first. A picture that is not found does not stop the derivation: its entry gets slot 0 and
 * bMissingReference stays set in the instance.
 */
#include "hevc/Rps.h"

#include "hevc/DecObj.h"
#include "hevc/Log.h"

#include <climits>

int32_t FindPictureByPoc(int32_t poc, int32_t fullPoc, DecObj* dec) {
    const int32_t maxLsb = 1 << dec->pActiveSps->log2_max_pic_order_cnt_lsb;
    for (int32_t i = 0; i < dec->iDpbSize; ++i) {
        const DpbPicture* pic = &dec->astDpb[i];
        // Slots from another sequence are skipped, since the same POC can occur again there.
        if (pic->iSequenceCounter != dec->iSequenceCounter || !(pic->iFlags & PIC_USED_FOR_REFERENCE)) continue;
        // LSB matching masks the stored POC: with 4 LSB bits maxLsb is 16, so a search for 5 finds
        // POC 37 (37 & 15 = 5).
        if (fullPoc ? (pic->iPoc == poc && pic->iLayerId == dec->stNal.iLayerId)
                    : ((pic->iPoc & (maxLsb - 1)) == poc))
            return i;
    }
    // Slot 0 is also a valid result, so only this flag tells a miss from a hit; it is not cleared
    // here on success.
    dec->bMissingReference = 1;
    return 0;
}

namespace {

// `poc` is a full POC (fullPoc) or POC LSBs; a full POC beyond 32 bits
// names no picture.
void add(DecObj* dec, RpsList* list, int64_t poc, int32_t fullPoc, int32_t longTerm) {
    const int32_t missingBefore = dec->bMissingReference;
    // Cleared so that the flag reflects this one lookup; the earlier value is merged back below,
    // or a later hit would hide an earlier miss.
    dec->bMissingReference = 0;
    int32_t idx = 0;
    if (poc >= INT32_MIN && poc <= INT32_MAX)
        idx = FindPictureByPoc(static_cast<int32_t>(poc), fullPoc, dec);
    else
        dec->bMissingReference = 1;
    const bool found = !dec->bMissingReference;
    dec->bMissingReference |= missingBefore;
    const int32_t n = list->iNumPic;
    // A long-term entry found by its LSBs records the picture's full POC.
    list->aiPoc[n] = found && !fullPoc ? dec->astDpb[idx].iPoc : static_cast<int32_t>(poc);
    list->aucLongTerm[n] = static_cast<uint8_t>(longTerm);
    list->acDpbIndex[n] = static_cast<int8_t>(idx);
    list->iNumPic = n + 1;
}

}  // namespace

void DeriveRps(DecObj* dec, int32_t poc, const SliceHeader* sh, RpsLists* out) {
    *out = RpsLists{};
    const ShortTermRps* st = sh->pStRps;
    if (st) {
        for (int32_t i = 0; i < st->NumNegativePics; ++i)
            add(dec, &out->list[st->UsedByCurrPicS0[i] ? RPS_ST_CURR_BEF : RPS_ST_FOLL],
                int64_t{poc} + st->DeltaPocS0[i], 1, 0);
        for (int32_t i = 0; i < st->NumPositivePics; ++i)
            add(dec, &out->list[st->UsedByCurrPicS1[i] ? RPS_ST_CURR_AFT : RPS_ST_FOLL],
                int64_t{poc} + st->DeltaPocS1[i], 1, 0);
    }
    // SPS candidates and those coded in the slice header share one index range in the arrays read
    // below.
    const int32_t lt = sh->num_long_term_sps + sh->num_long_term_pics;
    for (int32_t i = 0; i < lt; ++i)
        add(dec, &out->list[sh->UsedByCurrPicLt[i] ? RPS_LT_CURR : RPS_LT_FOLL], sh->PocLt[i],
            sh->delta_poc_msb_present_flag[i], 1);
}

int32_t CheckNumPicTotalCurr(DecObj* dec, const RpsLists* rps) {
    const int32_t total =
        rps->list[RPS_ST_CURR_BEF].iNumPic + rps->list[RPS_ST_CURR_AFT].iNumPic + rps->list[RPS_LT_CURR].iNumPic;
    const int32_t type = dec->stNal.iNalUnitType;
    if (type >= NAL_BLA_W_LP && type <= NAL_CRA_NUT && total != 0)
        DEC_WARN(dec, "The NALU Type is %d, the variable NumPocTotalCurr should be equal to 0!", type);
    // Only the sets usable by the current picture count here; exceeding the limit returns the
    // error in place of the total.
    if (total > dec->iMaxRefNum) {
        DEC_ERROR(dec, "The value of RefPic is %d, should be less than or equal to %d!", total, dec->iMaxRefNum);
        return IH265D_ERR_REF_NUM;
    }
    return total;
}

int32_t BuildRefPicLists(DecObj* dec, const RpsLists* rps, const SliceHeader* sh, RefPicList* lists,
                         int32_t currentPoc) {
    const int32_t total = sh->NumPicTotalCurr;
    const int32_t count = sh->slice_type == SLICE_B ? 2 : sh->slice_type == SLICE_P ? 1 : 0;
    // Both counts are cleared first, so the closing check does not read stale entries of a list
    // this slice type lacks.
    lists[0].iNumEntries = lists[1].iNumEntries = 0;
    for (int32_t x = 0; x < count; ++x) {
        const int32_t active = x == 0 ? sh->num_ref_idx_l0_active : sh->num_ref_idx_l1_active;
        // The temporary list: the current sets in the list's order, repeated
        // until it holds max(active, NumPicTotalCurr) entries.
        const RpsList* order[3] = {&rps->list[x == 0 ? RPS_ST_CURR_BEF : RPS_ST_CURR_AFT],
                                   &rps->list[x == 0 ? RPS_ST_CURR_AFT : RPS_ST_CURR_BEF], &rps->list[RPS_LT_CURR]};
        const int32_t tempCount = active > total ? active : total;
        int32_t tempIdx[32], tempPoc[32], tempLt[32];
        int32_t n = 0;
        // With 2 pictures before, 1 after, no long-term ones and 5 active entries, list 0 takes
        // before 0, before 1, after 0, before 0, before 1.
        while (n < tempCount && total > 0)
            for (int32_t k = 0; k < 3; ++k)
                for (int32_t i = 0; i < order[k]->iNumPic && n < tempCount; ++i, ++n) {
                    tempIdx[n] = order[k]->acDpbIndex[i];
                    tempPoc[n] = order[k]->aiPoc[i];
                    tempLt[n] = order[k]->aucLongTerm[i];
                }
        const int32_t modified = x == 0 ? sh->ref_pic_list_modification_flag_l0 : sh->ref_pic_list_modification_flag_l1;
        const int32_t* entry = x == 0 ? sh->list_entry_l0 : sh->list_entry_l1;
        RefPicList* list = &lists[x];
        list->iNumEntries = active;
        for (int32_t i = 0; i < active; ++i) {
            const int32_t t = modified ? entry[i] : i;
            // Also catches active entries when the total is 0, as n is then 0.
            if (t >= n) return IH265D_ERR_SLICE_HEADER;
            list->acDpbIndex[i] = static_cast<int8_t>(tempIdx[t]);
            list->aiPoc[i] = tempPoc[t];
            list->aucLongTerm[i] = static_cast<uint8_t>(tempLt[t]);
        }
    }
    return RefPicListsUsable(dec, lists, currentPoc) ? 0 : IH265D_ERR_SLICE_HEADER;
}

bool RefPicListsUsable(const DecObj* dec, const RefPicList* lists, int32_t currentPoc) {
    for (int32_t x = 0; x < 2; ++x)
        for (int32_t i = 0; i < lists[x].iNumEntries; ++i) {
            const DpbPicture* pic = &dec->astDpb[lists[x].acDpbIndex[i]];
            // Tests the slot itself, not the POC recorded in the list, so a missing reference is
            // judged by whatever slot 0 holds.
            if (pic->iState != 1 || pic->iPoc == currentPoc) return false;
        }
    return true;
}
