// The path manager's answers about what was recorded in a time range: log
// searches over every group and the play-back file list.
#include "store/PathManager/PathManager.h"

#include "store/Common/StoreClock.h"
#include "store/PathManager/PlaybackList.h"

#include <algorithm>
#include <vector>

namespace {

// Start and end inside the range; an open item's end stays 0.
template <class Item>
void clipItems(std::list<Item>* items, uint32_t start, uint32_t end) {
    for (Item& item : *items) {
        // An item running at the range's start is cut to begin there: with start 100, one from 80
        // to 120 becomes 100 to 120.
        item.dwStartTime = std::max(item.dwStartTime, start);
        if (item.dwEndTime != 0) item.dwEndTime = std::min(item.dwEndTime, end);
    }
}

}  // namespace

// Moves *start up to the oldest second still kept, then tells whether any range is left. With an
// expiration of 3600 and a clock at 10000, a start of 5000 becomes 6400, and an end of 6000 then
// gives false. An expiration of 0 sets no limit.
bool CPathManager::ClipToExpiration(uint32_t* start, uint32_t* end, bool endHeld) {
    const uint32_t expiration = m_dwExpirationTime;
    if (expiration != 0) {
        const uint32_t now = StoreNowSeconds();
        // Testing now against *start first keeps the unsigned difference from wrapping when the
        // range begins in the future. The second test also means now is larger than expiration, so
        // now - expiration cannot wrap either.
        if (now > *start && now - *start > expiration) *start = now - expiration;
    }
    return endHeld ? *start <= *end : *start < *end;
}

bool CPathManager::SearchRecordLog(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items) {
    if (!items || !ClipToExpiration(&start, &end)) return false;
    CScopeLock lock(&m_lock);
    // Gathered apart from *items, so that the clipping touches this search's finds and not entries
    // the caller already had there. True with nothing added means that nothing was found.
    std::list<RecordLogItem> found;
    for (auto& entry : m_groups) entry.second->SearchRecordLog(channel, start, end, &found);
    clipItems(&found, start, end);
    items->splice(items->end(), found);
    return true;
}

bool CPathManager::SearchDetailLog(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                                   std::list<DetailLogItem>* items) {
    if (!items || !ClipToExpiration(&start, &end)) return false;
    CScopeLock lock(&m_lock);
    std::list<DetailLogItem> found;
    for (auto& entry : m_groups) entry.second->SearchDetailLog(channel, typeMask, start, end, &found);
    clipItems(&found, start, end);
    items->splice(items->end(), found);
    return true;
}

bool CPathManager::DeleteRecordLog(const GUID& channel, uint32_t start, uint32_t end) {
    if (!ClipToExpiration(&start, &end)) return false;
    bool written = true;
    {
        CScopeLock lock(&m_lock);
        // The group's call stands left of &&, so a failure in one group does not keep the later
        // ones from deleting.
        for (auto& entry : m_groups) written = entry.second->DeleteRecordLog(channel, start, end) && written;
    }
    // Runs after the block above has released m_lock.
    tellLogFailures();
    return written;
}

bool CPathManager::GetPlaybackFileList(const GUID& channel, uint32_t streamType, uint32_t start, uint32_t end,
                                       std::list<PlaybackSegment>* segments) {
    // The range holds its end second, as a listed section does: one of a
    // single second s, [s, s], plays that second.
    if (!segments || !ClipToExpiration(&start, &end, true)) return false;
    std::vector<PlaybackCandidate> wanted, others;
    {
        CScopeLock lock(&m_lock);
        for (auto& entry : m_groups) {
            std::list<RECFileInfo> files;
            entry.second->FilesOverlapping(channel, start, end, &files);
            if (files.empty()) continue;
            // Whether one file goes on from another is told by all the
            // group's files: one the range leaves out may lie between them.
            std::vector<RECFileInfo> written;
            for (const auto& path : entry.second->GetPaths())
                for (const RECFileInfo& file : path.second->GetFiles())
                    if (file.byStatus != BLOCK_FILE_FREE && IsAVStreamType(file.StreamType)) written.push_back(file);
            for (const RECFileInfo& file : files) {
                // Snapshot files hold no frames the readers could play.
                if (!IsAVStreamType(file.StreamType)) continue;
                // Zeroed first: next stays all zero when NextWritten finds no sure successor, and
                // then no file counts as going on from this one.
                PlaybackCandidate c{};
                c.file = file;
                c.segment.ChannelGUID = channel;
                c.segment.GroupGUID = entry.first;
                c.segment.PathGUID = file.PathGUID;
                c.segment.dwIndex = file.dwIndex;
                c.segment.dwStartTime = std::max(file.dwStartTime, start);
                // A file still open (end 0) or ending past the range is given the range's end: for
                // 100 to 200, an open file begun at 150 gives 150 to 200. c.file keeps the whole
                // times, which the ordering needs.
                c.segment.dwEndTime = file.dwEndTime != 0 && file.dwEndTime <= end ? file.dwEndTime : end;
                (void)NextWritten(file, written, &c.next);
                (file.StreamType == streamType ? wanted : others).push_back(c);
            }
        }
    }
    // Needs no lock: the candidates hold copies of the file records.
    BuildPlaybackList(std::move(wanted), std::move(others), start, end, segments);
    return true;
}

// Finds the file whose writer went on into the segment's file, so that a frame begun there can be
// read from its beginning. On false, *lead is left as it was.
bool CPathManager::GetPlaybackLeadIn(const PlaybackSegment& segment, PlaybackSegment* lead) {
    if (!lead) return false;
    CScopeLock lock(&m_lock);
    CRecordGroup* group = findGroup(segment.GroupGUID);
    if (!group) return false;
    std::vector<RECFileInfo> written;
    const RECFileInfo* file = nullptr;
    for (const auto& path : group->GetPaths())
        for (const RECFileInfo& f : path.second->GetFiles())
            if (f.byStatus != BLOCK_FILE_FREE && IsAVStreamType(f.StreamType)) written.push_back(f);
    // Searched only once written is complete: file points into the vector, and a later push_back
    // could move its elements.
    for (const RECFileInfo& f : written)
        if (f.PathGUID == segment.PathGUID && f.dwIndex == segment.dwIndex) file = &f;
    RECFileInfo before{};
    if (!file || !PreviousWritten(*file, written, &before)) return false;
    *lead = segment;
    // Only path, index and end come from the earlier file; channel, group, start and run number
    // stay the segment's.
    lead->PathGUID = before.PathGUID;
    lead->dwIndex = before.dwIndex;
    lead->dwEndTime = before.dwEndTime;
    return true;
}
