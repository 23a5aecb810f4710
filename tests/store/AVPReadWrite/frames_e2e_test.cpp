// Real streams end to end: H.264 and H.265 video with interleaved A-law
// audio, made by ffmpeg through the card-image tools, packed into blocks and
// written by the frame writer, checked by the card-image checker, read back
// forwards, backwards and by key frame, compared byte for byte with what
// was recorded, and decoded again by ffprobe.
#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/AVReadKeyFrame.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using blockio::Frame;

// Used both to pack the source and to work out below which heads are split, so the two cannot
// drift apart.
constexpr uint32_t kBlock = 4096;

// Keeps the recorded order; the sizes of these lists are the counts expected from the readers.
std::vector<Frame> ofChannel(const std::vector<Frame>& frames, const GUID& channel, bool keysOnly = false) {
    std::vector<Frame> out;
    for (const Frame& f : frames)
        if (blockio::HeadOf(f).ChannelGUID == channel && (!keysOnly || blockio::HeadOf(f).byKeyFrame)) out.push_back(f);
    return out;
}

// The coded data of the video frames, as the elementary stream.
std::string elementaryStream(const std::vector<Frame>& frames, std::string* fourcc) {
    std::string stream;
    for (const Frame& f : frames) {
        const FrameHead head = blockio::HeadOf(f);
        // The first payload byte tells video from audio. The length is checked first, because a
        // record that is only a head has no such byte.
        if (f.size() <= FRAME_HEAD_LEN || f[FRAME_HEAD_LEN] != STREAM_FRAME_VIDEO) continue;
        size_t coded = FRAME_HEAD_LEN + sizeof(StreamFrameHead);
        // Key frames carry a StreamFormatInfo between the stream head and the coded data. It has
        // to be skipped, or its bytes would end up in the elementary stream; it is also where the
        // codec name comes from.
        if (head.byKeyFrame) {
            StreamFormatInfo format;
            // Copied out because the structure may lie at an unaligned address within the record.
            std::memcpy(&format, f.data() + coded, sizeof format);
            fourcc->assign(reinterpret_cast<const char*>(&format.dwVideoFourCC), 4);
            coded += sizeof(StreamFormatInfo);
        }
        stream.append(reinterpret_cast<const char*>(f.data()) + coded, f.size() - coded);
    }
    return stream;
}

// Every test gets a recording of its own: SetUp writes the source through the frame writer and
// closes it, and the tests then only read the region, comparing with source, manifest and the info
// that Close returned.
class FramesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        blockio::Configure(4);
        manifest = dir.file("source.json");
        source = blockio::MakeFrames(
            dir.path(), "--channel codec=H264,seconds=3,gop=10 --channel codec=HEVC,seconds=3,gop=10", manifest);
        ASSERT_GT(source.size(), 250u);
        channels = blockio::ChannelsOf(source);
        ASSERT_EQ(channels.size(), 2u);
        region = blockio::BuildRegion(dir.file("rec.img"), 4);
        ASSERT_TRUE(region.Register());

        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, 0, 1));
        blockio::WriteTask task(&writer, kBlock);
        task.FlushEvery(10);
        for (const Frame& f : source) ASSERT_TRUE(task.Append(f));
        ASSERT_TRUE(task.Finish());
        EXPECT_TRUE(writer.Close(&info));
        // The tests give their time ranges relative to this second, that of the first recorded
        // frame.
        start = FrameSeconds(blockio::HeadOf(source.front()).ullFrameTime);
    }
    // GoogleTest also calls this when an ASSERT in SetUp has failed, so the region may not have
    // been registered yet.
    void TearDown() override { region.Unregister(); }

    // The frames a reader hands out, matched against the recording.
    blockio::Match match(const std::vector<Frame>& frames, const GUID& channel, const std::string& name) {
        // The name holds no channel, so the second channel overwrites the dump of the first; this
        // works because each dump is matched right after it is written.
        const std::string dump = dir.file(name + ".dump");
        blockio::WriteDump(dump, frames);
        return blockio::MatchFrames(dump, manifest, channel);
    }

    // Declared first and so destroyed last: the directory outlives the region and the other
    // members that refer to files in it.
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    std::string manifest;
    std::vector<Frame> source;
    std::vector<GUID> channels;
    blockio::Region region;
    RECFileInfo info{};
    uint32_t start = 0;
};

TEST_F(FramesEndToEnd, WrittenFileHoldsEveryFrame) {
    EXPECT_EQ(info.byStatus, 2);
    EXPECT_EQ(info.wUseCount, 1);
    EXPECT_EQ(info.dwStartTime, start);
    // Three seconds of video starting in second start touch start, start + 1 and start + 2.
    EXPECT_EQ(info.dwEndTime, start + 2);
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
    for (const GUID& g : channels) {
        const std::string at = "channels." + blockio::GuidText(g);
        EXPECT_EQ(blockio::Trim(region.Check("--get " + at + ".frames.#")),
                  std::to_string(ofChannel(source, g).size()));
    }
    // Frames running into further blocks, heads among them.
    const std::string offsets = region.Check("--get channels.*.frames.*.offset");
    const std::string spans = region.Check("--get channels.*.frames.*.span");
    std::istringstream o(offsets), s(spans);
    int splitHeads = 0, multiBlock = 0;
    // Reads the two lists in step, one line per frame. Empty lines are skipped because std::stoul
    // throws on them.
    for (std::string a, b; std::getline(o, a) && std::getline(s, b);) {
        // The limit is 4096 - 36 = 4060: a 44-byte head at offset 4016 ends exactly there and is
        // whole, while one at 4017 runs into the next block.
        if (!a.empty() && std::stoul(a) + FRAME_HEAD_LEN > kBlock - 36) ++splitHeads;
        if (!b.empty() && std::stoul(b) > 1) ++multiBlock;
    }
    // Guards the test data: without frames over several blocks and at least one split head, the
    // read tests would pass without touching those paths.
    EXPECT_GT(multiBlock, 20);
    EXPECT_GE(splitHeads, 1);
}

TEST_F(FramesEndToEnd, ReadForwardsBackwardsAndByKeyFrame) {
    for (const GUID& g : channels) {
        SCOPED_TRACE(blockio::GuidText(g));
        const size_t all = ofChannel(source, g).size();
        const size_t keys = ofChannel(source, g, true).size();
        ASSERT_GE(keys, 3u);
        {
            CAVReadAllFrame reader(&g);
            ASSERT_TRUE(reader.Open(&region.path, 0));
            // The range ends well past the three recorded seconds, so the reader must stop at the
            // end of the recording by itself.
            ASSERT_TRUE(reader.Locate(0, start + 10));
            const blockio::Match m = match(blockio::ReadFrames(reader, g, false), g, "all");
            EXPECT_TRUE(m.matched);
            EXPECT_EQ(m.count, static_cast<int>(all));
            EXPECT_EQ(m.missing, 0);
        }
        {
            // From the key frame at or before one second in, to the end.
            CAVReadAllFrame reader(&g);
            ASSERT_TRUE(reader.Open(&region.path, 0));
            ASSERT_TRUE(reader.Locate(start + 1, start + 10));
            const std::vector<Frame> frames = blockio::ReadFrames(reader, g, false);
            ASSERT_FALSE(frames.empty());
            EXPECT_TRUE(blockio::HeadOf(frames.front()).byKeyFrame);
            EXPECT_LE(FrameSeconds(blockio::HeadOf(frames.front()).ullFrameTime), start + 1);
            const blockio::Match m = match(frames, g, "from");
            EXPECT_TRUE(m.matched);
            EXPECT_EQ(m.missing, 0);
            // Where reading starts depends on the key frames, so no count is checked; reaching the
            // last frame with none missing proves the run is complete from its start on.
            EXPECT_EQ(m.last, static_cast<int>(all) - 1);
        }
        {
            CAVReadKeyFrame reader(&g);
            ASSERT_TRUE(reader.Open(&region.path, 0));
            ASSERT_TRUE(reader.Locate(start, start + 10));
            const blockio::Match m = match(blockio::ReadFrames(reader, g, true), g, "keys");
            EXPECT_TRUE(m.matched);
            EXPECT_EQ(m.count, static_cast<int>(keys));
        }
        {
            CAVReadBackFrame reader(&g);
            ASSERT_TRUE(reader.Open(&region.path, 0));
            ASSERT_TRUE(reader.Locate(start, start + 10));
            std::vector<Frame> back = blockio::ReadFrames(reader, g, true);
            ASSERT_EQ(back.size(), keys);
            // Strictly later in whole seconds, so the order is proved only because the key frames
            // spread over more than one second.
            EXPECT_GT(FrameSeconds(blockio::HeadOf(back.front()).ullFrameTime),
                      FrameSeconds(blockio::HeadOf(back.back()).ullFrameTime));
            // Put back into recorded order before matching against the manifest.
            std::reverse(back.begin(), back.end());
            const blockio::Match m = match(back, g, "back");
            EXPECT_TRUE(m.matched);
            EXPECT_EQ(m.count, static_cast<int>(keys));
        }
    }
}

TEST_F(FramesEndToEnd, VideoReadBackDecodes) {
    for (const GUID& g : channels) {
        CAVReadAllFrame reader(&g);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        ASSERT_TRUE(reader.Locate(0, start + 10));
        std::string fourcc;
        const std::string stream = elementaryStream(blockio::ReadFrames(reader, g, false), &fourcc);
        // The name stays empty if no video key frame was read, so this also catches a stream that
        // could not be decoded.
        ASSERT_TRUE(fourcc == "H264" || fourcc == "HEVC") << fourcc;
        const std::string file = dir.file("video." + std::string(fourcc == "H264" ? "h264" : "hevc"));
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before ffprobe opens it.
        std::ofstream(file, std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
        size_t videoFrames = 0;
        for (const Frame& f : ofChannel(source, g))
            if (f[FRAME_HEAD_LEN] == STREAM_FRAME_VIDEO) ++videoFrames;
        // With -count_frames ffprobe decodes the stream and reports the frames that came out, so
        // damaged coded data shows as a lower count than the recorded video frames.
        const std::string counted = testsupport::RunCommand(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
            testsupport::Quote(file));
        EXPECT_EQ(blockio::Trim(counted), std::to_string(videoFrames)) << fourcc;
    }
}

}  // namespace
