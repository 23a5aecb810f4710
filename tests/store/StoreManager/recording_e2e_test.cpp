// Recording end to end through the live-stream input: real H.264 and H.265
// streams with G.711 audio, cut into frames, handed in with pre-recording
// to channels of two record groups on two sparse record regions; the
// card-image checker finds every frame from the pre-recorded key frame on,
// byte for byte, in the files of its group, with record logs that cover
// them. A recorder process killed in the middle of its writing leaves a
// region that the next opening repairs, with the frames recorded up to
// the cut found again.
#include "tests/store/StoreManager/recording.h"

#include <gtest/gtest.h>

#include "tests/support/child.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace pathtest;
using blockio::Frame;

namespace {

const GUID kGroupA = Guid(0x7400u), kGroupB = Guid(0x7500u);

struct Recorded {
    int first = -1;
    size_t count = 0, handed = 0;
    bool firstKey = false;
    uint64_t firstTime = 0;
    bool match = false;
};

class RecordingEndToEnd : public PathTest {
protected:
    // The checker's findings on the region for each channel of the
    // manifest; `problems` gets the strict check's problems.
    std::map<std::string, Recorded> recorded(const Region& r, const std::string& manifest, std::string* problems) {
        const std::string region = "region " + testsupport::Quote(r.image) + " " + r.args;
        *problems = blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems"));
        const std::string report = m_dir.file("report.json");
        int code = -1;
        cardtools::Run("cardcheck.py", region + " --out " + testsupport::Quote(report), &code);
        const std::string out = testsupport::RunPython(
            {std::string(VELARO_SOURCE_DIR) + "/tests/store/StoreManager/recorded_frames.py", report, manifest},
            &code);
        EXPECT_EQ(code, 0) << out;
        std::map<std::string, Recorded> found;
        std::istringstream lines(out);
        std::string channel;
        Recorded r0;
        int key = 0, match = 0;
        while (lines >> channel >> r0.first >> r0.count >> r0.handed >> key >> r0.firstTime >> match) {
            r0.firstKey = key != 0;
            r0.match = match != 0;
            found[channel] = r0;
        }
        return found;
    }
};

TEST_F(RecordingEndToEnd, RealStreamsWithPreRecordingAreFoundByteForByte) {
    const std::string manifest = m_dir.file("source.json");
    const std::vector<Frame> frames =
        blockio::MakeFrames(m_dir.path(),
                            "--channel codec=H264,seconds=8,gop=12,size=320x240 --channel codec=HEVC,seconds=8,gop=12 "
                            "--channel codec=H264,seconds=8,gop=20 --start " + std::to_string(T0 + 86400),
                            manifest);
    ASSERT_GT(frames.size(), 1000u);
    const std::vector<GUID> channels = blockio::ChannelsOf(frames);
    ASSERT_EQ(channels.size(), 3u);
    const Region a = Make("a.img", Plan("", 1), kGroupA), b = Make("b.img", Plan("", 2), kGroupB);

    recording::Store store;
    ASSERT_TRUE(store.input.Initial());
    ASSERT_TRUE(store.registry.Bind(kGroupA, channels[0]));
    ASSERT_TRUE(store.registry.Bind(kGroupA, channels[1]));
    ASSERT_TRUE(store.registry.Bind(kGroupB, channels[2]));
    ASSERT_TRUE(store.input.AddStoragePath(kGroupA, a.path, false));
    ASSERT_TRUE(store.input.AddStoragePath(kGroupB, b.path, false));
    constexpr uint16_t kPreRecord = 2;
    for (const GUID& channel : channels)
        ASSERT_TRUE(store.input.AddLiveStream(recording::HandleOf(channels, channel), &channel, REC_STREAM_SINGLE, true,
                                              kPreRecord));
    // Recording starts 4 s in.
    const uint64_t start = blockio::FileTimeOf(T0 + 86400), recordFrom = start + 40000000ull;
    recording::Feed(store.input, frames, channels, recordFrom);
    EXPECT_EQ(store.input.GetBufferedLen(), 0u);
    for (const GUID& channel : channels) ASSERT_TRUE(store.input.RemoveLiveStream(recording::HandleOf(channels, channel)));
    store.input.Stop();

    std::string problems;
    const std::map<std::string, Recorded> onA = recorded(a, manifest, &problems);
    EXPECT_EQ(problems, "[]");
    const std::map<std::string, Recorded> onB = recorded(b, manifest, &problems);
    EXPECT_EQ(problems, "[]");
    for (size_t c = 0; c < channels.size(); ++c) {
        SCOPED_TRACE(GuidText(channels[c]));
        const Recorded& r = (c < 2 ? onA : onB).at(GuidText(channels[c]));
        EXPECT_EQ((c < 2 ? onB : onA).at(GuidText(channels[c])).count, 0u);  // nothing in the other group
        EXPECT_TRUE(r.match);
        EXPECT_TRUE(r.firstKey);
        // Everything from the first pre-recorded frame to the end.
        EXPECT_EQ(r.first + r.count, r.handed);
        EXPECT_GT(r.first, 0);
        // The pre-record buffer reached back at least its time.
        EXPECT_LE(r.firstTime, recordFrom - kPreRecord * 10000000ull);
    }
}

TEST_F(RecordingEndToEnd, ARecorderKilledWhileWritingLeavesWhatTheNextOpeningRepairs) {
    const std::string manifest = m_dir.file("source.json");
    const std::vector<Frame> frames = blockio::MakeFrames(
        m_dir.path(), "--channel codec=H264,seconds=8,gop=12,size=320x240 --channel codec=HEVC,seconds=8,gop=12 --start " +
                          std::to_string(T0 + 86400),
        manifest);
    ASSERT_GT(frames.size(), 600u);
    const std::vector<GUID> channels = blockio::ChannelsOf(frames);
    const Region a = Make("a.img", Plan("", 3), kGroupA);

    // The recorder runs in its own process and is killed half way through
    // its frames, with a file being written.
    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Start({RECORDER_CHILD, a.image, GuidText(a.path), GuidText(kGroupA),
                             m_dir.path() + "/source.frames", "2000"}));
    size_t fed = 0;
    for (std::string line; fed < frames.size() / 2 && child.ReadLine(&line);) std::sscanf(line.c_str(), "fed %zu", &fed);
    const int status = child.Kill();
    ASSERT_GE(fed, frames.size() / 2) << "the recorder ended early";
    ASSERT_TRUE(WIFSIGNALED(status));

    // A file was left being written.
    size_t writing = 0;
    for (const std::string& row : Dump(a, "file ")) {
        std::istringstream in(row);
        std::string word, pos, index, start, end, stream, state;
        in >> word >> pos >> index >> start >> end >> stream >> state;
        writing += stream != "0" && state == "1";
    }
    EXPECT_EQ(writing, 1u);

    // The next opening repairs it; the checker then finds no error and
    // each channel's frames from its first key frame on, up to the cut.
    SetNow(T0 + 86400 + 100);
    {
        CPathManager reopened(nullptr, nullptr);
        ASSERT_EQ(reopened.AddStoragePath(kGroupA, a.path), 1u);
        reopened.Stop();
    }
    std::string problems;
    const std::map<std::string, Recorded> found = recorded(a, manifest, &problems);
    EXPECT_EQ(problems, "[]");
    for (const GUID& channel : channels) {
        SCOPED_TRACE(GuidText(channel));
        const Recorded& r = found.at(GuidText(channel));
        EXPECT_TRUE(r.match);
        EXPECT_TRUE(r.firstKey);
        EXPECT_EQ(r.first, 0);
        EXPECT_GT(r.count, 50u);
        EXPECT_LT(r.count, r.handed);
    }
}

}  // namespace
