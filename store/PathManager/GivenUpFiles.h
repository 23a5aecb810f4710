// The record files of one path that were given up: their writer gave them
// back (it could not open or lay them out) or the card refused them as
// their own (CRefusedFiles). Each is kept with its record as it was left,
// free when its entry was freed with its listing. A judgement made while
// the card flapped in and out may have been wrong, and a card that lost
// every file so would record nothing more once it is steady: a file given
// up is due back (the path manager takes it back only when its group
// would otherwise have no file) once a pace has passed since and the card
// took a write issued since (it is steady), or, when it took none
// (nothing else was written to tell, or the card is still out), after a
// longer wait: the try itself is then judged as any other, and a refusal
// while the card takes nothing costs no try of its own. Without that wait
// a lone writer that lost every file would never write again to find the
// card back. A file that came back is on trial until its writer declares
// it: a refusal of its own gives it up again at once, so that a really
// worn file costs a try now and then, not every pick. And only kReturns
// times: a file given up again after as many returns, none of which its
// writer declared, stays given up for good (until the path's next
// opening), so that a worn file does not cost a layout every few seconds
// for as long as the store runs. A declaration proves the file and its
// count starts afresh.
//
// No lock of its own: its path's calls come under the path manager's lock.
#pragma once

#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/Common/CardWrites.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class CGivenUpFiles {
public:
    // The least wait after a give-up, with the card steady since.
    static constexpr uint64_t kPaceMs = CRefusedWrite::kPaceMs;
    // The wait after which a file comes back though the card took no write
    // since.
    static constexpr uint64_t kUntoldMs = 10 * CRefusedWrite::kPaceMs;
    // The times a file given up comes back, undeclared, at the most.
    static constexpr uint32_t kReturns = 8;

    // `record` as it is left, given up now, `taken` the card's count read
    // then (cardwrites::TakenOnPath). False when it is given up for good:
    // it came back kReturns times already, undeclared.
    bool GiveUp(const RECFileInfo& record, uint64_t taken, uint64_t nowMs);
    // The files whose wait is over (by the clock and the card's count now)
    // leave here for *due, in index order, and are on trial. A file given
    // up for good is never due.
    void TakeDue(uint64_t nowMs, uint64_t taken, std::vector<RECFileInfo>* due);
    // Some file held here waits to come back (a file given up for good
    // waits for nothing).
    bool Holds() const;
    bool Empty() const { return m_files.empty(); }
    // The file came back and was not declared since.
    bool OnTrial(uint32_t index) const { return m_onTrial.count(index) != 0; }
    // Its writer declared it: it is proved, and may come back kReturns
    // times again should it be given up later.
    void Proven(uint32_t index) {
        m_onTrial.erase(index);
        m_returns.erase(index);
    }
    void Clear() { *this = CGivenUpFiles(); }

private:
    struct File {
        RECFileInfo record;
        uint64_t taken;
        uint64_t atMs;
    };
    bool forGood(uint32_t index) const;

    std::map<uint32_t, File> m_files;
    std::set<uint32_t> m_onTrial;
    // The times each file came back since its writer last declared it.
    std::map<uint32_t, uint32_t> m_returns;
};
