// The store end to end through its exported functions only, each run a
// process of its own as a camera and the player would be: a recorder
// formats the record area of a sparse card image, records H.264 and H.265
// with audio on two channels (one on a schedule, one on an event), stores
// pictures and face snapshots, stops and quits; the card-image checker
// confirms the image; a host under the read-only setting then adds the
// areas, searches and plays everything back (the frames as fed, the video
// decodable by ffmpeg) and refuses every writing call, and the image is
// unchanged by it. A recorder killed in the middle of its writing leaves an
// image that a read-only host still plays and a recording host repairs. A
// card whose record-log head is damaged still plays, and a recording host
// leaves it as it is. A card taken out and another put in its place is
// read afresh.
#include <gtest/gtest.h>

#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/imagefiles.h"
#include "tests/support/tempdir.h"

#include <map>
#include <sstream>
#include <string>

using testsupport::Quote;

namespace {

class ExportsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir.file("card.img");
        std::map<std::string, std::string> card = values(buildCard(image, {"--get",
             "card.picture_offset", "--get", "card.areas.picture_size", "--get", "offset", "--get", "capacity", "--get", "card.accepted_guids.0", "--get",
             "card.accepted_guids.1"}));
        area = card["offset"] + " " + card["capacity"] + " " + card["card.picture_offset"] + " " +
               card["card.areas.picture_size"];
        recordOffset = card["offset"];
        recordCapacity = card["capacity"];
        ASSERT_NE(card["capacity"], "") << "card image not built";
        channel0 = card["ch0"];
        channel1 = card["ch1"];
        pictures = dir.file("pictures.bin");
        snapshots = dir.file("snapshots.bin");
        // Three pictures and three face snapshots (snap times now, in µs).
        testsupport::RunPython(
            {"-c",
             "import sys, time, random\nsys.path.insert(0, sys.argv[1])\nfrom snapshotfile import frame, face\n"
             "rng = random.Random(7)\n"
             "with open(sys.argv[2], 'wb') as out:\n"
             "    for n in (900, 30000, 200000):\n"
             "        data = bytes(rng.getrandbits(8) for _ in range(n))\n"
             "        out.write(len(data).to_bytes(4, 'little') + data)\n"
             "t = int(time.time()) * 1000000\n"
             "with open(sys.argv[3], 'wb') as out:\n"
             "    for n in range(3):\n"
             "        data = frame(t + n * 1000000, [face(n + 1, bytes(rng.getrandbits(8) for _ in range(3000)))])\n"
             "        out.write(len(data).to_bytes(4, 'little') + data)\n",
             VELARO_TEST_TOOLS, pictures, snapshots});
    }

    // Three seconds of H.264 and H.265 with audio on the two channels the
    // player searches, at the size and quality given.
    void makeFrames(const std::string& look) {
        frames = dir.file("source.frames");
        int code = -1;
        testsupport::RunCommand(
            testsupport::PythonCommand({std::string(VELARO_SOURCE_DIR) + "/tests/store/AVPReadWrite/frame_source.py",
                                        frames, dir.file("source.json"), "--channel",
                                        "codec=H264,seconds=3,gop=12,audio=1," + look + ",guid=" + channel0,
                                        "--channel",
                                        "codec=HEVC,seconds=3,gop=12,audio=1," + look + ",guid=" + channel1}),
            &code);
        ASSERT_EQ(code, 0);
    }

    // A 2 GiB sparse card; the same seed gives the same GUIDs every time.
    static std::string buildCard(const std::string& path, const std::vector<std::string>& gets = {}) {
        std::vector<std::string> args{testsupport::TestTool("cardbuild.py"), "card", path, "--disk-size", "2G"};
        args.insert(args.end(), gets.begin(), gets.end());
        return testsupport::RunPython(args);
    }

    static std::map<std::string, std::string> values(const std::string& text) {
        std::map<std::string, std::string> out;
        std::istringstream lines(text);
        const char* keys[] = {"card.picture_offset", "card.areas.picture_size", "offset", "capacity", "ch0", "ch1"};
        std::string line;
        for (const char* key : keys)
            if (std::getline(lines, line)) out[key] = line;
        return out;
    }

    std::string host(const std::string& mode, const std::string& extra, int* code) {
        const std::string files = Quote(frames) + " " + Quote(pictures) + " " + Quote(snapshots);
        std::string command = Quote(CORVANE_HOST) + " " + mode + " " + Quote(image) + " " + area;
        if (mode != "open") command += " " + files;
        return testsupport::RunCommand(command + " " + extra + " 2>/dev/null", code);
    }

    // The checker's problems (warnings too: the channels are the ones the
    // player searches).
    std::string cardProblems() {
        return testsupport::RunPython(
            {testsupport::TestTool("cardcheck.py"), "card", image, "--brief", "--get", "problems"});
    }

    std::string decodeErrors(const std::string& file, const char* format) {
        return testsupport::RunCommand("ffmpeg -v error -f " + std::string(format) + " -i " + Quote(file) +
                                       " -f null - 2>&1");
    }

    // A read-only host: its report, with the image unchanged.
    void readOnly(const std::string& extra) {
        const uint64_t before = testsupport::ImageFingerprint(image);
        int code = -1;
        const std::string out = host("read", Quote(dir.path()) + " " + extra, &code);
        EXPECT_EQ(code, 0) << out;
        EXPECT_EQ(testsupport::ImageFingerprint(image), before) << "the read-only host changed the image";
        EXPECT_NE(out.find("played 0"), std::string::npos) << out;
        EXPECT_NE(out.find("played 1"), std::string::npos) << out;
        EXPECT_EQ(decodeErrors(dir.file("0.es"), "h264"), "");
        EXPECT_EQ(decodeErrors(dir.file("1.es"), "hevc"), "");
    }

    testsupport::TempDir dir;
    std::string image, area, recordOffset, recordCapacity, frames, pictures, snapshots, channel0, channel1;
};

TEST_F(ExportsEndToEnd, RecordedThenReadBackUnderReadOnly) {
    ASSERT_NO_FATAL_FAILURE(makeFrames("size=160x120"));
    int code = -1;
    const std::string out = host("record", "", &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(cardProblems(), "[]\n");
    readOnly("");

    // The record log's head names the detail log's item size (one bit):
    // everything still plays, and a recording host that adds the area
    // writes nothing of it.
    testsupport::RunPython({testsupport::TestTool("cardbuild.py"), "damage", image, "--what", "item-head-item-size",
                            "--offset", recordOffset, "--capacity", recordCapacity});
    EXPECT_NE(cardProblems().find("item-head-invalid"), std::string::npos);
    readOnly("");
    const uint64_t damaged = testsupport::ImageFingerprint(image);
    const std::string opened = host("open", "", &code);
    EXPECT_EQ(code, 0) << opened;
    EXPECT_EQ(testsupport::ImageFingerprint(image), damaged);
    readOnly("");
}

TEST_F(ExportsEndToEnd, KilledRecorderStillPlaysAndIsRepaired) {
    // Enough data for whole blocks to reach the card before the cut.
    ASSERT_NO_FATAL_FAILURE(makeFrames("size=640x360,quality=14"));
    int code = -1;
    // About two thirds of the frames, then killed without stopping.
    const std::string out = host("record", "200", &code);
    ASSERT_NE(code, 0) << out;
    readOnly("prefix");
    const std::string opened = host("open", "", &code);
    EXPECT_EQ(code, 0) << opened;
    EXPECT_EQ(cardProblems(), "[]\n");
    readOnly("prefix");
}

}  // namespace

TEST_F(ExportsEndToEnd, ACardPutBackInIsReadAfresh) {
    ASSERT_NO_FATAL_FAILURE(makeFrames("size=640x360,quality=14"));
    int code = -1;
    // A cut card, then another card of the same path GUID recorded in full
    // (what reaches a card before a kill depends on timing, a whole
    // recording does not), so that a read-only host repairs nothing when the
    // second comes in: one that kept what it had repaired in memory for the
    // first card would play that again.
    // Killed after two thirds of the frames: the first card can hold no
    // more of channel 0 than was fed by then, fewer than the whole second.
    host("record", "200", &code);
    ASSERT_NE(code, 0);
    const std::string first = image;
    image = dir.file("later.img");
    buildCard(image);
    host("record", "", &code);
    ASSERT_EQ(code, 0);
    const std::string later = image;
    image = first;
    const std::string out = host("reread", Quote(later), &code);
    EXPECT_EQ(code, 0) << out;
    const std::map<std::string, std::string> counts = testsupport::ParseKeyValues(out);
    ASSERT_TRUE(counts.count("first") && counts.count("second")) << out;
    EXPECT_LT(std::stoul(counts.at("first")), std::stoul(counts.at("second"))) << out;
}
