// Playback end to end: real H.264 and H.265 streams with A-law audio are
// recorded by the store through the live-stream input onto a sparse region
// in 1 MiB files, and played back through the task manager while the
// record group's read/write control thread reads the blocks. Every frame
// comes back byte for byte in order, the video decodes with ffmpeg without
// an error, and the seeks (into a group of pictures, key frames forwards
// and backwards, one frame and one key frame back) hand out what the
// recorded stream says they must.
#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "tests/store/TaskManager/servedplayback.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <vector>

using namespace pathtest;
using namespace playbacktest;
using blockio::Frame;

namespace {

const GUID kGroup = Guid(0x7600u);

// The coded video data of the frames as one elementary stream.
std::string elementaryStream(const std::vector<Frame>& frames) {
    std::string stream;
    for (const Frame& f : frames) {
        if (!isVideo(f) && typeOf(f) != STREAM_FRAME_DECODE_ONLY) continue;
        size_t coded = FRAME_HEAD_LEN + sizeof(StreamFrameHead);
        if (blockio::HeadOf(f).byKeyFrame) coded += sizeof(StreamFormatInfo);
        stream.append(reinterpret_cast<const char*>(f.data()) + coded, f.size() - coded);
    }
    return stream;
}

class PlaybackEndToEnd : public ServedPlayback {
protected:
    void SetUp() override {
        PathTest::SetUp();
        const std::string manifest = m_dir.file("source.json");
        source = blockio::MakeFrames(
            m_dir.path(),
            "--channel codec=H264,seconds=8,gop=12,size=640x360,quality=14 "
            "--channel codec=HEVC,seconds=8,gop=40,size=320x240,quality=14 --start " +
                std::to_string(T0),
            manifest);
        ASSERT_GT(source.size(), 500u);
        channels = blockio::ChannelsOf(source);
        ASSERT_EQ(channels.size(), 2u);
        region = Make("p.img", Plan("", 1), kGroup);
        // A read task holds a frame in its waiting blocks while it is cut:
        // with 4 KiB blocks, 16 of them hold the largest key frames here.
        storeconfig::Apply("<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>16</KeyframeDensity>"
                           "<TaskBlockNumber>16</TaskBlockNumber></AVPParamer><ReadOnly>0</ReadOnly></CorvaneConfig>");
        ASSERT_TRUE(store.input.Initial());
        for (const GUID& channel : channels) ASSERT_TRUE(store.registry.Bind(kGroup, channel));
        ASSERT_TRUE(store.input.AddStoragePath(kGroup, region.path, true));
        for (const GUID& channel : channels)
            ASSERT_TRUE(store.input.AddLiveStream(recording::HandleOf(channels, channel), &channel, REC_STREAM_MAIN,
                                                  false, 0));
        recording::Feed(store.input, source, channels, 0);
        for (const GUID& channel : channels)
            ASSERT_TRUE(store.input.RemoveLiveStream(recording::HandleOf(channels, channel)));
        // Stopping writes what is still filling and closes the files; the
        // path comes back with a control that serves the readers.
        store.input.Stop();
        ASSERT_TRUE(store.input.AddStoragePath(kGroup, region.path, true));
        ServeTasks();
    }

    // The channel's frames as they were handed in, up to the last one (in
    // the order handed in) that the store's own reader finds in the
    // channel's files: the input keeps the last moments of a stream that
    // ends (not what is tested here), which may hold a frame of the same
    // time as the last one written. The files' blocks are read as one run
    // of bytes, since a frame may begin in one file and end in the next.
    std::vector<Frame> fed(const GUID& channel) {
        std::vector<Frame> handed;
        std::multimap<uint64_t, size_t> at;  // time -> place among `handed`
        for (const Frame& f : source)
            if (blockio::HeadOf(f).ChannelGUID == channel) {
                at.emplace(timeOf(f), handed.size());
                handed.push_back(f);
            }
        std::list<PlaybackSegment> files;
        store.pm.GetPlaybackFileList(channel, 1, from, to, &files);
        std::vector<Frame> stored;
        std::vector<uint8_t> run;
        for (const PlaybackSegment& file : files) {
            CAVReadAllFrame reader(&channel);
            if (!reader.Open(&file.PathGUID, file.dwIndex) || !reader.Locate(0, to)) continue;
            CReadBlock block;
            while (reader.ReadNextBlock(block) == AVREAD_BLOCK) {
                run.insert(run.end(), block.GetDataPtr(), block.GetDataPtr() + block.GetDataLen());
                blockio::TakeFrames(run, channel, stored, false);
            }
        }
        size_t count = 0;
        for (const Frame& f : stored) {
            const auto same = at.equal_range(timeOf(f));
            for (auto i = same.first; i != same.second; ++i)
                if (handed[i->second] == f) count = std::max(count, i->second + 1);
        }
        handed.resize(count);
        return handed;
    }
    static std::string decodeErrors(const std::string& file, const std::string& format) {
        return testsupport::RunCommand("ffmpeg -v error -f " + format + " -i " + testsupport::Quote(file) +
                                       " -f null - 2>&1");
    }

    std::vector<Frame> source;
    std::vector<GUID> channels;
    Region region;
    const uint32_t from = T0 - 10, to = T0 + 20;
};

TEST_F(PlaybackEndToEnd, AWholeRecordingComesBackByteForByteAndDecodes) {
    std::list<PlaybackSegment> files;
    store.pm.GetPlaybackFileList(channels[0], 1, from, to, &files);
    ASSERT_GT(files.size(), 1u);  // the range crosses files
    const char* formats[] = {"h264", "hevc"};
    for (size_t c = 0; c < channels.size(); ++c) {
        SCOPED_TRACE(formats[c]);
        const int handle = tm->CreatePlayback(&channels[c], 1, from, to);
        ASSERT_NE(handle, 0);
        const std::vector<Frame> played = play(handle), recorded = fed(channels[c]);
        EXPECT_GT(recorded.size(), 350u);
        EXPECT_EQ(parting(played, recorded), parting(recorded, recorded));
        const std::string es = m_dir.file(std::string("out.") + formats[c]);
        testsupport::WriteFileText(es, elementaryStream(played));
        EXPECT_EQ(decodeErrors(es, formats[c]), "");
        EXPECT_TRUE(tm->DestroyTask(handle));
    }
}

TEST_F(PlaybackEndToEnd, SeeksIntoAGroupOfPicturesAndStepsThroughKeyFrames) {
    const GUID& channel = channels[0];
    const std::vector<Frame> all = fed(channel);
    std::vector<Frame> keys;
    for (const Frame& f : all)
        if (isKey(f)) keys.push_back(f);
    ASSERT_GT(keys.size(), 4u);
    const int handle = tm->CreatePlayback(&channel, 1, from, to);
    ASSERT_NE(handle, 0);

    // Into the middle of a group of pictures: the frames from its key frame
    // on, the video before the time to decode only, no audio before it.
    size_t mid = 0;
    for (size_t i = 0, videos = 0; i < all.size(); ++i)
        if (isVideo(all[i]) && ++videos == 12 * 3 + 7) mid = i;
    const uint64_t seek = timeOf(all[mid]);
    ASSERT_TRUE(tm->Playback(handle, &seek));
    const std::vector<Frame> played = play(handle);
    std::vector<Frame> expected;
    size_t gopStart = mid;
    while (!isKey(all[gopStart])) --gopStart;
    for (size_t i = gopStart; i < all.size(); ++i) {
        if (timeOf(all[i]) >= seek) expected.push_back(all[i]);
        else if (isVideo(all[i])) expected.push_back(retyped(all[i], STREAM_FRAME_DECODE_ONLY));
    }
    EXPECT_EQ(parting(played, expected), parting(expected, expected));
    const std::string es = m_dir.file("seek.h264");
    testsupport::WriteFileText(es, elementaryStream(played));
    EXPECT_EQ(decodeErrors(es, "h264"), "");

    // Key frames forwards from the start, and backwards from the end.
    const uint64_t first = timeOf(all.front()), last = timeOf(all.back()) + 1;
    ASSERT_TRUE(tm->Keyframe(handle, &first));
    EXPECT_EQ(parting(play(handle), keys), parting(keys, keys));
    ASSERT_TRUE(tm->Rewind(handle, &last));
    const std::vector<Frame> back(keys.rbegin(), keys.rend());
    EXPECT_EQ(parting(play(handle), back), parting(back, back));

    // One frame back: the decode chain from the key frame before, the last
    // frame before the time to be shown, then nothing more.
    ASSERT_TRUE(tm->Previous(handle, &seek));
    std::vector<Frame> chain;
    for (size_t i = gopStart; i < mid; ++i)
        if (isVideo(all[i])) chain.push_back(retyped(all[i], STREAM_FRAME_DECODE_ONLY));
    chain.back() = retyped(chain.back(), STREAM_FRAME_STEP_BACK);
    EXPECT_EQ(parting(play(handle, 50, chain.size()), chain), parting(chain, chain));
    // One key frame back: the key frames from the one before the second of
    // the time up to the last before the time, each to be shown.
    ASSERT_TRUE(tm->PreviousKeyframe(handle, &seek));
    std::vector<Frame> stepped;
    const uint64_t secondOf = seek / 10000000ull * 10000000ull;
    size_t firstInSecond = 0;
    while (firstInSecond < keys.size() && timeOf(keys[firstInSecond]) < secondOf) ++firstInSecond;
    for (size_t k = firstInSecond > 0 ? firstInSecond - 1 : 0; k < keys.size() && timeOf(keys[k]) < seek; ++k)
        stepped.push_back(retyped(keys[k], STREAM_FRAME_STEP_BACK));
    const std::vector<Frame> backOne = play(handle, 50, stepped.size());
    EXPECT_EQ(parting(backOne, stepped), parting(stepped, stepped));
    ASSERT_FALSE(backOne.empty());
    EXPECT_EQ(backOne.back(), retyped(all[gopStart], STREAM_FRAME_STEP_BACK));

    // A seek to a range without files fails and changes nothing.
    const uint64_t before = blockio::FileTimeOf(T0 - 100000);
    EXPECT_FALSE(tm->Previous(handle, &before));
    EXPECT_FALSE(tm->PreviousKeyframe(handle, &before));
    EXPECT_EQ(play(handle, 50).size(), 0u);  // still one key frame back, handed out already
    EXPECT_TRUE(tm->DestroyTask(handle));
}

TEST_F(PlaybackEndToEnd, OneFrameBackThroughALongGroupOfPictures) {
    // The H.265 stream has 40 frames between key frames: more than a read
    // task holds ready at once. The group may begin in one file and end in
    // the next.
    const std::vector<Frame> all = fed(channels[1]);
    size_t lastKey = 0, target = 0;
    for (size_t i = 0; i < all.size() && target == 0; ++i) {
        if (!isKey(all[i])) continue;
        for (size_t j = i, videos = 0; j < all.size(); ++j)
            if (isVideo(all[j]) && ++videos == 39) {
                lastKey = i, target = j;
                break;
            }
    }
    ASSERT_NE(target, 0u);
    const int handle = tm->CreatePlayback(&channels[1], 1, from, to);
    ASSERT_NE(handle, 0);
    const uint64_t at = timeOf(all[target]);
    ASSERT_TRUE(tm->Previous(handle, &at));
    const std::vector<Frame> chain = play(handle, 50, 38);
    ASSERT_EQ(chain.size(), 38u);
    EXPECT_EQ(typeOf(chain.back()), STREAM_FRAME_STEP_BACK);
    EXPECT_EQ(chain.front(), retyped(all[lastKey], STREAM_FRAME_DECODE_ONLY));
    EXPECT_TRUE(tm->DestroyTask(handle));
}

}  // namespace

namespace {

TEST_F(PlaybackEndToEnd, TheKeyFrameSearchReadsThroughTheRecordGroupsControl) {
    // One key frame per second of [T0, T0 + 8), across the files: the
    // first whole key frame at or after each point.
    const GUID& channel = channels[0];
    std::vector<Frame> expected;
    uint64_t point = T0;
    for (const Frame& f : fed(channel)) {
        const uint32_t s = FrameSeconds(timeOf(f));
        if (!isKey(f) || s < point || point >= T0 + 8) continue;
        expected.push_back(f);
        point += s - point + 1;
    }
    ASSERT_EQ(expected.size(), 8u);
    const int handle = tm->CreateSearchKeyframes(&channel, T0, T0 + 8, 8);
    ASSERT_NE(handle, 0);
    const std::vector<Frame> found = play(handle);
    EXPECT_EQ(parting(found, expected), parting(expected, expected));
    EXPECT_TRUE(tm->DestroyTask(handle));
}

}  // namespace
