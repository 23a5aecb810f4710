// What a record path knows about its recordings apart from the record files
// themselves: the file table, the detail log, the record log and the tags.
// All times are seconds since 1970 UTC.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/Common/GuidOrder.h"
#include "store/EventManager/LogItems.h"
#include "store/EventManager/TrimBounds.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

class CRecordInfoManager {
public:
    virtual ~CRecordInfoManager() = default;

    // The file-table entries in index order, with an all-zero path GUID
    // (the record path fills it in); each entry's index is its position.
    // Files whose entries cannot be trusted (damaged in both copies of the
    // table) go into *held: they are never free nor taken for recording,
    // and of them only what reads as a file with data is listed. False when
    // the table cannot be read.
    virtual bool GetAllFileInfo(std::list<RECFileInfo>* files, std::set<uint32_t>* held = nullptr) = 0;
    // The same, only the entries in the given status.
    virtual bool GetFileInfoByStatus(uint8_t status, std::list<RECFileInfo>* files) = 0;
    // Writes the entry of the info's index in both copies; false when either
    // write fails or the index is not one of the path's files.
    [[nodiscard]] virtual bool SetFileInfo(const RECFileInfo& info) = 0;
    // Whether file `index`'s entry can be written: its sector of the table
    // was not given up as bad in this opening (CInfoBlockRW::WriteFileInfo).
    virtual bool TakesFileEntry(uint32_t index) const = 0;

    // Whether the card takes a read of another place of the region now (its
    // disk head): right after a read of the region the card refused, it
    // tells a sector that refuses (the card answers around it) from a card
    // out for a moment (it refuses this read too), as the logs judge their
    // own refused reads (CRefusedWrite::ReadAnswered).
    virtual bool LookAtCard() = 0;

    // The operations that change the logs and tags change them in memory
    // whatever the card took, and report false when a write failed.
    // Channel all-zero = every channel.
    virtual bool SearchDetailLog(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                                 std::list<DetailLogItem>* items) = 0;
    [[nodiscard]] virtual bool UpdateDetailLog(const DetailLogItem& item) = 0;
    [[nodiscard]] virtual bool AddDetailLog(const DetailLogItem& item) = 0;
    virtual bool SearchRecordLog(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items) = 0;
    [[nodiscard]] virtual bool UpdateRecordLog(const RecordLogItem& item) = 0;
    [[nodiscard]] virtual bool AddRecordLog(const RecordLogItem& item) = 0;
    // Closes the open items of each channel at its time (removing those that
    // begin at or after it): detail log, then record log.
    [[nodiscard]] virtual bool RepairLogs(const std::map<GUID, uint32_t, GUIDLess>& times) = 0;
    // Drops every open item: detail log, then record log.
    [[nodiscard]] virtual bool DeleteEmptyLogs() = 0;
    // Frames of the channel from second `first` on were found on the card,
    // up to its second `last` (where the log repair closes its items), and
    // `seconds` (ascending) hold those of them that are kept: when the
    // record log leaves a second of [first, last] out, a closed item
    // [first, last] is added (merged with what it touches); and each
    // stretch of [first, last] that no detail item of the channel holds
    // (of any type) gets an item of `detailType` from the first to the last
    // of `seconds` in it, where it has any. A search lists the detail items
    // cut by the record log's, so every kept frame is then in a section,
    // and no stretch without one is added. Frames of one second are covered
    // by [first, first]; nothing for first > last.
    [[nodiscard]] virtual bool CoverFrames(const GUID& channel, uint32_t first, uint32_t last,
                                           const std::vector<uint32_t>& seconds, uint32_t detailType) = 0;
    // The device writes of the logs and tags that failed since the last
    // call (each is logged where it failed), as the host is to hear of
    // them: of a run of refusals with no write taken by the card in
    // between only the first (a card out for a moment refuses every write
    // of the changes of the moment), and at the close every one.
    virtual uint32_t TakeLogWriteFailures() = 0;
    // A bitmap word of a log was refused at every try: nothing of the path
    // is written until the word lands (RetryLostBitmaps). (A word refused
    // fewer times is owed: written again at the log's next change, and
    // every change of that log reports false until it is.)
    virtual bool HasLostBitmap() const = 0;
    // Each log whose bitmap word is lost writes its owed words again (one
    // refusal ends the try, counted once); when the card took them all, the
    // path's keep is lifted and every log and the tags write what they
    // held owed meanwhile. True when the keep was lifted.
    [[nodiscard]] virtual bool RetryLostBitmaps() = 0;
    // Closes the logs and tags, each once it has written what it still owes
    // the card (its failures stay for TakeLogWriteFailures).
    virtual void CloseLogs() = 0;
    // The detail log, the record log and the tags each write the bitmap
    // words and the items they still owe the card; false when one is still
    // owed.
    [[nodiscard]] virtual bool SettleLogs() = 0;
    // Trims the detail log, the record log and the tags, in this order, each
    // channel up to its bound.
    [[nodiscard]] virtual bool DeleteBefore(const TrimBounds& bounds) = 0;
    [[nodiscard]] virtual bool DeleteAfter(uint32_t time) = 0;
    // Removes the record-log items of the channel (all-zero: every channel)
    // that cover [a, b]; the record log only.
    [[nodiscard]] virtual bool DeleteRecordLog(const GUID& channel, uint32_t a, uint32_t b) = 0;
    [[nodiscard]] virtual bool AddTag(const RecordTagItem& tag) = 0;
    [[nodiscard]] virtual bool DeleteTag(const RecordTagItem& tag) = 0;
    virtual bool SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags) = 0;
};
