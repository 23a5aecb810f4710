// The detail log of a record path (area 1): one item per continuous period
// of one record type of a channel, held in memory as one time index per
// record type (made when the type's first item arrives).
#pragma once

#include "store/Common/GuidOrder.h"
#include "store/EventManager/ItemFileOf.h"
#include "store/EventManager/ItemTimeIndex.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>

class CRecordDetailLogHD : public CItemFileOf<DetailLogItem> {
public:
    explicit CRecordDetailLogHD(CInfoBlockRW* blockRW);
    ~CRecordDetailLogHD() override;

    void Close() override;
    void LoadItems() override;

    // Each operation below holds the file's lock for its whole run.
    // Searches the index of every type t with t AND mask nonzero, in
    // ascending order of t, and appends {channel, t, start, end as stored}.
    bool Search(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end, std::list<DetailLogItem>* items);
    // Stores the item in the index of its type; a full file gives the slot
    // of its oldest item over all types (which stays, and the new item is
    // not stored, when that slot cannot be written). False when the file is
    // full and holds no item, or a write failed. `hold`: on a read-only device the
    // item is kept in the index all the same (and the result is false).
    // A closed item that ends where it begins holds that second.
    [[nodiscard]] bool Add(const DetailLogItem& item, bool hold = false);
    // False when no item of the type exists (see CItemTimeIndex::Update).
    [[nodiscard]] bool Update(const DetailLogItem& item);
    // The operation of the same name on every type's index; true.
    [[nodiscard]] bool Repair(const std::map<GUID, uint32_t, GUIDLess>& times);
    [[nodiscard]] bool DeleteOpen();
    [[nodiscard]] bool DeleteBefore(const TrimBounds& bounds);
    [[nodiscard]] bool DeleteAfter(uint32_t time);
    [[nodiscard]] bool DeleteCovering(const GUID& channel, uint32_t a, uint32_t b);

    // A copy of every type's index, for looking at them whole.
    std::map<uint32_t, CItemTimeIndex::ChannelMap> GetChannels();

protected:
    bool writeOwedItems() override;

private:
    bool add(const DetailLogItem& item, bool hold);
    CItemTimeIndex& indexFor(uint32_t type);
    CItemTimeIndex::Rewrite rewriter(uint32_t type);

    std::map<uint32_t, std::unique_ptr<CItemTimeIndex>> m_indexes;
};
