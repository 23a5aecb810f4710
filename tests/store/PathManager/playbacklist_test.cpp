// The play-back list builder on its own: the wanted stream type played
// whole, the gaps filled from the other types, and the run numbers in the
// reserved field that tell the playback task which file goes on where the
// one before it stopped.
#include "store/PathManager/PlaybackList.h"

#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

#include <map>

using namespace pathtest;

namespace {

const GUID kGroupA = Guid(0xA1u);
const GUID kGroupB = Guid(0xB1u);
const GUID kPath = Guid(0xC1u);

// A file of the group, [start, end] (end 0: still open), and its segment
// clipped to the range.
PlaybackCandidate file(const GUID& group, uint32_t index, uint32_t type, uint32_t start, uint32_t end,
                       uint32_t from, uint32_t to, uint16_t useCount = 0) {
    PlaybackCandidate c{};
    c.file = Record(kPath, index, type, 2, start, end);
    c.file.wUseCount = useCount;
    c.segment.ChannelGUID = kChannelX;
    c.segment.GroupGUID = group;
    c.segment.PathGUID = kPath;
    c.segment.dwIndex = index;
    c.segment.dwStartTime = std::max(start, from);
    c.segment.dwEndTime = end != 0 && end <= to ? end : to;
    return c;
}

// Each candidate's next file over the files of its group: those given and
// `outside` (files of the group the range leaves out).
void link(std::vector<PlaybackCandidate>* wanted, std::vector<PlaybackCandidate>* others,
          const std::vector<PlaybackCandidate>& outside) {
    std::map<GUID, std::vector<RECFileInfo>, GUIDLess> written;
    for (const std::vector<PlaybackCandidate>* list :
         std::initializer_list<const std::vector<PlaybackCandidate>*>{wanted, others, &outside})
        for (const PlaybackCandidate& c : *list) written[c.segment.GroupGUID].push_back(c.file);
    for (auto* list : {wanted, others})
        for (PlaybackCandidate& c : *list) (void)NextWritten(c.file, written[c.segment.GroupGUID], &c.next);
}

// "index start end run" per segment.
std::vector<std::string> lines(const std::list<PlaybackSegment>& segments) {
    std::vector<std::string> out;
    for (const PlaybackSegment& s : segments)
        out.push_back(std::to_string(s.dwIndex) + " " + std::to_string(s.dwStartTime) + " " +
                      std::to_string(s.dwEndTime) + " " + std::to_string(s.dwReserved));
    return out;
}

TEST(PlaybackList, TheWantedTypeFirstAndTheGapsFilled) {
    struct Case {
        const char* name;
        std::vector<PlaybackCandidate> wanted, others;
        uint32_t from, to;
        std::vector<std::string> expected;
        std::vector<PlaybackCandidate> outside = {};
    };
    const std::vector<Case> cases = {
        {"main files with a sub-stream file between them",
         {file(kGroupA, 1, 1, 100, 200, 100, 400), file(kGroupA, 2, 1, 300, 400, 100, 400)},
         {file(kGroupA, 3, 2, 150, 350, 100, 400)},
         100, 400, {"1 100 200 0", "3 200 300 0", "2 300 400 0"}},
        {"no file of the wanted type: the whole range from the others, overlapping",
         {},
         {file(kGroupA, 2, 1, 300, 400, 100, 400), file(kGroupA, 1, 1, 100, 200, 100, 400),
          file(kGroupA, 3, 2, 150, 350, 100, 400)},
         100, 400, {"1 100 200 0", "3 150 350 0", "2 300 400 0"}},
        {"an open file ends at the range end", {file(kGroupA, 4, 1, 500, 0, 450, 600)}, {}, 450, 600,
         {"4 500 600 0"}},
        {"files one writer filled one after another share a run",
         {file(kGroupA, 5, 1, 1000, 1100, 1000, 1600), file(kGroupA, 6, 1, 1100, 1200, 1000, 1600),
          file(kGroupA, 7, 1, 1200, 1300, 1000, 1600), file(kGroupA, 8, 1, 1400, 1500, 1000, 1600),
          file(kGroupB, 9, 1, 1500, 1600, 1000, 1600)},
         {file(kGroupA, 10, 2, 1000, 1500, 1000, 1600)},
         1000, 1600,
         {"5 1000 1100 1", "6 1100 1200 1", "7 1200 1300 1", "10 1300 1400 0", "8 1400 1500 0", "9 1500 1600 0"}},
        {"a file whose first block began before the last one ended",
         {file(kGroupA, 1, 1, 100, 205, 100, 400), file(kGroupA, 2, 1, 203, 300, 100, 400),
          file(kGroupA, 3, 1, 300, 400, 100, 400)},
         {}, 100, 400, {"1 100 205 1", "2 203 300 1", "3 300 400 1"}},
        {"two runs, numbered apart",
         {file(kGroupA, 1, 1, 100, 150, 100, 400), file(kGroupA, 2, 1, 150, 200, 100, 400),
          file(kGroupA, 3, 1, 250, 300, 100, 400), file(kGroupA, 4, 1, 300, 400, 100, 400)},
         {}, 100, 400, {"1 100 150 1", "2 150 200 1", "3 250 300 2", "4 300 400 2"}},
        {"a file that begins two seconds later starts no run; one still open goes on a run",
         {file(kGroupA, 1, 1, 100, 150, 100, 400), file(kGroupA, 2, 1, 152, 200, 100, 400),
          file(kGroupA, 3, 1, 200, 0, 100, 400)},
         {}, 100, 400, {"1 100 150 0", "2 152 200 1", "3 200 400 1"}},
        // An audio frame cut at the end of a file: the next file begins with
        // its first video, in the second after.
        {"a file that begins the second after goes on the run, nothing of the others between",
         {file(kGroupA, 1, 1, 100, 150, 100, 300), file(kGroupA, 2, 1, 151, 200, 100, 300),
          file(kGroupA, 3, 1, 201, 300, 100, 300)},
         {file(kGroupA, 4, 2, 100, 300, 100, 300)},
         100, 300, {"1 100 150 1", "2 151 200 1", "3 201 300 1"}},
        {"the second after, but another group or two seconds later: the gap is filled",
         {file(kGroupA, 1, 1, 100, 150, 100, 300), file(kGroupB, 2, 1, 151, 200, 100, 300),
          file(kGroupB, 3, 1, 202, 300, 100, 300)},
         {file(kGroupA, 4, 2, 100, 300, 100, 300)},
         100, 300, {"1 100 150 0", "4 150 151 0", "2 151 200 0", "4 200 202 0", "3 202 300 0"}},
        {"nothing goes on after an open file, nor in another group or stream type",
         {file(kGroupA, 1, 1, 100, 0, 100, 400), file(kGroupA, 2, 1, 150, 300, 100, 400),
          file(kGroupB, 3, 1, 300, 350, 100, 400)},
         {file(kGroupA, 4, 2, 300, 380, 100, 400)},
         100, 400, {"2 150 300 0", "3 300 350 0", "1 100 400 0"}},
        {"fills of one writer's files share a run where no gap cuts them apart",
         {file(kGroupA, 1, 1, 300, 350, 100, 400)},
         {file(kGroupA, 2, 3, 100, 200, 100, 400), file(kGroupA, 3, 3, 200, 310, 100, 400),
          file(kGroupA, 4, 3, 340, 360, 100, 400), file(kGroupA, 5, 3, 360, 0, 100, 400)},
         100, 400, {"2 100 200 1", "3 200 300 1", "1 300 350 0", "4 350 360 2", "5 360 400 2"}},
        {"a recording of one kind only, asked for as the other: its files play as one run",
         {},
         {file(kGroupA, 1, 1, 100, 204, 100, 400), file(kGroupA, 2, 1, 100, 300, 100, 400),
          file(kGroupA, 3, 1, 203, 400, 100, 400)},
         100, 400, {"1 100 204 1", "2 100 300 1", "3 203 400 1"}},
        {"a gap is filled from every other file that covers part of it, also one that ends later than one "
         "beginning after the gap",
         {file(kGroupA, 1, 1, 200, 300, 100, 400)},
         {file(kGroupA, 2, 2, 250, 260, 100, 400), file(kGroupA, 3, 2, 100, 400, 100, 400)},
         100, 400, {"3 100 200 0", "1 200 300 0", "3 300 400 0"}},
        // A slow channel's block begun before file 2 was, written only into
        // file 3 after file 2 was full.
        {"a file that goes on from one but begins before it: the run in the writer's order",
         {file(kGroupA, 3, 1, 328, 335, 320, 340), file(kGroupA, 2, 1, 330, 331, 320, 340),
          file(kGroupA, 1, 1, 320, 330, 320, 340)},
         {}, 320, 340, {"1 320 330 1", "2 330 331 1", "3 328 335 1"}},
        {"a range that ends before the file between them: no run past it",
         {file(kGroupA, 3, 1, 328, 335, 320, 329), file(kGroupA, 1, 1, 320, 329, 320, 329)},
         {}, 320, 329, {"1 320 329 0", "3 328 329 0"}, {file(kGroupA, 2, 1, 330, 331, 320, 329)}},
        {"a range that begins inside the later file before the other begins: still the writer's order",
         {file(kGroupA, 3, 1, 328, 335, 329, 331), file(kGroupA, 2, 1, 330, 331, 329, 331)},
         {}, 329, 331, {"2 330 331 1", "3 329 331 1"}},
        // File 4 taken in the second file 3 was closed, its first block a
        // slow channel's begun when file 3 began, and closed by a stop in
        // that second too: both in one place. The area wraps into file 0
        // (a second use). One writer's files in one place go by use count,
        // then index.
        {"two files of one path in one place, then the area's first file used again: one run",
         {file(kGroupA, 0, 1, 423, 425, 420, 427, 2), file(kGroupA, 4, 1, 420, 422, 420, 427, 1),
          file(kGroupA, 3, 1, 420, 422, 420, 427, 1)},
         {}, 420, 427, {"3 420 422 1", "4 420 422 1", "0 423 425 1"}},
        {"one place, the later file of a lower index used once more",
         {file(kGroupA, 1, 1, 420, 422, 420, 427, 2), file(kGroupA, 4, 1, 420, 422, 420, 427, 1),
          file(kGroupA, 2, 1, 422, 425, 420, 427, 2)},
         {}, 420, 427, {"4 420 422 1", "1 420 422 1", "2 422 425 1"}},
    };
    for (const Case& c : cases) {
        std::vector<PlaybackCandidate> wanted = c.wanted, others = c.others;
        link(&wanted, &others, c.outside);
        std::list<PlaybackSegment> out;
        BuildPlaybackList(wanted, others, c.from, c.to, &out);
        EXPECT_EQ(lines(out), c.expected) << c.name;
        for (const PlaybackSegment& s : out) {
            EXPECT_EQ(s.ChannelGUID, kChannelX);
            EXPECT_EQ(s.PathGUID, kPath);
        }
    }
}

}  // namespace
