// What each card took of the store's writes, so that a write the card
// refused can be told apart as the card's as a whole (a card out for a
// moment: a loose contact, a bus reset, a power dip, or one that flaps in
// and out for seconds) from one of its own sectors. The store numbers, per
// device, the writes and flushes it issues, keeps the newest one the device
// took, and what became of the writes numbered lately
// (cardwrites::Counter). This is the one judgement every writer of the
// store asks (record data, log items and bitmap words, the file table,
// record-file heads and closes, pictures and their tables, snapshot blocks
// and files). A refusal is evidence of the write's own sector only on
// evidence taken after it: when the place's next try is refused too, the
// refusal before is judged by the writes to other places around it (the
// writer's own evidence, a head written elsewhere, or another writer's):
// the card took the nearest one answered before it and the first one
// answered after it, before the next try (cardwrites::OwnRefusal). A card
// that refused the writes issued around a refusal was out, however
// briefly it came back before the write's next try (a contact that
// chatters takes a few writes between drop-outs), and what it took in an
// earlier contact says nothing of a later refusal. kOwnRefusals refusals
// so judged make the write its sector's (CRefusedWrite). A flush is no
// evidence either way: a card that refuses every write takes flushes all
// the same (one turned read-only at the end of its life), and a worn
// sector's error is reported again at the next flush while the card takes
// every other write. A writer with no other write of its own around a
// refusal asks the card for one: a write of a place nothing relies on
// (cardwrites::LookElsewhere). The first refusal of a write
// tells nothing yet: it costs no try. While the card takes nothing,
// refusals cost no try: the write waits, is tried again at a pace of the
// store's clock, and goes in once the card is back.
#pragma once

#include "platform/win/wintypes.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace cardwrites {

// Per device, each write and flush is numbered as it is issued, and the
// device keeps the newest number it took. A write that was on its way as
// the card went (issued before a refusal, taken just after it: another
// writer's thread the machine left waiting, a slow disk under it) is then
// no evidence that the card is back: only a write issued after a refusal
// and taken is.
struct Counter {
    // What became of the writes and flushes numbered lately, by number
    // modulo kRecent: the number shifted left by two, with kTaken,
    // kRefused or kFlushed (a flush taken).
    static constexpr uint32_t kRecent = 4096;
    static constexpr uint64_t kTaken = 1, kRefused = 2, kFlushed = 3;

    std::atomic<uint32_t> issued{0};
    std::atomic<uint32_t> taken{0};  // the newest write taken (not a flush)
    std::atomic<uint64_t> recent[kRecent] = {};
};

// The counter of the device at `device` (its path as the store opens it),
// made on first use and kept for the process; null for no path.
Counter* CounterOf(const char* device);
// A write or flush about to go to the device: its number (0 without a
// counter).
inline uint32_t Issue(Counter* counter) {
    return counter ? counter->issued.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
}
// The write numbered `number` went in.
void Took(Counter* counter, uint32_t number);
// The flush numbered `number` went in: noted, but no reading moves for
// it (a card that refuses every write takes flushes).
void TookFlush(Counter* counter, uint32_t number);
// The write numbered `number` was refused, on the calling thread. (A
// refused flush is not told: it proves nothing.)
void Refused(Counter* counter, uint32_t number);
// A write (`write()`, true when it went in) or a flush of the device,
// numbered and told to its counter as what came of it.
template <class Write>
bool CountedWrite(Counter* counter, Write&& write) {
    const uint32_t number = Issue(counter);
    if (!write()) {
        Refused(counter, number);
        return false;
    }
    Took(counter, number);
    return true;
}
template <class Flush>
bool CountedFlush(Counter* counter, Flush&& flush) {
    const uint32_t number = Issue(counter);
    if (!flush()) return false;
    TookFlush(counter, number);
    return true;
}
// A reading of the counter: the numbers issued and the newest write taken
// so far (0 without a counter). Readings are compared with TookSince only.
uint64_t Read(const Counter* counter);
// Whether the device took a write (a flush is none) issued after the
// reading `before` was made, by the reading `now`.
inline bool TookSince(uint64_t now, uint64_t before) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(before >> 32)) > 0;
}
// The number of the write just refused on the calling thread, `now` the
// reading made right after it (the newest number issued, where the thread
// refused none on this counter).
uint32_t RefusedNumber(const Counter* counter, uint64_t now);
// Whether the refusal of the write numbered `refused` (`at` the reading
// made right after it) was its place's own, judged when the place's next
// try, numbered `next`, was refused too (`now` the reading right after
// that): the card answered the writes to other places around the refusal
// by taking them. The nearest write answered before it, issued since the
// place's try before (numbered `before`; `refused` itself for none), was
// not refused, and the first answered after it, issued before `next`, was
// taken. A refusal in a drop-out has refused writes around it (a card
// that flaps refuses the writes issued in the same drop-out, whatever it
// takes in the contacts between), and a write the card took in an earlier
// contact says nothing of it. After it a flush stands for no write (a
// card that takes flushes and refuses every write is out): with no write
// answered there, the refusal is not its own. Before it a flush the card
// took ends the look as a write would (a worn place written before this
// one); a refused one proves nothing (a worn sector's error is reported
// again at the next flush). Where what came of the writes since is no
// longer kept (more than Counter::kRecent since), that the card took any
// write since is the answer for the writes after it. Without a counter:
// TookSince(now, at).
bool OwnRefusal(const Counter* counter, uint32_t refused, uint32_t before, uint32_t next, uint64_t at,
                uint64_t now);
// The evidence a writer gives the judgement of its refusal when nothing
// else of its own follows it, right after a refusal not yet judged its
// sector's: `flush` (the error a device reports again at the next flush
// is reported there, not to the next writer that flushes), then,
// whatever became of the flush, `elsewhere` (when given): a write of a
// place of the card nothing relies on (zeros where the card holds zeros).
// The card taking that write is the evidence the place's next try is
// judged by; a card that refuses it refuses writes as a whole (out, or
// turned read-only), and the refusal costs nothing. A refused flush
// spares no write: it proves nothing (a worn sector's error reported
// again, or a card out), and without a write issued right after the
// refusal the next write answered could be another writer's in the next
// contact of a card that flaps, taken, which would pass for the card
// taking the writes around the refusal. True when the card took the write
// elsewhere.
bool LookElsewhere(const std::function<bool()>& flush, const std::function<bool()>& elsewhere);
// The counter of the device of a registered storage path (null for a path
// not registered), and its reading (0 for none, or a device never
// written).
Counter* CounterOnPath(const GUID& path);
uint64_t TakenOnPath(const GUID& path);

}  // namespace cardwrites

// The tries of one write the card refused, by the store's clock in
// milliseconds and readings of its card's counter (TakenOnPath).
class CRefusedWrite {
public:
    // The pace of the tries while the card refuses.
    static constexpr uint64_t kPaceMs = 1000;
    // Refusals of its own (the card taking the writes around each) that
    // make a refused write its sector's: one alone may be a moment the card
    // was out between two writes it took.
    static constexpr uint32_t kOwnRefusals = 2;

    // A try refused now, `taken` the card's count read right after the
    // refusal (before any flush), `card` its counter. The try refused
    // before is judged now, on the evidence taken since
    // (cardwrites::OwnRefusal); this one waits for the next try. True when
    // the one before counted as the write's own (the first refusal never
    // does).
    bool Refused(uint64_t taken, uint64_t nowMs, const cardwrites::Counter* card);
    // The same for a write on the storage path `path`, its card's count
    // read now.
    bool RefusedOnPath(const GUID& path, uint64_t nowMs);
    // A try that failed at the read it needs first (a sector read before a
    // part of it is written): nothing reached the card, so it is no
    // evidence of the sector's writes, and writes the card takes meanwhile
    // say nothing of its reads. It waits a pace of the clock; the host
    // hears of the first such refusal of a run of them.
    void ReadRefused(uint64_t taken, uint64_t nowMs);
    // A try that failed at its read step, judged by the card's reads as
    // Refused judges by its writes: it counts as the sector's own only
    // when the card took the read issued right after the read refusal
    // before (ReadAnswered: another place of the card, read by the writer
    // at once), and kOwnRefusals such in a row make it the sector's
    // (Sectors). A card that refused that read refuses the reads around
    // this one: it is out, and the try waits as after ReadRefused. True
    // when it counted.
    bool ReadRefusedOwn(uint64_t taken, uint64_t nowMs);
    // What the card did with the read issued right after the last read
    // refusal: `taken` when it took it.
    void ReadAnswered(bool taken) { m_readAnswered = m_readRefused && taken; }
    // Whether the card took that read: the same read tried again now tells
    // whether its sector refuses it.
    bool ReadBack() const { return m_readRefused && m_readAnswered; }
    // Whether a refusal now is news for the host: the write was not
    // refusing, or the card took writes since its last refusal (a card
    // that refuses on is told once).
    bool News(uint64_t taken) const { return !m_refused || cardwrites::TookSince(taken, m_taken); }
    // The same for a refusal at the read step (ReadRefused): one after
    // another such is not news, whatever writes the card took between.
    bool ReadNews(uint64_t taken) const { return !m_readRefused && News(taken); }
    // Whether the next try is due: none was refused yet, or a pace has
    // passed since the last refused one (a clock set back makes it due).
    bool Due(uint64_t nowMs) const;
    // The refusals that counted as the write's own.
    uint32_t OwnRefusals() const { return m_own; }
    // Whether the write is its sector's: kOwnRefusals of its own.
    bool Sectors() const { return m_own >= kOwnRefusals; }
    // Whether a refusal was met and not yet made good (Reset).
    bool Refusing() const { return m_refused; }
    // Whether the last refusal came after one before it with no write
    // taken by the card in between: the card as a whole refuses, for sure.
    bool SeenOut() const { return m_seenOut; }
    // Whether the card took some write since the last refusal (`taken`, as
    // for Refused; a flush is none), which was not at the read step: it is
    // back, a wait meant for a card out is over, and the same write tried
    // again now tells whether its sector refuses it.
    bool CardTookSince(uint64_t taken) const {
        return m_refused && !m_readRefused && cardwrites::TookSince(taken, m_taken);
    }
    // Whether the next try waits now: a write was refused, its pace has
    // not passed and the card took nothing since (a card that is back is
    // not waited for, so that a try falls between drop-outs, not in the
    // next one).
    bool Waits(uint64_t nowMs, uint64_t taken) const { return m_refused && !Due(nowMs) && !CardTookSince(taken); }
    // The write went in: its tries start afresh.
    void Reset() { *this = CRefusedWrite(); }

private:
    bool m_refused = false;
    bool m_readRefused = false;  // the last refusal was at the read step
    bool m_readAnswered = false;  // and the card took the read right after it
    bool m_seenOut = false;
    uint32_t m_own = 0;
    uint32_t m_number = 0;  // the write refused last, waiting for its judgement
    uint32_t m_before = 0;  // the place's try refused before it
    uint64_t m_taken = 0;
    uint64_t m_lastMs = 0;
};

// The judgement of a writer whose refused write stays where it is and is
// tried again there (a record file's data blocks, a log's slots, a
// picture's or a snapshot's blocks), in the writer's own units (blocks,
// bytes). A refusal of a write that overlaps the range refused before goes
// on that range's tries (a refused run's blocks written alone: which one is
// the sector's is not known yet), judged as CRefusedWrite judges, the
// writes that went in around each refusal (the range's other blocks
// written alone, another writer's data) its evidence. Each place is judged
// on its own evidence: a refusal outside the range (the next block, past
// one marked bad) starts anew. A run judged bad says only that one of its
// blocks is: its blocks refused alone are then judged each on its own
// tries, the run's refusals standing for one of them, so that the bad one
// is found at its second refusal alone and a good one refused once in a
// drop-out is not. The tries end too when the write that reaches the
// range's end goes in.
class CRefusedRange {
public:
    // A write of [from, until) refused now, `taken` the card's count read
    // right after the refusal, `card` its counter. True when it is the
    // sector's own.
    bool Refused(uint64_t from, uint64_t until, uint64_t taken, uint64_t nowMs, const cardwrites::Counter* card);
    // A write of [from, until) went in.
    void Written(uint64_t from, uint64_t until);
    // Whether a refused write waits to be made good.
    bool Refusing() const { return m_tries.Refusing(); }
    bool SeenOut() const { return m_tries.SeenOut(); }
    // CRefusedWrite::Waits of the range's tries.
    bool Waits(uint64_t nowMs, uint64_t taken) const { return m_tries.Waits(nowMs, taken); }
    // The own refusals of the place tried (of a run judged, a block alone
    // has the run's for one).
    uint32_t OwnRefusals() const { return m_tries.OwnRefusals() + m_base; }
    void Reset() { *this = CRefusedRange(); }

private:
    CRefusedWrite m_tries;
    uint64_t m_from = 0;
    uint64_t m_until = 0;
    // The write refused last, waiting for its judgement.
    uint64_t m_lastFrom = 0;
    uint64_t m_lastUntil = 0;
    // A run judged bad: its blocks are tried alone, each with the run's
    // refusals standing for one of its own (m_base, from its first refusal
    // alone on).
    bool m_alone = false;
    uint32_t m_base = 0;
    // Refusals of one block alone judged its own (m_ownAlone, of block
    // m_ownAloneAt): they count for that block when the run is judged.
    uint64_t m_ownAloneAt = UINT64_MAX;
    uint32_t m_ownAlone = 0;
    // The own refusals a block refused alone in a run judged starts with.
    uint32_t aloneBase(uint64_t from, uint64_t until) const;
};

// A writer's data writes while its card is out (a data write refused and
// taken for the card's as a whole: CAVPReadWrite::CardRefuses). The blocks
// wait in the writer's queue and are tried again at a short pace of the
// store's clock, so that they go in soon after the card is back without a
// refused write every pass while it is away; once a write goes in there is
// no pace at all. The host hears of each drop-out once, at the first
// refused try that shows the card out for sure (a refusal after one before
// it with no write taken in between: CRefusedWrite::SeenOut): a first
// refusal alone may be a moment the write then makes good, or a sector's,
// which is told as a bad sector.
class CCardOut {
public:
    static constexpr uint64_t kPaceMs = 100;

    // A data write refused with the card out now, `seenOut` when the
    // refusal shows the card out for sure, `taken` the card's count of
    // writes read just before that write; true when the host is to hear of
    // the drop-out (once until a write goes in).
    bool Refused(uint64_t nowMs, bool seenOut, uint64_t taken = 0);
    // Whether the writer tries now: the card is not known to be out, or a
    // pace passed since the last refused try (a clock set back makes it
    // due).
    bool Due(uint64_t nowMs) const { return !m_out || nowMs < m_lastMs || nowMs - m_lastMs >= kPaceMs; }
    // Whether a caller that does not wait (a recording's stop) tries now:
    // Due, or the card took a write since before the refused one (`taken`,
    // its count now: the head written after the refusal, another writer's
    // write; a flush is none), so that it may be back.
    bool TryNow(uint64_t nowMs, uint64_t taken) const { return Due(nowMs) || cardwrites::TookSince(taken, m_taken); }
    // A data write went in: the card takes writes.
    void Back() {
        m_out = false;
        m_told = false;
    }

private:
    bool m_out = false;
    bool m_told = false;
    uint64_t m_lastMs = 0;
    uint64_t m_taken = 0;
};
