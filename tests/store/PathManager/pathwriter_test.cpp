// Record files filled by the library's own writer through the path
// manager, as the store's write side uses it: two channels interleaved,
// frames larger than a block, files taken one after another as each fills,
// the last one cut off by a crash. Opened again, the cut-off file is
// repaired and the play-back list puts the files in one run, so that a
// frame split between two files reaches the reader whole: every frame
// written comes back, apart from the last one of each channel, which the
// repair cuts off. Read file by file without the run, the split frames are
// lost. The same holds when what runs off the end of a file is an audio
// frame, which does not count for the files' times.
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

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

}  // namespace
