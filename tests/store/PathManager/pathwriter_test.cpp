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
#include "store/PathManager/PathManager.h"

#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/AVWriteFrame.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>

using namespace pathtest;

namespace {

using blockio::Frame;
constexpr uint32_t kBlock = 4096;
const GUID kGroup = Guid(0x9000u);

// The write side of one group for one stream type: the frames packed into
// one block per channel, the blocks into the file the path manager picks
// (taken when the first block is written, as the store's read/write control
// does), the next file when one is full. `logs`: the writer adds each
// channel's record-log item at its first frame.
class GroupWriter {
public:
    GroupWriter(CPathManager* pm, const GUID& path, uint32_t streamType = 1, bool logs = true)
        : m_pm(pm), m_path(path), m_stream(streamType), m_logs(logs),
          m_task([this](CWriteBlock& b) { return write(b); }, kBlock) {}

    bool Append(const Frame& frame) {
        const GUID channel = blockio::HeadOf(frame).ChannelGUID;
        if (m_logs && !m_logged.count(channel)) {
            const uint32_t t = FrameSeconds(blockio::HeadOf(frame).ullFrameTime);
            if (!m_pm->AddRecordLog(kGroup, m_path, RecordLogItem{channel, t, 0})) return false;
            m_logged.insert(channel);
        }
        return m_task.Append(frame);
    }
    // Flushes the file, writes the blocks still filling after the flush and
    // drops the writer without closing the file, as a crash would.
    bool Crash() {
        const bool flushed = !m_writer || m_writer->Flush();
        const bool ok = m_task.Finish() && flushed;
        m_writer.reset();
        return ok;
    }
    // Writes the blocks still filling and closes the file, as stopping the
    // recording does.
    bool Close() {
        const bool ok = m_task.Finish();
        return (!m_writer || closeFile()) && ok;
    }
    size_t FilesUsed() const { return m_used; }
    // The files taken, in the order they were taken.
    const std::vector<uint32_t>& Files() const { return m_files; }

private:
    bool next(uint32_t start) {
        RECFileInfo f{};
        if (m_pm->GetRECFileAndNotify(kGroup, m_stream, &f) != FILE_RES_FREE) return false;
        m_writer.reset(new CAVWriteFrame);
        if (!m_writer->Open(&f.PathGUID, f.dwIndex, static_cast<uint8_t>(m_stream))) return false;
        f.byStatus = 1;
        f.StreamType = m_stream;
        f.dwStartTime = start;
        f.dwEndTime = 0;
        ++f.wUseCount;
        m_file = f;
        ++m_used;
        m_files.push_back(f.dwIndex);
        return m_pm->UpdateRECFile(kGroup, f, 0);
    }
    bool closeFile() {
        RECFileInfo closed = m_file;
        // A close that failed says status 1: the entry stays so.
        const bool written = m_writer->Close(&closed);
        m_writer.reset();
        closed.PathGUID = m_file.PathGUID;
        closed.dwIndex = m_file.dwIndex;
        closed.StreamType = m_stream;
        return m_pm->UpdateRECFile(kGroup, closed, 0) && written;
    }
    int32_t write(CWriteBlock& block) {
        if (!m_writer && !next(block.GetStartTime())) return AVWRITE_FAILED;
        const int32_t result = m_writer->WriteData(block);
        if (result != AVWRITE_FULL) return result;
        if (!closeFile() || !next(block.GetStartTime())) return AVWRITE_FAILED;
        return m_writer->WriteData(block);
    }

    CPathManager* m_pm;
    GUID m_path;
    uint32_t m_stream;
    bool m_logs;
    blockio::WriteTask m_task;
    std::unique_ptr<CAVWriteFrame> m_writer;
    RECFileInfo m_file{};
    size_t m_used = 0;
    std::vector<uint32_t> m_files;
    std::set<GUID, GUIDLess> m_logged;
};

// The channel's frames out of the files of the segments, as the playback
// task reads them: a segment that continues its predecessor's run goes on
// with the bytes the file before left unfinished; any other starts afresh
// (bytes before the first frame head of the channel are passed over).
std::vector<Frame> readSegments(const std::list<PlaybackSegment>& segments, const GUID& channel, bool joinRuns) {
    std::vector<Frame> frames;
    std::vector<uint8_t> buffer;
    uint32_t mark = 0;
    for (const PlaybackSegment& s : segments) {
        if (!(joinRuns && s.dwReserved != 0 && s.dwReserved == mark)) buffer.clear();
        mark = s.dwReserved;
        CAVReadAllFrame reader(&channel);
        if (!reader.Open(&s.PathGUID, s.dwIndex) || !reader.Locate(0, 0xFFFFFFFFu)) continue;
        CReadBlock block;
        while (reader.ReadNextBlock(block) == AVREAD_BLOCK) {
            buffer.insert(buffer.end(), block.GetDataPtr(), block.GetDataPtr() + block.GetDataLen());
            size_t pos = 0;
            while (buffer.size() - pos >= FRAME_HEAD_LEN) {
                FrameHead head;
                std::memcpy(&head, buffer.data() + pos, sizeof head);
                if (head.dwMagic != streamHEADERFLAG || head.ChannelGUID != channel) {
                    ++pos;
                    continue;
                }
                const size_t total = FRAME_HEAD_LEN + static_cast<size_t>(head.dwPayloadLen);
                if (buffer.size() - pos < total) break;
                frames.emplace_back(buffer.begin() + pos, buffer.begin() + pos + total);
                pos += total;
            }
            buffer.erase(buffer.begin(), buffer.begin() + pos);
        }
    }
    return frames;
}

class PathWriterTest : public PathTest {};

TEST_F(PathWriterTest, FilesFilledOneAfterAnotherPlayAsOneRun) {
    const Region region = Make("written.img", Plan(""));
    CAVPStateNotify hub;
    std::map<GUID, std::vector<Frame>, GUIDLess> written;
    {
        CPathManager pm(nullptr, &hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
        GroupWriter writer(&pm, region.path);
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
        SCOPED_TRACE(Text(channel));
        std::vector<Frame> expected = written[channel];
        expected.pop_back();   // cut off by the repair
        const std::vector<Frame> joined = readSegments(segments, channel, true);
        EXPECT_EQ(joined.size(), expected.size());
        EXPECT_TRUE(joined == expected);
        // File by file, the frames split between files are lost.
        EXPECT_LT(readSegments(segments, channel, false).size(), expected.size());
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
        GroupWriter main(&pm, region.path, 1);
        GroupWriter sub(&pm, region.path, 2, false);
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
    const std::vector<Frame> joined = readSegments(segments, kChannelX, true);
    EXPECT_EQ(joined.size(), mainFrames.size());
    EXPECT_TRUE(joined == mainFrames);
    // File by file, the audio frames cut at the file ends are lost.
    EXPECT_EQ(readSegments(segments, kChannelX, false).size(), mainFrames.size() - (mainFiles.size() - 1));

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
    EXPECT_TRUE(readSegments(segments, kChannelX, true) == subFrames);
}

}  // namespace
