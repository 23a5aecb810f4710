// Record files filled by the library's own writer through the path
// manager, as the store's write side uses it: two channels interleaved,
// frames larger than a block, files taken one after another as each fills,
// the last one cut off by a crash. Opened again, the cut-off file is
// repaired and the play-back list puts the files in one run, so that a
// frame split between two files reaches the reader whole: every frame
// written comes back, apart from the last one of each channel, which the
// repair cuts off. Read file by file without the run, the split frames are
// lost.
#include "store/PathManager/PathManager.h"

#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/AVWriteFrame.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using namespace pathtest;

namespace {

using blockio::Frame;
constexpr uint32_t kBlock = 4096;
const GUID kGroup = Guid(0x9000u);

// The write side of one group for the main stream: the frames packed into
// one block per channel, the blocks into the file the path manager picks,
// the next file when one is full.
class GroupWriter {
public:
    GroupWriter(CPathManager* pm, const GUID& path)
        : m_pm(pm), m_path(path), m_task([this](CWriteBlock& b) { return write(b); }, kBlock) {}

    bool Append(const Frame& frame) {
        const GUID channel = blockio::HeadOf(frame).ChannelGUID;
        if (!m_logged.count(channel)) {
            const uint32_t t = FrameSeconds(blockio::HeadOf(frame).ullFrameTime);
            if (!m_writer && !next(t)) return false;
            m_pm->AddRecordLog(kGroup, m_path, RecordLogItem{channel, t, 0});
            m_logged.insert(channel);
        }
        return m_task.Append(frame);
    }
    // Flushes the file, writes the blocks still filling after the flush and
    // drops the writer without closing the file, as a crash would.
    bool Crash() {
        m_writer->Flush();
        const bool ok = m_task.Finish();
        m_writer.reset();
        return ok;
    }
    size_t FilesUsed() const { return m_used; }

private:
    bool next(uint32_t start) {
        RECFileInfo f{};
        if (m_pm->GetRECFileAndNotify(kGroup, 1, &f) != FILE_RES_FREE) return false;
        m_writer.reset(new CAVWriteFrame);
        if (!m_writer->Open(&f.PathGUID, f.dwIndex, 1)) return false;
        f.byStatus = 1;
        f.StreamType = 1;
        f.dwStartTime = start;
        f.dwEndTime = 0;
        ++f.wUseCount;
        m_file = f;
        ++m_used;
        return m_pm->UpdateRECFile(kGroup, f, 0);
    }
    int32_t write(CWriteBlock& block) {
        const int32_t result = m_writer->WriteData(block);
        if (result != AVWRITE_FULL) return result;
        RECFileInfo closed = m_file;
        m_writer->Close(&closed);
        closed.PathGUID = m_file.PathGUID;
        closed.dwIndex = m_file.dwIndex;
        closed.StreamType = 1;
        if (!m_pm->UpdateRECFile(kGroup, closed, 0) || !next(block.GetStartTime())) return AVWRITE_FAILED;
        return m_writer->WriteData(block);
    }

    CPathManager* m_pm;
    GUID m_path;
    blockio::WriteTask m_task;
    std::unique_ptr<CAVWriteFrame> m_writer;
    RECFileInfo m_file{};
    size_t m_used = 0;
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

}  // namespace
