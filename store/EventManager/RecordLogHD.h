// The record log of a record path (area 2): one item per continuous
// recording of a channel, held in memory as one time index.
#pragma once

#include "store/Common/GuidOrder.h"
#include "store/EventManager/ItemFileOf.h"
#include "store/EventManager/ItemTimeIndex.h"

#include <cstdint>
#include <list>
#include <map>

class CRecordLogHD : public CItemFileOf<RecordLogItem> {
public:
    explicit CRecordLogHD(CInfoBlockRW* blockRW);
    ~CRecordLogHD() override;

    void Close() override;
    void LoadItems() override;

    // Each operation below holds the file's lock for its whole run.
    // Appends {channel, start, end as stored} of every item of the channel
    // (all-zero: every channel) that holds a second of [start, end). True.
    bool Search(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items);
    // Stores the item (a closed one merged with the items it reaches); a full
    // file gives the slot of its oldest item (which stays, and the new item
    // is not stored, when that slot cannot be written). False when the file
    // is full and holds no item, or a write failed. `hold`: on a read-only device
    // the item is kept in the index all the same (and the result is false).
    // A closed item that ends where it begins holds that second.
    [[nodiscard]] bool Add(const RecordLogItem& item, bool hold = false);
    [[nodiscard]] bool Update(const RecordLogItem& item);
    [[nodiscard]] bool Repair(const std::map<GUID, uint32_t, GUIDLess>& times);
    [[nodiscard]] bool DeleteOpen();
    [[nodiscard]] bool DeleteBefore(const TrimBounds& bounds);
    [[nodiscard]] bool DeleteAfter(uint32_t time);
    [[nodiscard]] bool DeleteCovering(const GUID& channel, uint32_t a, uint32_t b);

    // A copy of the index, for looking at it whole.
    CItemTimeIndex::ChannelMap GetChannels();

protected:
    bool writeOwedItems() override;

private:
    CItemTimeIndex::Rewrite rewriter();

    CItemTimeIndex m_index;
};
