#include "store/StoreManager/PictureControl.h"

#include "common/os/osthread.h"
#include "common/text/guidtext.h"
#include "store/Common/RoundUp.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/PictureAreaProbe.h"
#include "store/TaskManager/SearchDateTask.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kSource = "StoreManager\\PictureControl";

bool readOnly() { return CAVPParameter::GetInstance().IsReadOnly(); }

// How a file is opened for a call that visits it: a host that only reads
// the card never asks for a handle that could write.
uint32_t visitMode() { return readOnly() ? AVP_MODE_READ : AVP_MODE_READ_WRITE; }

// A write in flight elsewhere as the card goes may land just after a
// refusal and pass for the card taking writes: a write (a data block, a
// flush of the tables, a file's opening) is taken for its sectors' own at
// the second refusal the judgement takes so, not before a block is
// withheld, a path given up or a full file closed without its tables. After
// the first, the card is looked at (a write of the head block's spare
// sector) to give the next try its evidence, as after a refusal taken for
// the card's.
bool ownAgain(CAVPReadWrite* file, uint32_t ownRefusals) {
    if (ownRefusals >= CRefusedWrite::kOwnRefusals) return true;
    if (ownRefusals == 1) (void)file->LookAtCard();
    return false;
}

// Whether an open that failed with `error` was refused by a card that does
// not answer (an I/O error, the medium or the device gone): a card out for
// a moment, not a file that is missing or may not be opened.
bool openRefusedByCard(uint32_t error) {
    return error == ERROR_IO_DEVICE || error == ERROR_NOT_READY || error == ERROR_DEV_NOT_EXIST;
}

std::string guidText(const GUID& guid) {
    char text[kGuidTextSize];
    GUIDToString(&guid, text);
    return text;
}

}  // namespace

CPictureControl::CPictureControl(bool cover, PictureWriteFailSink sink) : m_bCover(cover), m_sink(std::move(sink)) {}

CPictureControl::~CPictureControl() {
    if (m_pOpenFile) CloseFile(PICTURE_FILE_IN_USE);
}

bool CPictureControl::SetCover(bool cover) {
    m_bCover = cover;
    return true;
}

bool CPictureControl::AddPath(const GUID* path, bool* refused) {
    PicturePathState state{};
    bool cardRefused = false;
    const bool checked = path && CheckOrFormatPath(path, &state, &cardRefused);
    if (refused) *refused = cardRefused;
    if (!checked) return false;
    m_StoragePathMap.insert({*path, state});
    return true;
}

bool CPictureControl::DelPath(const GUID* path) {
    if (!path) return false;
    auto found = m_StoragePathMap.find(*path);
    if (found == m_StoragePathMap.end()) return false;
    if (m_pOpenFile && m_pOpenFile->PathGUID == *path) CloseFile(PICTURE_FILE_IN_USE);
    m_StoragePathMap.erase(found);
    return true;
}

bool CPictureControl::IsKept(const GUID& path) const {
    auto found = m_StoragePathMap.find(path);
    return found != m_StoragePathMap.end() && found->second.bKept;
}

bool CPictureControl::HasKept() const {
    return std::any_of(m_StoragePathMap.begin(), m_StoragePathMap.end(),
                       [](const std::pair<const GUID, PicturePathState>& entry) { return entry.second.bKept; });
}

bool CPictureControl::TakesPictures() const {
    return std::any_of(m_StoragePathMap.begin(), m_StoragePathMap.end(),
                       [](const std::pair<const GUID, PicturePathState>& entry) { return !entry.second.bKept; });
}

bool CPictureControl::CheckOrFormatPath(const GUID* path, PicturePathState* state, bool* refused) {
    const CStoragePathInfo info(path);
    if (info.IsNotFound()) return false;
    const uint64_t capacity = info.GetCapacity();
    CPReadWrite file;
    if (!file.Open(path, visitMode())) {
        *refused = true;
        return false;
    }
    PictureFileHead head;
    CPictureReads reads(&file);
    const PictureArea area = ProbePictureArea(&reads, capacity, &head);
    *refused = area == PictureArea::Unreadable;
    switch (area) {
    case PictureArea::Head: {
        // The tables a sound head places are read now too: a card out
        // during them has the opening go again, and a sector of theirs that
        // refuses reads of its own is known before the file is listed or
        // written. (A head whose places do not fit the file is left to the
        // file's opening, which refuses it.)
        std::vector<GUID> owners;
        std::vector<uint8_t> entries;
        if (!IsConsistentPictureHead(head, file.GetFileLen())) break;
        PictureRead read = reads.OwnerTable(head, &owners);
        if (read != PictureRead::Out && head.dwNumber != 0) read = reads.Index(head, &entries);
        if (read == PictureRead::Out) {
            *refused = true;
            return false;
        }
        if (reads.OwnSectors() != 0) {
            state->bKept = true;
            state->Layout = head;
        }
        break;
    }
    case PictureArea::Pictures:
        if (reads.OwnSectors() == 0)
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "CPictureControl::CheckOrFormatPath the picture file head is damaged, PathGUID=%s: the file "
                        "is kept and only read (index entries up to %u), it takes no new picture until it is "
                        "formatted",
                        guidText(*path).c_str(), head.dwNumber);
        state->bKept = true;
        state->Layout = head;
        break;
    case PictureArea::NoStore:
    case PictureArea::OtherSize:
        if (readOnly()) return false;
        if (!LayPictureFile(&file, &capacity, false, &head)) {
            *refused = true;
            return false;
        }
        break;
    default:
        // Nothing is formatted because the card did not answer or holds a
        // head this store could never have laid out for the capacity.
        return false;
    }
    if (reads.OwnSectors() != 0) tellUnread(*path, reads.OwnSectors());
    state->dwEarliestTime = head.dwEarliestTime;
    state->dwStatus = head.byStatus;
    state->wUseCount = head.wUseCount;
    return true;
}

GUID CPictureControl::PickPath() const {
    GUID picked{};
    bool haveNew = false;
    uint32_t earliest = 0xFFFFFFFFu;
    for (const auto& entry : m_StoragePathMap) {
        const PicturePathState& state = entry.second;
        if (state.bKept) continue;
        if (state.dwStatus == PICTURE_FILE_IN_USE) return entry.first;
        if (state.dwStatus == PICTURE_FILE_NEW) {
            if (!haveNew) picked = entry.first;
            haveNew = true;
        } else if (state.dwStatus == PICTURE_FILE_FULL && !haveNew && state.dwEarliestTime < earliest) {
            picked = entry.first;
            earliest = state.dwEarliestTime;
        }
    }
    return picked;
}

CPictureControl::RecordPtr CPictureControl::OpenPictureFile(const GUID& path, uint32_t mode, bool* cardOut) {
    bool out = false;
    if (!cardOut) cardOut = &out;
    *cardOut = false;
    RecordPtr record(new PictureFileRecord);
    record->PathGUID = path;
    PictureFileRecord& r = *record;
    // A path the registry does not know fails before any call reaches the
    // card: no error of the card's is left to be taken for its refusal.
    SetErrorCode(ERROR_SUCCESS);
    if (!r.File.Open(&path, mode)) {
        *cardOut = openRefusedByCard(GetErrorCode());
        return nullptr;
    }
    const uint64_t length = r.File.GetFileLen();
    auto state = m_StoragePathMap.find(path);
    // The head, the owner table and the index are read as at the area's
    // opening (CPictureReads): a card out while they are read has the
    // caller find nothing now, and the file is read again whole later; a
    // head whose sector refuses reads of its own leaves the file unknown.
    CPictureReads reads(&r.File);
    if (state != m_StoragePathMap.end() && state->second.bKept) {
        r.Head = state->second.Layout;
        r.bKept = true;
    } else {
        const PictureRead head = reads.Head(&r.Head);
        if (head == PictureRead::Out) *cardOut = true;
        if (head != PictureRead::Whole || !CheckPicFileHeadInfo(&r.Head, &length)) return nullptr;
    }
    // Every count the readers size a buffer or a read from comes from the
    // card: a head whose places do not hold together is not opened (and
    // not formatted: the pictures may still be there for another reader).
    if (!IsConsistentPictureHead(r.Head, length)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "CPictureControl::OpenPictureFile head layout does not fit the file, PathGUID=%s",
                    guidText(path).c_str());
        return nullptr;
    }
    // The tables: a sector that refuses reads of its own costs what it
    // holds, and the file is kept from then on.
    const PictureRead owners = reads.OwnerTable(r.Head, &r.OwnerTable);
    *cardOut = owners == PictureRead::Out;
    if (owners == PictureRead::Out || owners == PictureRead::Failed) return nullptr;
    r.bVersion2 = r.Head.byIndexEntrySize == PICTURE_INDEX_ENTRY_V2;

    std::vector<uint8_t> bytes;
    if (r.Head.dwNumber != 0) {
        const PictureRead index = reads.Index(r.Head, &bytes);
        *cardOut = index == PictureRead::Out;
        if (index == PictureRead::Out || index == PictureRead::Failed) return nullptr;
        const PictureEntryJudge judge(r.OwnerTable, r.Head.dwDataBlocks);
        const std::vector<PictureIndexEntryV2> sound =
            judge.SoundEntries(bytes.data(), r.Head.dwNumber, r.Head.byIndexEntrySize);
        r.Index.reserve(sound.size());
        for (const PictureIndexEntryV2& entry : sound) {
            if (r.Index.empty() || entry.ullTime >= r.Index.back().ullTime)
                r.Index.push_back(entry);
            else
                r.Index.insert(r.Index.begin() + LowerBound(r, entry.ullTime), entry);
        }
    }
    if (reads.OwnSectors() != 0 && !r.bKept && state != m_StoragePathMap.end()) {
        // Found after the area's opening: the file is only read from now on.
        state->second.bKept = true;
        state->second.Layout = r.Head;
        r.bKept = true;
        tellUnread(path, reads.OwnSectors());
    }
    if (r.Index.size() != r.Head.dwNumber) {
        // A damaged entry costs its own picture only; the head counts what
        // is listed from here on (the card's head is written only after the
        // index without those entries, see OpenForWriting).
        r.dwSkipped = r.Head.dwNumber - static_cast<uint32_t>(r.Index.size());
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "CPictureControl::OpenPictureFile %u of %u index entries stand for no picture (damaged, or "
                    "deleted since the file's last flush) and are skipped, PathGUID=%s",
                    r.dwSkipped, r.Head.dwNumber, guidText(path).c_str());
        r.Head.dwNumber = static_cast<uint32_t>(r.Index.size());
        SetTimesFromIndex(&r);
    }
    return record;
}

CPictureControl::RecordPtr CPictureControl::OpenForWriting(const GUID& path, Refusal* refused) {
    if (readOnly()) return nullptr;
    bool cardOut = false;
    RecordPtr record = OpenPictureFile(path, AVP_MODE_READ_WRITE, &cardOut);
    if (!record && cardOut) {
        // The card refused the opening's open or reads as a whole: the
        // picture waits for it as for a refused write, the path stays, and
        // the opening is made again whole once the card is back. It is no
        // evidence of the file's sectors: no try of the opening counts.
        const uint64_t taken = cardwrites::TakenOnPath(path);
        *refused = Refusal{true, false, path, taken, cardwrites::CounterOnPath(path)};
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "CPictureControl::OpenForWriting the card refused the file's open or reads (out), PathGUID=%s",
                    guidText(path).c_str());
        return nullptr;
    }
    if (!record || record->bKept) return nullptr;
    // The file's tables are flushed again and again while it takes pictures
    // (each of them, once the area wrapped, changes a few entries): from
    // here on a write of the head, owner table or index puts on the card
    // only the sectors that changed since the card took them.
    record->File.TrackTables(true);
    // Block 0 is the head and zeros: its last sector is the file's place
    // nothing relies on, written when the card is looked at.
    record->File.SetSpareBefore(record->Head.dwBlockSize);
    if (record->Head.byStatus != PICTURE_FILE_IN_USE) ++record->Head.wUseCount;
    SetStatus(record.get(), PICTURE_FILE_IN_USE);
    // A card that does not take the head will not take pictures either.
    // With damaged entries skipped, the head's smaller count must not reach
    // the card before the index without them: the whole file is flushed,
    // head last. Cut before the head, the old count reads the index's
    // zeroed rest or entries it repeats, which are skipped again.
    Refusal flush;
    const bool written =
        record->dwSkipped == 0 ? record->File.WriteFileHead(record->Head) : FlushFile(record.get(), &flush);
    if (written) {
        m_openTries.Reset();
        return record;
    }
    // The opening's tries, whichever of its writes was refused.
    if (!(m_openPath == path)) {
        m_openTries.Reset();
        m_openPath = path;
    }
    const uint64_t taken = record->File.Taken();
    const bool own = m_openTries.Refused(taken, StoreNowMilliseconds(), record->File.Card()) &&
                     ownAgain(&record->File, m_openTries.OwnRefusals());
    *refused = Refusal{true, own, path, taken, record->File.Card()};
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "CPictureControl::OpenForWriting the file's opening was refused (%s), PathGUID=%s",
                refused->bOwn ? "its own sectors" : "not taken for its sectors' yet", guidText(path).c_str());
    return nullptr;
}

bool CPictureControl::OpenNextFile(Refusal* refused) {
    while (!m_StoragePathMap.empty()) {
        const GUID path = PickPath();
        if (IsNullGUID(path)) return false;
        RecordPtr record = OpenForWriting(path, refused);
        if (record) {
            PicturePathState& state = m_StoragePathMap[path];
            state.dwEarliestTime = record->Head.dwEarliestTime;
            state.dwStatus = PICTURE_FILE_IN_USE;
            state.wUseCount = record->Head.wUseCount;
            m_pOpenFile = std::move(record);
            return true;
        }
        // The card out (its writes, or its open or reads, refused as a
        // whole): the path waits with the picture.
        if (refused->bRefused && !refused->bOwn) return false;
        // Kept for a sector that refuses reads of its own: still listed,
        // never picked.
        if (IsKept(path)) continue;
        // Never picked again while this control lives.
        m_StoragePathMap.erase(path);
        // Its own sectors: the picture counts the try, and the next one
        // opens another path.
        if (refused->bRefused) return false;
    }
    return false;
}

bool CPictureControl::CloseFile(uint8_t status) {
    if (!m_pOpenFile) return false;
    SetStatus(m_pOpenFile.get(), status);
    Refusal refused;
    const bool flushed = FlushFile(m_pOpenFile.get(), &refused);
    if (!flushed)
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "CPictureControl::CloseFile flush failed, PathGUID=%s; %u pictures stored since the last flush "
                    "are not listed",
                    guidText(m_pOpenFile->PathGUID).c_str(), m_pOpenFile->dwUnlisted);
    // The file's last write: a refusal is told, once, whatever its tries
    // said before.
    if (refused.bRefused) TellWriteFail(m_pOpenFile->PathGUID, false);
    m_pOpenFile->File.Close();
    m_pOpenFile.reset();
    return refused.bRefused;
}

bool CPictureControl::FreeOnCard(PictureFileRecord* record, Refusal* refused) {
    if (readOnly() || record->bKept) return false;
    PictureFileRecord& r = *record;
    r.File.SetWholeTables(r.FlushTries.Refusing());
    const bool written = r.File.WriteOwnerTable(r.Head, r.OwnerTable.data());
    r.File.SetWholeTables(false);
    if (written) {
        r.Unflushed.clear();
        // A refused flush is still owed (its tries go on); a refused owner
        // table alone is made good.
        if (!r.bFlushOwed) r.FlushTries.Reset();
        return true;
    }
    return FlushRefused(&r, refused);
}

bool CPictureControl::FlushFile(PictureFileRecord* record, Refusal* refused) {
    if (readOnly() || record->bKept) return false;
    PictureFileRecord& r = *record;
    // Each part goes as the sectors of it that the card does not hold as
    // they are now (nothing when it holds them all); a block refused (or
    // cut) is not known until it is written whole again. While a flush is
    // owed every part is written whole at each try: the card taking the
    // parts before the refused one is what tells a worn sector from a card
    // out.
    r.File.SetWholeTables(r.FlushTries.Refusing());
    bool written = r.File.WriteOwnerTable(r.Head, r.OwnerTable.data());
    if (written) {
        if (r.bVersion2) {
            written = r.File.WriteIndex(r.Head, r.Index.data());
        } else {
            std::vector<PictureIndexEntry> v1(r.Index.size());
            std::transform(r.Index.begin(), r.Index.end(), v1.begin(),
                           ConvertPictureEntry<PictureIndexEntry, PictureIndexEntryV2>);
            written = r.File.WriteIndex(r.Head, v1.data());
        }
    }
    // Last: the head's count declares the index entries valid.
    written = written && r.File.WriteFileHead(r.Head);
    r.File.SetWholeTables(false);
    if (written) {
        r.dwSkipped = 0;
        r.dwUnlisted = 0;
        r.Unflushed.clear();
        r.FlushTries.Reset();
        r.bFlushOwed = false;
        return true;
    }
    r.bFlushOwed = true;
    return FlushRefused(&r, refused);
}

bool CPictureControl::FlushRefused(PictureFileRecord* record, Refusal* refused) {
    PictureFileRecord& r = *record;
    // Right after the refusal: what the card took of the flush's own
    // writes before it counts.
    const uint64_t taken = r.File.Taken();
    const bool cardOut = r.FlushTries.Refusing() && !r.FlushTries.News(taken);
    const bool own =
        r.FlushTries.Refused(taken, StoreNowMilliseconds(), r.File.Card()) &&
        ownAgain(&r.File, r.FlushTries.OwnRefusals());
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "CPictureControl::FlushFile a write of the tables or the head failed (%s), PathGUID=%s",
                own ? "its own sectors" : "not taken for its sectors' yet", guidText(r.PathGUID).c_str());
    if (refused) {
        *refused = Refusal{true, own, r.PathGUID, taken, r.File.Card()};
    } else if (own) {
        TellWriteFail(r.PathGUID, false);
    } else if (cardOut) {
        TellCardOut(r.PathGUID, taken);
    }
    return false;
}

void CPictureControl::tellUnread(const GUID& path, size_t sectors) const {
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "CPictureControl %zu sectors of the picture file's head or tables refuse reads of their own (the card "
                "took the reads around them), PathGUID=%s: the file is kept and only read, what they hold is not "
                "listed, it takes no new picture until it is formatted",
                sectors, guidText(path).c_str());
}

uint64_t CPictureControl::TakenOn(const GUID& path) const {
    return m_pOpenFile && m_pOpenFile->PathGUID == path ? m_pOpenFile->File.Taken() : cardwrites::TakenOnPath(path);
}

void CPictureControl::TellCardOut(const GUID& path, uint64_t taken) {
    // The card took nothing since the host last heard of it: the same
    // drop-out.
    if (m_toldPath == path && !cardwrites::TookSince(taken, m_toldAt)) return;
    m_toldPath = path;
    m_toldAt = taken;
    TellWriteFail(path, false);
}

void CPictureControl::TellWriteFail(const GUID& path, bool badTrack) const {
    if (m_sink) m_sink(path, badTrack);
}

void CPictureControl::SetStatus(PictureFileRecord* record, uint8_t status) {
    record->Head.byStatus = status;
    auto found = m_StoragePathMap.find(record->PathGUID);
    if (found != m_StoragePathMap.end()) found->second.dwStatus = status;
}

void CPictureControl::SetTimes(PictureFileRecord* record, uint32_t earliest, uint32_t latest) {
    record->Head.dwEarliestTime = earliest;
    record->Head.dwLatestTime = latest;
    auto found = m_StoragePathMap.find(record->PathGUID);
    if (found != m_StoragePathMap.end()) found->second.dwEarliestTime = earliest;
}

void CPictureControl::SetTimesFromIndex(PictureFileRecord* record) {
    if (record->Index.empty())
        SetTimes(record, 0, 0);
    else
        SetTimes(record, PictureSeconds(record->Index.front().ullTime), PictureSeconds(record->Index.back().ullTime));
}

bool CPictureControl::CollectBlocks(const PictureFileRecord& record, const GUID& id, uint32_t count,
                                    PictureBlockSet* set) {
    if (set->size() >= count) return true;
    const bool free = IsNullGUID(id);
    for (uint32_t n = 0; n < record.OwnerTable.size(); ++n) {
        if (!(record.OwnerTable[n] == id) || (free && record.Refused.count(n) != 0)) continue;
        set->insert(n);
        if (set->size() >= count) return true;
    }
    return false;
}

size_t CPictureControl::LowerBound(const PictureFileRecord& record, uint64_t time) {
    return std::lower_bound(record.Index.begin(), record.Index.end(), time,
                            [](const PictureIndexEntryV2& e, uint64_t t) { return e.ullTime < t; }) -
           record.Index.begin();
}

const PictureIndexEntryV2* CPictureControl::FindByTime(const PictureFileRecord& record, uint64_t time) {
    const size_t at = LowerBound(record, time);
    return at < record.Index.size() && record.Index[at].ullTime == time ? &record.Index[at] : nullptr;
}

bool CPictureControl::Waits(const PictureTries& tries) const {
    const CRefusedWrite& t = tries.Refusals;
    if (!t.Refusing()) return false;
    const uint64_t now = StoreNowMilliseconds();
    const uint64_t taken = TakenOn(tries.Path);
    if (t.CardTookSince(taken)) return false;
    if (!t.Due(now)) return true;
    // The open file's owed flush may have been tried at this pace already
    // (the writer's pass tries what is owed after the pictures): the
    // picture, whose try would begin on the same card, waits for the next.
    if (!m_pOpenFile || !(m_pOpenFile->PathGUID == tries.Path)) return false;
    const CRefusedWrite& flush = m_pOpenFile->FlushTries;
    return flush.Refusing() && !flush.Due(now) && !flush.CardTookSince(taken);
}

int CPictureControl::WritePicture(const GUID* channel, const uint64_t* time, uint8_t type, CMemBlock* block,
                                  uint32_t length, PictureTries* tries) {
    if (readOnly() || !time) return PICTURE_WRITE_NO_FILE;
    PictureTries afresh;
    PictureTries& t = tries ? *tries : afresh;
    PictureIndexEntryV2 entry{};
    if (!NewGUID(&entry.PictureID)) return PICTURE_WRITE_NO_FILE;
    entry.wBlockCount = static_cast<uint16_t>(CeilDiv(length, PICTURE_BLOCK_ROOM));
    entry.byType = type;
    entry.byValid = 1;
    entry.ullTime = *time;

    // A refusal of the sector's own moves the picture on at once (another
    // block, the flush again, another path). One of the card as a whole
    // ends the call: the picture waits, unless the card took a write since
    // (the head block's spare sector, written after a refused block and
    // its flush), when the next try tells which it is.
    // A try either counts, or follows a write the card took: the calls are
    // bounded all the same (a bad sector takes three tries, ownAgain).
    for (uint32_t pass = 0; pass < 3 * (kMaxRefusedWrites + 1); ++pass) {
        Refusal refused;
        const int result = TryPicture(channel, &entry, block, length, &refused);
        if (result != kRefused) return result;
        // Refused again, with nothing taken since the picture's refusal
        // before (not one of a sector's own, after which another write was
        // tried): the card is out.
        const bool cardOut = !refused.bOwn && !t.bLastOwn && t.Refusals.Refusing() &&
                             !t.Refusals.News(refused.ullTaken);
        (void)t.Refusals.Refused(refused.ullTaken, StoreNowMilliseconds(), refused.Card);
        t.Path = refused.Path;
        t.bLastOwn = refused.bOwn;
        t.bCardOut = cardOut;
        if (refused.bOwn && ++t.dwOwn >= kMaxRefusedWrites) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "CPictureControl::WritePicture picture given up (%u bytes, time %u, FILETIME %" PRIu64
                        ", channel %s, id %s) after %u refusals of its own, PathGUID=%s",
                        length, PictureSeconds(entry.ullTime), entry.ullTime,
                        guidText(channel ? *channel : GUID{}).c_str(), guidText(entry.PictureID).c_str(), t.dwOwn,
                        guidText(refused.Path).c_str());
            TellWriteFail(refused.Path, false);
            return PICTURE_WRITE_NO_FILE;
        }
        if (refused.bOwn) continue;
        if (cardOut) TellCardOut(refused.Path, refused.ullTaken);
        if (Waits(t)) break;
    }
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "CPictureControl::WritePicture the card refuses writes: the picture waits (%u bytes, time %u), "
                "PathGUID=%s",
                length, PictureSeconds(entry.ullTime), guidText(t.Path).c_str());
    return PICTURE_WRITE_WAITS;
}

int CPictureControl::TryPicture(const GUID* channel, PictureIndexEntryV2* entry, CMemBlock* block, uint32_t length,
                                Refusal* refused) {
    if (!m_pOpenFile && !OpenNextFile(refused)) return refused->bRefused ? kRefused : PICTURE_WRITE_NO_FILE;
    PictureBlockSet free;
    const int room = MakeRoom(entry->wBlockCount, &free, refused);
    if (room != PICTURE_WRITE_STORED) return room;
    PictureFileRecord& r = *m_pOpenFile;
    // Only files with 44-byte entries keep the channel.
    entry->ChannelGUID = r.bVersion2 && channel ? *channel : GUID{};
    if (StorePicture(&r, *entry, block, length, free, refused)) return PICTURE_WRITE_STORED;
    return refused->bRefused ? kRefused : PICTURE_WRITE_NO_FILE;
}

int CPictureControl::MakeRoom(uint32_t needed, PictureBlockSet* free, Refusal* refused) {
    const GUID freeId{};
    const bool room = CollectBlocks(*m_pOpenFile, freeId, needed, free) && IndexHasRoom(m_pOpenFile->Head);
    if (!room) {
        SetStatus(m_pOpenFile.get(), PICTURE_FILE_FULL);
        const GUID pick = PickPath();
        if (pick == m_pOpenFile->PathGUID) {
            // The same file goes on: room can only come from cover.
            SetStatus(m_pOpenFile.get(), PICTURE_FILE_IN_USE);
        } else {
            // The full file's tables reach the card before another file
            // takes pictures; while the card refuses them as a whole it
            // stays open (full) and the hand-over is tried again.
            if (!FlushFile(m_pOpenFile.get(), refused)) {
                if (!refused->bOwn) return kRefused;
                TellWriteFail(m_pOpenFile->PathGUID, false);
                *refused = Refusal{};
            }
            m_pOpenFile->File.Close();
            m_pOpenFile.reset();
            if (!OpenNextFile(refused)) return refused->bRefused ? kRefused : PICTURE_WRITE_NO_FILE;
            free->clear();
            CollectBlocks(*m_pOpenFile, freeId, needed, free);
        }
    }
    PictureFileRecord& r = *m_pOpenFile;
    // Cover deletes the oldest pictures one at a time; it ends when the file
    // could never hold the picture or has nothing left to delete.
    const bool couldFit = needed <= r.Head.dwDataBlocks;
    while (free->size() < needed || !IndexHasRoom(r.Head)) {
        if (!m_bCover || !couldFit || r.Index.empty()) return PICTURE_WRITE_NO_ROOM;
        DeleteOldest(&r, free);
    }
    // The card must no longer list a picture whose blocks are written over
    // (the picture takes the first `needed` blocks of the set).
    bool listed = false;
    auto b = free->begin();
    for (uint32_t i = 0; i < needed && b != free->end(); ++i, ++b) listed = listed || r.Unflushed.count(*b) != 0;
    if (listed && !FreeOnCard(&r, refused)) return kRefused;
    return PICTURE_WRITE_STORED;
}

bool CPictureControl::StorePicture(PictureFileRecord* record, const PictureIndexEntryV2& entry, CMemBlock* block,
                                   uint32_t length, const PictureBlockSet& free, Refusal* refused) {
    PictureFileRecord& r = *record;
    CPictureBlock data;
    if (!data.GetBuffer()) return false;
    std::vector<uint32_t> used;
    uint32_t stored = 0;
    for (auto b = free.begin(); b != free.end() && stored < length; ++b) {
        data.Clear();
        data.SetID(entry.PictureID);
        const uint32_t n = data.Fill(block, length, stored);
        if (n == 0) break;
        if (!r.File.WriteBlock(r.Head, data, *b)) {
            // Read before the card is looked at: a write of the spare
            // sector the card takes is evidence for the picture's next try
            // too.
            const uint64_t taken = r.File.Taken();
            const bool own = !r.File.CardRefuses(&r.BlockTries, *b, *b + 1) &&
                             ownAgain(&r.File, r.BlockTries.OwnRefusals());
            *refused = Refusal{true, own, r.PathGUID, taken, r.File.Card()};
            if (!own) {
                // The block is as good as any: the next try writes it again.
                StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                            "CPictureControl::StorePicture data block %u refused, not taken for its sector's yet "
                            "(the newest write the card took: %u), PathGUID=%s",
                            *b, static_cast<uint32_t>(taken), guidText(r.PathGUID).c_str());
                break;
            }
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "CPictureControl::StorePicture data block %u refused by its sector (the newest write the "
                        "card took: %u), PathGUID=%s",
                        *b, static_cast<uint32_t>(taken), guidText(r.PathGUID).c_str());
            r.Refused.insert(*b);
            TellWriteFail(r.PathGUID, true);
            break;
        }
        r.BlockTries.Written(*b, *b + 1);
        used.push_back(*b);
        stored += n;
    }
    if (stored < length) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "CPictureControl::StorePicture %u of %u bytes written, picture dropped", stored, length);
        return false;
    }
    for (uint32_t b : used) r.OwnerTable[b] = entry.PictureID;
    r.Index.insert(r.Index.begin() + LowerBound(r, entry.ullTime), entry);
    r.Head.dwNumber = static_cast<uint32_t>(r.Index.size());
    ++r.dwUnlisted;
    const uint32_t t = PictureSeconds(entry.ullTime);
    uint32_t latest = r.Head.dwLatestTime;
    uint32_t earliest = r.Head.dwEarliestTime;
    if (latest < t) latest = t;
    if (earliest == 0 || earliest > t) earliest = t;
    SetTimes(&r, earliest, latest);
    return true;
}

void CPictureControl::DeleteOldest(PictureFileRecord* record, PictureBlockSet* set) {
    PictureFileRecord& r = *record;
    const GUID id = r.Index.front().PictureID;
    for (uint32_t n = 0; n < r.OwnerTable.size(); ++n) {
        if (!(r.OwnerTable[n] == id)) continue;
        set->insert(n);
        r.OwnerTable[n] = GUID{};
        r.Unflushed.insert(n);
    }
    r.Index.erase(r.Index.begin());
    r.Head.dwNumber = static_cast<uint32_t>(r.Index.size());
    SetTimesFromIndex(&r);
}

bool CPictureControl::DeleteByTime(PictureFileRecord* record, uint64_t time) {
    PictureFileRecord& r = *record;
    const PictureIndexEntryV2* entry = FindByTime(r, time);
    if (!entry) return false;
    PictureBlockSet blocks;
    // Blocks are freed only when the whole picture was found: a damaged
    // picture's blocks stay taken rather than free another picture's.
    CollectBlocks(r, entry->PictureID, UINT32_MAX, &blocks);
    if (blocks.size() >= entry->wBlockCount)
        for (uint32_t b : blocks) {
            r.OwnerTable[b] = GUID{};
            r.Unflushed.insert(b);
        }
    r.Index.erase(r.Index.begin() + (entry - r.Index.data()));
    r.Head.dwNumber = static_cast<uint32_t>(r.Index.size());
    SetTimesFromIndex(&r);
    return true;
}

int CPictureControl::ReadByTime(PictureFileRecord* record, uint64_t time, std::vector<uint8_t>* data) {
    PictureFileRecord& r = *record;
    data->clear();
    const PictureIndexEntryV2* entry = FindByTime(r, time);
    if (!entry) return -1;
    const GUID id = entry->PictureID;
    // Every block the owner table gives the id: an owner entry hit with
    // this id gives it one more, whose tail names its real owner.
    PictureBlockSet blocks;
    CollectBlocks(r, id, UINT32_MAX, &blocks);
    CPictureBlock block;
    if (blocks.size() < entry->wBlockCount || !block.GetBuffer()) return 0;
    uint32_t taken = 0;
    bool damaged = false;
    for (uint32_t b : blocks) {
        damaged = !r.File.ReadBlock(r.Head, block, b);
        if (damaged) break;
        if (!(block.GetID() == id)) continue;
        // The used length comes from the card: a value beyond the block's
        // room marks the block as damaged.
        damaged = block.GetUsedLen() > PICTURE_BLOCK_ROOM ||
                  data->size() + block.GetUsedLen() > static_cast<size_t>(INT_MAX);
        if (damaged) break;
        data->insert(data->end(), block.GetBuffer(), block.GetBuffer() + block.GetUsedLen());
        ++taken;
    }
    // Whole only with exactly its own blocks.
    if (damaged || taken != entry->wBlockCount) {
        data->clear();
        data->shrink_to_fit();
        return 0;
    }
    return static_cast<int>(data->size());
}

template <class Op>
void CPictureControl::visitFiles(uint32_t mode, Op op) {
    for (const auto& entry : m_StoragePathMap) {
        if (m_pOpenFile && m_pOpenFile->PathGUID == entry.first) {
            if (op(m_pOpenFile.get())) return;
            continue;
        }
        RecordPtr record = OpenPictureFile(entry.first, mode);
        if (record && op(record.get())) return;
    }
}

bool CPictureControl::QueryInfo(uint32_t start, uint32_t end, std::list<PictureLogEntry>* out) {
    if (!out) return false;
    if (end >= start) {
        const uint64_t startTime = PictureFileTime(start);
        const uint64_t endTime = startTime + static_cast<uint64_t>(end - start) * 10000000ull;
        visitFiles(visitMode(), [&](PictureFileRecord* r) {
            for (size_t i = LowerBound(*r, startTime); i < r->Index.size() && r->Index[i].ullTime <= endTime; ++i) {
                const PictureIndexEntryV2& e = r->Index[i];
                PictureLogEntry item{};
                item.ChannelGUID = e.ChannelGUID;
                item.ullTime = e.ullTime;
                item.byType = e.byType;
                item.byValid = e.byValid;
                out->push_back(item);
            }
            return false;
        });
    }
    return !out->empty();
}

bool CPictureControl::QueryPRECDate(const GUID* /*channel*/, std::set<uint32_t>* days) {
    if (!days) return false;
    visitFiles(visitMode(), [days](PictureFileRecord* r) {
        size_t i = 0;
        while (i < r->Index.size()) {
            const int64_t t = PictureSeconds(r->Index[i].ullTime);
            days->insert(ClampSeconds(DayStart(t)));
            // The next calendar day, not 24 hours on: a day of 25 hours (the
            // end of summer time) would land on itself, one of 23 hours on
            // the next day's first hour.
            const int64_t next = NextDayStart(t);
            if (next <= t || next > 0xFFFFFFFFll) break;
            i = std::max(i + 1, LowerBound(*r, PictureFileTime(static_cast<uint32_t>(next))));
        }
        return false;
    });
    return true;
}

int CPictureControl::GetPicture(const GUID* /*channel*/, const uint64_t* time, std::vector<uint8_t>* data) {
    int result = -1;
    if (!time || !data) return result;
    visitFiles(visitMode(), [&](PictureFileRecord* r) {
        result = ReadByTime(r, *time, data);
        return result >= 0;
    });
    return result;
}

bool CPictureControl::DeletePicture(uint32_t /*ignored*/, const uint64_t* time) {
    if (readOnly() || !time) return false;
    bool deleted = false;
    visitFiles(AVP_MODE_READ_WRITE, [&](PictureFileRecord* r) {
        if (r->bKept || !DeleteByTime(r, *time)) return false;
        deleted = FlushFile(r);
        return true;
    });
    return deleted;
}

bool CPictureControl::Flush() { return !m_pOpenFile || FlushFile(m_pOpenFile.get()); }

bool CPictureControl::OwesFlush() const {
    if (!m_pOpenFile || readOnly()) return false;
    const CRefusedWrite& t = m_pOpenFile->FlushTries;
    return t.Refusing() && t.OwnRefusals() < kMaxRefusedWrites;
}

bool CPictureControl::FlushOwed() {
    if (!OwesFlush()) return true;
    const CRefusedWrite& t = m_pOpenFile->FlushTries;
    if (!t.Due(StoreNowMilliseconds()) && !t.CardTookSince(m_pOpenFile->File.Taken())) return true;
    return FlushFile(m_pOpenFile.get());
}

uint32_t CPictureControl::Unlisted() const { return m_pOpenFile && !readOnly() ? m_pOpenFile->dwUnlisted : 0; }

uint32_t CPictureControl::SettleUnlisted() {
    if (Unlisted() == 0) return 0;
    // A flush refused before goes at its own pace; one given up for its
    // sectors is not tried again.
    if (m_pOpenFile->FlushTries.Refusing())
        (void)FlushOwed();
    else
        (void)Flush();
    return OwesFlush() ? Unlisted() : 0;
}

bool CPictureControl::CloseOpenFile(GUID* path) {
    if (!m_pOpenFile) return false;
    *path = m_pOpenFile->PathGUID;
    return CloseFile(PICTURE_FILE_IN_USE);
}

bool CPictureControl::GetPTotalSpace(const GUID* path, uint64_t* total) {
    if (!path || !total) return false;
    const std::string text = guidText(*path);
    if (!HasPath(*path)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "--->>>GetPTotalSpace, PathGUID=%s, not find in m_StoragePathMap!", text.c_str());
        return false;
    }
    const CStoragePathInfo info(path);
    if (info.IsNotFound() || !info.IsHardDisk()) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "--->>>GetPTotalSpace, PathGUID=%s, isNULLSpace or is not HardDisk!", text.c_str());
        return true;
    }
    CPReadWrite file;
    if (!file.Open(path, visitMode())) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>>GetPTotalSpace, PathGUID=%s, POpen failed !",
                    text.c_str());
        return true;
    }
    const uint64_t capacity = info.GetCapacity();
    PictureFileHead head{};
    if (file.ReadFileHead(&head) && CheckPicFileHeadInfo(&head, &capacity)) {
        *total += head.ullCapacity;
    } else {
        std::printf("--->>>PathGUID=%s, dwFlag=%u, byVersion=%u, bySize=%u, ullCapacity=%" PRIu64
                    ", StoreullCapacity=%" PRIu64 ", CheckPicFileHeadInfo failed !\n",
                    text.c_str(), head.dwFlag, head.byVersion, head.bySize, head.ullCapacity, capacity);
    }
    return true;
}

bool CPictureControl::GetPFreeSpace(const GUID* path, uint64_t* free) {
    if (!path || !free || !HasPath(*path)) return false;
    // The open file's tables in memory are newer than the card's.
    RecordPtr opened;
    const PictureFileRecord* r = m_pOpenFile && m_pOpenFile->PathGUID == *path ? m_pOpenFile.get() : nullptr;
    if (!r) {
        opened.reset(new PictureFileRecord);
        PictureFileRecord& o = *opened;
        std::vector<uint8_t> bytes;
        const uint64_t length = o.File.Open(path, visitMode()) ? o.File.GetFileLen() : 0;
        if (length == 0 || !o.File.ReadFileHead(&o.Head) || !CheckPicFileHeadInfo(&o.Head, &length) ||
            !IsConsistentPictureHead(o.Head, length) || !o.File.ReadOwnerTable(o.Head, &bytes))
            return true;
        o.OwnerTable.resize(o.Head.dwDataBlocks);
        std::memcpy(o.OwnerTable.data(), bytes.data(), o.OwnerTable.size() * sizeof(GUID));
        r = &o;
    }
    if (!IndexHasRoom(r->Head)) return true;
    const GUID freeId{};
    for (uint32_t n = 0; n < r->OwnerTable.size(); ++n)
        if (r->OwnerTable[n] == freeId && r->Refused.count(n) == 0) *free += r->Head.dwBlockSize;
    return true;
}
