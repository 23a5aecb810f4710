// The store's stop and a card out for a moment. A stop writes what the
// store accepted before it (frames, pictures, face and vehicle snapshots)
// and its own closing writes (the record files' closes and their log
// items' ends, the picture tables, the snapshot files' closes and table
// entries, what the logs still owe). When the card refuses them as a whole
// (out for a moment: a loose contact, a bus reset), the stop waits for it,
// for kBoundMs at most in all: it looks every kLookMs, and at each look
// every writer tries again what it owes as its own tries say (a pace after
// its last refused try, CRefusedWrite::kPaceMs, or sooner once the card
// took a write since), so that a card back within the bound costs nothing.
// The wait ends as soon as nothing is owed. What is still owed when the
// time is up is logged here with its counts; each writer's last pass then
// tries once more, gives up what the card still refuses and tells the host
// of each file it gave up once (OnWriteFail).
//
// This is the one wait of the stop: the writers themselves never wait for
// the card, they only try what is due when asked.
#pragma once

#include <cstdint>
#include <functional>

// What the store still owes the card at its stop.
struct StopOwed {
    uint32_t frames = 0;          // frames of the store's input not yet in a block
    uint32_t frameBlocks = 0;     // record data blocks not yet on the card
    uint32_t itemEnds = 0;        // log items' ends that wait for their frames
    uint32_t recordFiles = 0;     // record files whose close is owed
    uint32_t pictures = 0;        // pictures waiting, or stored but not yet in their file's tables
    uint32_t snapshotBlocks = 0;  // face and vehicle blocks not yet on the card
    uint32_t snapshotFiles = 0;   // snapshot files whose layout, close or table entry is owed
    uint32_t logPaths = 0;        // record paths whose logs owe the card items or bitmap words

    bool Any() const {
        return frames || frameBlocks || itemEnds || recordFiles || pictures || snapshotBlocks || snapshotFiles ||
               logPaths;
    }
};

class CStopWait {
public:
    // How long the stop waits for the card, at most, in all.
    static constexpr uint64_t kBoundMs = 3000;
    // How often it looks at what is owed.
    static constexpr uint32_t kLookMs = 100;

    // One look: each writer tries what is due and adds what it still owes.
    using Look = std::function<void(StopOwed* owed)>;
    // Looks until nothing is owed or the bound is up, by the store's clock
    // or by the time slept between the looks (a clock that stands does not
    // hold the stop); what is still owed after the last look, logged when
    // anything is.
    static StopOwed Settle(const Look& look);
};
