// The process-wide registry of storage paths: every record or picture path
// the library uses, under its path GUID, with the device path, the region on
// the device and the record group. Whatever has to open a path's device
// looks it up here. The registry's lock is taken alone: nothing else is
// locked while it is held.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>
#include <list>

struct StoragePathInfo {
    GUID GroupGUID;
    char szPath[256];            // zero-terminated, at most 255 characters
    uint64_t ullStartOffset;     // first byte of the region on the device
    uint64_t ullCapacity;        // bytes of the region
    uint32_t dwSectorSize;
    uint32_t dwPicture;          // 1 picture path, 0 record path
    bool bReadOnly;              // kept read-only (SetStoragePathReadOnly)
};

// Registers the path; a GUID already registered keeps its first entry (the
// result is true all the same).
bool AddStoragePathInfo(const GUID* group, const GUID* pathGuid, const char* path, const uint64_t* startOffset,
                        const uint64_t* capacity, uint32_t sectorSize, uint8_t picture);
// True when the path was registered.
bool DelStoragePathInfo(const GUID* pathGuid);
// False for an unregistered path.
bool IsPictureStoragePath(const GUID* pathGuid);
// Appends every registered path GUID in the registry's order (by bytes).
void GetStoragePathGUIDs(std::list<GUID>* out);
// The path's group; the all-zero GUID for an unregistered path.
void GetStoragePathGroupGUID(GUID* out, const GUID* pathGuid);
// Whether nothing of the path may be written, as under the store's
// read-only setting (a record path whose index cannot be trusted): each
// opening of the path sets it anew; it goes with the path's entry. False
// for an unregistered path.
bool SetStoragePathReadOnly(const GUID* pathGuid, bool readOnly);
// The store's read-only setting is on, or the path is marked read-only:
// whatever opens the path's files opens them for reading only.
bool IsStoragePathReadOnly(const GUID* pathGuid);

// A copy of one entry, taken under the registry's lock: it stays readable
// when the entry is removed meanwhile.
class CStoragePathInfo {
public:
    explicit CStoragePathInfo(const GUID* pathGuid);

    bool IsNotFound() const { return !m_bFound; }
    // IsStoragePathReadOnly, for the copy taken.
    bool IsReadOnly() const;
    const char* GetPath() const { return m_info.szPath; }
    uint64_t GetStartOffset() const { return m_info.ullStartOffset; }
    uint64_t GetCapacity() const { return m_info.ullCapacity; }
    uint32_t GetSectorSize() const { return m_info.dwSectorSize; }
    const GUID& GetGroupGUID() const { return m_info.GroupGUID; }

    // Every registered path is a raw region of a device.
    bool IsHardDisk() const { return true; }
    bool IsDirectory() const { return false; }
    bool IsSingleFile() const { return false; }
    uint64_t GetDirectoryFreeSpace() const { return 0; }

private:
    StoragePathInfo m_info;
    bool m_bFound;
};
