#include "store/PathManager/RecordPath.h"

#include "store/AVPReadWrite/AVFirstKeyframes.h"
#include "store/AVPReadWrite/WriterOrder.h"
#include "store/Common/CardWait.h"
#include "store/Common/CardWrites.h"
#include "store/Common/ChannelTimes.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/EventManager/RecordInfoManagerHD.h"
#include "store/HDReadWrite/RECPathHead.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/StoreManager/ChannelConfigTable.h"
#include "store/TaskManager/AVRecordFile.h"
#include "store/TaskManager/AVRepairTask.h"

#include <algorithm>
#include <utility>

namespace {

constexpr const char* kSource = "PathManager\\RecordPath";
constexpr uint32_t kLineStreamType = 637;
// The files a reuse's trim reads the key-frame index of at the most; the
// next one bounds every channel not settled by then at its start.
constexpr size_t kTrimFilesRead = 8;

// Stands in for a snapshot store that was not given.
CAdditionalStoreManager& noSnapshotStore() {
    static CAdditionalStoreManager store;
    return store;
}

bool byIndex(const RECFileInfo& a, const RECFileInfo& b) { return a.dwIndex < b.dwIndex; }

// Keeps in *newest, for the record's stream type, the record the file table
// puts last.
void keepNewest(std::map<uint32_t, RECFileInfo>* newest, const RECFileInfo& record) {
    auto found = newest->emplace(record.StreamType, record).first;
    if (WrittenBefore(found->second, record)) found->second = record;
}

// Over items of any channels, `span` giving an item's start and end: each
// channel's item that begins first (the longest of those that begin
// together) raises the channel's time in *fronts to its end.
template <class Items, class Span>
void raiseToFronts(const Items& items, Span span, std::map<GUID, uint32_t, GUIDLess>* fronts) {
    std::map<GUID, std::pair<uint32_t, uint32_t>, GUIDLess> first;
    for (const auto& i : items) {
        const std::pair<uint32_t, uint32_t> s = span(i);
        auto found = first.emplace(i.ChannelGUID, s).first;
        const std::pair<uint32_t, uint32_t> known = found->second;
        if (s.first < known.first || (s.first == known.first && s.second > known.second)) found->second = s;
    }
    for (const auto& f : first) KeepLatest(fronts, f.first, f.second.second);
}

}  // namespace

CRecordPath::CRecordPath()
    : m_PathGUID{}, m_pAdditional(&noSnapshotStore()), m_pNotify(nullptr), m_bReadOnly(false), m_bUnreadFiles(false) {}

CRecordPath::~CRecordPath() { Close(); }

void CRecordPath::Close() {
    m_pInfoManager.reset();
    m_bBitmapLost = false;
    m_filledWhileKept.clear();
    m_files.clear();
    m_heldRecords.clear();
    m_kept.clear();
    m_untrusted.clear();
    m_outOfList.clear();
    m_takenForReuse.clear();
    m_claimed.clear();
    m_refused.Clear();
    m_givenUp.Clear();
    m_closesOwed.clear();
    m_closesGivenUp.clear();
}

bool CRecordPath::Open(const GUID& path, CAdditionalStoreManager* additional, CAVPStateNotify* notify) {
    Close();
    m_PathGUID = path;
    m_pAdditional = additional ? additional : &noSnapshotStore();
    m_pNotify = notify;
    // A card out for a moment as the path opens (a contact that chatters
    // as the card goes in) refuses part of what the opening reads and
    // writes. Every step of the opening is made so that a power cut
    // anywhere in it leaves the next opening to make it again from what the
    // card holds; so once the card is back the opening is made again, here
    // and now, for kOpeningWaitMs at most after the first go. A card still
    // out then leaves what it refused to the next opening, as before: the
    // files stay being written, and the readers list their repair as held
    // in memory.
    // A repair refused by a sector of its file's own (the card answering
    // every other read and write) is no card out: each go is the refused
    // read's or write's next try, and once the store's judgement takes it
    // for the sector's, the file is left as damage is, to the next opening,
    // and the opening does not go again for it (repairRefusalIsOwn). So is
    // a closed file whose sector refuses the read of its channels' ends
    // (it stays unread), and a log sector that refuses its reads (its
    // items are left out; the logs judge that read themselves).
    m_opening = true;
    m_snapshotsRepaired.clear();
    m_repairTries.clear();
    Opening opened = openOnce();
    CCardWait wait(kOpeningWaitMs, kOpeningLookMs);
    for (uint32_t go = 2; opened == Opening::Refused && wait.Again(); ++go) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "the card refused part of the opening of path 0x%X: made again (go %u)", m_PathGUID.Data1, go);
        opened = openOnce();
    }
    m_opening = false;
    m_snapshotsRepaired.clear();
    m_repairTries.clear();
    // The main copy of the disk head its own sector refused to rewrite as
    // the path was added (the backup stands for it): a write that failed,
    // told once with the path's other structures.
    {
        const CStoragePathInfo info(&m_PathGUID);
        if (!info.IsNotFound() && TakeMainHeadRefusal(info.GetPath(), info.GetStartOffset()))
            m_openingWriteFails.insert(REC_FILE_REF_LOGS);
    }
    for (uint32_t index : m_openingWriteFails) tellWriteFail(index);
    m_openingWriteFails.clear();
    if (opened == Opening::Refused && m_pInfoManager)
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "path 0x%X opened without the card after %llu ms: what it refused waits for the next opening",
                    m_PathGUID.Data1, static_cast<unsigned long long>(wait.WaitedMs()));
    if (!m_pInfoManager) return false;
    LoadFiles();
    NotifyLastFrameTime();
    // What lies ahead of this machine's clock may be a camera's recording
    // made while its clock was ahead: a host that only reads leaves it.
    if (!m_bReadOnly) DeleteAheadRecord();
    return true;
}

CRecordPath::Opening CRecordPath::openOnce() {
    m_openingRefused = false;
    std::unique_ptr<CRecordInfoManagerHD> manager;
    // A go whose open the card refused leaves what a go before read as it
    // is: the path opens with that when the card does not come back.
    if (!OpenInfoManager(&manager)) return m_openingRefused ? Opening::Refused : Opening::Failed;
    // What a go before left in memory goes: this one reads the card afresh.
    m_heldRecords.clear();
    m_untrusted.clear();
    m_openingWriteFails.clear();
    m_bUnreadFiles = false;
    // New recordings would go into files whose old recordings the damaged
    // index may still list, or leave data that no item lists: the path is
    // only read, like a card under the read-only setting.
    // The same for a file table that has no sector left to trust.
    // (Set at every opening: a path formatted since is written again.)
    const bool damaged = manager->HasDamagedIndex() || manager->HasNoFileToRecord();
    if (damaged && !CAVPParameter::GetInstance().IsReadOnly())
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "record path 0x%X: %s; it lists and plays but takes no recording", m_PathGUID.Data1,
                    manager->HasDamagedIndex() ? "an index head is damaged" : "its file table is damaged in both copies");
    (void)SetStoragePathReadOnly(&m_PathGUID, damaged);
    const CRecordInfoManagerHD* opened = manager.get();
    m_pInfoManager = std::move(manager);
    m_bReadOnly = IsStoragePathReadOnly(&m_PathGUID);
    RepairOpenFiles();
    // Items the card did not give are not in the logs the repair ended.
    if (opened->ItemsLeftOut()) openingRefused();
    // Those of a sector that refuses its reads while the card takes others
    // are lost as damage is: the opening does not go again for them (the
    // logs judged that read by the card's reads), and the host hears of it.
    if (opened->ItemsLostToSectors()) tellWriteFail(REC_FILE_REF_LOGS);
    return m_openingRefused ? Opening::Refused : Opening::Done;
}

bool CRecordPath::OpenInfoManager(std::unique_ptr<CRecordInfoManagerHD>* opened) {
    const CStoragePathInfo info(&m_PathGUID);
    if (info.IsNotFound() || !info.IsHardDisk()) return false;
    std::unique_ptr<CRecordInfoManagerHD> manager(new CRecordInfoManagerHD);
    if (!manager->Open(info.GetPath(), info.GetStartOffset(), info.GetCapacity(), info.GetSectorSize())) {
        if (manager->OpenRefused()) openingRefused();
        return false;
    }
    *opened = std::move(manager);
    return true;
}

bool CRecordPath::storeFileInfo(const RECFileInfo& record) {
    if (!m_bReadOnly) return writeFileInfo(record);
    m_heldRecords[record.dwIndex] = record;
    return true;
}

bool CRecordPath::writeFileInfo(const RECFileInfo& record) {
    if (m_pInfoManager->SetFileInfo(record)) return true;
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "SetFileInfo fail, dwIndex = %u, byStatus = %d",
                record.dwIndex, record.byStatus);
    if (m_opening) openingRefused();
    tellWriteFail(record.dwIndex);
    return false;
}

void CRecordPath::tellWriteFail(uint32_t index) {
    // The opening's refusals are told once it is over, those of its last
    // go only (a go made again once the card was back made them good).
    if (m_opening) {
        m_openingWriteFails.insert(index);
        return;
    }
    const RECFileRef ref{m_PathGUID, index};
    if (m_pNotify) m_pNotify->NotifyWriteFail(&ref);
}

void CRecordPath::freeRecord(RECFileInfo* record) {
    record->dwStartTime = 0;
    record->dwEndTime = 0;
    record->byStatus = BLOCK_FILE_FREE;
    record->byBadFlag = 0;
    record->StreamType = REC_STREAM_FREE;
}

void CRecordPath::RepairOpenFiles() {
    std::list<RECFileInfo> all;
    if (!m_pInfoManager->GetAllFileInfo(&all, &m_untrusted)) {
        openingRefused();
        return;
    }
    std::list<RECFileInfo> open = all;
    // A file whose entry cannot be trusted is not the repair's: it may hold
    // anything. Its channels' open items stay open, as for a file that
    // could not be read.
    open.remove_if([this](const RECFileInfo& r) {
        if (r.byStatus != BLOCK_FILE_WRITING) return true;
        if (!m_untrusted.count(r.dwIndex)) return false;
        m_bUnreadFiles = true;
        return true;
    });
    // So does one whose entry is sound in neither copy (damaged, or its
    // sector refusing its reads in both): nothing says it was not being
    // written. Ended at the clock, those items would list seconds none of
    // their frames reached.
    for (uint32_t index : m_untrusted)
        if (std::none_of(all.begin(), all.end(), [index](const RECFileInfo& r) { return r.dwIndex == index; }))
            m_bUnreadFiles = true;
    open.sort(byIndex);
    if (!open.empty() && m_pNotify) m_pNotify->SetPathRepairing(&m_PathGUID, true);
    ChannelTimes times;
    std::vector<FrameSpan> spans;
    // A repaired file keeps its place in the order the files were filled:
    // the files whose heads their writer closed first (they keep the ends
    // that close gave them), then those their writer still had open, each
    // closed after the newest file of its stream type the table lists by
    // then (see CAVRepairTask::RepairFile).
    std::map<uint32_t, RECFileInfo> newest;
    for (RECFileInfo record : all) {
        record.PathGUID = m_PathGUID;
        if (IsAVStreamType(record.StreamType) && record.byStatus == BLOCK_FILE_CLOSED && !m_untrusted.count(record.dwIndex))
            keepNewest(&newest, record);
    }
    // Each with the repair task that has it open (none when it cannot be
    // opened), and whether its head says closed.
    struct OpenAV {
        RECFileInfo record;
        std::unique_ptr<CAVRepairTask> task;
        bool closed;
    };
    std::vector<OpenAV> av;
    for (RECFileInfo record : open) {
        record.PathGUID = m_PathGUID;
        if (IsAVStreamType(record.StreamType)) {
            std::unique_ptr<CAVRepairTask> task(new CAVRepairTask);
            if (!task->Open(&m_PathGUID, record.dwIndex)) task.reset();
            const bool closed = task && task->HeadSaysClosed();
            av.push_back(OpenAV{record, std::move(task), closed});
        } else if (IsSnapshotStreamType(record.StreamType)) {
            // The snapshot store holds what it repaired (or owes its
            // rebuild) from the opening's first go on: a later go writes
            // the entry that repair gave.
            auto repaired = m_snapshotsRepaired.find(record.dwIndex);
            if (repaired != m_snapshotsRepaired.end()) {
                record = repaired->second;
            } else {
                if (!m_pAdditional->RepairRecord(&record)) {
                    record.StreamType = REC_STREAM_FREE;
                    record.byStatus = BLOCK_FILE_FREE;
                    record.dwStartTime = 0;
                    record.dwEndTime = 0;
                }
                m_snapshotsRepaired[record.dwIndex] = record;
            }
            (void)storeFileInfo(record);
        }
    }
    std::stable_partition(av.begin(), av.end(), [](const OpenAV& file) { return file.closed; });
    // The table entries of the files repaired (their heads closed), written
    // once the logs list what the files hold.
    std::vector<RECFileInfo> closed;
    ChannelTimes cutOnly;
    for (OpenAV& file : av) {
        auto before = newest.find(file.record.StreamType);
        RECFileInfo repaired = file.record;
        if (!file.task) {
            m_bUnreadFiles = true;
            openingRefused();
        } else if (!RepairAVFile(*file.task, file.record, &times, &spans,
                                 before == newest.end() ? nullptr : &before->second, &repaired, &cutOnly)) {
            // Not read: its channels' open items stay open (RepairAVFile
            // judged whether the opening goes again for it).
            m_bUnreadFiles = true;
        } else if (repaired.byStatus == BLOCK_FILE_CLOSED) {
            keepNewest(&newest, repaired);
            closed.push_back(repaired);
        }
        file.task.reset();
    }
    // An item left open over closed files (its end did not reach the card)
    // ends with its channel's data in them as well. An unread file may hold
    // more of it: then it stays open.
    const bool closesItems = !m_bUnreadFiles && AddClosedDataEnds(all, &times);
    if (open.empty() && !closesItems) return;
    // Under the read-only setting the logs are repaired in memory only:
    // their writes are refused before they reach the device, and the
    // indexes change all the same, so that a host that only reads lists and
    // searches what a recording host lists after its repair.
    if (!m_pInfoManager->RepairLogs(times) && !m_bReadOnly) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "RepairLogs fail");
        openingRefused();
    }
    bool covered = true;
    for (const FrameSpan& span : spans) {
        if (m_pInfoManager->CoverFrames(span.channel, span.first, span.last, span.seconds, RECORD_TYPE_CONTINUOUS))
            continue;
        covered = false;
        if (!m_bReadOnly) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "CoverFrames fail, Channel = 0x%X, %u to %u",
                        span.channel.Data1, span.first, span.last);
            openingRefused();
        }
    }
    // A stop's end written once its data was on the card lies over the
    // channel's last frame in a file still being written, which the repair
    // above cut off (it may be only partly written): an item that held that
    // frame alone lists nothing now, and goes before the repaired entries
    // declare the repair done (cut short, the next opening cuts the same
    // frame and drops the same items).
    if (!cutOnly.empty() && !m_bUnreadFiles && !dropItemsOverCutFrames(all, cutOnly, times) && !m_bReadOnly) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "items over frames cut off not dropped");
        covered = false;
        openingRefused();
    }
    // An open item whose file could not be read may still have data behind
    // it: it stays open until an opening can read the file. (Without a file
    // to repair, an open item with no frame of its channel after its start
    // is left as it is.)
    if (!open.empty() && !m_bUnreadFiles && !m_pInfoManager->DeleteEmptyLogs() && !m_bReadOnly) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "DeleteEmptyLogs fail");
        openingRefused();
    }
    // A repaired file's entry says closed only once the items that list its
    // frames are declared on the card: the entry declares the repair done,
    // and a power loss before it leaves the file to the next opening, whose
    // repair keeps every frame (the head is closed) and lists them again.
    // A cover the card did not take whole, or a bit still owed, leaves the
    // files so, as a record file's close does.
    if (m_bReadOnly || (covered && m_pInfoManager->SettleLogs())) {
        for (const RECFileInfo& record : closed) (void)storeFileInfo(record);
    } else if (!closed.empty()) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "%zu repaired files left being written: the logs do not yet list all they hold", closed.size());
        openingRefused();
    }
    if (!open.empty() && m_pNotify) m_pNotify->SetPathRepairing(&m_PathGUID, false);
}

bool CRecordPath::readChannelEnds(uint32_t index, const std::set<GUID, GUIDLess>& channels, ChannelTimes* ends,
                                  bool* damaged) {
    if (damaged) *damaged = false;
    CAVRepairTask task;
    // A file with no record-file head holds no frame; any other refusal
    // says nothing about what it holds.
    const bool opened = task.Open(&m_PathGUID, index);
    if (opened && (task.FindChannelEnds(channels, ends) || task.GetRefusal() == RepairRefusal::NoContent)) {
        m_repairTries.erase(index);
        return true;
    }
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "closed file not read for its channels' ends, dwIndex = %u",
                index);
    // A read refused by a sector of the file's own (judged as the repair's
    // is) is damage: the file stays unread, its channels' open items open,
    // told once, and the opening does not go again for it. A card out for a
    // moment (or the first refusal) has it go again.
    if (opened && task.GetRefusal() == RepairRefusal::ReadError && repairRefusalIsOwn(index, task, true)) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "closed file %u is refused to the read of its ends by its own sector: its channels' open items "
                    "stay open",
                    index);
        tellWriteFail(index);
        if (damaged) *damaged = true;
    } else {
        openingRefused();
    }
    return false;
}

bool CRecordPath::AddClosedDataEnds(const std::list<RECFileInfo>& files, ChannelTimes* times) {
    // The channels with open items, each with its earliest open start.
    ChannelTimes since;
    std::list<RecordLogItem> records;
    std::list<DetailLogItem> details;
    m_pInfoManager->SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &records);
    m_pInfoManager->SearchDetailLog(GUID{}, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, &details);
    for (const RecordLogItem& i : records)
        if (i.dwEndTime == 0) KeepEarliest(&since, i.ChannelGUID, i.dwStartTime);
    for (const DetailLogItem& i : details)
        if (i.dwEndTime == 0) KeepEarliest(&since, i.ChannelGUID, i.dwStartTime);
    if (since.empty()) return false;

    // A file's end is its latest frame of any channel: the files are read
    // latest end first (an entry without an end first of all), and only
    // while one may hold a later frame of the channel than found so far. A
    // file is read once, for every channel with an open item.
    std::vector<RECFileInfo> closed;
    for (const RECFileInfo& f : files)
        if (IsAVStreamType(f.StreamType) && f.byStatus == BLOCK_FILE_CLOSED) closed.push_back(f);
    std::sort(closed.begin(), closed.end(), [](const RECFileInfo& a, const RECFileInfo& b) {
        return a.dwEndTime - 1u > b.dwEndTime - 1u;  // 0 wraps to the largest
    });
    std::set<GUID, GUIDLess> channels;
    for (const auto& item : since) channels.insert(item.first);
    std::map<uint32_t, ChannelTimes> walked;
    // The files not read in this go: each is tried once a go, as the
    // repair's reads are (each go its read's next try).
    std::set<uint32_t> unread;
    bool added = false;
    for (const auto& item : since) {
        const GUID& channel = item.first;
        auto known = times->find(channel);
        uint32_t end = known == times->end() ? 0 : known->second;
        bool read = true;
        for (const RECFileInfo& f : closed) {
            // A file that ends before the item's start second holds none
            // of its seconds (one that ends in it may: the item then holds
            // that second alone).
            if (f.dwEndTime != 0 && (f.dwEndTime <= end || f.dwEndTime < item.second)) break;
            if (unread.count(f.dwIndex)) {
                read = false;
                break;
            }
            auto found = walked.find(f.dwIndex);
            if (found == walked.end()) {
                ChannelTimes ends;
                if (!readChannelEnds(f.dwIndex, channels, &ends)) {
                    unread.insert(f.dwIndex);
                    read = false;
                    break;
                }
                found = walked.emplace(f.dwIndex, std::move(ends)).first;
            }
            auto last = found->second.find(channel);
            if (last != found->second.end()) end = std::max(end, last->second);
        }
        if (!read) {
            m_bUnreadFiles = true;
        } else if (end != 0 && end >= item.second && (known == times->end() || end > known->second)) {
            (*times)[channel] = end;
            added = true;
        }
    }
    return added;
}

bool CRecordPath::dropItemsOverCutFrames(const std::list<RECFileInfo>& files, const ChannelTimes& cutOnly,
                                         const ChannelTimes& times) {
    bool ok = true;
    for (const auto& cut : cutOnly) {
        const GUID& channel = cut.first;
        // The channel's newest frame kept: in the files repaired, and in the
        // closed files that may hold one from the cut frame's second on.
        auto known = times.find(channel);
        uint32_t kept = known == times.end() ? 0 : known->second;
        for (const RECFileInfo& f : files) {
            if (kept >= cut.second) break;
            if (!IsAVStreamType(f.StreamType) || f.byStatus != BLOCK_FILE_CLOSED || m_untrusted.count(f.dwIndex) ||
                (f.dwEndTime != 0 && f.dwEndTime < cut.second))
                continue;
            ChannelTimes ends;
            bool damaged = false;
            if (!readChannelEnds(f.dwIndex, {channel}, &ends, &damaged)) {
                // Nothing is dropped over a file not read. A card out has
                // the opening go again, the repaired entries not declared
                // meanwhile; a file whose own sector refuses may hold the
                // frame, and the items stay.
                m_bUnreadFiles = true;
                return damaged;
            }
            auto last = ends.find(channel);
            if (last != ends.end()) kept = std::max(kept, last->second);
        }
        if (kept >= cut.second) continue;
        std::list<RecordLogItem> records;
        std::list<DetailLogItem> details;
        m_pInfoManager->SearchRecordLog(channel, cut.second, 0xFFFFFFFFu, &records);
        m_pInfoManager->SearchDetailLog(channel, 0xFFFFFFFFu, cut.second, 0xFFFFFFFFu, &details);
        for (const RecordLogItem& i : records) {
            if (i.dwEndTime == 0 || i.dwStartTime <= kept) continue;
            ok = m_pInfoManager->UpdateRecordLog(RecordLogItem{channel, i.dwStartTime, 0}) && ok;
        }
        for (DetailLogItem i : details) {
            if (i.dwEndTime == 0 || i.dwStartTime <= kept) continue;
            i.dwEndTime = 0;
            ok = m_pInfoManager->UpdateDetailLog(i) && ok;
        }
    }
    return ok;
}

bool CRecordPath::RepairAVFile(CAVRepairTask& task, const RECFileInfo& record, ChannelTimes* times,
                               std::vector<FrameSpan>* spans, const RECFileInfo* after, RECFileInfo* result,
                               ChannelTimes* cutOnly) {
    ChannelTimes found;
    const bool repaired = task.RepairFile(&found, after);
    if (repaired || task.GetRefusal() == RepairRefusal::WriteError) {
        for (const auto& cut : task.GetCutOnly()) KeepEarliest(cutOnly, cut.first, cut.second);
        for (const auto& first : task.GetEarliestTimes()) {
            auto last = found.find(first.first);
            if (last != found.end())
                spans->push_back(FrameSpan{first.first, first.second, last->second, task.GetKeptSeconds(first.first)});
        }
    }
    if (repaired) {
        // (A table entry that stays 1 has the file repaired again next time.)
        *result = record;
        task.GetFileInfo(result);
        MergeRepairTimes(times, found);
        return true;
    }
    switch (task.GetRefusal()) {
    case RepairRefusal::WriteError:
        // The repair was found but its head did not reach the card: the
        // file stays in the writing state and is repaired again at the next
        // opening. Its frames are there, so its channels' times count. The
        // opening goes again for it while the card may be out; a sector of
        // the file's own that refuses leaves it so at once.
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "RepairFile write fail, dwIndex = %u", record.dwIndex);
        if (repairRefusalIsOwn(record.dwIndex, task, false))
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "the repair of file %u is refused by its own sector: left being written for the next opening",
                        record.dwIndex);
        else
            openingRefused();
        tellWriteFail(record.dwIndex);
        MergeRepairTimes(times, found);
        return true;
    case RepairRefusal::NoContent: {
        // The file was read and holds nothing that can be kept. Its head,
        // when it had one, is free already: the entry follows it.
        RECFileInfo freed = record;
        freed.byStatus = BLOCK_FILE_FREE;
        freed.dwStartTime = 0;
        freed.dwEndTime = 0;
        --freed.wUseCount;
        (void)storeFileInfo(freed);
        return true;
    }
    case RepairRefusal::OtherBlockSize:
        // Another host's settings, not the file's content: it keeps its
        // blocks and status 1.
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "RepairFile kept a file of another block size, dwIndex = %u", record.dwIndex);
        return true;
    default:
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "RepairFile could not read, dwIndex = %u",
                    record.dwIndex);
        // A read refused by a sector of the file's own is damage: nothing
        // is known of the file, which is left as it is for the next
        // opening, told once. Anything else (a card out for a moment, no
        // buffer) has the opening go again.
        if (task.GetRefusal() == RepairRefusal::ReadError && repairRefusalIsOwn(record.dwIndex, task, true)) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "file %u is refused to its repair by its own sector: left being written for the next opening",
                        record.dwIndex);
            tellWriteFail(record.dwIndex);
        } else {
            openingRefused();
        }
        return false;
    }
}

bool CRecordPath::repairRefusalIsOwn(uint32_t index, const CAVRepairTask& task, bool atRead) {
    CRefusedWrite& tries = m_repairTries[index];
    const cardwrites::Counter* card = task.Card() ? task.Card() : cardwrites::CounterOnPath(m_PathGUID);
    const uint64_t taken = cardwrites::Read(card);
    const uint64_t nowMs = StoreNowMilliseconds();
    if (!atRead) {
        // The refusal before (the go before's) is judged now, by the writes
        // the card took and refused around it since: the repair's own
        // writes of other places (its cuts and indexes before the head),
        // the other files' repairs, the logs.
        (void)tries.Refused(taken, nowMs, card);
        return tries.Sectors();
    }
    if (tries.ReadRefusedOwn(taken, nowMs) && tries.Sectors()) return true;
    // Another place of the card read right after the refusal: taken, the
    // next go's refusal of the same read counts as the sector's; refused,
    // the card is out, and the count starts again.
    tries.ReadAnswered(m_pInfoManager && m_pInfoManager->LookAtCard());
    return false;
}

void CRecordPath::MergeRepairTimes(ChannelTimes* into, const ChannelTimes& from) {
    for (const auto& entry : from) KeepLatest(into, entry.first, entry.second);
}

void CRecordPath::LoadFiles() {
    m_files.clear();
    m_untrusted.clear();
    m_pInfoManager->GetAllFileInfo(&m_files, &m_untrusted);
    m_files.sort(byIndex);
    for (RECFileInfo& record : m_files) {
        record.PathGUID = m_PathGUID;
        auto held = m_heldRecords.find(record.dwIndex);
        if (held != m_heldRecords.end()) record = held->second;
    }
    m_heldRecords.clear();
    m_kept.clear();
    for (RECFileInfo& record : m_files) {
        // Listed for playback only: never kept, handed out or written.
        if (m_untrusted.count(record.dwIndex)) continue;
        if (IsAVStreamType(record.StreamType) && record.byStatus == BLOCK_FILE_WRITING) m_kept.insert(record.dwIndex);
        if (record.StreamType <= REC_STREAM_SINGLE) continue;
        if (!IsSnapshotStreamType(record.StreamType)) {
            StoreOutput(StoreOutputLevel::Normal, kSource, kLineStreamType, "PathFileInfo.StreamType = %d",
                        static_cast<int>(record.StreamType));
            continue;
        }
        if (m_pAdditional->AddAdditionalStoreFile(&record)) {
            if (!m_bReadOnly) (void)writeFileInfo(record);
        } else if (!m_bReadOnly) {
            freeRecord(&record);
            (void)writeFileInfo(record);
        }
    }
}

void CRecordPath::NotifyLastFrameTime() {
    uint32_t last = 0;
    for (const RECFileInfo& record : m_files)
        if (IsAVStreamType(record.StreamType)) last = std::max(last, record.dwEndTime);
    if (m_pNotify) m_pNotify->NotifyRECLastFrameTime(&m_PathGUID, last);
}

void CRecordPath::DeleteAheadRecord() {
    const uint32_t now = StoreNowSeconds();
    // Ahead of the clock is what lies after its second: frames of the
    // current second were recorded already (by a host that stopped, or was
    // cut off, within it), and an item holds the second it ends in, so the
    // logs keep that second and end there.
    // Trimming the logs at the clock would close the open items that an
    // unread file keeps open, as if its recording had lasted until now.
    // A file is freed only once the logs no longer list it on the card.
    bool logsCut = true;
    if (!m_bUnreadFiles && !m_pInfoManager->DeleteAfter(now)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "DeleteAfter fail, now = %u", now);
        logsCut = false;
    }
    // The files in the order the table lists them, each cut after the one
    // before it as cut: a file may end after the clock only to stay after
    // the file filled before it (its writer, or the repair, gave it that
    // file's end or the second after, and a host that stopped within that
    // second opens the card again in it); that much of its end it keeps.
    std::vector<RECFileInfo*> order;
    for (RECFileInfo& record : m_files)
        if (IsAVStreamType(record.StreamType) && !m_untrusted.count(record.dwIndex)) order.push_back(&record);
    std::stable_sort(order.begin(), order.end(),
                     [](const RECFileInfo* a, const RECFileInfo* b) { return WrittenBefore(*a, *b); });
    std::map<uint32_t, RECFileInfo> before;
    for (RECFileInfo* listed : order) {
        RECFileInfo& record = *listed;
        if (record.dwStartTime > now) {
            if (!logsCut) continue;
            CAVRecordFile file;
            if (!file.Open(&m_PathGUID, record.dwIndex)) continue;
            // The entry goes first: a cleared head under an entry that still
            // lists the file would be a recording listed but not there.
            RECFileInfo freed = record;
            freeRecord(&freed);
            if (!writeFileInfo(freed)) continue;
            record = freed;
            m_kept.erase(record.dwIndex);
            if (!file.ClearFile()) {
                StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "ClearFile fail, dwIndex = %u", record.dwIndex);
                tellWriteFail(record.dwIndex);
            }
            file.Close();
            continue;
        }
        if (record.dwEndTime > now) {
            CAVRecordFile file;
            if (file.Open(&m_PathGUID, record.dwIndex)) {
                auto last = before.find(record.StreamType);
                RECFileInfo cut = record;
                cut.dwEndTime = last == before.end() ? now : CutEndAfter(last->second, record, now);
                if (cut.dwEndTime != record.dwEndTime && writeFileInfo(cut)) record = cut;
                if (!file.DropKeyframesAfter(now)) {
                    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "DropKeyframesAfter fail, dwIndex = %u",
                                record.dwIndex);
                    tellWriteFail(record.dwIndex);
                }
                file.Close();
            }
        }
        if (record.dwEndTime != 0) before[record.StreamType] = record;
    }
    // The snapshot store's part follows once the path is held (see
    // CPathManager::AddStoragePath).
}

std::list<RECFileInfo>::iterator CRecordPath::find(uint32_t index) {
    return std::find_if(m_files.begin(), m_files.end(), [index](const RECFileInfo& r) { return r.dwIndex == index; });
}

bool CRecordPath::UpdateFile(const RECFileInfo& given) {
    auto found = find(given.dwIndex);
    if (found == m_files.end()) return false;
    RECFileInfo file = given;
    if (file.byStatus != BLOCK_FILE_WRITING && m_filledWhileKept.erase(file.dwIndex) &&
        file.byStatus == BLOCK_FILE_CLOSED) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "file %u was filled while the logs were kept read-only: closed as being written, for the repair",
                    file.dwIndex);
        file.byStatus = BLOCK_FILE_WRITING;
    }
    // The list follows the writer whatever the card took: it is what this
    // host goes on choosing files by. The next opening reads the table.
    follow(found, file);
    keepPlaceIfLeft(file);
    return m_pInfoManager && m_pInfoManager->SetFileInfo(file);
}

void CRecordPath::keepPlaceIfLeft(const RECFileInfo& left) {
    // Its writer's close gave it no end (its head refused, nothing of it
    // written): nothing tells where its data lies among the others', and it
    // waits for the repair rather than be taken over on a made-up time.
    if (IsAVStreamType(left.StreamType) && left.byStatus == BLOCK_FILE_WRITING && left.dwEndTime != 0)
        m_closesGivenUp.insert(left.dwIndex);
}

void CRecordPath::follow(std::list<RECFileInfo>::iterator found, const RECFileInfo& file) {
    *found = file;
    m_kept.erase(file.dwIndex);
    m_outOfList.erase(file.dwIndex);
    m_takenForReuse.erase(file.dwIndex);
    m_claimed.erase(file.dwIndex);
    m_refused.Forget(file.dwIndex);
    m_givenUp.Proven(file.dwIndex);
    m_closesOwed.erase(file.dwIndex);
    m_closesGivenUp.erase(file.dwIndex);
}

void CRecordPath::CloseOwed(const RECFileInfo& closed) {
    auto found = find(closed.dwIndex);
    if (found == m_files.end()) return;
    follow(found, closed);
    m_closesOwed.insert(closed.dwIndex);
}

void CRecordPath::CloseGivenUp(const RECFileInfo& left) {
    auto found = find(left.dwIndex);
    if (found == m_files.end()) return;
    follow(found, left);
    keepPlaceIfLeft(left);
}

bool CRecordPath::DeclareFile(const RECFileInfo& file) {
    auto found = find(file.dwIndex);
    if (found == m_files.end() || !m_pInfoManager || !m_pInfoManager->SetFileInfo(file)) return false;
    follow(found, file);
    m_refused.Taken(file.dwIndex);
    return true;
}

bool CRecordPath::FileRefused(const RECFileInfo& handedOut, bool* givenUp) {
    const bool news = m_refused.FileRefused(handedOut.dwIndex, cardwrites::CounterOnPath(m_PathGUID),
                                            StoreNowMilliseconds(), m_givenUp.OnTrial(handedOut.dwIndex), givenUp);
    if (*givenUp) return news;
    // A refused declaration may have left the card's entry either way; the
    // next try lays the file out and declares it again.
    auto found = find(handedOut.dwIndex);
    if (found != m_files.end()) *found = handedOut;
    m_claimed.erase(handedOut.dwIndex);
    return news;
}

void CRecordPath::TrimRefused() { m_refused.Refused(cardwrites::CounterOnPath(m_PathGUID), StoreNowMilliseconds()); }

bool CRecordPath::Paces() const {
    return m_refused.Paces(StoreNowMilliseconds(), cardwrites::TakenOnPath(m_PathGUID));
}

bool CRecordPath::Rests(uint32_t index) const {
    if (m_closesOwed.count(index)) return true;
    // Most files were never refused: the card's count is not looked up.
    return m_refused.Holds(index) &&
           m_refused.Rests(index, StoreNowMilliseconds(), cardwrites::TakenOnPath(m_PathGUID));
}

bool CRecordPath::AnyRests() const {
    return m_refused.AnyRests(StoreNowMilliseconds(), cardwrites::TakenOnPath(m_PathGUID));
}

bool CRecordPath::RemoveFile(const RECFileInfo& file, bool* dropped) {
    auto found = find(file.dwIndex);
    if (found == m_files.end()) return false;
    if (dropped) *dropped = false;
    RECFileInfo left = *found;
    m_claimed.erase(found->dwIndex);
    m_refused.Forget(found->dwIndex);
    m_filledWhileKept.erase(found->dwIndex);
    m_closesGivenUp.erase(found->dwIndex);
    if (m_takenForReuse.erase(found->dwIndex)) {
        dropTakenFile(*found);
        freeRecord(&left);
        if (dropped) *dropped = true;
    } else if (found->byStatus != BLOCK_FILE_FREE && IsAVStreamType(found->StreamType)) {
        m_outOfList[found->dwIndex] = found->dwStartTime;
    }
    m_files.erase(found);
    // Read after the entry's freeing: only a write after the give-up tells
    // that the card is steady.
    if (!m_givenUp.GiveUp(left, cardwrites::TakenOnPath(m_PathGUID), StoreNowMilliseconds()))
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "file %u given up after %u returns none of which took: not offered again in this opening",
                    left.dwIndex, CGivenUpFiles::kReturns);
    return true;
}

bool CRecordPath::ReturnGivenUp() {
    if (m_bReadOnly || m_givenUp.Empty()) return false;
    std::vector<RECFileInfo> due;
    m_givenUp.TakeDue(StoreNowMilliseconds(), cardwrites::TakenOnPath(m_PathGUID), &due);
    for (const RECFileInfo& record : due) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "file %u given up is offered again (byStatus = %d): no other file is left", record.dwIndex,
                    record.byStatus);
        m_outOfList.erase(record.dwIndex);
        m_files.insert(std::lower_bound(m_files.begin(), m_files.end(), record, byIndex), record);
    }
    return !due.empty();
}

void CRecordPath::NoteTakenForReuse(uint32_t index) {
    if (find(index) != m_files.end()) m_takenForReuse.insert(index);
}

void CRecordPath::Claim(uint32_t index) {
    if (find(index) != m_files.end()) m_claimed.insert(index);
}

void CRecordPath::dropTakenFile(const RECFileInfo& record) {
    // The logs and the snapshot store no longer list what the file held:
    // its entry follows, so that the next opening neither finds frames in
    // no item nor adopts snapshots the store has forgotten. The host hears
    // that the file's content is lost (through the caller, which holds the
    // path manager's lock). A flush error left by another writer's write
    // (it reaches whoever syncs next) fails the entry's first try only.
    RECFileInfo freed = record;
    freeRecord(&freed);
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "file %u taken for reuse could not be laid out: its entry is freed with its listing", record.dwIndex);
    if (m_pInfoManager->SetFileInfo(freed) || m_pInfoManager->SetFileInfo(freed)) return;
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "SetFileInfo fail, dwIndex = %u, byStatus = %d",
                freed.dwIndex, freed.byStatus);
}

bool CRecordPath::FindFreeFile(RECFileInfo* file) {
    if (m_bReadOnly) return false;
    for (const RECFileInfo& record : m_files) {
        if (record.byStatus != BLOCK_FILE_FREE || m_untrusted.count(record.dwIndex) || m_claimed.count(record.dwIndex) ||
            Rests(record.dwIndex) || !takesEntry(record.dwIndex))
            continue;
        if (file) *file = record;
        return true;
    }
    return false;
}

bool CRecordPath::FindKeptFile(RECFileInfo* file) {
    if (m_bReadOnly) return false;
    for (const RECFileInfo& record : m_files) {
        if (!m_kept.count(record.dwIndex) || m_claimed.count(record.dwIndex) || Rests(record.dwIndex) ||
            !takesEntry(record.dwIndex))
            continue;
        if (file) *file = record;
        return true;
    }
    return false;
}

void CRecordPath::FindNewestClosed(uint32_t streamType, RECFileInfo* newest, bool* found) const {
    if (m_bReadOnly) return;
    for (const RECFileInfo& record : m_files) {
        // A file left being written with the times of its close keeps its
        // place among the closed ones (keepPlaceIfLeft).
        const bool closed = record.byStatus == BLOCK_FILE_CLOSED || m_closesGivenUp.count(record.dwIndex);
        if (!closed || record.StreamType != streamType || m_untrusted.count(record.dwIndex) ||
            m_claimed.count(record.dwIndex))
            continue;
        if (*found && !WrittenBefore(*newest, record)) continue;
        *newest = record;
        *found = true;
    }
}

bool CRecordPath::FindOldestClosed(uint32_t streamType, RECFileInfo* own, RECFileInfo* other) {
    if (m_bReadOnly || m_files.empty() || !own || !other) return false;
    for (const RECFileInfo& record : m_files) {
        const bool closed = record.byStatus == BLOCK_FILE_CLOSED || m_closesGivenUp.count(record.dwIndex);
        if (!closed || m_untrusted.count(record.dwIndex) || m_claimed.count(record.dwIndex) || !takesEntry(record.dwIndex))
            continue;
        RECFileInfo* oldest = record.StreamType == streamType ? own : other;
        // The one filled first: files filled one after another may end in
        // one second (the writer keeps a file's end from going before the
        // one it filled before), and the lowest index among them may be the
        // newest.
        if (WrittenBefore(record, *oldest)) *oldest = record;
    }
    return true;
}

bool CRecordPath::ReuseTrimLimit(const RECFileInfo& reused, TrimBounds* bounds) const {
    if (!IsAVStreamType(reused.StreamType)) return false;
    // Not bounded by the reused file's end: an item that a stop closed a
    // second or two after its last frame in that file, or one over a gap
    // before the next file, would stay listed over time no file holds.
    uint32_t held = 0xFFFFFFFFu;
    std::vector<const RECFileInfo*> others;
    for (const RECFileInfo& record : m_files) {
        // A file handed out for reuse to another writer still being laid
        // out holds nothing for the logs any more: its listings went with
        // its own trim.
        if (record.dwIndex == reused.dwIndex || record.byStatus == BLOCK_FILE_FREE ||
            !IsAVStreamType(record.StreamType) || m_takenForReuse.count(record.dwIndex))
            continue;
        held = std::min(held, record.dwStartTime);
        others.push_back(&record);
    }
    // A file out of the list that begins before the reused file's end is
    // trimmed as before (up to that end at the most); one after it bounds
    // the trim.
    uint32_t unknown = 0xFFFFFFFFu;
    for (const auto& out : m_outOfList)
        if (out.first != reused.dwIndex) unknown = std::min(unknown, std::max(reused.dwEndTime, out.second));
    held = std::min(held, unknown);
    *bounds = TrimBounds(held);
    if (held == 0xFFFFFFFFu || !m_pInfoManager) return true;

    // The channels listed past that second, each with the end of its
    // first item there in either log (an open item stays, whatever the
    // trim: up to its start) and its first tag there: the trim settles the
    // front of what a channel lists, where the reused file leaves frames
    // that no longer play.
    std::list<RecordLogItem> records;
    std::list<DetailLogItem> details;
    std::list<RecordTagItem> tags;
    m_pInfoManager->SearchRecordLog(GUID{}, held, 0xFFFFFFFFu, &records);
    m_pInfoManager->SearchDetailLog(GUID{}, 0xFFFFFFFFu, held, 0xFFFFFFFFu, &details);
    m_pInfoManager->SearchTag(held, 0xFFFFFFFFu, &tags);
    auto item = [](const auto& i) { return std::make_pair(i.dwStartTime, i.dwEndTime ? i.dwEndTime : i.dwStartTime); };
    ChannelTimes reaches;
    raiseToFronts(records, item, &reaches);
    raiseToFronts(details, item, &reaches);
    raiseToFronts(tags, [](const RecordTagItem& t) { return std::make_pair(t.dwTime, t.dwTime); }, &reaches);
    if (reaches.empty()) return true;

    // The files in start order, each read while a channel listed may play
    // from a key frame in it before anything found so far: a channel plays
    // from the earliest key frame of it that is left. The walk ends at the
    // first file that may play from its start for any channel.
    std::sort(others.begin(), others.end(),
              [](const RECFileInfo* a, const RECFileInfo* b) { return a->dwStartTime < b->dwStartTime; });
    ChannelTimes first;
    uint32_t reach = unknown;
    size_t read = 0;
    for (const RECFileInfo* file : others) {
        const uint32_t start = file->dwStartTime;
        if (start >= reach) break;
        bool wanted = false;
        for (const auto& channel : reaches) {
            auto found = first.find(channel.first);
            wanted = wanted || (channel.second >= start && (found == first.end() || found->second > start));
        }
        ChannelTimes keyframes;
        CAVFirstKeyframes reader;
        // (A file whose close is owed may not hold on the card what its
        // close declares yet.)
        if (!wanted || read++ == kTrimFilesRead || file->byStatus != BLOCK_FILE_CLOSED ||
            m_untrusted.count(file->dwIndex) || m_closesOwed.count(file->dwIndex) ||
            !reader.Read(&m_PathGUID, file->dwIndex, &keyframes)) {
            reach = start;
            break;
        }
        for (const auto& k : keyframes) KeepEarliest(&first, k.first, k.second);
    }
    for (const auto& channel : reaches) {
        auto found = first.find(channel.first);
        const uint32_t plays = found == first.end() ? reach : std::min(found->second, reach);
        // At a key frame of its own the channel plays from that second on,
        // and an item that ends in it keeps it.
        const bool keyframe = found != first.end() && found->second == plays;
        // Where the walk stopped at a file it could not read (or did not
        // read), nothing is known of the channel's frames there: an item
        // ending in that second keeps it rather than going on a guess, as
        // one that spans it does.
        const bool unread = reach != 0xFFFFFFFFu && plays == reach && !keyframe;
        if (plays < held || (plays == held && !keyframe && !unread)) continue;
        bounds->channels[channel.first] = plays;
        if (keyframe || unread) bounds->playing.insert(channel.first);
    }
    return true;
}

bool CRecordPath::FilesOverlapping(const GUID& channel, uint32_t start, uint32_t end, std::list<RECFileInfo>* files) {
    std::list<RecordLogItem> items;
    // The items that hold any second of [start, end], the last one too.
    const uint32_t past = end == UINT32_MAX ? end : end + 1;
    if (!m_pInfoManager || !m_pInfoManager->SearchRecordLog(channel, start, past, &items) || items.empty())
        return false;
    for (const RECFileInfo& file : m_files) {
        if (file.byStatus == BLOCK_FILE_FREE || file.dwStartTime > end) continue;
        const bool fileOpen = file.dwEndTime == 0;
        if (!fileOpen && file.dwEndTime < start) continue;
        bool recorded = false;
        for (const RecordLogItem& item : items) {
            const bool itemOpen = item.dwEndTime == 0;
            if (fileOpen) {
                recorded = itemOpen || item.dwEndTime >= file.dwStartTime;
            } else if (itemOpen) {
                recorded = item.dwStartTime <= file.dwEndTime;
            } else {
                // The items come in start order: a closed one that begins
                // after the file's end ends the test.
                if (item.dwStartTime > file.dwEndTime) break;
                recorded = item.dwEndTime >= file.dwStartTime;
            }
            if (recorded) break;
        }
        if (recorded && files) files->push_back(file);
    }
    return true;
}

void CRecordPath::GetFreeFileIndices(std::list<uint32_t>* indices) {
    if (!indices) return;
    for (const RECFileInfo& record : m_files)
        if (record.byStatus == BLOCK_FILE_FREE && !m_untrusted.count(record.dwIndex)) indices->push_back(record.dwIndex);
}

bool CRecordPath::NewDirectoryFile(RECFileInfo*) { return false; }

bool CRecordPath::AddTag(const RecordTagItem& tag) {
    std::list<RecordLogItem> items;
    if (!m_pInfoManager) return false;
    m_pInfoManager->SearchRecordLog(tag.ChannelGUID, tag.dwTime, tag.dwTime + 1, &items);
    if (items.empty()) return false;
    return m_pInfoManager->AddTag(tag);
}

bool CRecordPath::SearchDetailLog(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                                  std::list<DetailLogItem>* items) {
    return m_pInfoManager && m_pInfoManager->SearchDetailLog(channel, typeMask, start, end, items);
}

bool CRecordPath::SearchRecordLog(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items) {
    return m_pInfoManager && m_pInfoManager->SearchRecordLog(channel, start, end, items);
}

bool CRecordPath::DeleteBefore(const TrimBounds& bounds) {
    if (!m_pInfoManager) return false;
    // The index drops what the trim takes out whatever the card took of
    // it (what it refused is owed): the trim counts either way.
    m_lastTrims.emplace_back(++m_trims, bounds);
    if (m_lastTrims.size() > kTrimsKept) m_lastTrims.pop_front();
    return m_pInfoManager->DeleteBefore(bounds);
}

bool CRecordPath::TrimmedSince(uint64_t trims, const GUID& channel, uint32_t* bound, bool* plays) const {
    bool trimmed = false;
    *bound = 0;
    *plays = false;
    // The later trim says what plays from an equal bound.
    for (const auto& trim : m_lastTrims) {
        if (trim.first <= trims) continue;
        const uint32_t b = trim.second.For(channel);
        if (!trimmed || b >= *bound) {
            *bound = b;
            *plays = trim.second.PlaysFrom(channel);
        }
        trimmed = true;
    }
    return trimmed;
}

bool CRecordPath::DropOpenItem(const GUID& channel, uint32_t start, const uint32_t* recordType) {
    if (!m_pInfoManager) return false;
    const uint32_t past = start == UINT32_MAX ? start : start + 1;
    if (recordType) {
        std::list<DetailLogItem> items;
        m_pInfoManager->SearchDetailLog(channel, *recordType, start, past, &items);
        const bool open = std::any_of(items.begin(), items.end(), [&](const DetailLogItem& i) {
            return i.dwStartTime == start && i.dwEndTime == 0 && i.dwRecordType == *recordType;
        });
        // An end before the start takes the item out of the log.
        return !open || m_pInfoManager->UpdateDetailLog(DetailLogItem{channel, *recordType, start, 0});
    }
    std::list<RecordLogItem> items;
    m_pInfoManager->SearchRecordLog(channel, start, past, &items);
    const bool open = std::any_of(items.begin(), items.end(),
                                  [&](const RecordLogItem& i) { return i.dwStartTime == start && i.dwEndTime == 0; });
    return !open || m_pInfoManager->UpdateRecordLog(RecordLogItem{channel, start, 0});
}

bool CRecordPath::DeleteRecordLog(const GUID& channel, uint32_t a, uint32_t b) {
    return m_pInfoManager && m_pInfoManager->DeleteRecordLog(channel, a, b);
}

bool CRecordPath::UpdateRecordLog(const RecordLogItem& item) {
    return m_pInfoManager && m_pInfoManager->UpdateRecordLog(item);
}

bool CRecordPath::AddRecordLog(const RecordLogItem& item) { return m_pInfoManager && m_pInfoManager->AddRecordLog(item); }

bool CRecordPath::UpdateDetailLog(const DetailLogItem& item) {
    return m_pInfoManager && m_pInfoManager->UpdateDetailLog(item);
}

bool CRecordPath::AddDetailLog(const DetailLogItem& item) { return m_pInfoManager && m_pInfoManager->AddDetailLog(item); }

bool CRecordPath::SettleLogs() { return m_pInfoManager && m_pInfoManager->SettleLogs(); }

bool CRecordPath::DeleteTag(const RecordTagItem& tag) { return m_pInfoManager && m_pInfoManager->DeleteTag(tag); }

uint32_t CRecordPath::TakeLogWriteFailures(bool* turnedReadOnly) {
    *turnedReadOnly = false;
    if (!m_pInfoManager) return 0;
    if (!m_bReadOnly && m_pInfoManager->HasLostBitmap()) {
        *turnedReadOnly = true;
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "record path 0x%X: a log bitmap could not be written; it lists and plays but takes no recording",
                    m_PathGUID.Data1);
        m_bReadOnly = true;
        m_bBitmapLost = true;
        m_bitmapTriedMs = StoreNowMilliseconds();
        // The log items of what their writers put into them from now on
        // are not stored.
        m_filledWhileKept = m_claimed;
        for (const RECFileInfo& file : m_files)
            if (file.byStatus == BLOCK_FILE_WRITING && IsAVStreamType(file.StreamType))
                m_filledWhileKept.insert(file.dwIndex);
        (void)SetStoragePathReadOnly(&m_PathGUID, true);
    }
    return m_pInfoManager->TakeLogWriteFailures();
}

bool CRecordPath::RetryLostBitmap(bool* lifted) {
    *lifted = false;
    if (!m_bBitmapLost || !m_pInfoManager) return false;
    const uint64_t now = StoreNowMilliseconds();
    // A clock set back makes the try due.
    if (now >= m_bitmapTriedMs && now - m_bitmapTriedMs < kBitmapRetryMs) return false;
    m_bitmapTriedMs = now;
    if (!m_pInfoManager->RetryLostBitmaps()) return true;
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                "record path 0x%X: its log bitmap is written again; it takes recordings again", m_PathGUID.Data1);
    m_bBitmapLost = false;
    m_bReadOnly = false;
    (void)SetStoragePathReadOnly(&m_PathGUID, false);
    *lifted = true;
    return true;
}

uint32_t CRecordPath::CloseLogs() {
    if (!m_pInfoManager) return 0;
    // No writer comes back for a file still resting: what it held went with
    // its trim, and once the card declares the trim its entry must not
    // claim the data either (a trim the card did not take leaves both).
    const bool settled = m_takenForReuse.empty() || m_pInfoManager->SettleLogs();
    for (auto index = m_takenForReuse.begin(); settled && index != m_takenForReuse.end();) {
        auto found = find(*index);
        if (found != m_files.end() && !m_claimed.count(*index)) {
            dropTakenFile(*found);
            index = m_takenForReuse.erase(index);
        } else {
            ++index;
        }
    }
    m_pInfoManager->CloseLogs();
    return m_pInfoManager->TakeLogWriteFailures();
}

bool CRecordPath::SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags) {
    return m_pInfoManager && m_pInfoManager->SearchTag(a, b, tags);
}
