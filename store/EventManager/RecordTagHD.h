// The record tags of a record path (area 3): named marks on a channel at a
// moment, held in memory per channel in slot order.
#pragma once

#include "store/Common/GuidOrder.h"
#include "store/EventManager/ItemFileOf.h"
#include "store/EventManager/TrimBounds.h"

#include <cstdint>
#include <list>
#include <map>

class CRecordTagHD : public CItemFileOf<RecordTagItem> {
public:
    using TagMap = std::map<GUID, std::map<uint32_t, RecordTagItem>, GUIDLess>;

    explicit CRecordTagHD(CInfoBlockRW* blockRW);
    ~CRecordTagHD() override;

    void Close() override;
    void LoadItems() override;

    // Each operation below holds the file's lock for its whole run.
    // Stores the tag; a full file gives it the slot of the tag with the
    // smallest time (which stays, and the new tag is not stored, when that
    // slot cannot be written). False when the file is full and holds no
    // tag, or the tag could not be written.
    [[nodiscard]] bool AddTag(const RecordTagItem& tag);
    // Removes every tag of the tag's channel at the tag's time (the name is
    // not looked at). False when the channel has no tags.
    [[nodiscard]] bool DeleteTag(const RecordTagItem& tag);
    // Appends every tag with a <= time <= b, channel by channel, each in
    // slot order. True.
    bool SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags);
    // Remove the tags before their channel's bound (after the time); false
    // when a slot could not be freed.
    [[nodiscard]] bool DeleteBefore(const TrimBounds& bounds);
    [[nodiscard]] bool DeleteAfter(uint32_t time);

    // A copy of the tags, for looking at them whole.
    TagMap GetTags();

private:
    bool addTag(const RecordTagItem& tag);
    // Removes the tags `drop` picks; false when a slot could not be freed.
    template <class Drop>
    bool dropTags(Drop drop);

    TagMap m_tags;
};
