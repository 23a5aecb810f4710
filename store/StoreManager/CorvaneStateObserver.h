// What the store's host watches: it implements CCorvaneStateObserver and
// registers it with the state hub (CAVPStateNotify). The store never deletes
// an observer; its calls come on store threads while the hub's lock is held,
// so an observer returns quickly and waits for no other store thread.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

// A channel's record state: its record types in the low bits (2 continuous
// or scheduled, the others event types) and three state bits.
using RecordStateMask = uint32_t;
constexpr RecordStateMask RECORD_STATE_GROUP_FULL = 0x80000000u;
constexpr RecordStateMask RECORD_STATE_NO_STORAGE = 0x40000000u;
constexpr RecordStateMask RECORD_STATE_NO_STREAM = 0x20000000u;
constexpr RecordStateMask RECORD_STATE_BITS = RECORD_STATE_GROUP_FULL | RECORD_STATE_NO_STORAGE | RECORD_STATE_NO_STREAM;

#pragma pack(push, 1)
// The record file a write failure or a bad track happened in. The host gets
// this plain record, never the writer object itself.
struct RECFileRef {
    GUID PathGUID;
    uint32_t dwIndex;
};
#pragma pack(pop)
static_assert(sizeof(RECFileRef) == 20, "RECFileRef is 20 bytes");
// RECFileRef::dwIndex of a write that failed in the path's logs or tags
// (its index files), not in a record file.
constexpr uint32_t REC_FILE_REF_LOGS = 0xFFFFFFFFu;
static_assert(offsetof(RECFileRef, dwIndex) == 16, "RECFileRef");

// The host's function that learns the time of the latest frame found on a
// record path when the path opens (seconds since 1970).
typedef void (*RECLastFrameTimeCallback)(const GUID* path, uint32_t lastFrameTime, void* userData);

class CCorvaneStateObserver {
public:
    virtual ~CCorvaneStateObserver() = default;
    virtual void OnRecordState(const GUID* channel, RecordStateMask state) = 0;
    // Writing a block to the record file failed, or (dwIndex
    // REC_FILE_REF_LOGS) writing an item or a bitmap word of the path's logs.
    // For a picture path (dwIndex 0): a flush of its picture file's tables
    // failed, or a picture was given up.
    virtual void OnWriteFail(const RECFileRef* file) = 0;
    // No record file could be opened for writing.
    virtual void OnOpenFileFail(const RECFileInfo* file) = 0;
    // A block was written to a bad place and marked bad (for a picture
    // path, dwIndex 0: a data block of its picture file was refused).
    virtual void OnBadTrack(const RECFileRef* file) = 0;
    virtual void OnGroupFull(const GUID* group, bool full) = 0;
    // The group overwrites its oldest files.
    virtual void OnGroupCover(const GUID* group, bool cover) = 0;
    virtual void OnGroupNoStorage(const GUID* group, bool noStorage) = 0;
    // A record path starts or ends repairing its unfinished files.
    virtual void OnPathRepairing(const GUID* path, bool repairing) = 0;
    virtual void OnPictureState(const GUID* group, bool state) = 0;
};
