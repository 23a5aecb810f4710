// Reference picture sets and reference picture lists: which decoded
// pictures a picture may refer to, and the two lists its slices index.
#pragma once

#include <cstdint>

struct DecObj;
struct SliceHeader;

constexpr int32_t RPS_LIST_MAX = 17;

enum RpsListIndex : int32_t {
    RPS_ST_CURR_BEF = 0,
    RPS_ST_CURR_AFT = 1,
    RPS_ST_FOLL = 2,
    RPS_LT_CURR = 3,
    RPS_LT_FOLL = 4,
    RPS_LISTS = 5,
};

struct RpsList {
    int32_t iNumPic;
    int32_t aiPoc[RPS_LIST_MAX];
    uint8_t aucLongTerm[RPS_LIST_MAX];
    int8_t acDpbIndex[RPS_LIST_MAX];
};

// The five lists of a picture, rebuilt at its first slice.
struct RpsLists {
    RpsList list[RPS_LISTS];
};

struct RefPicList {
    int32_t iNumEntries;                 // num_ref_idx_lX_active
    int8_t acDpbIndex[16];
    int32_t aiPoc[16];
    uint8_t aucLongTerm[16];
};

// The DPB entry holding the picture of this POC (fullPoc) or of these POC
// LSBs; with none, the missing-reference flag is set and entry 0 stands
// in for it.
int32_t FindPictureByPoc(int32_t poc, int32_t fullPoc, DecObj* dec);

// The five lists of the current slice header's sets for a picture of POC
// `poc`.
void DeriveRps(DecObj* dec, int32_t poc, const SliceHeader* sh, RpsLists* out);

// NumPicTotalCurr of the lists; IH265D_ERR_REF_NUM (after its message)
// when it exceeds iMaxRefNum.
int32_t CheckNumPicTotalCurr(DecObj* dec, const RpsLists* rps);

// L0 and L1 of the slice; 0, or IH265D_ERR_SLICE_HEADER when an entry is
// not a complete picture of another POC.
int32_t BuildRefPicLists(DecObj* dec, const RpsLists* rps, const SliceHeader* sh, RefPicList* lists,
                         int32_t currentPoc);

// Whether every entry of both lists is a complete picture of another POC.
bool RefPicListsUsable(const DecObj* dec, const RefPicList* lists, int32_t currentPoc);
