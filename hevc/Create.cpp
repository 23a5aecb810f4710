// Creating and destroying a decoder instance: the checks of the caller's
// parameters, the whole memory plan taken at once, and its release.
#include "hevc/CtuBuffers.h"
#include "hevc/DecObj.h"
#include "hevc/IH265D.h"
#include "hevc/Memory.h"
#include "hevc/ParamSetParse.h"
#include "hevc/RowWorkers.h"

#include <cstdio>
#include <cstring>

#define CREATE_ERROR(param, fmt, ...)                                                             \
    ((void)sizeof(std::printf(fmt, ##__VA_ARGS__)),                                              \
     (param)->LogFxn((param)->uiUserData, 0, "IH265D_Create : " fmt "\n", ##__VA_ARGS__))
#define CREATE_WARN(param, fmt, ...)                                                              \
    ((void)sizeof(std::printf(fmt, ##__VA_ARGS__)),                                              \
     (param)->LogFxn((param)->uiUserData, 1, "IH265D_Create : " fmt "\n", ##__VA_ARGS__))

namespace {

constexpr int32_t MIN_SIZE = 8;
constexpr int32_t MAX_SIZE = 16384;
constexpr int32_t MAX_REF_NUM = 15;
constexpr int32_t MAX_VPS_NUM = 16;
constexpr int32_t MAX_SPS_NUM = 16;
constexpr int32_t MAX_PPS_NUM = 64;
// Room behind the held bytes: the slice-data reader may look a few bytes
// past the end of a segment.
constexpr int64_t STREAM_BUFFER_SLACK = 16;

int32_t roundUp64(int32_t n) { return (n + 63) & ~63; }

// Up to the size of a 1920x1088 picture the buffer holds 3,133,440 bytes,
// beyond it three bytes per sample of the rounded maximum.
int64_t streamBufferSize(int32_t w, int32_t h) {
    const int64_t area = int64_t{w} * h;
    return area <= 2088960 ? 3133440 : 3 * area;
}

int32_t checkParameters(IH265D_InitParam* p) {
    if (!p->MallocFxn) {
        CREATE_ERROR(p, "pstInitParam->MallocFxn is NULL !");
        return IH265D_ERR_NO_MALLOC;
    }
    if (!p->FreeFxn) {
        CREATE_ERROR(p, "pstInitParam->FreeFxn is NULL !");
        return IH265D_ERR_NO_FREE;
    }
    if (p->eOutputOrder != IH265D_DECODE_ORDER && p->eOutputOrder != IH265D_DISPLAY_ORDER) {
        CREATE_WARN(p, "pstInitParam->eOutputOrder is invalid, default to be IH265D_DISPLAY_ORDER!");
        p->eOutputOrder = IH265D_DISPLAY_ORDER;
    }
    if (p->iMaxWidth < MIN_SIZE || p->iMaxWidth > MAX_SIZE) {
        CREATE_ERROR(p, "pstInitParam->iMaxWidth should be in the range of %d ~ %d !", MIN_SIZE, MAX_SIZE);
        return IH265D_ERR_MAX_WIDTH;
    }
    if (p->iMaxHeight < MIN_SIZE || p->iMaxHeight > MAX_SIZE) {
        CREATE_ERROR(p, "pstInitParam->iMaxHeight should be in the range of %d ~ %d !", MIN_SIZE, MAX_SIZE);
        return IH265D_ERR_MAX_HEIGHT;
    }
    if (p->iMaxRefNum < 0 || p->iMaxRefNum > MAX_REF_NUM) {
        CREATE_ERROR(p, "pstInitParam->iMaxRefNum should be in the range of 0 ~ %d !", MAX_REF_NUM);
        return IH265D_ERR_REF_NUM;
    }
    if (p->iMaxVPSNum < 1 || p->iMaxVPSNum > MAX_VPS_NUM) {
        CREATE_ERROR(p, "pstInitParam->iMaxVPSNum should be in the range of 1 ~ %d !", MAX_VPS_NUM);
        return IH265D_ERR_VPS_NUM;
    }
    if (p->iMaxSPSNum < 1 || p->iMaxSPSNum > MAX_SPS_NUM) {
        CREATE_ERROR(p, "pstInitParam->iMaxSPSNum should be in the range of 1 ~ %d !", MAX_SPS_NUM);
        return IH265D_ERR_SPS_NUM;
    }
    if (p->iMaxPPSNum < 1 || p->iMaxPPSNum > MAX_PPS_NUM) {
        CREATE_ERROR(p, "pstInitParam->iMaxPPSNum should be in the range of 1 ~ %d !", MAX_PPS_NUM);
        return IH265D_ERR_PPS_NUM;
    }
    if (p->iBitDepth != 8 && p->iBitDepth != 10) {
        CREATE_ERROR(p, "pstInitParam->iBitDepth should be 8 or 10 !");
        return IH265D_ERR_REF_NUM;
    }
    if (p->eThreadType != IH265D_SINGLE_THREAD && p->eThreadType != IH265D_ROW_THREADS) {
        // The decoder has always printed this one with the H.264 prefix.
        (void)sizeof(std::printf("pstInitParam->eThreadType should be 0 or 1 !"));
        p->LogFxn(p->uiUserData, 0, "IH264D_Create : pstInitParam->eThreadType should be 0 or 1 !\n");
        return IH265D_ERR_THREAD_TYPE;
    }
    return IH265D_OK;
}

void copySettings(DecObj* dec, const IH265D_InitParam* p) {
    dec->uiUserData = p->uiUserData;
    dec->iPoolAlign = static_cast<int32_t>(POOL_ALIGN);
    dec->iMaxWidth = roundUp64(p->iMaxWidth);
    dec->iMaxHeight = roundUp64(p->iMaxHeight);
    dec->iMaxRefNum = p->iMaxRefNum;
    dec->iDpbSize = p->iMaxRefNum + 2;
    dec->iMaxVPSNum = p->iMaxVPSNum;
    dec->iMaxSPSNum = p->iMaxSPSNum;
    dec->iMaxPPSNum = p->iMaxPPSNum;
    dec->iBitDepth = p->iBitDepth;
    dec->iMultiLayer = p->iMultiLayer;
    dec->eOutputOrder = p->eOutputOrder;
    dec->iThreadMode = p->eThreadType;
    dec->iThreadType = p->eThreadType;
    dec->stStream.llSize = streamBufferSize(dec->iMaxWidth, dec->iMaxHeight);
    std::memset(dec->auiTimeStamp, 0xFF, sizeof dec->auiTimeStamp);
    dec->MallocFxn = p->MallocFxn;
    dec->FreeFxn = p->FreeFxn;
    dec->LogFxn = p->LogFxn;
    InitPool(&dec->stPool, p->uiUserData, p->MallocFxn, p->FreeFxn);
}

// Every buffer of the instance, one request after the other; the pool's
// ok flag says afterwards whether all of them were granted. Nothing is
// written into a block before that check.
void allocateMemoryPlan(DecObj* dec) {
    AllocVPSStore(dec);
    AllocSPSStore(dec);
    AllocPPSStore(dec);
    AllocSeiStore(dec);
    AllocDpb(dec);
    AllocCtuBuffers(dec);
    dec->stStream.pBuf = static_cast<uint8_t*>(PoolAlloc(&dec->stPool, uint64_t(dec->stStream.llSize + STREAM_BUFFER_SLACK)));
}

void releaseAll(DecObj* dec) {
    IH265D_FreeFxn freeFxn = dec->FreeFxn;
    const uint32_t user = dec->uiUserData;
    FreeAllPoolBlocks(&dec->stPool);
    dec->uiValidMark = 0;
    FreeAligned(freeFxn, user, dec);
}

}  // namespace

int32_t IH265D_Create(IH265D_HANDLE* phDecoder, IH265D_InitParam* p) {
    if (!phDecoder || !p) return IH265D_INVALID_ARGUMENT;
    if (!p->LogFxn) return IH265D_ERR_NO_LOG;
    const int32_t rc = checkParameters(p);
    if (rc != IH265D_OK) return rc;

    DecObj* dec = static_cast<DecObj*>(AllocAligned(p->MallocFxn, p->uiUserData, sizeof(DecObj), 16));
    if (!dec) {
        CREATE_ERROR(p, "p_dec_obj malloc failed!");
        return IH265D_ERR_MALLOC;
    }
    copySettings(dec, p);
    // After the settings: a cap the kernel table cannot read is reported
    // through the caller's log.
    InitKernelTable(dec, 1);
    allocateMemoryPlan(dec);
    if (!dec->stPool.bOk) {
        CREATE_ERROR(p, "malloc failed!");
        releaseAll(dec);
        return IH265D_ERR_MALLOC;
    }
    dec->stStream.llHeld = 0;
    dec->iPictureBytes = 0;
    dec->aiErrorFlag[0] = dec->aiErrorFlag[1] = 0;
    dec->iNoRaslOutputFlag = 1;
    dec->bAfterEndOfSequence = 1;
    dec->iSequenceCounter = 0;
    dec->bPictureBoundaryPending = p->eThreadType == IH265D_SINGLE_THREAD ? 1 : 0;
    if (p->eThreadType == IH265D_ROW_THREADS) {
        // The workers run from here to destroy; pictures are collected in
        // the list and decoded as a whole (the boundary test is the list's).
        // The list's buffer comes first: the workers' copies of the
        // instance read the units of pictures of several slices from it.
        dec->stNalListBuffer.llSize = dec->stStream.llSize;
        dec->stNalListBuffer.pBuf = static_cast<uint8_t*>(
            PoolAlloc(&dec->stPool, uint64_t(dec->stNalListBuffer.llSize + STREAM_BUFFER_SLACK)));
        if (!dec->stNalListBuffer.pBuf || InitRowThreading(dec) != 0 || StartRowWorkers(dec) != 0) {
            StopRowWorkers(dec);
            releaseAll(dec);
            return IH265D_ERR_THREAD_START;
        }
    }
    dec->uiValidMark = DEC_VALID_MARK;
    *phDecoder = dec;
    return IH265D_OK;
}

int32_t IH265D_Destroy(IH265D_HANDLE hDecoder) {
    if (!hDecoder) return IH265D_INVALID_ARGUMENT;
    DecObj* dec = static_cast<DecObj*>(hDecoder);
    if (dec->uiValidMark != DEC_VALID_MARK) return IH265D_DECODER_NOT_CREATE;
    StopRowWorkers(dec);
    releaseAll(dec);
    return IH265D_OK;
}
