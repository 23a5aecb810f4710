// The record files of one path that the card refused to take (their layout
// or their file-table entry), and the path's pace while the card refuses.
// A card out for a moment refuses every write: a writer that gave each
// file up would run through them all within a fraction of a second and
// leave nothing to record into once the card is back. Here a refused file
// rests a pace (CRefusedWrite::kPaceMs) and is then offered again; a second
// refusal on the path while the card took nothing since the one before
// (the card as a whole refuses) keeps the path from offering any file until
// a pace has passed, so the writer tries about once a second while the card
// is out. A rest and the path's pace end as soon as the card takes any
// write (`taken`, the card's count of writes taken: CRefusedWrite): a card
// that is back is not waited for. A file whose own sectors refuse while the card takes other writes
// is given up after kOwnRefusals such refusals, or after one when it was
// given up before and offered again (CGivenUpFiles: on trial).
//
// No lock of its own: its path's calls come under the path manager's lock.
#pragma once

#include "store/Common/CardWrites.h"

#include <cstdint>
#include <map>

class CRefusedFiles {
public:
    // Refusals of its own after which a file is given up.
    static constexpr uint32_t kOwnRefusals = 3;

    // File `index` was refused, on the card of counter `card` (see
    // CRefusedWrite). True when the refusal is news (the first one, or one
    // after the card took other writes): the host hears of it. *givenUp:
    // the file had kOwnRefusals refusals of its own (each after the card
    // took other writes since the one before), or one when `onTrial`,
    // and is forgotten here.
    bool FileRefused(uint32_t index, const cardwrites::Counter* card, uint64_t nowMs, bool onTrial, bool* givenUp);
    // Another write the path needs before it offers a file was refused (a
    // trim for reuse): the path paces as for a refused file.
    void Refused(const cardwrites::Counter* card, uint64_t nowMs);
    // The path offers no file now.
    bool Paces(uint64_t nowMs, uint64_t taken) const;
    // Whether file `index` was refused and not yet taken or forgotten.
    bool Holds(uint32_t index) const { return m_files.count(index) != 0; }
    // File `index` rests now: it is not offered.
    bool Rests(uint32_t index, uint64_t nowMs, uint64_t taken) const;
    // Some file of the path rests now.
    bool AnyRests(uint64_t nowMs, uint64_t taken) const;
    // File `index` was laid out and declared: the card takes writes again.
    void Taken(uint32_t index);
    // Something must reach the card now (a recording's stop): every rest
    // and the path's pace are over until the next refusal, which may find
    // the card back before its pace (it costs no try of its own while the
    // card still takes nothing).
    void Hurry() { m_hurried = true; }
    // File `index` leaves the path's list.
    void Forget(uint32_t index) { m_files.erase(index); }
    void Clear() { *this = CRefusedFiles(); }

private:
    // Notes a refusal on the path: it paces when the card took nothing
    // since the refusal before.
    void onPath(uint64_t taken, uint64_t nowMs, const cardwrites::Counter* card);

    std::map<uint32_t, CRefusedWrite> m_files;
    CRefusedWrite m_path;
    bool m_pacing = false;
    bool m_hurried = false;
};
