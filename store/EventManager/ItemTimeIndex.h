// The in-memory time index of a log file: per channel, the items ordered by
// start time (equal starts keep the order they came in), each with its end
// time (0 open) and its slot in the file. Searches need no device access;
// every change of an item goes to its slot at once through the owner's
// rewrite function (which may move it to another slot when its sector
// fails; the entry follows), and every removed item frees its slot. An operation
// that changes items reports false when one of its writes failed; the index
// holds the change all the same (it is what this host goes on with), and
// the item is owed to the card: every later operation given the rewrite
// function writes the owed ones first, so that the card comes to list what
// the index lists once it takes writes again. Each step writes so that the card
// read at any moment between two writes lists only what is recorded: an
// item that grows is rewritten before the one it absorbs is freed, and an
// item is absorbed only by one the card holds as listed (until then it
// stays, its slot holding what the card has of that time).
//
// The index has no lock of its own: the log file that owns it holds its
// lock around every call.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"
#include "store/EventManager/TrimBounds.h"

#include <cstdint>
#include <functional>
#include <map>

class CItemInfoHD;

struct ItemTimeEntry {
    uint32_t dwEndTime;   // 0 open
    uint32_t dwSlot;
    // The slot does not hold the item as listed: its write failed and is
    // owed.
    bool bOwed = false;
};

class CItemTimeIndex {
public:
    using EntryList = std::multimap<uint32_t, ItemTimeEntry>;
    using ChannelMap = std::map<GUID, EntryList, GUIDLess>;
    // Writes the item (channel, start, end) into its slot, or into another
    // one when that slot's sector fails (*slot then names it); false when
    // the item is not on the card as given.
    using Rewrite = std::function<bool(const GUID& channel, uint32_t start, uint32_t end, uint32_t* slot)>;
    // Receives one found item: channel, start, end as stored.
    using Report = std::function<void(const GUID& channel, uint32_t start, uint32_t end)>;

    // `owner` frees the slots of removed items.
    explicit CItemTimeIndex(CItemInfoHD* owner);

    EntryList::iterator Insert(const GUID& channel, uint32_t start, uint32_t end, uint32_t slot);
    // Inserts a newly stored item and, when it is closed, merges it with the
    // items it reaches or that reach it (a closed item reaches one that
    // begins in a second it holds or in the second after its end).
    [[nodiscard]] bool InsertMerged(const GUID& channel, uint32_t start, uint32_t end, uint32_t slot, const Rewrite& rewrite);
    // Writes the owed items (an operation that changes nothing else);
    // false when one is still owed.
    [[nodiscard]] bool WriteOwed(const Rewrite& rewrite);
    EntryList* FindChannel(const GUID& channel);
    const ChannelMap& GetChannels() const { return m_channels; }

    // Reports every item of the channel (all channels for the all-zero GUID)
    // that holds a second of [start, end): an item holds the seconds from
    // its start to its end, both included (docs/card-format.md), and an open
    // one lasts until now. Of the items that begin before `start` only the
    // last one is looked at.
    void Search(const GUID& channel, uint32_t start, uint32_t end, const Report& report) const;
    // The item of the channel that begins at `start` (the first open one,
    // else the first) gets the end `end` and is merged with its neighbours;
    // an end equal to the start holds that second, an end before the start
    // (0 too) says the item holds no frame and removes it. False
    // when there is no such item.
    [[nodiscard]] bool Update(const GUID& channel, uint32_t start, uint32_t end, const Rewrite& rewrite);
    // The channel whose first item begins earliest, below *smallest (which
    // is lowered to that start); the first channel found wins a tie.
    bool FindOldest(uint32_t* smallest, GUID* channel) const;
    // The first item of `oldest` makes room (its channel stays, even empty):
    // the new item goes into its slot and under its own channel, unmerged.
    // When its write fails the first item stays, as the card holds it, and
    // the new one is not listed.
    [[nodiscard]] bool ReplaceOldest(const GUID& oldest, const GUID& channel, uint32_t start, uint32_t end, const Rewrite& rewrite);
    // The slot of the first item of the channel; false when it has none.
    bool FirstSlot(const GUID& channel, uint32_t* slot) const;
    // Removes the first item of the channel and gives its slot, which stays
    // used; the channel stays, even empty.
    bool TakeFirst(const GUID& channel, uint32_t* slot);
    // For each channel of the map (the second of its last frame found): its
    // open items that begin after that second are removed, the others end
    // at it (one that began in it holds that second alone) and are merged
    // with the items after them. Emptied channels are removed.
    [[nodiscard]] bool CloseOpen(const std::map<GUID, uint32_t, GUIDLess>& times, const Rewrite& rewrite);
    // Removes every open item.
    [[nodiscard]] bool DeleteOpen();
    // Closed items that end before their channel's bound go; one that spans
    // it now begins at it; open items stay. One that ends in the bound
    // stays for that second alone, [bound, bound], merged with the items it
    // reaches, where the channel plays from its bound
    // (TrimBounds::PlaysFrom), and goes elsewhere.
    [[nodiscard]] bool DeleteBefore(const TrimBounds& bounds, const Rewrite& rewrite);
    // What lies after the second `time` goes: items that begin after it go;
    // the last one that begins at or before it ends at `time` when it is
    // open or ends later.
    [[nodiscard]] bool DeleteAfter(uint32_t time, const Rewrite& rewrite);
    [[nodiscard]] bool DeleteAfterChannel(const GUID& channel, uint32_t time, const Rewrite& rewrite);
    // Removes the closed items that hold the seconds a and b (start <= a,
    // a <= end, end >= b), of the channel or, for the all-zero GUID, of
    // every channel.
    [[nodiscard]] bool DeleteCovering(const GUID& channel, uint32_t a, uint32_t b);
    void Clear() {
        m_channels.clear();
        m_bOwed = false;
    }

private:
    void mergeAround(const GUID& channel, EntryList& list, EntryList::iterator grown, const Rewrite& rewrite);
    void mergeFollowing(const GUID& channel, EntryList& list, EntryList::iterator grown, const Rewrite& rewrite);
    // `into` takes `taken`'s time; `taken` goes once the card holds `into`
    // so (true), and stays otherwise.
    bool absorb(const GUID& channel, EntryList& list, EntryList::iterator into, EntryList::iterator taken,
                const Rewrite& rewrite);
    // Writes the owed items and merges each one written with the items it
    // reaches; a failure counts for the running operation's result. Every
    // operation given the rewrite function does this first.
    void writeOwed(const Rewrite& rewrite);
    EntryList::iterator remove(EntryList& list, EntryList::iterator it);
    void searchChannel(const GUID& channel, const EntryList& list, uint32_t start, uint32_t end, uint32_t now,
                       const Report& report) const;
    void deleteAfterIn(const GUID& channel, EntryList& list, uint32_t time, const Rewrite& rewrite);
    void dropEmpty();
    // A write of the running operation: the entry (which begins at `start`)
    // goes to the card; a failure leaves it owed (on a file that takes
    // writes) and is remembered for the operation's result.
    void rewrite(const Rewrite& rewrite, const GUID& channel, uint32_t start, ItemTimeEntry* entry);
    // The result of the running operation's writes, made ready for the next.
    bool written();

    CItemInfoHD* m_pOwner;
    bool m_bWritesFailed = false;
    // Some entry may be owed (set when one became so; cleared by a pass
    // that wrote them all).
    bool m_bOwed = false;
    ChannelMap m_channels;
};
