// The face and vehicle snapshot store, as far as the record paths and the
// path manager call it. Snapshot files are record files of stream type 8
// (faces) and 9 (vehicles) on the same paths as the audio/video files; the
// record paths hand them to this store when they open, and the path
// manager tells it when a file changes hands or a path goes.
//
// The snapshot stores themselves are not part of this build: until they
// are, every snapshot file found is kept as it is (taken and left
// unrepaired, never freed) and the calls that would change a store do
// nothing. Every operation is virtual, so that a store (or a test) can
// stand behind it.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/BlockFileFormat.h"

#include <cstdint>

class CAdditionalStoreManager {
public:
    virtual ~CAdditionalStoreManager() = default;

    // A snapshot file (stream type 8 or 9) found on a path while it opens;
    // false makes the record path free the file's record.
    virtual bool AddAdditionalStoreFile(const RECFileInfo& file);
    // A snapshot file left being written (status 1): repaired, its record's
    // fields brought up to date; false makes the record path reset the
    // record's type, status and times to 0.
    virtual bool RepairRecord(RECFileInfo* file);
    // Every store drops its pending blocks and its records dated after now;
    // once at the end of each record path's opening.
    virtual bool DeleteAheadRecord(uint32_t now);
    // Every store deletes its records older than the time.
    virtual bool DeleteRecordBefore(uint32_t time);
    // After a file record changed hands: the stores other than the one of
    // `storeValue` drop the file from their closed files.
    virtual bool RemoveStoreFile(const GUID& group, const RECFileInfo& file, uint32_t storeValue);
    // The oldest closed file is handed out for overwriting: its store
    // forgets it.
    virtual bool DeleteOldFileInfo(const RECFileInfo& file);
    // The path is removed: every store closes and forgets its files there.
    virtual bool RemoveStorePath(const GUID& group, const GUID& path);

    // On each record group's read/write control thread: every store writes
    // the blocks it has ready; true when one was written.
    virtual bool WriteBlocks();
    // Also there: every store moves blocks whose last input is older than
    // its time-out into its write list; true when one was moved.
    virtual bool PrepareWriteBlocks(uint32_t now);
};
