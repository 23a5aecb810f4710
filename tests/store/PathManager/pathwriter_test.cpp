// Record files filled by the library's own writer through the path
// manager, as the store's write side uses it: two channels interleaved,
// frames larger than a block, files taken one after another as each fills,
// the last one cut off by a crash. Opened again, the cut-off file is
// repaired and the play-back list puts the files in one run, so that a
// frame split between two files reaches the reader whole: every frame
// written comes back, apart from the last one of each channel, which the
// repair cuts off. Read file by file without the run, the split frames are
// lost. The same holds when what runs off the end of a file is an audio
// frame, which does not count for the files' times. An area that the
// writer fills and wraps within one second (a camera's backlog after the
// machine stalled) keeps its newest files, and plays them as one run.
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/cardtools.h"
#include "tests/store/storeconfig.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

using namespace pathtest;

namespace {

constexpr uint32_t kBlock = kGroupWriterBlock;
const GUID kGroup = Guid(0x9000u);

class PathWriterTest : public PathTest {};

TEST_F(PathWriterTest, FilesFilledOneAfterAnotherPlayAsOneRun) {
    const Region region = Make("written.img", Plan(""));
    CAVPStateNotify hub;
    std::map<GUID, std::vector<Frame>, GUIDLess> written;
    {
        CPathManager pm(nullptr, &hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
        GroupWriter writer(&pm, kGroup, region.path);
        // 5 frames a second per channel, a key frame each second, 5000 to
        // 7000 bytes each: about 60 kB a second, three files of 1 MiB.
        for (uint32_t i = 0; i < 5 * 42; ++i) {
            for (const GUID& channel : {kChannelX, kChannelY}) {
                const uint64_t t = blockio::FileTimeOf(T0) + uint64_t(i) * 2000000;
                const Frame f = blockio::MakeFrame(channel, t, i % 5 == 0, 5000 + (i * 37) % 2000, 0, 0,
                                                   static_cast<uint8_t>(i));
                written[channel].push_back(f);
                ASSERT_TRUE(writer.Append(f)) << i;
            }
        }
        ASSERT_TRUE(writer.Crash());
        ASSERT_EQ(writer.FilesUsed(), 3u);
    }

    // Opened again: the cut-off file is repaired, and the three files form
    // one run.
    CPathManager pm(nullptr, &hub);
    ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
    const std::vector<std::string> files = Dump(region, "file ");
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& l) { return l.find(" 1 2 0 ") != std::string::npos; }),
              3);
    std::list<PlaybackSegment> segments;
    ASSERT_TRUE(pm.GetPlaybackFileList(kChannelX, 1, T0, T0 + 60, &segments));
    ASSERT_EQ(segments.size(), 3u);
    for (const PlaybackSegment& s : segments) EXPECT_EQ(s.dwReserved, 1u);

    for (const GUID& channel : {kChannelX, kChannelY}) {
        SCOPED_TRACE(GuidText(channel));
        std::vector<Frame> expected = written[channel];
        expected.pop_back();   // cut off by the repair
        const std::vector<Frame> joined = ReadSegments(segments, channel, true);
        EXPECT_EQ(joined.size(), expected.size());
        EXPECT_TRUE(joined == expected);
        // File by file, the frames split between files are lost.
        EXPECT_LT(ReadSegments(segments, channel, false).size(), expected.size());
    }
}

// Audio does not count for a record file's times, so when an audio frame is
// what runs off the end of a file, the file ends with the second of its
// last video and the next one begins with the second of its first video:
// a second later. Here every block ends inside an audio frame (each second
// is a video frame and, half a second later, an audio frame, and the first
// video frame is half an audio frame longer than the others), so every file
// of the main stream ends that way. A sub stream of the channel is recorded
// into the same group meanwhile. The main files still form one run with
// nothing of the sub stream between them, and every frame comes back whole;
// the card-image checker, which reads the card on its own, finds the same
// frames.
TEST_F(PathWriterTest, AnAudioFrameCutAtAFileEndGoesOnInTheNextFile) {
    const Region region = Make("audio.img", Plan(""));
    CAVPStateNotify hub;
    constexpr uint32_t kSeconds = 540;                  // 540 blocks: three files of the main stream
    constexpr uint32_t kAudio = 460;                    // an audio frame, head included
    constexpr uint32_t kVideo = kBlock - 36 - kAudio;   // a second fills one block
    std::vector<Frame> mainFrames, subFrames;
    std::vector<uint32_t> mainFiles, subFiles;
    {
        CPathManager pm(nullptr, &hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
        GroupWriter main(&pm, kGroup, region.path, 1);
        GroupWriter sub(&pm, kGroup, region.path, 2, false);
        for (uint32_t i = 0; i < kSeconds; ++i) {
            const uint64_t t = blockio::FileTimeOf(T0 + i);
            const uint8_t fill = static_cast<uint8_t>(i);
            const uint32_t video = kVideo + (i == 0 ? kAudio / 2 : 0);
            mainFrames.push_back(blockio::MakeFrame(kChannelX, t, i % 2 == 0, video - FRAME_HEAD_LEN,
                                                    STREAM_FRAME_VIDEO, 0, fill));
            subFrames.push_back(
                blockio::MakeFrame(kChannelX, t + 2500000, i % 4 == 0, 1000, STREAM_FRAME_VIDEO, 0, fill));
            mainFrames.push_back(blockio::MakeFrame(kChannelX, t + 5000000, false, kAudio - FRAME_HEAD_LEN,
                                                    STREAM_FRAME_AUDIO, 0, fill));
            ASSERT_TRUE(main.Append(mainFrames[mainFrames.size() - 2])) << i;
            ASSERT_TRUE(sub.Append(subFrames.back())) << i;
            ASSERT_TRUE(main.Append(mainFrames.back())) << i;
        }
        ASSERT_TRUE(main.Close());
        ASSERT_TRUE(sub.Close());
        mainFiles = main.Files();
        subFiles = sub.Files();
        ASSERT_EQ(mainFiles.size(), 3u);
        ASSERT_EQ(subFiles.size(), 1u);
    }

    // Each main file begins the second after the one before it ended.
    CPathManager pm(nullptr, &hub);
    ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> times;
    for (const std::string& line : Dump(region, "file ")) {
        std::istringstream words(line.substr(5));
        uint32_t pos, index, start, end;
        words >> pos >> index >> start >> end;
        times[index] = {start, end};
    }
    for (size_t k = 1; k < mainFiles.size(); ++k)
        EXPECT_EQ(times[mainFiles[k]].first, times[mainFiles[k - 1]].second + 1) << k;

    // The main stream: its three files in one run, nothing between them.
    std::list<PlaybackSegment> segments;
    ASSERT_TRUE(pm.GetPlaybackFileList(kChannelX, 1, T0, T0 + kSeconds, &segments));
    std::vector<uint32_t> listed;
    for (const PlaybackSegment& s : segments) {
        listed.push_back(s.dwIndex);
        EXPECT_EQ(s.dwReserved, 1u) << s.dwIndex;
    }
    EXPECT_EQ(listed, mainFiles);
    const std::vector<Frame> joined = ReadSegments(segments, kChannelX, true);
    EXPECT_EQ(joined.size(), mainFrames.size());
    EXPECT_TRUE(joined == mainFrames);
    // File by file, the audio frames cut at the file ends are lost.
    EXPECT_EQ(ReadSegments(segments, kChannelX, false).size(), mainFrames.size() - (mainFiles.size() - 1));

    // The checker finds every frame whole (none left unfinished at a file
    // end), and the frames read as a run are the channel's frames of the
    // main files, in order, none changed.
    const std::string regionArgs = testsupport::Quote(region.image) + " " + region.args;
    int code = -1;
    const std::string codes =
        cardtools::Run("cardcheck.py", "region " + regionArgs + " --strict --brief --get problems.*.code", &code);
    EXPECT_EQ(code, 0) << codes;
    EXPECT_EQ(codes.find("frame-unfinished"), std::string::npos) << codes;
    const std::string report = m_dir.file("audio.json"), dump = m_dir.file("audio.frames");
    cardtools::Run("cardcheck.py", "region " + regionArgs + " --out " + testsupport::Quote(report));
    blockio::WriteDump(dump, joined);
    const blockio::Match match = blockio::MatchFrames(dump, report, kChannelX);
    EXPECT_TRUE(match.matched);
    EXPECT_EQ(match.count, static_cast<int>(mainFrames.size()));

    // The sub stream on its own: its one file, no run.
    segments.clear();
    ASSERT_TRUE(pm.GetPlaybackFileList(kChannelX, 2, T0, T0 + kSeconds, &segments));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments.front().dwIndex, subFiles.front());
    EXPECT_EQ(segments.front().dwReserved, 0u);
    EXPECT_TRUE(ReadSegments(segments, kChannelX, true) == subFrames);
}

// Every file of an area filled and taken again within one second ends in
// that second. The writer must still take the file it filled first (the
// first in the order readers play the files: equal ends by start, then use
// count, then index), not the one of the lowest index, which it may have
// filled last: then it records over its newest file again and again, the
// oldest ones stay, and the files read in their order no longer go on one
// from another. Here one channel's key frames (146 to a file: the key-frame
// index is one block) fill an area of 8 files about two and a half times,
// all stamped in one second: the channel plays a run of its newest frames,
// byte for byte, from the first whole one in the oldest file kept; no file
// was taken more than once more than any other; the card checker finds no
// error.
TEST_F(PathWriterTest, AnAreaWrappedWithinOneSecondKeepsItsNewestFiles) {
    storeconfig::Apply("<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>16384</KeyframeDensity>"
                       "</AVPParamer><ReadOnly>0</ReadOnly></CorvaneConfig>");
    Region region = Build(m_dir.file("wrapped.img"), "{\"capacity\":\"160M\",\"block_size\":\"4K\","
                                                     "\"file_section_len\":\"16M\",\"keyframe_density\":\"16M\","
                                                     "\"seed\":3}");
    region.args = "--capacity 160M --block-size 4K --file-section-len 16M --keyframe-density 16M";
    region.capacity = 160ull << 20;
    ASSERT_TRUE(region.Register(kGroup));
    m_regions.push_back(region);
    const uint32_t second = T0 + 86400 - 5;
    std::vector<Frame> written;
    size_t files = 0;
    {
        CPathManager pm(nullptr, nullptr);
        ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
        GroupWriter writer(&pm, kGroup, region.path);
        for (uint32_t i = 0; writer.FilesUsed() < 20; ++i) {
            const Frame f = blockio::MakeFrame(kChannelX, blockio::FileTimeOf(second) + i, true, 1500 + (i * 733) % 2000,
                                               STREAM_FRAME_VIDEO, 0, static_cast<uint8_t>(i));
            written.push_back(f);
            ASSERT_TRUE(writer.Append(f)) << i;
        }
        ASSERT_TRUE(writer.Close());
        std::set<uint32_t> taken(writer.Files().begin(), writer.Files().end());
        files = taken.size();
        ASSERT_EQ(files, 8u);
    }

    CPathManager pm(nullptr, nullptr);
    ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
    int code = -1;
    const std::string uses = cardtools::Run(
        "cardcheck.py", "region " + testsupport::Quote(region.image) + " " + region.args +
                            " --brief --get file_table.*.use_count",
        &code);
    uint32_t least = UINT32_MAX, most = 0;
    for (const std::string& line : testsupport::Lines(uses)) {
        const uint32_t n = static_cast<uint32_t>(std::stoul(line));
        least = std::min(least, n);
        most = std::max(most, n);
    }
    EXPECT_LE(most, least + 1) << uses;

    const std::vector<Frame> played = PlayItem(pm, kChannelX, second, second);
    ASSERT_LE(played.size(), written.size());
    // A file holds up to 146 key frames (fewer where a block's frames did
    // not all fit); the last one is not full.
    EXPECT_GE(played.size(), (files - 1) * 140) << "of " << written.size();
    const std::vector<Frame> newest(written.end() - static_cast<std::ptrdiff_t>(played.size()), written.end());
    size_t same = 0;
    while (same < played.size() && played[played.size() - 1 - same] == newest[newest.size() - 1 - same]) ++same;
    EXPECT_EQ(same, played.size()) << "the newest " << same << " of " << played.size() << " frames played are the "
                                   << "newest written";

    const std::string codes = cardtools::Run(
        "cardcheck.py", "region " + testsupport::Quote(region.image) + " " + region.args + " --strict --brief --get problems.*.code",
        &code);
    EXPECT_EQ(code, 0) << codes;
}

}  // namespace
