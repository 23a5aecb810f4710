#include "store/StoreManager/RecordGroupRegistry.h"

#include "common/text/guidtext.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/PathManager/PathManager.h"
#include "store/PathManager/RecordPath.h"

#include <algorithm>

namespace {

constexpr const char* kSource = "StoreManager\\RecordGroupRegistry";

// An item is never closed before it began: a stretch whose end lies before
// its start closes where it began, and holds that second alone.
uint32_t endNotBefore(uint32_t start, uint32_t end) { return std::max(start, end); }

}  // namespace

CRecordGroupRegistry::CRecordGroupRegistry(CPathManager* pathManager) : m_pPathManager(pathManager) {}

CRecordGroupRegistry::~CRecordGroupRegistry() = default;

bool CRecordGroupRegistry::isComplete(const Kinds& kinds) {
    return kinds.count(REC_STREAM_SINGLE) > 0 || kinds.size() >= 2;
}

CRecordGroupRegistry::GroupEntry* CRecordGroupRegistry::groupOf(const GUID& channel, GUID* group) {
    for (auto& entry : m_groups) {
        if (entry.second->channels.count(channel)) {
            if (group) *group = entry.first;
            return entry.second.get();
        }
    }
    if (group) *group = GUID{};
    return nullptr;
}

CRecordGroupRegistry::GroupEntry* CRecordGroupRegistry::findGroup(const GUID& group) {
    auto found = m_groups.find(group);
    return found == m_groups.end() ? nullptr : found->second.get();
}

const GUID* CRecordGroupRegistry::pathWithKind(GroupEntry* entry, uint32_t kind) {
    if (!entry) return nullptr;
    for (const auto& path : entry->paths)
        if (path.second.count(kind)) return &path.first;
    return nullptr;
}

namespace {
// A log write's result, reported when it failed.
bool reported(bool written, const char* call, const GUID& channel, uint32_t start, uint32_t end) {
    if (!written)
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "%s fail, Channel = 0x%X, start = %u, end = %u", call,
                    channel.Data1, start, end);
    return written;
}
}  // namespace

bool CRecordGroupRegistry::addRecordLog(const GUID& group, const GUID& path, const RecordLogItem& item) {
    return reported(m_pPathManager->AddRecordLog(group, path, item), "AddRecordLog", item.ChannelGUID, item.dwStartTime,
                    item.dwEndTime);
}

bool CRecordGroupRegistry::placeRecordLog(const GUID& group, const GUID& path, const PendingRecordLog& pending) {
    if (pending.heldEnd != 0) {
        m_heldEnds.push_back(HeldEnd{group, path, Kinds{pending.kind},
                                     RecordLogItem{pending.item.ChannelGUID, pending.item.dwStartTime, pending.heldEnd},
                                     DetailLogItem{}, false, {}, pending.heldSeq});
        stamp(&m_heldEnds.back());
    }
    return addRecordLog(group, path, pending.item);
}

bool CRecordGroupRegistry::placeDetailLog(const GUID& group, const GUID& path, const Kinds& kinds,
                                          const PendingDetailLog& pending) {
    if (pending.heldEnd != 0) {
        DetailLogItem closed = pending.item;
        closed.dwEndTime = pending.heldEnd;
        m_heldEnds.push_back(HeldEnd{group, path, kinds, RecordLogItem{}, closed, true, {}, pending.heldSeq});
        stamp(&m_heldEnds.back());
        m_dataWaiting.store(true);
    }
    return addDetailLog(group, path, pending.item);
}

bool CRecordGroupRegistry::closeRecordLog(const GUID& group, const GUID& path, const RecordLogItem& item) {
    if (reported(m_pPathManager->UpdateRecordLog(group, path, item), "UpdateRecordLog", item.ChannelGUID,
                 item.dwStartTime, item.dwEndTime))
        return true;
    // The stretch's open item may not be there (its add failed when its
    // file opened, the card out): the data it covers is on the card by now,
    // so the closed item is added, and playback still finds the stretch (an
    // item that was there merges with it). Once the card took it the card
    // lists the stretch as closed. An item that holds nothing is out of the
    // log either way (a clear the card refused is owed by the log, and
    // settled with the close of the file).
    return item.dwEndTime < item.dwStartTime || addRecordLog(group, path, item);
}

bool CRecordGroupRegistry::addDetailLog(const GUID& group, const GUID& path, const DetailLogItem& item) {
    return reported(m_pPathManager->AddDetailLog(group, path, item), "AddDetailLog", item.ChannelGUID,
                    item.dwStartTime, item.dwEndTime);
}

bool CRecordGroupRegistry::updateDetailLog(const GUID& group, const GUID& path, const DetailLogItem& item) {
    if (reported(m_pPathManager->UpdateDetailLog(group, path, item), "UpdateDetailLog", item.ChannelGUID,
                 item.dwStartTime, item.dwEndTime))
        return true;
    // As for the record log: an item whose add failed is added closed now,
    // so that the stretch is listed once the card takes the write.
    return item.dwEndTime < item.dwStartTime || addDetailLog(group, path, item);
}

void CRecordGroupRegistry::holdEnd(const GUID& group, const GUID& path, const Kinds& kinds, const RecordLogItem* record,
                                   const DetailLogItem* detail) {
    m_heldEnds.push_back(HeldEnd{group, path, kinds, record ? *record : RecordLogItem{},
                                 detail ? *detail : DetailLogItem{}, detail != nullptr, {}});
    stamp(&m_heldEnds.back());
}

bool CRecordGroupRegistry::endDetailOrHold(const GUID& group, const GUID& path, const Kinds& kinds,
                                           const DetailLogItem& item) {
    if (updateDetailLog(group, path, item)) return true;
    holdEnd(group, path, kinds, nullptr, &item);
    return false;
}

bool CRecordGroupRegistry::settleLogs(const GUID& group, const GUID& path) {
    if (m_pPathManager->SettleLogs(group, path)) return true;
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "SettleLogs fail, path = 0x%X", path.Data1);
    return false;
}

uint32_t CRecordGroupRegistry::streamEnd(uint32_t start, uint32_t stop, uint32_t lastData) {
    // A stop that came in a later second than the stream's last frame (after
    // the block maker, or a camera's late close) holds nothing of it there;
    // one whose frames are dated ahead of the store's clock holds them up to
    // the last one.
    return endNotBefore(start, lastData != 0 ? lastData : stop);
}

bool CRecordGroupRegistry::closeStreamItems(const GUID& group, GroupEntry* entry, const GUID& channel, uint32_t end) {
    auto streams = m_streams.find(channel);
    if (streams == m_streams.end()) return true;
    bool ok = true;
    for (const StreamStart& s : streams->second)
        for (const auto& path : entry->paths) {
            if (!s.logged || !path.second.count(s.kind)) continue;
            const RecordLogItem item{channel, s.start, endNotBefore(s.start, stopOf(s, end))};
            if (closeRecordLog(group, path.first, item)) continue;
            holdEnd(group, path.first, Kinds{s.kind}, &item, nullptr);
            ok = false;
        }
    return ok;
}

// --- Bindings ----------------------------------------------------------------

bool CRecordGroupRegistry::Bind(const GUID& group, const GUID& channel) {
    CScopeLock lock(&m_lock);
    m_bindings.emplace(channel, group);
    std::unique_ptr<GroupEntry>& entry = m_groups[group];
    if (!entry) entry.reset(new GroupEntry);
    entry->channels.insert(channel);
    bool ok = true;
    for (const auto& path : entry->paths) {
        if (path.second.empty()) continue;
        for (auto d = m_pendingDetails.begin(); d != m_pendingDetails.end();) {
            if (d->item.ChannelGUID != channel) {
                ++d;
                continue;
            }
            ok = placeDetailLog(group, path.first, path.second, *d) && ok;
            d->kinds.insert(path.second.begin(), path.second.end());
            d = isComplete(d->kinds) ? m_pendingDetails.erase(d) : std::next(d);
        }
        for (auto r = m_pendingRecords.begin(); r != m_pendingRecords.end();) {
            if (r->item.ChannelGUID != channel || !path.second.count(r->kind)) {
                ++r;
                continue;
            }
            ok = placeRecordLog(group, path.first, *r) && ok;
            r = m_pendingRecords.erase(r);
        }
    }
    return ok;
}

bool CRecordGroupRegistry::Unbind(const GUID& group, const GUID& channel) {
    const bool written = writeChannelData(channel, true);
    CScopeLock lock(&m_lock);
    const uint32_t now = StoreNowSeconds();
    m_bindings.erase(channel);
    m_pendingDetails.remove_if([&](const PendingDetailLog& d) { return d.item.ChannelGUID == channel; });
    GroupEntry* entry = findGroup(group);
    bool ok = true;
    if (entry) {
        if (!written) ok = false;  // every item of the channel stays open on the card
        for (auto& start : m_recordStarts) {
            if (start.first.first != channel) continue;
            for (const auto& path : entry->paths)
                if (written && !path.second.empty())
                    ok = endDetailOrHold(group, path.first, path.second,
                                         DetailLogItem{channel, start.first.second, start.second,
                                                       endNotBefore(start.second, now)}) &&
                         ok;
            start.second = now;
            // Placed when the channel is bound again.
            m_pendingDetails.push_back(PendingDetailLog{Kinds(), DetailLogItem{channel, start.first.second, now, 0}});
        }
        if (written) ok = closeStreamItems(group, entry, channel, now) && ok;
        entry->channels.erase(channel);
    }
    m_pendingRecords.remove_if([&](const PendingRecordLog& r) { return r.item.ChannelGUID == channel; });
    return ok;
}

bool CRecordGroupRegistry::RemoveChannel(const GUID& channel) {
    const bool written = writeChannelData(channel, true);
    CScopeLock lock(&m_lock);
    const uint32_t now = StoreNowSeconds();
    for (auto it = m_recordStarts.begin(); it != m_recordStarts.end();)
        it = it->first.first == channel ? m_recordStarts.erase(it) : std::next(it);
    m_pendingDetails.remove_if([&](const PendingDetailLog& d) { return d.item.ChannelGUID == channel; });
    bool ok = true;
    auto streams = m_streams.find(channel);
    if (streams != m_streams.end()) {
        GUID group;
        if (!written)
            ok = false;  // the items stay open on the card for the repair
        else if (GroupEntry* entry = groupOf(channel, &group))
            ok = closeStreamItems(group, entry, channel, now);
        m_streams.erase(streams);
    }
    m_pendingRecords.remove_if([&](const PendingRecordLog& r) { return r.item.ChannelGUID == channel; });
    return ok;
}

GUID CRecordGroupRegistry::GetGroupOfChannel(const GUID& channel) {
    CScopeLock lock(&m_lock);
    GUID group;
    groupOf(channel, &group);
    return group;
}

bool CRecordGroupRegistry::GetChannelsOfGroup(const GUID& group, std::set<GUID, GUIDLess>* channels) {
    CScopeLock lock(&m_lock);
    GroupEntry* entry = findGroup(group);
    if (!entry) return false;
    if (channels) *channels = entry->channels;
    return true;
}

bool CRecordGroupRegistry::Clear() {
    CScopeLock lock(&m_lock);
    m_bindings.clear();
    m_groups.clear();
    return true;
}

// --- Record types --------------------------------------------------------------

bool CRecordGroupRegistry::StartRecord(const GUID& channel, uint32_t recordType, uint16_t preRecordSeconds,
                                       uint32_t on) {
    CScopeLock lock(&m_lock);
    // The pre-record time reaches back no further than the buffers of the
    // channel's running streams: a second before the first of them began
    // holds none of the record's frames (and a search would list the type
    // over another stretch of the channel there, or over nothing). Without
    // one (a stream still to be opened, or one opened again that waits for
    // its first key frame) nothing of the record lies before it came on.
    uint32_t earliest = on;
    auto streams = m_streams.find(channel);
    if (streams != m_streams.end())
        for (const StreamStart& s : streams->second) earliest = std::min(earliest, s.begun);
    // A stream whose start is still on its way here (told by the input's
    // block maker, which may be waiting for this lock) counts as running.
    PendingStreams pending;
    {
        CScopeLock writers(&m_writerLock);
        pending = m_pendingStreams;
    }
    if (pending) earliest = std::min(earliest, pending(channel));
    const uint32_t start = std::max(SecondsBefore(on, preRecordSeconds), earliest);
    const uint32_t begun = m_recordStarts.emplace(RecordKey(channel, recordType), start).first->second;
    const DetailLogItem item{channel, recordType, begun, 0};
    Kinds kinds;
    bool ok = true;
    GUID group;
    if (GroupEntry* entry = groupOf(channel, &group)) {
        for (const auto& path : entry->paths) {
            if (path.second.empty()) continue;
            ok = addDetailLog(group, path.first, item) && ok;
            kinds.insert(path.second.begin(), path.second.end());
        }
    }
    if (!isComplete(kinds)) m_pendingDetails.push_back(PendingDetailLog{kinds, item});
    return ok;
}

void CRecordGroupRegistry::SetDataWriter(DataWriter writer) {
    CScopeLock lock(&m_writerLock);
    m_dataWriter = std::move(writer);
}

void CRecordGroupRegistry::SetDataKept(DataKept query) {
    CScopeLock lock(&m_writerLock);
    m_dataKept = std::move(query);
}

uint32_t CRecordGroupRegistry::keptData(const GUID& channel) {
    DataKept query;
    {
        CScopeLock lock(&m_writerLock);
        query = m_dataKept;
    }
    return query ? query(channel) : kAllKept;
}

void CRecordGroupRegistry::SetPendingStreams(PendingStreams query) {
    CScopeLock lock(&m_writerLock);
    m_pendingStreams = std::move(query);
}

bool CRecordGroupRegistry::writeChannelData(const GUID& channel, bool ending) {
    DataWriter writer;
    {
        CScopeLock lock(&m_writerLock);
        writer = m_dataWriter;
    }
    return !writer || writer(channel, ending);
}

bool CRecordGroupRegistry::StopRecord(const GUID& channel, uint32_t recordType) {
    // Order: the channel's data reaches the card, then the items' ends.
    // Asked whatever the write returned: the input may have dropped every
    // frame of the record (its memory full while the card was out) before
    // a stop that finds the card back.
    const bool written = writeChannelData(channel, true);
    const uint32_t kept = keptData(channel);
    CScopeLock lock(&m_lock);
    auto found = m_recordStarts.find(RecordKey(channel, recordType));
    if (found == m_recordStarts.end()) return false;
    const uint32_t start = found->second;
    m_recordStarts.erase(found);
    const uint32_t now = StoreNowSeconds();
    // No frame of the channel since the type's item began reached the card
    // or waits to: the item lists nothing and goes (ended at 0), also from
    // the pending ones.
    const bool nothing = kept < start;
    const uint32_t end = nothing ? 0 : endNotBefore(start, now);
    // A stop whose data did not all reach the card fails, also when its
    // items go.
    bool ok = written;
    GUID group;
    GroupEntry* entry = groupOf(channel, &group);
    // The ends wait for the data, in the order of such stops.
    const uint64_t seq = !written && !nothing ? nextDataWait() : 0;
    if (entry && seq != 0) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "channel data not on the card: detail items of type %u left open", recordType);
        for (const auto& path : entry->paths)
            if (!path.second.empty()) {
                m_heldEnds.push_back(HeldEnd{group, path.first, path.second, RecordLogItem{},
                                             DetailLogItem{channel, recordType, start, end}, true, {}, seq});
                stamp(&m_heldEnds.back());
            }
    } else if (entry) {
        for (const auto& path : entry->paths)
            if (!path.second.empty())
                ok = endDetailOrHold(group, path.first, path.second, DetailLogItem{channel, recordType, start, end}) &&
                     ok;
    }
    for (auto d = m_pendingDetails.begin(); d != m_pendingDetails.end(); ++d) {
        if (d->item.ChannelGUID == channel && d->item.dwRecordType == recordType && d->item.dwEndTime == 0 &&
            d->heldEnd == 0) {
            const uint32_t pendingEnd = endNotBefore(d->item.dwStartTime, now);
            if (nothing) {
                m_pendingDetails.erase(d);
            } else if (seq != 0) {
                // A closed item placed with the next file would be on the
                // card before its frames (they wait behind the blocks that
                // file is opened for, or in the input): it is placed open,
                // and its end waits for its data as the ends above do.
                d->heldEnd = pendingEnd;
                d->heldSeq = seq;
            } else {
                d->item.dwEndTime = pendingEnd;
            }
            break;
        }
    }
    return ok;
}

// --- Streams -----------------------------------------------------------------

bool CRecordGroupRegistry::openStreamItem(const GUID& channel, StreamStart* s, uint32_t time) {
    s->logged = true;
    s->start = time;
    GUID group;
    if (const GUID* path = pathWithKind(groupOf(channel, &group), s->kind))
        return addRecordLog(group, *path, RecordLogItem{channel, time, 0});
    m_pendingRecords.push_back(PendingRecordLog{s->kind, RecordLogItem{channel, time, 0}});
    return true;
}

bool CRecordGroupRegistry::staleNote(StreamStart* s, uint64_t order) {
    if (order != 0 && order < s->order) return true;
    s->order = std::max(s->order, order);
    return false;
}

bool CRecordGroupRegistry::StreamStarted(const GUID& channel, uint32_t kind, uint32_t time, bool writing,
                                         uint64_t order) {
    CScopeLock lock(&m_lock);
    std::list<StreamStart>& streams = m_streams[channel];
    streams.push_back(StreamStart{kind, time, time, writing, false, 0, order});
    return !writing || openStreamItem(channel, &streams.back(), time);
}

bool CRecordGroupRegistry::StreamWriting(const GUID& channel, uint32_t kind, uint32_t time, uint64_t order) {
    CScopeLock lock(&m_lock);
    auto streams = m_streams.find(channel);
    if (streams == m_streams.end()) return false;
    for (StreamStart& s : streams->second) {
        if (s.kind != kind) continue;
        if (staleNote(&s, order) || s.writing) return true;
        s.writing = true;
        s.lastData = 0;
        // An item still open (no file closed since the stream last wrote)
        // goes on.
        return s.logged || openStreamItem(channel, &s, time);
    }
    return false;
}

bool CRecordGroupRegistry::StreamBuffering(const GUID& channel, uint32_t kind, uint32_t lastData, uint64_t order) {
    CScopeLock lock(&m_lock);
    auto streams = m_streams.find(channel);
    if (streams == m_streams.end()) return false;
    for (StreamStart& s : streams->second) {
        if (s.kind != kind) continue;
        if (staleNote(&s, order)) return true;
        s.writing = false;
        s.lastData = lastData == kNothingWritten ? 0 : lastData;
        return true;
    }
    return false;
}

bool CRecordGroupRegistry::StreamStopped(const GUID& channel, uint32_t kind, uint32_t time, bool dataWritten,
                                         uint32_t lastData) {
    const uint32_t kept = dataWritten ? kAllKept : keptData(channel);
    CScopeLock lock(&m_lock);
    auto streams = m_streams.find(channel);
    if (streams == m_streams.end()) return false;
    auto s = std::find_if(streams->second.begin(), streams->second.end(),
                          [&](const StreamStart& x) { return x.kind == kind; });
    if (s == streams->second.end()) return false;
    const uint32_t start = s->start;
    const bool logged = s->logged;
    time = stopOf(*s, time);
    // An item closed before its start (0) is removed from the log: one
    // none of whose frames went to be written, or whose last frame went
    // before it began (with the file before).
    // So is one none of whose frames reached the card or waits to (the
    // stop dropped what it could not write).
    const bool nothing = lastData == kNothingWritten || (lastData != 0 && lastData < start) || kept < start;
    const uint32_t end = nothing ? 0 : streamEnd(start, time, lastData);
    streams->second.erase(s);
    if (streams->second.empty()) m_streams.erase(streams);
    // A stream that only buffered since its item ended has none open.
    if (!logged) return true;
    GUID group;
    const GUID* path = pathWithKind(groupOf(channel, &group), kind);
    if (!dataWritten && !nothing) {
        // Its item (on the card or still pending) stays open: its end
        // waits for its data to reach the card, or for the next opening's
        // repair.
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "stream data not on the card: record item of kind %u left open", kind);
        const uint64_t seq = nextDataWait();
        if (path) {
            m_heldEnds.push_back(HeldEnd{group, *path, Kinds{kind},
                                         RecordLogItem{channel, start, end}, DetailLogItem{}, false, {}, seq});
            stamp(&m_heldEnds.back());
        }
        // A pending one is placed open with the file its data goes into,
        // and waits as well: left open, no stop would end it, and a later
        // stop of the channel would take it for its own.
        for (PendingRecordLog& r : m_pendingRecords)
            if (!path && r.kind == kind && r.item.ChannelGUID == channel && r.item.dwEndTime == 0 && r.heldEnd == 0) {
                r.heldEnd = end;
                r.heldSeq = seq;
                break;
            }
        return false;
    }
    if (path) {
        const RecordLogItem item{channel, start, end};
        if (closeRecordLog(group, *path, item)) return dataWritten;
        // The card refused the end: it is written again with the close of
        // the file the stream's data went into.
        holdEnd(group, *path, Kinds{kind}, &item, nullptr);
        return false;
    }
    for (auto r = m_pendingRecords.begin(); r != m_pendingRecords.end(); ++r) {
        if (r->kind == kind && r->item.ChannelGUID == channel && r->item.dwEndTime == 0 && r->heldEnd == 0) {
            if (nothing)
                m_pendingRecords.erase(r);
            else
                r->item.dwEndTime = streamEnd(r->item.dwStartTime, time, lastData);
            break;
        }
    }
    return dataWritten;
}

// --- Files -------------------------------------------------------------------

bool CRecordGroupRegistry::FileOpened(const GUID& group, const RECFileInfo& record, uint32_t kind) {
    CScopeLock lock(&m_lock);
    // Files are only written for groups with bound channels; without an
    // entry there is nobody to log for.
    GroupEntry* entry = findGroup(group);
    if (!entry) return true;
    const GUID& path = record.PathGUID;
    Kinds& open = entry->paths[path];
    open.insert(kind);
    bool ok = true;
    for (auto d = m_pendingDetails.begin(); d != m_pendingDetails.end();) {
        if (!entry->channels.count(d->item.ChannelGUID) || d->kinds.count(kind)) {
            ++d;
            continue;
        }
        // A path with another kind open has the item already.
        if (open.size() == 1) ok = placeDetailLog(group, path, open, *d) && ok;
        d->kinds.insert(kind);
        d = isComplete(d->kinds) ? m_pendingDetails.erase(d) : std::next(d);
    }
    for (auto r = m_pendingRecords.begin(); r != m_pendingRecords.end();) {
        if (r->kind != kind || !entry->channels.count(r->item.ChannelGUID)) {
            ++r;
            continue;
        }
        ok = placeRecordLog(group, path, *r) && ok;
        r = m_pendingRecords.erase(r);
    }
    return ok;
}

bool CRecordGroupRegistry::FileClosed(const GUID& group, const RECFileInfo& record, uint32_t kind, uint32_t endTime,
                                      const ChannelEnds* channelEnds, bool owed) {
    CScopeLock lock(&m_lock);
    GroupEntry* entry = findGroup(group);
    const GUID path = record.PathGUID;
    if (!entry) return true;
    auto open = entry->paths.find(path);
    if (open == entry->paths.end()) return true;
    const uint32_t owedIndex = owed ? record.dwIndex : kNotOwed;
    bool ok = writeHeldEnds(group, path, kind, owedIndex, channelEnds, endTime);
    // Each stream's stretch ends with its own data in the file and goes on
    // in the next one from there. Not at the file's end: a channel whose
    // frames wait longer for the card than another's puts frames older
    // than that end into the next file, and an item ended over files that
    // hold none of its frames is taken out by the reuse trim before they
    // land.
    for (const GUID& channel : entry->channels) {
        auto streams = m_streams.find(channel);
        if (streams == m_streams.end()) continue;
        uint32_t own = endTime;
        if (channelEnds) {
            auto found = channelEnds->find(channel);
            own = found == channelEnds->end() ? 0 : found->second;
        }
        for (StreamStart& s : streams->second) {
            if (s.kind != kind || !s.logged) continue;
            // A buffering stream's item goes on only while frames it
            // handed on after the file's end are still to be written;
            // otherwise it ends here as at the stream's stop.
            const bool last = nothingAfter(s, endTime);
            // Nothing of the stream in the file, and more of it to come:
            // its stretch goes on from where it began. Its open item holds
            // no frame of this file: it is taken out and placed again, open,
            // with the next file (as a stretch that goes on is), so that no
            // closed item lies over files without its frames.
            const bool absent = own == 0 && !last;
            // A stretch whose own data ends before it began (or a close
            // that failed and gave no end) holds nothing of the file, nor
            // does a stretch of a buffering stream whose last frame went
            // before it began: the item is closed before its start, and the
            // log drops it.
            const uint32_t end = absent ? s.start : endNotBefore(s.start, own);
            const bool none = absent || (!s.writing && s.lastData < s.start);
            const uint32_t closed = none ? 0 : last ? streamEnd(s.start, stopOf(s, endTime), s.lastData) : own;
            ok = endRecordItem(group, path, kind, RecordLogItem{channel, s.start, closed}, owedIndex) && ok;
            s.start = end;
            if (last) {
                s.logged = false;
                continue;
            }
            m_pendingRecords.push_back(PendingRecordLog{kind, RecordLogItem{channel, end, 0}});
        }
    }
    open->second.erase(kind);
    if (!open->second.empty()) return settleLogs(group, path) && ok;
    entry->paths.erase(open);
    // The path has no file open any more: the record types' items end here
    // and on the other paths, and begin again from the closing time (or
    // from before it, below).
    for (auto& start : m_recordStarts) {
        const GUID& channel = start.first.first;
        const uint32_t type = start.first.second;
        if (!entry->channels.count(channel)) continue;
        const uint32_t begun = start.second;
        // As for the streams' items: one whose type began after the file's
        // data ended holds nothing and goes; the others end in the file's
        // last second. The next one begins there, or where a stream of the
        // channel still to be written goes on from, when that is earlier
        // (frames that wait longer for the card than another channel's):
        // the item ended here may go with a reuse trim before they land.
        // A channel with no stretch open has handed no frame on since the
        // type came on (its stream buffers until the record-state thread
        // switches it, or is yet to be opened or told): all of its frames
        // of the type are still to be written, and the next item begins
        // where the type did.
        const uint32_t end = endNotBefore(begun, endTime);
        const uint32_t goesOn = goesOnFrom(channel);
        const uint32_t from = goesOn == kNoStretch ? begun : endNotBefore(begun, std::min(end, goesOn));
        ok = endDetailItem(group, path, kind, DetailLogItem{channel, type, begun, endTime}, owedIndex) && ok;
        start.second = from;
        for (PendingDetailLog& d : m_pendingDetails) {
            if (d.item.ChannelGUID == channel && d.item.dwRecordType == type && d.heldEnd == 0) {
                d.item.dwEndTime = endNotBefore(d.item.dwStartTime, end);
                break;
            }
        }
        PendingDetailLog next{Kinds(), DetailLogItem{channel, type, from, 0}};
        for (const auto& other : entry->paths) {
            if (other.second.empty()) continue;
            ok = updateDetailLog(group, other.first, DetailLogItem{channel, type, begun, endTime}) && ok;
            ok = addDetailLog(group, other.first, next.item) && ok;
            next.kinds.insert(other.second.begin(), other.second.end());
        }
        m_pendingDetails.push_back(next);
    }
    return settleLogs(group, path) && ok;
}

uint32_t CRecordGroupRegistry::goesOnFrom(const GUID& channel) const {
    uint32_t from = kNoStretch;
    auto streams = m_streams.find(channel);
    if (streams != m_streams.end())
        for (const StreamStart& s : streams->second)
            if (s.logged) from = std::min(from, s.start);
    return from;
}

bool CRecordGroupRegistry::writeHeldEnds(const GUID& group, const GUID& path, uint32_t kind, uint32_t owedIndex,
                                         const ChannelEnds* channelEnds, uint32_t endTime) {
    bool ok = true;
    for (auto h = m_heldEnds.begin(); h != m_heldEnds.end();) {
        if (h->group != group || h->path != path || !h->kinds.count(kind)) {
            ++h;
            continue;
        }
        // A stop's end that waits for its data, some of which the file
        // holds: the channel's own data in it ends at or after the item's
        // start (the stop's data goes before any later frame of the
        // channel).
        if (owedIndex != kNotOwed && h->seq != 0) {
            const GUID& channel = h->detail ? h->details.ChannelGUID : h->record.ChannelGUID;
            const uint32_t start = h->detail ? h->details.dwStartTime : h->record.dwStartTime;
            uint32_t own = endTime;
            if (channelEnds) {
                auto found = channelEnds->find(channel);
                own = found == channelEnds->end() ? 0 : found->second;
            }
            if (own != 0 && own >= start) h->framesIn.insert(owedIndex);
        }
        // An end that waits for its data: a close of its files ends no
        // wait, but an owed one is waited for too. One left for the repair
        // does not take the end with it: the repair closes only items open
        // on the card, and the data still to land goes to later files.
        if (h->seq != 0) {
            if (owedIndex != kNotOwed) h->owed.insert(owedIndex);
            ++h;
            continue;
        }
        // Every close of the kind counts, one left for the repair (the file
        // given up) too: the end's own stretch lies in a file closed on the
        // card before, which no repair lists again, and its item may never
        // have reached the card (refused with the end).
        h->kinds.erase(kind);
        if (owedIndex != kNotOwed) h->owed.insert(owedIndex);
        if (!h->kinds.empty() || !h->owed.empty()) {
            ++h;
            continue;
        }
        // One the card refused again waits for the kind's next close.
        if (!writeHeldEnd(*h)) {
            ok = false;
            h->kinds = Kinds{kind};
            ++h;
            continue;
        }
        h = m_heldEnds.erase(h);
    }
    return ok;
}

void CRecordGroupRegistry::stamp(HeldEnd* held) { held->trims = m_pPathManager->LogTrims(held->group, held->path); }

bool CRecordGroupRegistry::listHeldItem(const HeldEnd& held) {
    // An end found to hold nothing (its frames dropped) takes the item out
    // when it is written; the file then holds none of its frames.
    if (held.seq == 0 && !(held.detail ? holds(held.details) : holds(held.record))) return true;
    if (held.detail) {
        const DetailLogItem& d = held.details;
        return m_pPathManager->HoldsDetailItem(held.group, held.path, d.ChannelGUID, d.dwRecordType, d.dwStartTime) ||
               addDetailLog(held.group, held.path, DetailLogItem{d.ChannelGUID, d.dwRecordType, d.dwStartTime, 0});
    }
    const RecordLogItem& r = held.record;
    return m_pPathManager->HoldsRecordItem(held.group, held.path, r.ChannelGUID, r.dwStartTime) ||
           addRecordLog(held.group, held.path, RecordLogItem{r.ChannelGUID, r.dwStartTime, 0});
}

bool CRecordGroupRegistry::writeHeldEnd(const HeldEnd& held) {
    const GUID& channel = held.detail ? held.details.ChannelGUID : held.record.ChannelGUID;
    const uint32_t start = held.detail ? held.details.dwStartTime : held.record.dwStartTime;
    const uint32_t end = held.detail ? held.details.dwEndTime : held.record.dwEndTime;
    uint32_t bound = 0;
    bool plays = false;
    // A file taken over since the end was held (or the clock's trim) took
    // the seconds before `bound` out of the logs, whatever they listed: its
    // data is written over. The end must not list them again (its item
    // added closed where the trim took it out, or closed where it stayed
    // open): an item that reaches past the bound begins at it, as the trim
    // moves a closed one, and one that ends before it goes.
    if (!m_pPathManager->TrimmedSince(held.group, held.path, held.trims, channel, &bound, &plays) ||
        start >= bound)
        return held.detail ? updateDetailLog(held.group, held.path, held.details)
                           : closeRecordLog(held.group, held.path, held.record);
    if (end > bound || (plays && end == bound)) {
        HeldEnd moved = held;
        (held.detail ? moved.details.dwStartTime : moved.record.dwStartTime) = bound;
        const bool written = moved.detail ? updateDetailLog(held.group, held.path, moved.details)
                                          : closeRecordLog(held.group, held.path, moved.record);
        if (!written) return false;
    }
    const uint32_t type = held.details.dwRecordType;
    return reported(m_pPathManager->DropOpenLogItem(held.group, held.path, channel, start,
                                                    held.detail ? &type : nullptr),
                    "DropOpenLogItem", channel, start, end);
}

bool CRecordGroupRegistry::endRecordItem(const GUID& group, const GUID& path, uint32_t kind,
                                         const RecordLogItem& item, uint32_t owedIndex) {
    // An item that holds nothing of the file goes now: its going declares
    // nothing.
    if (owedIndex == kNotOwed || !holds(item)) {
        if (closeRecordLog(group, path, item)) return true;
        // The card refused it (and the add of the item as closed): its
        // stretch's frames are in a file closed on the card, which no
        // repair lists again. It is written with the next close of the
        // kind on the path, as a stop's refused end is.
        if (holds(item)) holdEnd(group, path, Kinds{kind}, &item, nullptr);
        return false;
    }
    m_heldEnds.push_back(HeldEnd{group, path, Kinds(), item, DetailLogItem{}, false, {owedIndex}});
    stamp(&m_heldEnds.back());
    return true;
}

bool CRecordGroupRegistry::endDetailItem(const GUID& group, const GUID& path, uint32_t kind,
                                         const DetailLogItem& item, uint32_t owedIndex) {
    if (owedIndex == kNotOwed || !holds(item)) {
        if (updateDetailLog(group, path, item)) return true;
        if (holds(item)) holdEnd(group, path, Kinds{kind}, nullptr, &item);
        return false;
    }
    m_heldEnds.push_back(HeldEnd{group, path, Kinds(), RecordLogItem{}, item, true, {owedIndex}});
    stamp(&m_heldEnds.back());
    return true;
}

bool CRecordGroupRegistry::OwedCloseLanded(const GUID& group, const GUID& path, uint32_t index) {
    CScopeLock lock(&m_lock);
    bool ok = true;
    for (auto h = m_heldEnds.begin(); h != m_heldEnds.end();) {
        if (h->group != group || h->path != path || h->owed.count(index) == 0) {
            ++h;
            continue;
        }
        // It waits for other files' closes, or for its stop's data, too:
        // one of them writes it. This file is declared closed before: its
        // frames of the item are listed first.
        if (!h->kinds.empty() || h->owed.size() > 1 || h->seq != 0) {
            if (h->framesIn.count(index) && !listHeldItem(*h)) {
                ok = false;
                ++h;
                continue;
            }
            h->owed.erase(index);
            h->framesIn.erase(index);
            ++h;
            continue;
        }
        // An end the card refused waits for the close's next try.
        if (!writeHeldEnd(*h)) {
            ok = false;
            ++h;
            continue;
        }
        h = m_heldEnds.erase(h);
    }
    return settleLogs(group, path) && ok;
}

void CRecordGroupRegistry::OwedCloseGivenUp(const GUID& group, const GUID& path, uint32_t index, uint32_t kind) {
    CScopeLock lock(&m_lock);
    for (auto h = m_heldEnds.begin(); h != m_heldEnds.end();) {
        if (h->group != group || h->path != path || h->owed.count(index) == 0) {
            ++h;
            continue;
        }
        // The repair of the file left being written closes only items it
        // finds open on the card: one whose add the card refused would
        // list nothing of its stretch. Its data is on the card: the end is
        // written now (refused, with the kind's next close), unless it
        // waits for other closes or its stop's data, which write it.
        h->owed.erase(index);
        if (!h->kinds.empty() || !h->owed.empty() || h->seq != 0) {
            ++h;
            continue;
        }
        if (!writeHeldEnd(*h)) {
            h->kinds = Kinds{kind};
            ++h;
            continue;
        }
        h = m_heldEnds.erase(h);
    }
}

uint64_t CRecordGroupRegistry::nextDataWait() {
    m_dataWaiting.store(true);
    return ++m_dataSeq;
}

uint32_t CRecordGroupRegistry::EndsWaitingForData() {
    CScopeLock lock(&m_lock);
    uint32_t ends = static_cast<uint32_t>(
        std::count_if(m_heldEnds.begin(), m_heldEnds.end(), [](const HeldEnd& h) { return h.seq != 0; }));
    for (const PendingRecordLog& r : m_pendingRecords) ends += r.heldSeq != 0;
    return ends;
}

void CRecordGroupRegistry::noteDataWaits() {
    bool waiting = std::any_of(m_heldEnds.begin(), m_heldEnds.end(), [](const HeldEnd& h) { return h.seq != 0; });
    for (const PendingRecordLog& r : m_pendingRecords) waiting = waiting || r.heldSeq != 0;
    m_dataWaiting.store(waiting);
}

bool CRecordGroupRegistry::SettleHeldData(const GUID& group) {
    // The channels whose ends wait, each with the latest stop waited for:
    // a stop after the data writer's run may have left more behind.
    std::map<GUID, uint64_t, GUIDLess> waits;
    {
        CScopeLock lock(&m_lock);
        for (const HeldEnd& h : m_heldEnds)
            if (h.seq != 0 && h.group == group) {
                uint64_t& seq = waits[h.detail ? h.details.ChannelGUID : h.record.ChannelGUID];
                seq = std::max(seq, h.seq);
            }
        GUID of;
        for (const PendingRecordLog& r : m_pendingRecords)
            if (r.heldSeq != 0 && groupOf(r.item.ChannelGUID, &of) && of == group) {
                uint64_t& seq = waits[r.item.ChannelGUID];
                seq = std::max(seq, r.heldSeq);
            }
        noteDataWaits();
    }
    bool ok = true;
    for (const auto& wait : waits) {
        // Still on its way (the card out again): the ends wait on.
        if (!writeChannelData(wait.first, false)) continue;
        // What the stop counted on may have been dropped since (frames
        // left behind in the input, a block given up): an item none of
        // whose frames reached the card in the end lists nothing and goes,
        // as at a stop that found them gone.
        const uint32_t kept = keptData(wait.first);
        CScopeLock lock(&m_lock);
        for (auto h = m_heldEnds.begin(); h != m_heldEnds.end();) {
            const GUID& channel = h->detail ? h->details.ChannelGUID : h->record.ChannelGUID;
            if (h->seq == 0 || h->seq > wait.second || h->group != group || channel != wait.first) {
                ++h;
                continue;
            }
            // Its data is on the card: only an owed close of a file that
            // holds it is still waited for. The trims before it landed
            // took nothing of it (CRecordGroupRegistry::writeHeldEnd).
            h->seq = 0;
            stamp(&*h);
            if (h->detail && kept < h->details.dwStartTime) h->details.dwEndTime = 0;
            if (!h->detail && kept < h->record.dwStartTime) h->record.dwEndTime = 0;
            Kinds kinds;
            kinds.swap(h->kinds);
            if (!h->owed.empty()) {
                ++h;
                continue;
            }
            // The end itself refused (the card went again): it waits for
            // the next close of its kinds, as a close's refused end does.
            if (!writeHeldEnd(*h)) {
                ok = false;
                h->kinds.swap(kinds);
                ++h;
                continue;
            }
            h = m_heldEnds.erase(h);
        }
        noteDataWaits();
    }
    return ok;
}

bool CRecordGroupRegistry::NoFile(const GUID& group, uint32_t kind, uint32_t time) {
    CScopeLock lock(&m_lock);
    GroupEntry* entry = findGroup(group);
    if (!entry) return true;
    // The channels whose buffering streams of the kind have nothing left
    // to be written after the dropped block: their pending items go.
    GuidSet done;
    for (const GUID& channel : entry->channels) {
        auto streams = m_streams.find(channel);
        if (streams == m_streams.end()) continue;
        for (StreamStart& s : streams->second) {
            if (s.kind != kind || !s.logged) continue;
            s.start = time;
            if (!nothingAfter(s, time)) continue;
            s.logged = false;
            done.insert(channel);
        }
    }
    for (auto r = m_pendingRecords.begin(); r != m_pendingRecords.end();) {
        if (r->kind != kind || !entry->channels.count(r->item.ChannelGUID)) {
            ++r;
            continue;
        }
        // A stopped stream's item whose data went with the block goes too.
        const uint32_t end = r->heldEnd != 0 ? r->heldEnd : r->item.dwEndTime;
        if ((end != 0 && time >= end) || (end == 0 && done.count(r->item.ChannelGUID))) {
            r = m_pendingRecords.erase(r);
        } else {
            r->item.dwStartTime = time;
            ++r;
        }
    }
    return true;
}
