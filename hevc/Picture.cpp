/*
 * Manages the decoded picture buffer from allocation to output. AllocDpb gives each entry its
 * memory once; after that only flags, state and layout change. CheckPictureSize has to fill
 * dec->stGeometry before StartPicture, which updates the marks of older pictures, claims an entry
 * and makes it dec->pCurPic, the picture ExtendPictureBorders works on. An entry is free when both
 * bits of iFlags are clear: StartPicture drops the reference bit and OutputPicture the output bit,
 * so a picture keeps its memory until both are done with it. iSequenceCounter orders pictures
 * across sequences, and iPoc orders them within one.
 */
#include "hevc/Picture.h"

#include "hevc/DecObj.h"
#include "hevc/Log.h"

#include <cstring>

namespace {

// Samples of one plane block's luma area: the rounded maximum picture with
// its margins on every side.
int64_t planeArea(const DecObj* dec) {
    // Widening to 64 bits before multiplying keeps large maximum sizes from overflowing. A
    // 1920x1088 maximum gives 2176 * 1248 = 2715648 samples.
    return (int64_t{dec->iMaxWidth} + 2 * LUMA_MARGIN_X) * (int64_t{dec->iMaxHeight} + 2 * LUMA_MARGIN_Y);
}

// Rounds up to a multiple of 64 by masking the low six bits: 64 stays 64, 65 becomes 128.
int64_t roundUp64(int64_t n) { return (n + 63) & ~int64_t{63}; }

// One record per 16x16 block: 1920x1088 has 8160 blocks, so 228480 bytes, already a multiple of
// 64. The rounding keeps every entry's field at a multiple of 64 from the start of the shared
// block.
int64_t motionFieldBytes(const DecObj* dec) {
    return roundUp64(int64_t{dec->iMaxWidth} * dec->iMaxHeight / 256 * MOTION_FIELD_BYTES);
}

}  // namespace

// Room for 4:2:0 planes laid end to end: luma takes the whole area and each chroma plane a
// quarter, since its margins are half of luma's in both directions. That makes the factor 3 / 2.
int64_t PlaneBlockBytes(const DecObj* dec) {
    // Deeper instances keep their share of memory, though their samples
    // are bytes like every instance's: only 8-bit streams are decoded.
    return roundUp64(planeArea(dec) * 3 / 2) * (dec->iBitDepth == 10 ? 2 : 1);
}

void AllocDpb(DecObj* dec) {
    const int32_t n = dec->iDpbSize;
    const int64_t area = planeArea(dec);
    for (int32_t i = 0; i < n; ++i) {
        // Each entry gets a plane block of its own, while the motion fields, statistics and user
        // data below are single blocks cut into n equal parts.
        uint8_t* block = static_cast<uint8_t*>(PoolAlloc(&dec->stPool, uint64_t(PlaneBlockBytes(dec))));
        DpbPicture* pic = &dec->astDpb[i];
        pic->apPlaneBase[0] = block;
        // With an area of 2715648, Cb starts at that offset and Cr at 3394560. The null tests
        // avoid offsetting a failed allocation, which would yield a pointer that looks usable.
        pic->apPlaneBase[1] = block ? block + area : nullptr;
        pic->apPlaneBase[2] = block ? block + area + area / 4 : nullptr;
    }
    const int64_t fieldBytes = motionFieldBytes(dec);
    uint8_t* fields = static_cast<uint8_t*>(PoolAlloc(&dec->stPool, uint64_t(fieldBytes * n)));
    PictureStats* stats = static_cast<PictureStats*>(PoolAlloc(&dec->stPool, sizeof(PictureStats) * uint64_t(n)));
    uint8_t* userData = static_cast<uint8_t*>(PoolAlloc(&dec->stPool, uint64_t(USER_DATA_MAX) * uint64_t(n)));
    for (int32_t i = 0; i < n; ++i) {
        DpbPicture* pic = &dec->astDpb[i];
        pic->pMotionField = fields ? fields + fieldBytes * i : nullptr;
        pic->pStats = stats ? stats + i : nullptr;
        pic->pUserData = userData ? userData + int64_t{USER_DATA_MAX} * i : nullptr;
    }
}

// Both size checks come before the first write, so a rejected picture leaves the geometry as it
// was. bFirstSliceSeen and iFirstSliceTemporalId are not touched here.
int32_t CheckPictureSize(DecObj* dec, PicGeometry* g) {
    const SpsRecord* sps = dec->pActiveSps;
    const int32_t width = sps->pic_width_in_luma_samples;
    const int32_t height = sps->pic_height_in_luma_samples;
    if (width > dec->iMaxWidth) {
        DEC_ERROR(dec, "PicWidthInSamplesY is %d, should be less than or equal to %d!", width, dec->iMaxWidth);
        return IH265D_ERR_MAX_WIDTH;
    }
    if (height > dec->iMaxHeight) {
        DEC_ERROR(dec, "PicHeightInSamplesY is %d, should be less than or equal to %d!", height, dec->iMaxHeight);
        return IH265D_ERR_MAX_HEIGHT;
    }
    const int32_t ctb = sps->CtbSizeY;
    g->iWidth = width;
    g->iHeight = height;
    g->iChromaWidth = width >> sps->SubWidthShift;
    g->iChromaHeight = height >> sps->SubHeightShift;
    // Margins are added before rounding up to whole CTBs: width 1000 with 64x64 CTBs gives 1256,
    // rounded to 1280, and a chroma stride of 640. iWidthInCtbSamples leaves the margins out and
    // becomes 1024.
    g->iLumaStride = (width + 2 * LUMA_MARGIN_X + ctb - 1) / ctb * ctb;
    g->iChromaStride = g->iLumaStride / 2;
    g->iWidthInCtbSamples = (width + ctb - 1) / ctb * ctb;
    g->iChromaWidthInCtbSamples = g->iWidthInCtbSamples / 2;
    g->iPicWidthInCtbsY = sps->PicWidthInCtbsY;
    g->iPicHeightInCtbsY = sps->PicHeightInCtbsY;
    g->iPicSizeInCtbsY = sps->PicSizeInCtbsY;
    g->iWidthIn4 = (width + 3) / 4;
    g->iHeightIn4 = (height + 3) / 4;
    g->iWidthIn8 = (width + 7) / 8;
    g->iHeightIn8 = (height + 7) / 8;
    g->iWidthIn16 = (width + 15) / 16;
    g->iWidthInMinCbs = sps->PicWidthInMinCbsY;
    g->iHeightInMinCbs = sps->PicHeightInMinCbsY;
    // A plain shift is exact here because H.265 requires the width to be a multiple of the minimum
    // coding block size, which is larger than the minimum transform block.
    g->iWidthInMinTbs = width >> sps->MinTbLog2SizeY;
    return 0;
}

namespace {

// The entry for a new picture: the first free one. When every entry is
// still in use, entry 0 is taken from its picture, which is then neither
// output nor referenced: said aloud, and marked on the new picture.
DpbPicture* chooseEntry(DecObj* dec, int32_t* evicted) {
    *evicted = 0;
    // Both bits must be gone: a picture already output may still be a reference, and an
    // unreferenced one may still wait for output.
    for (int32_t i = 0; i < dec->iDpbSize; ++i)
        if (dec->astDpb[i].iFlags == 0) return &dec->astDpb[i];
    DpbPicture* entry = &dec->astDpb[0];
    DEC_WARN(dec, "The DPB is full, the picture of POC %d is dropped to make room!", entry->iPoc);
    entry->iFlags = 0;
    *evicted = 1;
    return entry;
}

// Takes strides from dec->stGeometry and the window from the active SPS, so both must already
// describe the new picture. The results are stored in the entry because it may be output after
// another SPS has become active.
void setLayout(DecObj* dec, DpbPicture* pic) {
    const SpsRecord* sps = dec->pActiveSps;
    const PicGeometry* g = &dec->stGeometry;
    pic->iLumaStride = g->iLumaStride;
    pic->iChromaStride = g->iChromaStride;
    pic->iBitDepthLuma = sps->BitDepthY;
    pic->iBitDepthChroma = sps->BitDepthC;
    pic->apOrigin[0] = pic->apPlaneBase[0] + int64_t{LUMA_MARGIN_Y} * g->iLumaStride + LUMA_MARGIN_X;
    pic->apOrigin[1] = pic->apPlaneBase[1] + int64_t{CHROMA_MARGIN_Y} * g->iChromaStride + CHROMA_MARGIN_X;
    pic->apOrigin[2] = pic->apPlaneBase[2] + int64_t{CHROMA_MARGIN_Y} * g->iChromaStride + CHROMA_MARGIN_X;
    // Conformance window offsets count chroma samples.
    const int32_t left = sps->conf_win_left_offset, top = sps->conf_win_top_offset;
    // Luma moves by twice the chroma offset. With a bottom offset of 4 and a coded height of 1088,
    // the display height is 1088 - 2 * 4 = 1080.
    pic->apDisplay[0] = pic->apOrigin[0] + int64_t{2 * top} * g->iLumaStride + 2 * left;
    pic->apDisplay[1] = pic->apOrigin[1] + int64_t{top} * g->iChromaStride + left;
    pic->apDisplay[2] = pic->apOrigin[2] + int64_t{top} * g->iChromaStride + left;
    pic->iDisplayWidth = sps->pic_width_in_luma_samples - 2 * (sps->conf_win_left_offset + sps->conf_win_right_offset);
    pic->iDisplayHeight =
        sps->pic_height_in_luma_samples - 2 * (sps->conf_win_top_offset + sps->conf_win_bottom_offset);
}

// A hit in any of the lists is enough to keep the entry as a reference.
bool namedInRps(const RpsLists* rps, int32_t index) {
    for (const RpsList& list : rps->list)
        for (int32_t i = 0; i < list.iNumPic; ++i)
            if (list.acDpbIndex[i] == index) return true;
    return false;
}

}  // namespace

// The order matters: start of sequence, then reference marking, then the choice of an entry, so
// that everything released by the first two steps can be reused at once.
int32_t StartPicture(DecObj* dec, int32_t poc) {
    const NalHeader* nal = &dec->stNal;
    const int32_t type = nal->iNalUnitType;
    const SliceHeader* sh = &dec->stSlice;
    dec->stPoc.iLastPicNalType = type;
    if (IsIrap(type) || dec->bAfterEndOfSequence) {
        // BLA and IDR pictures always set the flag, a CRA only directly after an end of sequence.
        // The value stays for the pictures that follow, which is how later RASL pictures find out
        // that they must be skipped.
        dec->iNoRaslOutputFlag = dec->bAfterEndOfSequence || (type >= NAL_BLA_W_LP && type <= NAL_IDR_N_LP);
        dec->bAfterEndOfSequence = 0;
        if (dec->iNoRaslOutputFlag) {
            // POC values start over in a new sequence, so the counter lets OutputPicture place
            // older pictures ahead of newer ones whatever their POC.
            ++dec->iSequenceCounter;
            // Prior pictures leave first unless the picture says not to
            // output them, or it is a CRA.
            for (int32_t i = 0; i < dec->iDpbSize; ++i) {
                // Clearing all flags discards pictures still waiting; clearing only the reference
                // bit lets them leave later through OutputPicture.
                if (sh->no_output_of_prior_pics_flag || type == NAL_CRA_NUT)
                    dec->astDpb[i].iFlags = 0;
                else
                    dec->astDpb[i].iFlags &= ~PIC_USED_FOR_REFERENCE;
            }
        }
    }
    int32_t flags = PIC_USED_FOR_REFERENCE;
    // With flags 0 a skipped RASL picture still gets an entry to serve as the current picture, but
    // that entry counts as free again for the next one.
    if (sh->pic_output_flag && nal->iTemporalId <= dec->iHighestTid) flags |= PIC_NEEDED_FOR_OUTPUT;
    // Leading pictures that skip over a start of decoding are not decoded.
    if ((type == NAL_RASL_N || type == NAL_RASL_R) && dec->iNoRaslOutputFlag) flags = 0;
    // Runs before the new entry is chosen, as the new picture is in none of its own reference
    // lists and has state 0, so either test would strip its flags.
    for (int32_t i = 0; i < dec->iDpbSize; ++i) {
        DpbPicture* pic = &dec->astDpb[i];
        if (!namedInRps(&dec->stRps, i)) pic->iFlags &= ~PIC_USED_FOR_REFERENCE;
        // A picture whose slices never all arrived is neither output nor kept.
        if (pic->iState != 1) pic->iFlags = 0;
    }
    int32_t evicted = 0;
    DpbPicture* pic = chooseEntry(dec, &evicted);
    // The state must become 1 once the picture is complete; otherwise the next StartPicture frees
    // the entry and OutputPicture refuses it.
    pic->iState = 0;
    pic->uiTimeStampLow = dec->auiTimeStamp[0][0];
    pic->uiTimeStampHigh = dec->auiTimeStamp[0][1];
    pic->iSequenceCounter = dec->iSequenceCounter;
    pic->iTemporalId = nal->iTemporalId;
    pic->iLayerId = nal->iLayerId;
    pic->iPoc = poc;
    pic->iFlags = flags;
    pic->iNalUnitType = type;
    setLayout(dec, pic);
    pic->stRps = dec->stRps;
    pic->iCodedBytes = 0;
    // Errors gathered since the last picture are charged to this one, together with an eviction,
    // and then cleared so that they are reported once.
    pic->aiErrorFlag[0] = dec->aiErrorFlag[0] || evicted;
    pic->aiErrorFlag[1] = dec->aiErrorFlag[1];
    dec->aiErrorFlag[0] = dec->aiErrorFlag[1] = 0;
    std::memset(pic->pStats, 0, sizeof *pic->pStats);
    pic->iMinSliceType = SLICE_I;
    // The user data moves to this picture, and zeroing the length keeps the next picture from
    // repeating it. The copy relies on the length staying within USER_DATA_MAX, the size of both
    // buffers.
    pic->iUserDataLen = dec->pSei->iUserDataLen;
    std::memcpy(pic->pUserData, dec->pSei->aucUserData, static_cast<size_t>(pic->iUserDataLen));
    dec->pSei->iUserDataLen = 0;
    const VuiParameters* vui = &dec->pActiveSps->vui;
    pic->iAspectRatioIdc = vui->aspect_ratio_idc;
    pic->iSarWidth = vui->sar_width;
    pic->iSarHeight = vui->sar_height;
    // Timing comes from the VPS, not the VUI; its record holds 1001 and 60000 when the stream
    // gives none, about 59.94 pictures per second.
    pic->uiNumUnitsInTick = dec->pActiveVps->vps_num_units_in_tick;
    pic->uiTimeScale = dec->pActiveVps->vps_time_scale;
    dec->pCurPic = pic;
    dec->stPoc.iLastPicTemporalId = nal->iTemporalId;
    dec->stPoc.iLastPicPoc = poc;
    dec->stPoc.bHaveLastPic = 1;
    return 0;
}

void ExtendPictureBorders(DecObj* dec, int32_t threadMode) {
    DpbPicture* pic = dec->pCurPic;
    const PicGeometry* g = &dec->stGeometry;
    const KernelTable* k = &dec->stKernels;
    // Starts at the origin with the true picture size, not the CTB-rounded one, so the replicated
    // samples begin right at the picture's edge.
    k->ExtendBorder8(threadMode, pic->apOrigin[0], g->iWidth, g->iHeight, pic->iLumaStride, LUMA_MARGIN_X,
                     LUMA_MARGIN_Y);
    for (int32_t c = 1; c < 3; ++c)
        k->ExtendBorder8(threadMode, pic->apOrigin[c], g->iChromaWidth, g->iChromaHeight, pic->iChromaStride,
                         CHROMA_MARGIN_X, CHROMA_MARGIN_Y);
}

namespace {

void fillOutArgs(const DecObj* dec, DpbPicture* pic, IH265D_OutArgs* out) {
    // Colour volume and light levels are read from the instance's SEI record as it stands at
    // output; the other values come from the picture's entry.
    const SeiRecord* sei = dec->pSei;
    out->uiTimeStampLow = pic->uiTimeStampLow;
    out->uiTimeStampHigh = pic->uiTimeStampHigh;
    out->iPicType = SLICE_I - pic->iMinSliceType;
    pic->iMinSliceType = SLICE_I;
    out->eDecodeStatus = IH265D_PICTURE_OUTPUT;
    out->iDisplayWidth = pic->iDisplayWidth;
    out->iDisplayHeight = pic->iDisplayHeight;
    out->iLumaStride = pic->iLumaStride;
    out->iChromaStride = pic->iChromaStride;
    out->iBitDepthLuma = pic->iBitDepthLuma;
    out->iBitDepthChroma = pic->iBitDepthChroma;
    for (int c = 0; c < 3; ++c) {
        out->auiPrimariesX[c] = sei->auiPrimariesX[c];
        out->auiPrimariesY[c] = sei->auiPrimariesY[c];
    }
    out->uiWhitePointX = sei->uiWhitePointX;
    out->uiWhitePointY = sei->uiWhitePointY;
    out->uiMaxLuminance = sei->uiMaxLuminance;
    out->uiMinLuminance = sei->uiMinLuminance;
    out->uiMaxContentLight = sei->uiMaxContentLight;
    out->uiMaxPicAverageLight = sei->uiMaxPicAverageLight;
    // The record points into the entry and nothing is copied. Once the output bit is gone and the
    // picture is no longer a reference, a later StartPicture may reuse this memory, so the caller
    // has to finish with the samples and user data before then.
    out->pLuma = pic->apDisplay[0];
    out->pCb = pic->apDisplay[1];
    out->pCr = pic->apDisplay[2];
    out->iCodedBytes = pic->iCodedBytes;
    out->iUserDataLen = pic->iUserDataLen;
    out->pUserData = pic->pUserData;
    out->iAspectRatioIdc = pic->iAspectRatioIdc;
    out->iSarWidth = pic->iSarWidth;
    out->iSarHeight = pic->iSarHeight;
    out->uiNumUnitsInTick = pic->uiNumUnitsInTick;
    out->uiTimeScale = pic->uiTimeScale;
    std::memcpy(out->auiStats, pic->pStats->auiCount, sizeof out->auiStats);
    out->iErrorFlag = pic->aiErrorFlag[0] || pic->aiErrorFlag[1];
    out->iLayerId = pic->iLayerId;
    out->iPoc = pic->iPoc;
}

}  // namespace

int32_t OutputPicture(DecObj* dec, int32_t forced, IH265D_OutArgs* out) {
    if (!dec->pActiveSps) return -1;
    // Only the base layer is decoded, so only its pictures wait.
    DpbPicture* best = nullptr;
    int32_t waiting = 0;
    for (int32_t i = 0; i < dec->iDpbSize; ++i) {
        DpbPicture* pic = &dec->astDpb[i];
        if (!(pic->iFlags & PIC_NEEDED_FOR_OUTPUT) || pic->iLayerId != 0) continue;
        ++waiting;
        // Picks the oldest sequence first and the lowest POC within it, which is display order.
        if (!best || pic->iSequenceCounter < best->iSequenceCounter ||
            (pic->iSequenceCounter == best->iSequenceCounter && pic->iPoc < best->iPoc))
            best = pic;
    }
    if (!best) return -1;
    const int32_t reorder = dec->pActiveSps->sps_max_num_reorder_pics[dec->iHighestTid];
    // With a reorder bound of 2, two waiting pictures stay, since one still to be decoded may
    // precede them; a third lets the lowest POC go. A picture of an earlier sequence does not
    // wait, as nothing new can come before it.
    if (!forced && best->iSequenceCounter >= dec->iSequenceCounter && waiting <= reorder) return -1;
    // Cleared before the state check, so an incomplete picture gives up its place and the next
    // call considers another.
    best->iFlags &= ~PIC_NEEDED_FOR_OUTPUT;
    if (best->iState != 1) return -1;
    fillOutArgs(dec, best, out);
    return 0;
}
