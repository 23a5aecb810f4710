// The record paths of one record group, in the order of their GUIDs' bytes:
// the path manager's questions go to every path in this order, or to the
// first path that answers. The group owns the paths it holds. No lock of
// its own: every call comes from the path manager under its lock.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"
#include "store/PathManager/RecordPath.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>

class CRecordGroup {
public:
    using PathMap = std::map<GUID, std::unique_ptr<CRecordPath>, GUIDLess>;

    CRecordGroup() = default;
    // Deletes the paths it still holds.
    ~CRecordGroup();
    CRecordGroup(const CRecordGroup&) = delete;
    CRecordGroup& operator=(const CRecordGroup&) = delete;

    // Takes the path, leaving `path` empty; a GUID already held keeps its
    // first path, and `path` stays the caller's. The number of paths
    // afterwards.
    uint32_t AddPath(const GUID& pathGuid, std::unique_ptr<CRecordPath>& path);
    // Hands the path back to the caller; empty when not held.
    std::unique_ptr<CRecordPath> RemovePath(const GUID& pathGuid);
    CRecordPath* FindPath(const GUID& pathGuid) const;
    // Closes and deletes every path.
    void Clear();
    const PathMap& GetPaths() const { return m_paths; }
    uint32_t GetPathCount() const { return static_cast<uint32_t>(m_paths.size()); }

    // On the path the record names; false when the group does not hold it.
    [[nodiscard]] bool UpdateFile(const RECFileInfo& file);
    [[nodiscard]] bool DeclareFile(const RECFileInfo& file);
    // CRecordPath::FileRefused on the file's path; false when not held.
    bool FileRefused(const RECFileInfo& handedOut, bool* givenUp);
    // A path that takes recordings paces (CRecordPath::Paces): the group
    // offers no file now.
    bool Paces() const;
    // Some file of the group rests after a refusal (CRecordPath::AnyRests).
    bool AnyRests() const;
    // The file rests (CRecordPath::Rests).
    bool Rests(const RECFileInfo& file) const;
    // CRecordPath::HurryRefused on every path.
    void HurryRefused();
    // Records in status 0 to 2 leave their path's list; others stay (true).
    // *dropped: see CRecordPath::RemoveFile.
    bool RemoveFile(const RECFileInfo& file, bool* dropped = nullptr);
    // Some path of the group is not read-only.
    bool TakesRecordings() const;
    // CRecordPath::ReturnGivenUp on every path; true when any file came back.
    bool ReturnGivenUp();
    // Some path holds a file given up that waits to come back
    // (CRecordPath::HoldsGivenUp).
    bool HoldsGivenUp() const;
    // The file came back after a give-up and is not declared yet
    // (CRecordPath::OnTrial).
    bool OnTrial(const RECFileInfo& file) const;
    // The file is handed out: CRecordPath::Claim on its path.
    void Claim(const RECFileInfo& file);
    // The first path's answer that succeeds.
    bool FindFreeFile(RECFileInfo* file);
    bool NewDirectoryFile(RECFileInfo* file);
    // The first path's kept file (one its opening left in status 1).
    bool FindKeptFile(RECFileInfo* file);
    // own: the oldest closed file of the stream type over all paths;
    // ownPathOther: the oldest closed file of another type on own's path;
    // other: the oldest closed file of another type over all paths. Each
    // starts as an all-zero record ending at the largest time. True when
    // any of them names a path.
    bool FindOldestFiles(uint32_t streamType, RECFileInfo* own, RECFileInfo* ownPathOther, RECFileInfo* other);
    // The closed file of the stream type nobody holds that the file table
    // puts last, over the paths that take recordings; false when none.
    bool FindNewestClosed(uint32_t streamType, RECFileInfo* newest) const;

    // Every path's results, appended in path order. True.
    bool SearchDetailLog(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                         std::list<DetailLogItem>* items);
    bool SearchRecordLog(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items);
    bool FilesOverlapping(const GUID& channel, uint32_t start, uint32_t end, std::list<RECFileInfo>* files);
    // Trims by the clock every path that is not read-only: items and tags
    // before `time` go, an item's seconds from `time` on stay.
    [[nodiscard]] bool DeleteBefore(uint32_t time);
    bool SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags);

    // Before the file is overwritten: trims the logs and tags of the path
    // the record names of what only that file held or what played only
    // from it (CRecordPath::ReuseTrimLimit); true when nothing needed
    // trimming, false when the group does not hold the path or a write of
    // the trim failed (the path then paces: CRecordPath::TrimRefused). A
    // trimmed file is noted as taken for reuse (CRecordPath::RemoveFile).
    [[nodiscard]] bool TrimForReuse(const RECFileInfo& file);
    // On the first path only; false for an empty group.
    [[nodiscard]] bool DeleteRecordLog(const GUID& channel, uint32_t a, uint32_t b);
    // The first path that succeeds.
    [[nodiscard]] bool AddTag(const RecordTagItem& tag);
    [[nodiscard]] bool DeleteTag(const RecordTagItem& tag);

    // An all-zero record that ends at the largest time: where the search
    // for the oldest file starts.
    static RECFileInfo NoFile();

private:
    PathMap m_paths;
};
