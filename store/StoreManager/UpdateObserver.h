// The services on storage paths as a whole: formatting a path again, and
// adding up the total and free space of one path or of every registered
// path, record and picture alike. It works from the storage-path registry,
// so it sees every registered path. One process-wide object without data.
//
// A format takes the path out of the running store first and adds it back
// afterwards, so no reader or writer of the path runs while it is formatted.
// Under the read-only setting nothing is formatted (false, nothing changed).
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

class CUpdateObserver {
public:
    static CUpdateObserver& Instance();
    virtual ~CUpdateObserver() = default;

    bool Start() { return true; }
    void Stop() {}

    // All-zero: every registered path (none: true). A path that is not
    // registered is passed over. The first path that cannot be formatted
    // ends the operation with false and stays out of the running store: a
    // failed write of the format, and a failed opening of the formatted path
    // (which writes its index files' heads and bitmaps), are logged and
    // leave their error as the last error.
    bool FormatRECPath(const GUID& path);
    // The byte counts are added to the caller's sums. False for the
    // all-zero GUID with no path registered, or one path not registered; a
    // record path whose device does not open adds nothing.
    bool GetTotalSpace(const GUID& path, uint64_t* recordBytes, uint64_t* pictureBytes);
    bool GetFreeSpace(const GUID& path, uint64_t* recordBytes, uint64_t* pictureBytes);

private:
    enum class Space { Total, Free };
    // Logs the failed step; the last error stays, or is a write fault when
    // the step left none. False.
    static bool formatFailed(const GUID& path, const char* step);
    bool addSpace(Space which, const GUID& path, uint64_t* recordBytes, uint64_t* pictureBytes);
};
