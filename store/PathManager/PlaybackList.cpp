#include "store/PathManager/PlaybackList.h"

#include "store/AVPReadWrite/WriterOrder.h"

#include <algorithm>

namespace {

bool sameFile(const RECFileInfo& a, const RECFileInfo& b) { return a.PathGUID == b.PathGUID && a.dwIndex == b.dwIndex; }

bool writerOrder(const PlaybackCandidate& a, const PlaybackCandidate& b) { return WrittenBefore(a.file, b.file); }

struct Placed {
    PlaybackSegment segment;
    const PlaybackCandidate* file;
    // A stretch that fills a gap and was cut shorter than its file's
    // segment at its start or at its end: a file read from the cut start
    // cannot go on from the one before, nor lead into the next from a cut
    // end.
    bool cutStart;
    bool cutEnd;
};

// Appends the parts of the other files that fall into [a, b), in their
// order (by end). Every one that covers a part of the gap counts: one that
// begins after the gap can come before a longer one that covers it. A
// segment whose frames all lie in one second (start = end) holds that
// second: it fills a gap that begins there.
void fillGap(const std::vector<PlaybackCandidate>& others, uint32_t a, uint32_t b, std::vector<Placed>* out) {
    for (const PlaybackCandidate& c : others) {
        const uint64_t held = uint64_t(c.segment.dwEndTime) + (c.segment.dwEndTime == c.segment.dwStartTime ? 1 : 0);
        if (c.segment.dwStartTime >= b || held <= a) continue;
        PlaybackSegment piece = c.segment;
        piece.dwStartTime = std::max(piece.dwStartTime, a);
        piece.dwEndTime = std::min(piece.dwEndTime, b);
        piece.dwReserved = 0;
        out->push_back(Placed{piece, &c, piece.dwStartTime != c.segment.dwStartTime,
                              piece.dwEndTime != c.segment.dwEndTime});
    }
}

// The file was the next one its writer filled after `before`: same group,
// same stream type, `before` closed, `next` the file the table says its
// writer took after it (NextWritten), and beginning no later than the
// second after `before` ended. A frame cut at the end of `before` goes on
// at the start of `next`. The writer stamps a file with the seconds of the
// first and last video of its blocks: a video frame cut at the end is
// stamped into both files, so `next` begins no later than `before` ended;
// but when an audio frame is what runs on, `next` begins with its first
// video, which may fall in the second after. (A repaired file begins with
// the frame that ran on into it, as its writer's close would have begun it,
// when the file before keeps that frame's beginning and the bytes are its
// rest by length and time; otherwise with its first whole frame.) `next` may
// begin before `before` did: a slow channel's block begun earlier that
// was written only after `before` was full.
bool continues(const Placed& before, const Placed& next) {
    if (!before.file || !next.file || before.cutEnd || next.cutStart) return false;
    if (before.segment.GroupGUID != next.segment.GroupGUID) return false;
    return GoesOnFrom(before.file->file, before.file->next, next.file->file);
}

}  // namespace

bool GoesOnFrom(const RECFileInfo& before, const RECFileInfo& beforeNext, const RECFileInfo& file) {
    if (before.StreamType != file.StreamType) return false;
    if (sameFile(before, file) || !sameFile(beforeNext, file)) return false;
    if (before.dwEndTime == 0) return false;
    return uint64_t(file.dwStartTime) <= uint64_t(before.dwEndTime) + 1;
}

bool PreviousWritten(const RECFileInfo& file, const std::vector<RECFileInfo>& written, RECFileInfo* before) {
    // The one written last before it, if the writer went on from that one
    // into it: the file NextWritten names for it must be this one.
    const RECFileInfo* last = nullptr;
    for (const RECFileInfo& f : written) {
        if (sameFile(f, file) || f.StreamType != file.StreamType || !WrittenBefore(f, file)) continue;
        if (!last || WrittenBefore(*last, f)) last = &f;
    }
    RECFileInfo next{};
    if (!last || !NextWritten(*last, written, &next) || !GoesOnFrom(*last, next, file)) return false;
    *before = *last;
    return true;
}

bool NextWritten(const RECFileInfo& file, const std::vector<RECFileInfo>& written, RECFileInfo* next) {
    const RECFileInfo* found = nullptr;
    bool shared = false;
    for (const RECFileInfo& f : written) {
        if (sameFile(f, file) || f.StreamType != file.StreamType) continue;
        // Two files in one place: which of them the writer took first is
        // not known.
        if (!WrittenBefore(f, file) && !WrittenBefore(file, f)) return false;
        if (!WrittenBefore(file, f)) continue;
        if (found && !WrittenBefore(*found, f) && !WrittenBefore(f, *found)) {
            shared = true;
        } else if (!found || WrittenBefore(f, *found)) {
            found = &f;
            shared = false;
        }
    }
    if (!found || shared) return false;
    *next = *found;
    return true;
}

void BuildPlaybackList(std::vector<PlaybackCandidate> wanted, std::vector<PlaybackCandidate> others, uint32_t start,
                       uint32_t end, std::list<PlaybackSegment>* out) {
    if (!out) return;
    std::stable_sort(wanted.begin(), wanted.end(), writerOrder);
    std::stable_sort(others.begin(), others.end(), writerOrder);

    std::vector<Placed> placed;
    uint32_t cursor = start;
    for (const PlaybackCandidate& c : wanted) {
        const Placed next{c.segment, &c, false, false};
        // The second between a file and the one that goes on from it is
        // played from the second file's start, not filled from the others.
        const bool goesOn = !placed.empty() && continues(placed.back(), next);
        if (cursor < c.segment.dwStartTime && !goesOn) fillGap(others, cursor, c.segment.dwStartTime, &placed);
        placed.push_back(next);
        cursor = std::max(cursor, c.segment.dwEndTime);
    }
    // The range holds its last second: a file whose frames begin there
    // fills it too (unless a file of the wanted type reached it), a range
    // of that second alone, [s, s], as well.
    if (cursor < end || (wanted.empty() && cursor == end))
        fillGap(others, cursor, end == UINT32_MAX ? end : end + 1, &placed);

    uint32_t run = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        const bool fromBefore = i > 0 && continues(placed[i - 1], placed[i]);
        const bool intoNext = i + 1 < placed.size() && continues(placed[i], placed[i + 1]);
        if (fromBefore)
            placed[i].segment.dwReserved = placed[i - 1].segment.dwReserved;
        else
            placed[i].segment.dwReserved = intoNext ? ++run : 0;
    }
    for (const Placed& p : placed) out->push_back(p.segment);
}
