// Decoded pictures: the entries of the decoded picture buffer, the
// geometry of the pictures being decoded, and their way out through the
// output record.
#pragma once

#include "hevc/IH265D.h"
#include "hevc/Rps.h"

#include <cstdint>

struct DecObj;
struct SpsRecord;

constexpr int32_t MAX_DPB_SIZE = 17;   // iMaxRefNum (up to 15) + 2
// Margins around every plane, so that motion compensation can read outside
// the picture without clipping: luma 128 columns and 80 rows, chroma half.
constexpr int32_t LUMA_MARGIN_X = 128;
constexpr int32_t LUMA_MARGIN_Y = 80;
constexpr int32_t CHROMA_MARGIN_X = 64;
constexpr int32_t CHROMA_MARGIN_Y = 40;
// Bytes of the motion field kept per 16x16 block of a picture.
constexpr int32_t MOTION_FIELD_BYTES = 28;

enum PictureFlags : int32_t {
    PIC_NEEDED_FOR_OUTPUT = 1,
    PIC_USED_FOR_REFERENCE = 2,
};

// Coding-unit counts of one picture: intra by size (0: 4x4, 1..4: 8..64),
// PCM 5..9, inter 10..13 (8..64), skipped 14..17.
struct PictureStats {
    uint32_t auiCount[18];
};
static_assert(sizeof(PictureStats) == 72, "PictureStats is 72 bytes");

struct DpbPicture {
    int32_t iState;                  // 0 while being decoded, 1 complete
    uint32_t uiTimeStampLow;         // the delayed time stamp taken at its start
    uint32_t uiTimeStampHigh;
    int32_t iDisplayWidth;
    int32_t iDisplayHeight;
    int32_t iSequenceCounter;        // coded video sequence it belongs to
    int32_t iTemporalId;
    int32_t iLayerId;
    int32_t iPoc;
    int32_t iFlags;                  // PictureFlags; neither bit: the entry is free
    int32_t iNalUnitType;
    uint8_t* apPlaneBase[3];         // Y, Cb, Cr inside the entry's plane block
    uint8_t* apOrigin[3];            // first decoded sample of each plane
    uint8_t* apDisplay[3];           // first displayed sample (conformance window)
    // Kept with the picture: waiting pictures of an earlier sequence leave
    // with their own layout after a size change.
    int32_t iLumaStride;
    int32_t iChromaStride;
    int32_t iBitDepthLuma;
    int32_t iBitDepthChroma;
    uint8_t* pMotionField;
    int32_t iCodedBytes;
    int32_t aiErrorFlag[2];          // the instance's error flags at its start
    PictureStats* pStats;
    int32_t iMinSliceType;           // 2 after allocation and output; lowered by each slice
    uint8_t* pUserData;              // USER_DATA_MAX bytes
    int32_t iUserDataLen;
    int32_t iAspectRatioIdc;
    int32_t iSarWidth;
    int32_t iSarHeight;
    uint32_t uiNumUnitsInTick;
    uint32_t uiTimeScale;
    RpsLists stRps;                  // the sets it was decoded with
};

// The layout of the pictures of the active sequence, set at a picture's
// first slice.
struct PicGeometry {
    int32_t bFirstSliceSeen;
    int32_t iFirstSliceTemporalId;
    int32_t iWidth;                  // pic_width_in_luma_samples
    int32_t iChromaWidth;
    int32_t iHeight;
    int32_t iChromaHeight;
    int32_t iLumaStride;             // width + 256 rounded up to the CTB size
    int32_t iChromaStride;
    int32_t iWidthInCtbSamples;      // width rounded up to the CTB size
    int32_t iChromaWidthInCtbSamples;
    int32_t iPicWidthInCtbsY;
    int32_t iPicHeightInCtbsY;
    int32_t iPicSizeInCtbsY;
    int32_t iWidthIn4;
    int32_t iHeightIn4;
    int32_t iWidthIn8;
    int32_t iHeightIn8;
    int32_t iWidthIn16;
    int32_t iWidthInMinCbs;
    int32_t iHeightInMinCbs;
    int32_t iWidthInMinTbs;
};

// Bytes of one entry's plane block.
int64_t PlaneBlockBytes(const DecObj* dec);

// Create-time allocations of the picture buffer: a plane block per entry,
// the motion fields, statistics and user-data copies. Only allocates; the
// pool's ok flag tells whether it worked.
void AllocDpb(DecObj* dec);

// Fills the geometry from the active SPS and checks the size against the
// rounded maximum: 0, IH265D_ERR_MAX_WIDTH or IH265D_ERR_MAX_HEIGHT.
int32_t CheckPictureSize(DecObj* dec, PicGeometry* geometry);

// At a picture's first slice, after its reference sets were derived:
// marks the buffer, chooses the picture's entry and starts it. 0, or
// IH265D_ERR_SLICE_HEADER when no entry is free.
int32_t StartPicture(DecObj* dec, int32_t poc);

// Replicates the current picture's edge samples into its margins.
void ExtendPictureBorders(DecObj* dec, int32_t threadMode);

// An output opportunity: with `forced` any waiting picture leaves, else
// only one of an earlier sequence or beyond the reorder bound. 0 with the
// picture written to `out`, -1 without.
int32_t OutputPicture(DecObj* dec, int32_t forced, IH265D_OutArgs* out);
