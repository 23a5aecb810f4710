// The decoder instance. One zeroed block from the caller's MallocFxn, whose
// address is the handle; every other buffer of the instance is a block of
// its pool. Plain data only (row workers will copy it).
#pragma once

#include "hevc/BitReader.h"
#include "hevc/Cabac.h"
#include "hevc/CtuSyntax.h"
#include "hevc/CtuBuffers.h"
#include "hevc/IH265D.h"
#include "hevc/KernelTable.h"
#include "hevc/MemPool.h"
#include "hevc/NalUnit.h"
#include "hevc/ParamSets.h"
#include "hevc/RowSync.h"
#include "hevc/Picture.h"
#include "hevc/Poc.h"
#include "hevc/Rps.h"
#include "hevc/SliceHeader.h"

#include <cstdint>
#include <type_traits>

// The row worker threads of a threaded instance.
constexpr int32_t ROW_WORKERS = 4;
struct ThreadPool;
struct RowWorker;
struct ColumnSlice;
struct RowScheduler;
struct WavefrontRow;

// The units of one picture that a threaded instance collects before it
// decodes the picture as a whole (payload bytes back to back in the
// second stream buffer, start codes left out).
constexpr int32_t MAX_NAL_LIST = 2176;
constexpr int32_t MAX_PENDING_ERRORS = 64;
struct NalList {
    int64_t llBytes;                     // used in the list's buffer
    int64_t llTotalBytes;                // with the start codes behind the units
    int32_t iCount;
    int32_t iIndex;                      // of the unit being decoded
    int32_t iState;                      // NAL_LIST_COLLECTING, _FIRST_SLICE or _FLUSH
    int32_t iPrevState;
    int32_t bFirstSlice;                 // the last unit began a picture
    int32_t aiEnd[MAX_NAL_LIST];         // end offset of each unit in the buffer
    int32_t aiStartCodes[MAX_NAL_LIST];  // running total of start-code bytes
    uint8_t aucType[MAX_NAL_LIST];       // nal_unit_type
    uint8_t aucFirstSlice[MAX_NAL_LIST]; // a slice with first_slice_segment_in_pic_flag 1
    // The time stamp a picture begun by the unit takes: the one it would
    // have taken on one thread, where it would have started in the call
    // that listed it.
    uint32_t auiTimeStamp[MAX_NAL_LIST][2];
    // Failures of listed units behind the first failure of a list decode,
    // in order: on one thread each failing unit ends a call with its code,
    // so the calls after the list decode give these back one each.
    int32_t aiPendingErrors[MAX_PENDING_ERRORS];
    int32_t iPendingErrors;
    int32_t iPendingErrorsTaken;
};
constexpr int32_t NAL_LIST_COLLECTING = 0;
constexpr int32_t NAL_LIST_FLUSH = 1;
constexpr int32_t NAL_LIST_FIRST_SLICE = 2;

// Held in the validity mark from the end of a successful create.
constexpr uint32_t DEC_VALID_MARK = 0x11335577u;

// The bytes an instance holds between calls: a NAL unit is decoded only
// once the start code behind it has arrived.
struct StreamBuffer {
    uint8_t* pBuf;
    int64_t llHeld;
    int64_t llSize;
    // Where the last call's search for a start code stopped: none begins
    // before this offset but the one at the front of the held bytes, if
    // any. Bytes fed a few at a time are then searched once, not again at
    // every call.
    int64_t llSearchFrom;
};

// A test hook: called with each parameter set, SEI unit and slice segment
// header the decoder has accepted, in stream order (record: VpsRecord,
// SpsRecord, PpsRecord, SeiRecord or SliceHeader by nalType).
typedef void (*AcceptedUnitHook)(void* context, int32_t nalType, const void* record);

struct DecObj {
    // 1. Identity and settings.
    uint32_t uiUserData;
    uint32_t uiCpuFeatureMask;
    int32_t iPoolAlign;
    uint32_t auiTimeStamp[4][2];     // the delay line P0..P3, (low, high)
    int32_t iThreadMode;             // of the current picture; can fall back to 0
    int32_t iThreadType;             // as given at create
    int32_t eOutputOrder;
    int32_t iMaxWidth;               // rounded up to a multiple of 64
    int32_t iMaxHeight;
    int32_t iMaxRefNum;
    int32_t iMaxVPSNum;
    int32_t iMaxSPSNum;
    int32_t iMaxPPSNum;
    int32_t iBitDepth;
    int32_t iMultiLayer;
    int32_t bAfterEndOfSequence;     // set by end-of-sequence and end-of-bitstream units
    int32_t iNoRaslOutputFlag;       // of the last IRAP picture
    int32_t bPictureBoundaryPending;
    int32_t iHighestTid;
    int32_t iSequenceCounter;        // incremented at every IRAP with NoRaslOutputFlag 1
    PocState stPoc;

    // 2. Validity.
    uint32_t uiValidMark;

    // 3. IH265D_DecodeStream bookkeeping.
    int32_t bStreamMode;
    int32_t bLastNal;
    int32_t bPictureDecoded;

    // 4. Input bytes.
    StreamBuffer stStream;
    int32_t iPictureBytes;           // iCodedBytes of the picture being decoded
    int32_t aiErrorFlag[2];          // a unit failed since the last picture start

    // 5. NAL unit headers.
    NalHeader stNal;
    NalHeader stLastVclNal;

    // 6. Active sets and the current picture.
    VpsRecord* pActiveVps;
    SpsRecord* pActiveSps;
    PpsRecord* pActivePps;
    PicGeometry stGeometry;
    DpbPicture* pCurPic;
    int32_t bMissingReference;
    SliceHeader stSlice;
    int32_t iSliceAddrRs;            // of the last independent slice segment
    int32_t bIndependentHeaderDone;
    RpsLists stRps;                  // of the current picture
    RefPicList astRefList[2];        // L0, L1 of the current slice
    int32_t iCtuCount;               // CTUs decoded so far in the current picture

    // 7. Decoded picture buffer: iMaxRefNum + 2 entries in use.
    DpbPicture astDpb[MAX_DPB_SIZE];
    int32_t iDpbSize;

    // 9. Tables.
    VpsRecord* pVpsTable;
    SpsRecord* pSpsTable;
    PpsRecord* pPpsTable;
    SeiRecord* pSei;
    int32_t* piColumnWidth;          // tile columns and rows in CTBs, shared by all PPSs
    int32_t* piRowHeight;
    int32_t* piPpsTileTables;        // every PPS slot's tile tables, one slot after the other
    int64_t llPpsTileTableEntries;   // entries of one slot's tables
    CtuBuffers stCtu;
    CabacState* pCabac;
    uint8_t* pWppContexts;           // the contexts kept behind a row's second CTB

    // 10. Callbacks and memory.
    IH265D_MallocFxn MallocFxn;
    IH265D_FreeFxn FreeFxn;
    IH265D_LogFxn LogFxn;
    DecMemPool stPool;

    // 11. Kernels, the bit reader, the second stream buffer of threaded
    // instances.
    KernelTable stKernels;
    BitReader stReader;
    // 12. Row workers (threaded instances; see RowWorkers.h). Shared by
    // the main instance and, as plain copies, by its workers.
    int32_t iWorkerCount;            // 0 without workers; lowered for short pictures
    int32_t iRowProgressEntries;
    RowProgressEntry* pRowProgress;  // one entry per CTB row of the largest picture, plus one
    ThreadPool* pThreadPool;
    RowWorker* apWorkers[ROW_WORKERS];
    int32_t iRingIndex;              // the worker that took the last row
    int32_t bMainError;
    int32_t iTileFirstCtb;           // in tile scan
    int32_t bRowStatus;              // 1 until a dispatch has decoded the whole picture
    // Pictures of several slice segments: which parse of a slice segment
    // header stSlice, astRefList and the slice bookkeeping above hold (each
    // parse takes a new number), the next number free for a picture, and
    // how the CTU before the region's first ended (its slice segment
    // ended; the listed unit it came from).
    uint32_t uiSliceSerial;
    uint32_t uiNextSliceSerial;
    int32_t bRegionPrevEnd;
    int32_t iRegionPrevNal;
    NalList stNalList;               // threaded instances (the workers read their copy)
    // Pictures of one slice with WPP whose rows parse at once, each on its
    // worker's own engine (a wavefront): the bytes dropped from the slice's
    // unit, and where each CTB row's substream begins in its payload.
    EscapeRecord stEscapes;
    const uint8_t** ppRowSubstreams; // one per CTB row of the largest picture
    // The rows' scheduler, and each row's own engine and kept contexts,
    // for every CTB row of the largest picture.
    RowScheduler* pRowScheduler;
    WavefrontRow* pWavefrontRows;
    // Where the CTU parse counts coding units: null for the current
    // picture's counts; a wavefront worker's own, which the picture takes
    // once every row has succeeded.
    PictureStats* pCuCounts;
    uint32_t uiWavefronts;           // pictures begun as a wavefront
    uint32_t uiWavefrontRetries;     // of those, decoded again with their rows parsed in order

    // 13. What a worker's copy keeps through a refresh from the main
    // instance (a refresh copies everything before pCtuRecord).
    // The CTU record and the prediction temporaries are pool blocks of
    // each instance and worker rather than members: they are most of the
    // record's size, and fresh zero pages are touched only by a decode
    // that uses them, while the record is cleared at every create.
    CtuRecord* pCtuRecord;           // the CTU being parsed (single-threaded path)
    int16_t (*paPredBlock)[64 * 64]; // 4 prediction temporaries of 64 x 64 samples
    StreamBuffer stNalListBuffer;
    WorkerSync* pSync;               // the worker's, null in the main instance
    CtuRecord* pRowCtus;             // the worker's row, one record per CTB column
    int32_t iRegionFirstRow;         // CTB row of the region's first row
    int32_t iRegionWidth;            // of the region, in CTBs
    int32_t bJobInFlight;
    int32_t iRowFirstCtb;
    int32_t iRowEndCtb;
    int32_t bWorkerError;
    // Rows of several slice segments: the worker's slice in force at each
    // CTB column of its row, the same of the row above with the above
    // row's CtuRecords, and the last listed unit the worker has taken (-1:
    // none in this dispatch).
    ColumnSlice* pColumnSlices;
    const ColumnSlice* pAboveColumnSlices;
    const CtuRecord* pAboveRowCtus;
    int32_t iLastNalIndex;

    AcceptedUnitHook pfnAcceptedUnit;
    void* pAcceptedUnitContext;

};
// The SIMD kernels load the prediction temporaries and the coefficient
// store with aligned 16-byte moves: both are pool blocks (aligned to
// POOL_ALIGN) or inside records that keep 16-byte alignment, and every
// temporary row (64 values) and every coefficient block (16 values or
// more) keeps that alignment.
static_assert(alignof(CtuRecord) >= 16, "aligned coefficient store");
static_assert(64 * 64 * sizeof(int16_t) % 16 == 0 && 64 * sizeof(int16_t) % 16 == 0,
              "temporary rows stay 16-byte aligned");

static_assert(std::is_trivially_copyable<DecObj>::value, "row workers copy the instance record");

// What the test hook gets after a slice segment's data: where its
// arithmetic-coded bytes end and where the engine stopped reading them.
constexpr int32_t SLICE_DATA_REPORT = 64;
struct SliceDataReport {
    int32_t iResult;            // of the CTU loop
    int32_t iCtuCount;          // CTUs of the picture decoded so far
    int64_t llConsumedEnd;      // byte offset behind the last consumed bit
    int64_t llSegmentEnd;       // bytes of the segment's payload, trailing zero bytes left out
    int32_t iLastEndOfSlice;    // end_of_slice_segment_flag of the last CTU
};

// Reports an accepted unit to the test hook, if any.
inline void ReportAcceptedUnit(const DecObj* dec, int32_t nalType, const void* record) {
    if (dec->pfnAcceptedUnit) dec->pfnAcceptedUnit(dec->pAcceptedUnitContext, nalType, record);
}
