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
// read afresh. A camera's faces and vehicles, one data-block write of them
// refused by the card and the flush after it reporting a failure, still
// leave every frame on the card and list only frames whole there.
#include <gtest/gtest.h>

#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/imagefiles.h"
#include "tests/support/tempdir.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

using testsupport::Quote;

namespace {

// The snapshot files of the record area after a run, each data type's in
// the order taken (file index order on a card formatted afresh), checked
// against the frames handed in. args: image, faces, vehicles. Prints per
// type "type T files F lost L errors [codes]": L frames handed in that are
// not whole on the card, and the checker's errors (a listed entry naming
// no whole frame among them).
const char* const kSnapshotCheck = R"PY(
import json, subprocess
from snapshotfile import check_files, read_frame_file
import hashlib
image = args[0]
card = json.loads(subprocess.run([sys.executable, TOOLS + "/cardcheck.py", "card", image],
                                 capture_output=True, text=True, check=True).stdout)["record_area"]
files, base = card["files"], card["region"]["offset"]
for file_type, fed in ((8, args[1]), (9, args[2])):
    taken = [n for n, e in enumerate(card["file_table"]) if e["stream_type"] == file_type and e["status"] != 0]
    places = [(base + files["first_file_offset"] + n * files["file_len"], files["file_len"]) for n in taken]
    report = check_files(image, places)
    found = {f["sha256"] for f in report["frames"]}
    lost = sum(1 for f in read_frame_file(fed) if hashlib.sha256(f).hexdigest() not in found)
    errors = sorted({p["code"] for p in report["problems"] if p["severity"] == "error"})
    print("type", file_type, "files", len(taken), "lost", lost, "errors", errors)
)PY";

// A camera's frames of one kind for the snapshot host: `args[2]` records,
// one item each (id n + 1) of `args[4]` to `args[5]` bytes, snap times
// `args[3]` µs apart from `args[7]` seconds after now on, written to
// args[0] (seed args[1]) as u32 length + bytes.
const char* const kSnapshotFrames = R"PY(
import random, time
from snapshotfile import frame, face, vehicle
rng = random.Random(int(args[1]))
t = (int(time.time()) + int(args[7])) * 1000000
with open(args[0], "wb") as out:
    for n in range(int(args[2])):
        size = rng.randint(int(args[4]), int(args[5]))
        image = bytes(rng.getrandbits(8) for _ in range(64)) * (size // 64 + 1)
        item = (face if args[6] == "face" else vehicle)(n + 1, image[:size])
        data = frame(t + n * int(args[3]), [item])
        out.write(len(data).to_bytes(4, "little") + data)
)PY";

// Where record file 0 of the record area at args[0] (args[1] bytes) lies
// in the image with record files of args[2] MiB, and their length.
const char* const kFilePlaces = R"PY(
from cardformat import PLAYER_SETTINGS
from cardlayout import disk_layout
layout = disk_layout(int(args[1]), 512, PLAYER_SETTINGS.replace(file_section_len=int(args[2]) << 20))
print(int(args[0]) + layout.first_file_offset, layout.file_len)
)PY";

std::string ToolProgram(const std::string& body, const std::vector<std::string>& args) {
    std::vector<std::string> all{VELARO_TEST_TOOLS};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::PythonOutput("import sys\nTOOLS = sys.argv[1]\nsys.path.insert(0, TOOLS)\nargs = sys.argv[2:]\n" + body,
                                     all);
}

// How many lines of `text` contain `part`.
size_t LinesMatching(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
    return n;
}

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

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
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

// A camera's faces (100 a second) and vehicles (30 a second) into a card
// whose nth snapshot data-block write is refused (EIO, nothing written) and
// whose next sync after it reports EIO once though it went through, at the
// system calls, with a reader listing both kinds once after face 200 and a
// clean stop; rows for record files of 2 and 128 MiB, and one of a camera
// whose clock runs ahead of the store's (the frames handed in as fast as
// the store takes them, dated from 2 s ahead on), so that the writable
// opening removes what lies ahead of its clock, files wholly ahead among
// it, and one of a card too slow for the camera, whose store refuses frames
// while all its blocks wait for the writer: the camera hands a refused
// frame in again, as it does under a machine that starves the writer
// thread. Every frame handed in is whole on the card; after the openings no
// listed entry names a frame that is not (the paced rows: the openings
// change nothing found), and the writable opening and then the read-only
// one list the same keys, each of which reads back as the frame handed in.
TEST_F(ExportsEndToEnd, SnapshotsOverARefusedBlockAndAFailedSync) {
    struct Row {
        int fileMiB;
        int nth;
        bool ahead;
        int slowUs;  // added to each data-block write: a card slower than the camera
    };
    // Under AddressSanitizer (each host run about twice as long) only the
    // files of 2 MiB, where the refused block and the failed sync meet the
    // most file changes. On the slow card (150 ms a block, about 1.7 MB/s
    // against the camera's 4.7) the store's blocks all wait for the writer
    // within a second or two and it refuses frames until a pass frees one.
#if defined(__SANITIZE_ADDRESS__)
    const std::vector<Row> rows{{2, 40, false, 0}, {2, 40, true, 0}, {2, 40, false, 150000}};
#else
    const std::vector<Row> rows{{2, 40, false, 0}, {128, 40, false, 0}, {2, 40, true, 0}, {2, 40, false, 150000}};
#endif
    const std::string faces = dir.file("faces.bin"), vehicles = dir.file("vehicles.bin");
    const std::string pristine = dir.file("pristine.img");
    ASSERT_TRUE(testsupport::CopyImage(image, pristine));
    for (const Row& row : rows) {
        SCOPED_TRACE("files of " + std::to_string(row.fileMiB) + " MiB, data block " + std::to_string(row.nth) +
                     (row.ahead ? ", ahead of the clock" : "") + (row.slowUs ? ", slow card" : ""));
        ASSERT_TRUE(testsupport::CopyImage(pristine, image));
        const std::string ahead = row.ahead ? "2" : "0";
        ToolProgram(kSnapshotFrames, {faces, "7", "300", "10000", "5000", "40000", "face", ahead});
        ToolProgram(kSnapshotFrames, {vehicles, "8", "90", "33333", "20000", "150000", "vehicle", ahead});
        std::istringstream place(ToolProgram(kFilePlaces, {recordOffset, recordCapacity, std::to_string(row.fileMiB)}));
        std::string first, fileLen;
        place >> first >> fileLen;
        const std::string snapshotArgs = Quote(image) + " " + area + " " + Quote(faces) + " " + Quote(vehicles);
        // The sanitizers' runtime need not come first when the shim does.
        const std::string shim = "ASAN_OPTIONS=${ASAN_OPTIONS}:verify_asan_link_order=0 LD_PRELOAD=" +
                                 Quote(SYNCFAULT_SHIM) + " SHIM_IMAGE=" + Quote(image) + " SHIM_FIRST=" + first +
                                 " SHIM_FILE_LEN=" + fileLen + " SHIM_NTH=" + std::to_string(row.nth) +
                                 " SHIM_SLOW_US=" + std::to_string(row.slowUs) + " ";
        int code = -1;
        const std::string fileMiB = std::to_string(row.fileMiB), shimReport = dir.file("shim.txt");
        const std::string out =
            testsupport::RunCommand(shim + Quote(CORVANE_HOST) + " snaps " + snapshotArgs + " 200 " + fileMiB +
                                        (row.ahead ? " fast" : "") + " 2>" + Quote(shimReport),
                                    &code);
        EXPECT_EQ(code, 0) << out;
        EXPECT_NE(testsupport::ReadFileText(shimReport).find("refused-write 1 refused-sync 1"), std::string::npos)
            << testsupport::ReadFileText(shimReport);

        // Every frame handed in is whole on the card, and no entry lists one
        // that is not.
        const std::string check = ToolProgram(kSnapshotCheck, {image, faces, vehicles});
        EXPECT_EQ(LinesMatching(check, " lost 0 errors []"), 2u) << check;
        // Both openings list the same keys, each reading back as the frame
        // handed in. A frame may go unlisted where the flush after its last
        // block failed (nothing told that it landed): one at most here.
        std::string listed[2];
        for (const char* readOnly : {"0", "1"}) {
            const std::string opened = testsupport::RunCommand(
                Quote(CORVANE_HOST) + " snapread " + snapshotArgs + " " + readOnly + " " + fileMiB + " 2>/dev/null",
                &code);
            EXPECT_EQ(code, 0) << opened;
            std::istringstream lines(opened);
            for (std::string l; std::getline(lines, l);) {
                if (l.rfind("FAIL", 0) == 0) {
                    ADD_FAILURE() << l;
                }
                unsigned type = 0, keys = 0;
                if (std::sscanf(l.c_str(), "listed %u %u", &type, &keys) == 2) {
                    listed[readOnly[0] - '0'] += l + "\n";
                    if (!row.ahead) {
                        EXPECT_GE(keys + 1, type == 1 ? 300u : 90u) << l;
                    }
                }
            }
        }
        EXPECT_EQ(listed[0], listed[1]);
        // What lies ahead of the clock is gone, the rest as it was.
        const std::string after = ToolProgram(kSnapshotCheck, {image, faces, vehicles});
        if (row.ahead)
            EXPECT_EQ(LinesMatching(after, " errors []"), 2u) << after;
        else
            EXPECT_EQ(after, check) << "the openings changed what is found";
    }
}
