// Listed sections that begin inside a group of pictures, as a brief
// recording on a channel whose stream keeps running (pre-recording) leaves
// them: the stream's record-log item holds every frame, a record type's
// detail item only a few seconds of it, after the last key frame of the
// channel in its file, or at the start of the next file, before that
// file's first key frame (the key frame before lies in the file before).
// The recording is written block by block into 1 MiB record files by the
// library's own writer with a key frame every eight seconds, so that the file
// boundary falls inside a group of pictures. Each section is listed by the
// search, and played through the task manager with the record group's
// read/write control thread reading the blocks (as the player plays and
// exports it) and as the test helpers play it: the frames of its seconds,
// byte for byte, after the decode chain from the key frame before them,
// marked for decoding only. The card checker finds every listed section
// holding frames.
#include "tests/store/PathManager/sweepcheck.h"
#include "tests/store/TaskManager/servedplayback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace pathtest;
using namespace playbacktest;

namespace {

const GUID kGroup = Guid(0x7800u);
const GUID& kChannel = kChannelX;
constexpr uint32_t kSeconds = 150;  // three files
constexpr uint32_t kFps = 10;
constexpr uint32_t kGopSeconds = 8;
constexpr uint32_t kGop = kGopSeconds * kFps;
constexpr uint32_t kSectionType = 2;

std::vector<Frame> recording() {
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < kSeconds * kFps; ++i) {
        const uint64_t t = blockio::FileTimeOf(T0) + uint64_t(i) * (10000000u / kFps);
        const bool key = i % kGop == 0;
        frames.push_back(blockio::MakeFrame(kChannel, t, key, key ? 4000 : 1500 + 7 * (i % 50), STREAM_FRAME_VIDEO, 0,
                                            static_cast<uint8_t>(i)));
    }
    return frames;
}

class SectionStart : public ServedPlayback {
protected:
    void SetUp() override {
        PathTest::SetUp();
        region = Make("s.img", Plan(""), kGroup);
        frames = recording();
        ASSERT_GE(Write(region, kGroup, frames), 2u);
        Hold(region, kGroup, kChannel);
        std::list<PlaybackSegment> files;
        store.pm.GetPlaybackFileList(kChannel, 1, T0, T0 + kSeconds, &files);
        ASSERT_GE(files.size(), 2u);
        // The first file ends inside a group of pictures, two seconds and
        // more from its key frames.
        end0 = files.front().dwEndTime;
        ASSERT_EQ(std::next(files.begin())->dwReserved, files.front().dwReserved);
        const uint32_t lastKey = T0 + (end0 - T0) / kGopSeconds * kGopSeconds;
        ASSERT_GE(end0, lastKey + 2) << "the file ends too near its last key frame";
        ASSERT_LE(end0 + 4, lastKey + kGopSeconds) << "the file ends too near the next key frame";
        // The brief recordings' sections, inside the stream's item.
        for (const Section& s : sections())
            ASSERT_TRUE(store.pm.AddDetailLog(kGroup, region.path, DetailLogItem{kChannel, kSectionType, s.start, s.end}));
        ServeTasks();
    }

    struct Section {
        const char* what;
        uint32_t start, end;
    };
    std::vector<Section> sections() const {
        // A section of one second s is [s, s].
        return {{"after the file's last key frame", end0 - 1, end0},
                {"in the next file, before its first key frame", end0 + 1, end0 + 2},
                {"over the file boundary", end0, end0 + 1},
                {"one second after the file's last key frame", end0 - 1, end0 - 1},
                {"one second, the file's last", end0, end0},
                {"one second in the next file, before its first key frame", end0 + 3, end0 + 3}};
    }
    // What playing [start, end] hands out: the video from the last key
    // frame before the start, to be decoded only, then every frame of the
    // seconds.
    std::vector<Frame> expected(uint32_t start, uint32_t end) const {
        std::vector<Frame> out;
        size_t first = 0;
        while (FrameSeconds(timeOf(frames[first])) < start) ++first;
        size_t key = first;
        while (!isKey(frames[key])) --key;
        for (size_t i = key; i < first; ++i) out.push_back(retyped(frames[i], STREAM_FRAME_DECODE_ONLY));
        for (size_t i = first; i < frames.size() && FrameSeconds(timeOf(frames[i])) <= end; ++i)
            out.push_back(frames[i]);
        return out;
    }

    Region region;
    std::vector<Frame> frames;
    uint32_t end0 = 0;
};

TEST_F(SectionStart, EveryListedSectionPlaysItsFramesFromTheKeyFrameBefore) {
    for (const Section& s : sections()) {
        SCOPED_TRACE(s.what);
        // Listed by the search of its seconds (the query's end excluded),
        // each section holding its end second.
        CSearchLogTask search(&store.pm, nullptr, &kChannel, s.start, s.end + 1, 0);
        ASSERT_TRUE(search.Open());
        bool listed = false;
        for (const RecordLogSection& l : search.GetSections())
            listed = listed || (l.dwRecordType == kSectionType && l.dwStartTime <= s.start && s.end <= l.dwEndTime);
        EXPECT_TRUE(listed);
        const std::vector<Frame> want = expected(s.start, s.end);
        // It begins at a key frame before the section, to be decoded only.
        ASSERT_TRUE(blockio::HeadOf(want.front()).byKeyFrame != 0);
        ASSERT_EQ(typeOf(want.front()), STREAM_FRAME_DECODE_ONLY);
        // As the player plays it, and exports it from the first key picture.
        const int handle = tm->CreatePlayback(&kChannel, 1, s.start, s.end);
        ASSERT_NE(handle, 0);
        EXPECT_EQ(parting(play(handle), want), parting(want, want));
        EXPECT_TRUE(tm->DestroyTask(handle));
        // As the tests' helpers play it.
        std::vector<Frame> helper = PlayItem(store.pm, kChannel, s.start, s.end);
        while (!helper.empty() && FrameSeconds(timeOf(helper.back())) > s.end) helper.pop_back();
        EXPECT_EQ(parting(helper, want), parting(want, want));
    }
    // The checker: no error, and every listed section holds frames.
    pathtest::ExpectSweepCheckOk(m_dir.file("images.txt"), {region.image}, region.args + " --logged");
}

}  // namespace
