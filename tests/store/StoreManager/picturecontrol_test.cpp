// The picture files of one record group: pictures written by the control
// and read back by the Python picture-file tool, files laid by that tool
// and read by the control, the full/cover matrix, damaged files, the time
// and day searches, the read-only setting and the space counts.
#include "platform/win/testhooks.h"
#include "platform/win/windows.h"
#include "store/StoreManager/PictureControl.h"
#include "tests/common/text/time_zones.h"
#include "tests/store/StoreManager/picturetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace picturetest;

constexpr uint32_t kRoom = PICTURE_BLOCK_ROOM;

class PictureControlTest : public ::testing::Test {
protected:
    // The store's clock, which paces the tries of refused writes.
    void SetUp() override {
        platform::testhooks::SetClock([this] { return (clockMs.load() + 11644473600000ull) * 10000ull; });
    }
    void TearDown() override {
        platform::testhooks::SetClock(nullptr);
        platform::testhooks::ClearFileFaults();
        storeconfig::Reset();
        for (const Area& a : areas) a.Unregister();
    }
    // The next try of a refused write is due.
    void pace() { clockMs += CRefusedWrite::kPaceMs; }

    // A new area, registered.
    Area& add(uint8_t n, uint64_t capacity = kSmall) {
        areas.push_back(MakeArea(dir.file("pic" + std::to_string(n) + ".img"), n, capacity));
        areas.back().Register();
        return areas.back();
    }
    static int write(CPictureControl& control, uint64_t time, const Bytes& bytes, uint8_t type = 0,
                     const GUID& channel = GUID{}, PictureTries* tries = nullptr) {
        Block block(bytes);
        return control.WritePicture(&channel, &time, type, block.get(), static_cast<uint32_t>(bytes.size()),
                                    tries);
    }
    // Hands the picture in again, with its tries, a pace later while it
    // waits for the card (`waiting` runs before each such try): the last
    // result.
    int writeUntilSettled(CPictureControl& control, uint64_t time, const Bytes& bytes,
                          const std::function<void()>& waiting = nullptr) {
        PictureTries tries;
        int result = PICTURE_WRITE_WAITS;
        for (int i = 0; i < 20 && result == PICTURE_WRITE_WAITS; ++i) {
            if (i > 0) {
                if (waiting) waiting();
                pace();
            }
            result = write(control, time, bytes, 0, GUID{}, &tries);
        }
        return result;
    }
    static Bytes read(CPictureControl& control, uint64_t time, int* result = nullptr) {
        Bytes data;
        const GUID channel{};
        const int n = control.GetPicture(&channel, &time, &data);
        if (result) *result = n;
        return data;
    }
    static std::vector<uint64_t> times(CPictureControl& control, uint32_t start = 0, uint32_t end = 0xFFFFFFFFu) {
        std::list<PictureLogEntry> list;
        control.QueryInfo(start, end, &list);
        std::vector<uint64_t> out;
        for (const PictureLogEntry& e : list) out.push_back(e.ullTime);
        return out;
    }
    static void readOnly(bool on) {
        storeconfig::Apply(storeconfig::WithReadOnly("<CorvaneConfig></CorvaneConfig>", on));
    }

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    // A deque: the references add() hands out stay valid.
    std::deque<Area> areas;
    std::atomic<uint64_t> clockMs{uint64_t(T0) * 1000};
};

TEST_F(PictureControlTest, JpegPicturesComeBackByteForByteThroughTheIndependentReader) {
    const std::vector<Bytes> small = Jpegs(dir, "320x240", 5);
    const std::vector<Bytes> large = Jpegs(dir, "1920x1080", 2, 60);
    ASSERT_EQ(small.size() + large.size(), 7u);
    ASSERT_GT(large[0].size(), 4 * kRoom) << "several blocks each";
    const GUID channel = PathGuid(0x77);

    for (uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        storeconfig::Apply("<CorvaneConfig><AVPParamer><PictureIndexVersion>" + std::to_string(version) +
                           "</PictureIndexVersion></AVPParamer></CorvaneConfig>");
        Area& area = add(static_cast<uint8_t>(version), 64ull << 20);
        // Stored out of time order, two of them in the same second.
        std::map<uint64_t, Bytes> stored;
        const uint64_t base = FileTime(T0);
        const std::vector<uint64_t> at = {base + 40000000, base, base + 5000000, base + 90000000,
                                          base + 10000000, base + 20000000, base + 70000000};
        CPictureControl control(true);
        ASSERT_TRUE(control.AddPath(&area.path)) << "an empty area is formatted";
        for (size_t i = 0; i < at.size(); ++i) {
            const Bytes& jpeg = i < small.size() ? small[i] : large[i - small.size()];
            ASSERT_EQ(write(control, at[i], jpeg, static_cast<uint8_t>(i), channel), PICTURE_WRITE_STORED);
            stored[at[i]] = jpeg;
        }
        // Findable at once through this control, on the card only after the
        // flush.
        EXPECT_EQ(times(control).size(), at.size());
        EXPECT_EQ(area.Check("--get head.number"), "0");
        ASSERT_TRUE(control.Flush());

        const std::string out = dir.file("extract" + std::to_string(version));
        EXPECT_EQ(area.Check("--extract " + out + " --get problems.# --get index.# --get head.status --get "
                                                  "head.use_count --get head.index_entry_size"),
                  "0\n7\n1\n1\n" + std::to_string(version == 2 ? 44 : 28));
        for (const auto& p : stored)
            EXPECT_TRUE(testsupport::ReadFileBytes(out + "/" + std::to_string(p.first) + ".bin") == p.second)
                << p.first;
        std::string channels;
        for (size_t i = 0; i < at.size(); ++i)
            channels += (i ? "\n" : "") + GuidText(version == 2 ? channel : GUID{});
        EXPECT_EQ(area.Check("--get index.*.channel"), channels);

        // A control that opens the file afresh reads the same.
        CPictureControl again(true);
        ASSERT_TRUE(again.AddPath(&area.path));
        std::list<PictureLogEntry> list;
        ASSERT_TRUE(again.QueryInfo(0, 0xFFFFFFFFu, &list));
        auto expect = stored.begin();
        for (const PictureLogEntry& e : list) {
            EXPECT_EQ(e.ullTime, expect->first);
            EXPECT_EQ(e.ChannelGUID, version == 2 ? channel : GUID{});
            EXPECT_EQ(e.byValid, 1);
            EXPECT_TRUE(read(again, e.ullTime) == expect->second);
            ++expect;
        }
    }
}

TEST_F(PictureControlTest, PicturesLaidByTheIndependentWriterAreFoundAndRead) {
    const uint64_t base = FileTime(T0);
    const GUID channel = PathGuid(0x55);
    const std::vector<Picture> pictures = {
        {base + 30000000, Noise(3 * kRoom + 17, 1), 4, channel},
        {base, Noise(10, 2), 1, channel},
        {base + 10000000, Noise(kRoom, 3), 2, channel},
        // The same time as the one before, given later: it is the one read.
        {base + 10000000, Noise(kRoom + 1, 4), 3, channel},
    };
    for (int entrySize : {28, 44}) {
        SCOPED_TRACE(entrySize);
        Area& area = add(static_cast<uint8_t>(entrySize));
        Build(area, pictures, dir, entrySize);
        const uint64_t before = area.Fingerprint();
        CPictureControl control(true);
        ASSERT_TRUE(control.AddPath(&area.path));
        std::list<PictureLogEntry> list;
        ASSERT_TRUE(control.QueryInfo(0, 0xFFFFFFFFu, &list));
        std::vector<std::string> got;
        for (const PictureLogEntry& e : list)
            got.push_back(std::to_string(e.ullTime - base) + "/" + std::to_string(e.byType) + "/" +
                          (e.ChannelGUID == channel ? "ch" : "-"));
        const std::string ch = entrySize == 44 ? "ch" : "-";
        EXPECT_EQ(got, (std::vector<std::string>{"0/1/" + ch, "10000000/3/" + ch, "10000000/2/" + ch,
                                                 "30000000/4/" + ch}));
        EXPECT_TRUE(read(control, base + 10000000) == pictures[3].data);
        EXPECT_TRUE(read(control, base + 30000000) == pictures[0].data);
        int result = 0;
        EXPECT_TRUE(read(control, base + 1, &result).empty());
        EXPECT_EQ(result, -1);
        EXPECT_EQ(area.Fingerprint(), before) << "searching and reading write nothing";
    }
}

// A picture of no bytes owns no block, and its entry of no block is one
// the store writes: it is listed again when the file is opened afresh (an
// entry of no block whose id owns blocks is not, PictureIndexDamageTest).
TEST_F(PictureControlTest, APictureOfNoBytesIsListedAgainWhenTheFileIsOpenedAfresh) {
    Area& area = add(1);
    const uint64_t base = FileTime(T0);
    {
        CPictureControl control(true);
        ASSERT_TRUE(control.AddPath(&area.path));
        ASSERT_EQ(write(control, base, Bytes{}), PICTURE_WRITE_STORED);
        ASSERT_EQ(write(control, base + 10000000, Noise(10, 1)), PICTURE_WRITE_STORED);
        ASSERT_TRUE(control.Flush());
    }
    CPictureControl again(true);
    ASSERT_TRUE(again.AddPath(&area.path));
    EXPECT_EQ(times(again), (std::vector<uint64_t>{base, base + 10000000}));
    int result = -1;
    EXPECT_TRUE(read(again, base, &result).empty());
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(read(again, base + 10000000) == Noise(10, 1));
    EXPECT_EQ(area.Check("--get index.# --get skipped_entries"), "2\n0");
}

// Paths of the matrix: how the Python builder lays each file before the
// write. Pictures are 10 blocks long, so a full small file holds 6.
struct PathSetup {
    int pictures;      // 0: a new, empty file
    uint32_t first;    // seconds after T0 of its oldest picture
    int status;
};
struct PathAfter {
    int pictures;
    int status;
    int useCount;
    bool holdsNew;
    bool holdsOldest;
};
struct MatrixCase {
    const char* name;
    std::vector<PathSetup> paths;
    bool cover;
    uint32_t blocks;   // of the new picture
    const char* damage;
    int result;
    std::vector<PathAfter> after;
};

// Lays each "image|capacity|pictures|first second|status|damage" of the
// arguments: `pictures` pictures of 10 blocks, one a second from T0 +
// first, as the Python builder lays them.
const char* const kLayMany =
    "for a in args:\n"
    "    img, cap, count, first, status, what = a.split('|')\n"
    "    cap, count, first, status = int(cap), int(count), int(first), int(status)\n"
    "    pics = [dict(filetime=(1709287200 + first + p) * 10000000 + 116444736000000000,\n"
    "                 data=random.Random(p).randbytes(10 * BLOCK_ROOM)) for p in range(count)]\n"
    "    with SparseImage(img, cap, create=True) as im:\n"
    "        build_picture_file(im, 0, cap, pics, 28, status)\n"
    "    if what:\n"
    "        damage(img, 0, cap, what)\n";
// Prints for each "image|capacity": pictures, status, use count, latest
// time and the pictures' seconds.
const char* const kSummaries =
    "for a in args:\n"
    "    img, cap = a.split('|')\n"
    "    r = check_picture_file(img, 0, int(cap))\n"
    "    h = r['head']\n"
    "    print(len(r.get('index', [])), h['status'], h['use_count'], h['latest_time'],\n"
    "          ','.join(str(e['seconds']) for e in r.get('index', [])))\n";

TEST_F(PictureControlTest, FullFilesAndCoverAsOneTable) {
    const std::vector<MatrixCase> cases = {
        {"one file, cover on: the oldest makes room", {{6, 0, 1}}, true, 10, "", PICTURE_WRITE_STORED,
         {{6, 1, 1, true, false}}},
        {"one file, cover off: no room, nothing deleted", {{6, 0, 1}}, false, 10, "", PICTURE_WRITE_NO_ROOM,
         {{6, 1, 1, false, true}}},
        {"full file in use hands over to a new one", {{6, 0, 1}, {0, 0, 0}}, true, 10, "", PICTURE_WRITE_STORED,
         {{6, 2, 1, false, true}, {1, 1, 1, true, false}}},
        {"two full files: the one with the older pictures is taken", {{6, 500, 2}, {6, 100, 2}}, true, 10, "",
         PICTURE_WRITE_STORED, {{6, 2, 1, false, true}, {6, 1, 2, true, false}}},
        {"two full files, cover off", {{6, 500, 2}, {6, 100, 2}}, false, 10, "", PICTURE_WRITE_NO_ROOM,
         {{6, 2, 1, false, true}, {6, 1, 2, false, true}}},
        {"a picture larger than the file ends the cover at once", {{6, 0, 1}}, true, kSmallDataBlocks + 1, "",
         PICTURE_WRITE_NO_ROOM, {{6, 1, 1, false, true}}},
        {"cover ends when nothing is left to delete", {{6, 0, 1}}, true, 10, "index-forget", PICTURE_WRITE_NO_ROOM,
         {{0, 1, 1, false, false}}},
        {"a small picture takes the last free block", {{6, 0, 1}}, false, 1, "", PICTURE_WRITE_STORED,
         {{7, 1, 1, true, true}}},
    };
    // Every case's paths, laid in one go.
    std::vector<std::vector<Area>> paths(cases.size());
    std::vector<std::string> lay, summarise;
    for (size_t k = 0; k < cases.size(); ++k) {
        for (size_t i = 0; i < cases[k].paths.size(); ++i) {
            const PathSetup& p = cases[k].paths[i];
            Area& area = add(static_cast<uint8_t>(k * 4 + i + 1));
            paths[k].push_back(area);
            lay.push_back(area.CheckerArg() + "|" + std::to_string(p.pictures) + "|" +
                          std::to_string(p.first) + "|" + std::to_string(p.status) + "|" + cases[k].damage);
            summarise.push_back(area.CheckerArg());
        }
    }
    PictureProgram(kLayMany, lay);

    const uint32_t newTime = T0 + 10000;
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPictureControl control(c.cover);
        for (const Area& a : paths[&c - &cases[0]]) ASSERT_TRUE(control.AddPath(&a.path));
        EXPECT_EQ(write(control, FileTime(newTime), Noise(c.blocks * kRoom, 99)), c.result);
    }

    const std::vector<std::string> summaries = testsupport::Lines(PictureProgram(kSummaries, summarise));
    ASSERT_EQ(summaries.size(), summarise.size());
    size_t line = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        for (size_t i = 0; i < cases[k].paths.size(); ++i, ++line) {
            SCOPED_TRACE(std::string(cases[k].name) + ", path " + std::to_string(i));
            const PathAfter& a = cases[k].after[i];
            std::istringstream in(summaries[line]);
            int count = -1, status = -1, useCount = -1;
            uint32_t latest = 0;
            std::string seconds;
            in >> count >> status >> useCount >> latest >> seconds;
            EXPECT_EQ(count, a.pictures);
            EXPECT_EQ(status, a.status);
            EXPECT_EQ(useCount, a.useCount);
            EXPECT_EQ(seconds.find(std::to_string(newTime)) != std::string::npos, a.holdsNew) << seconds;
            EXPECT_EQ(seconds.find(std::to_string(T0 + cases[k].paths[i].first)) != std::string::npos,
                      a.holdsOldest)
                << seconds;
            if (a.holdsNew) {
                EXPECT_EQ(latest, newTime);
            }
        }
    }
}

// Damaged heads: picturestoremanager_test.cpp.
TEST_F(PictureControlTest, DamagedPicturesReadAsNothing) {
    struct Case {
        const char* damage;
        // The damaged picture is listed (and reads as nothing); a picture
        // one of whose owner entries was zeroed cannot be read whole and is
        // not listed.
        bool listed;
        const char* after;   // valid, pictures, orphan blocks after the recording host
    };
    const std::vector<Case> cases = {
        {"owner-zero", false, "True 2 2"}, {"tail-id", true, "True 2 0"}, {"used-len", true, "True 2 0"},
    };
    // Three pictures of three blocks; the second one is damaged.
    const uint64_t base = FileTime(T0);
    std::vector<Bytes> pictures;
    std::string files;
    for (uint32_t p = 0; p < 3; ++p) {
        pictures.push_back(Noise(3 * kRoom, p));
        files += (p ? ";" : "") + std::to_string(base + p * 10000000ull) + "=" +
                 testsupport::WriteFileText(dir.file(std::to_string(p) + ".bin"),
                                            std::string(pictures[p].begin(), pictures[p].end()));
    }
    std::vector<std::string> lay, images;
    for (size_t k = 0; k < cases.size(); ++k) {
        Area& area = add(static_cast<uint8_t>(k + 1));
        lay.push_back(area.CheckerArg() + "|" + cases[k].damage + "|" + files);
        images.push_back(area.CheckerArg());
    }
    PictureProgram(
        "for a in args:\n"
        "    img, cap, what, files = a.split('|')\n"
        "    pics = []\n"
        "    for f in files.split(';'):\n"
        "        t, name = f.split('=')\n"
        "        pics.append(dict(filetime=int(t), data=open(name, 'rb').read()))\n"
        "    with SparseImage(img, int(cap), create=True) as im:\n"
        "        build_picture_file(im, 0, int(cap), pics)\n"
        "    damage(img, 0, int(cap), what, 1)\n",
        lay);

    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const Area& area = areas[k];
        SCOPED_TRACE(c.damage);
        const uint64_t damaged = area.Fingerprint();

        // The player's view first: nothing is written, whatever the damage.
        readOnly(true);
        {
            CPictureControl control(true);
            EXPECT_TRUE(control.AddPath(&area.path));
            int result = -2;
            EXPECT_TRUE(read(control, base + 10000000, &result).empty());
            EXPECT_EQ(result, c.listed ? 0 : -1);
            EXPECT_EQ(times(control).size(), c.listed ? 3u : 2u);
            EXPECT_TRUE(read(control, base) == pictures[0]);
            EXPECT_TRUE(read(control, base + 20000000) == pictures[2]);
            EXPECT_EQ(write(control, base + 99, Noise(10, 9)), PICTURE_WRITE_NO_FILE);
            EXPECT_FALSE(control.DeletePicture(0, &base));
        }
        EXPECT_EQ(area.Fingerprint(), damaged);

        // A recording host.
        readOnly(false);
        CPictureControl control(true);
        ASSERT_TRUE(control.AddPath(&area.path));
        // The damaged picture's index entry goes; blocks the control did not
        // find all of stay taken.
        const uint64_t second = base + 10000000;
        EXPECT_EQ(control.DeletePicture(0, &second), c.listed);
        EXPECT_TRUE(read(control, base) == pictures[0]);
    }
    const std::vector<std::string> after = testsupport::Lines(PictureProgram(
        "for a in args:\n"
        "    img, cap = a.split('|')\n"
        "    r = check_picture_file(img, 0, int(cap))\n"
        "    print(r['valid'], len(r.get('index', [])), r.get('orphan_blocks', 0))\n",
        images));
    ASSERT_EQ(after.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(after[k], cases[k].after) << cases[k].damage;
}

TEST_F(PictureControlTest, TheTimeRangeIncludesBothEndSecondsAndNoMore) {
    Area& area = add(1);
    const uint64_t t = FileTime(T0);
    Build(area,
          {{t, Noise(5, 1)}, {t + 5000000, Noise(5, 2)}, {t + 10000000, Noise(5, 3)}, {t + 10000001, Noise(5, 4)},
           {t + 50000000, Noise(5, 5)}},
          dir);
    CPictureControl control(true);
    ASSERT_TRUE(control.AddPath(&area.path));
    struct Case {
        uint32_t start, end;
        std::vector<uint64_t> found;
    };
    const std::vector<Case> cases = {
        {T0, T0, {t}},
        {T0, T0 + 1, {t, t + 5000000, t + 10000000}},
        {T0 + 2, T0 + 4, {}},
        {T0 + 1, T0, {}},
        {T0 + 5, 0xFFFFFFFFu, {t + 50000000}},
        {0, 0xFFFFFFFFu, {t, t + 5000000, t + 10000000, t + 10000001, t + 50000000}},
    };
    for (const Case& c : cases) {
        std::list<PictureLogEntry> list;
        EXPECT_EQ(control.QueryInfo(c.start, c.end, &list), !c.found.empty()) << c.start << ".." << c.end;
        EXPECT_EQ(times(control, c.start, c.end), c.found) << c.start << ".." << c.end;
    }
}

TEST_F(PictureControlTest, PictureDaysFollowTheLocalCalendarOverSummerTimeChanges) {
    ScopedTimeZone zone("Europe/Berlin");
    // Around the end of summer time 2023 (a day of 25 hours) and its start
    // (23 hours): 28 Oct 23:30, 29 Oct 00:30 and 23:30, 30 Oct 00:10;
    // 26 Mar 12:00, 27 Mar 00:30 (local times).
    const std::vector<uint32_t> seconds = {1698528600, 1698532200, 1698618600, 1698621000, 1679824800, 1679869800};
    Area& area = add(1);
    std::vector<Picture> pictures;
    for (uint32_t s : seconds) pictures.push_back({FileTime(s), Noise(3, s)});
    Build(area, pictures, dir);
    std::string program =
        "import sys, datetime, zoneinfo\nz = zoneinfo.ZoneInfo('Europe/Berlin')\ndays = set()\n"
        "for a in sys.argv[1:]:\n"
        "    d = datetime.datetime.fromtimestamp(int(a), z).date()\n"
        "    days.add(int(datetime.datetime(d.year, d.month, d.day, tzinfo=z).timestamp()))\n"
        "print(' '.join(str(d) for d in sorted(days)))\n";
    std::vector<std::string> args;
    for (uint32_t s : seconds) args.push_back(std::to_string(s));
    const std::string expected = Trim(testsupport::PythonOutput(program, args));

    CPictureControl control(true);
    ASSERT_TRUE(control.AddPath(&area.path));
    std::set<uint32_t> days;
    const GUID channel{};
    EXPECT_TRUE(control.QueryPRECDate(&channel, &days));
    std::string got;
    for (uint32_t d : days) got += (got.empty() ? "" : " ") + std::to_string(d);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(days.size(), 5u);

    // Times beyond what u32 seconds hold (a damaged card) end the walk at
    // the last day instead of wrapping round.
    Area& far = add(2);
    Build(far, {{FileTime(T0), Noise(3, 1)}, {~0ull, Noise(3, 2)}, {1ull << 62, Noise(3, 3)}}, dir);
    CPictureControl farControl(true);
    ASSERT_TRUE(farControl.AddPath(&far.path));
    days.clear();
    EXPECT_TRUE(farControl.QueryPRECDate(&channel, &days));
    EXPECT_EQ(days.size(), 2u);
}

TEST_F(PictureControlTest, UnderReadOnlyNothingIsWrittenAndAWriteProtectedCardOpens) {
    Area& area = add(1);
    const uint64_t t = FileTime(T0);
    Build(area, {{t, Noise(2 * kRoom, 1)}, {t + 10000000, Noise(100, 2)}}, dir);
    Area& blank = add(2);
    const uint64_t before = area.Fingerprint();
    const uint64_t blankBefore = blank.Fingerprint();

    readOnly(true);
    {
        CPictureControl control(true);
        EXPECT_TRUE(control.AddPath(&area.path));
        EXPECT_FALSE(control.AddPath(&blank.path)) << "not formatted";
        EXPECT_EQ(times(control).size(), 2u);
        EXPECT_EQ(read(control, t).size(), 2 * kRoom);
        EXPECT_EQ(write(control, t + 99, Noise(10, 3)), PICTURE_WRITE_NO_FILE);
        EXPECT_FALSE(control.DeletePicture(0, &t));
        EXPECT_TRUE(control.Flush()) << "nothing open, nothing to flush";
        uint64_t total = 0, free = 0;
        EXPECT_TRUE(control.GetPTotalSpace(&area.path, &total));
        EXPECT_TRUE(control.GetPFreeSpace(&area.path, &free));
        EXPECT_EQ(total, kSmall);
        EXPECT_EQ(free, uint64_t(kSmallDataBlocks - 3) * PICTURE_BLOCK_SIZE);
        EXPECT_TRUE(control.DelPath(&area.path));
    }
    EXPECT_EQ(area.Fingerprint(), before);
    EXPECT_EQ(blank.Fingerprint(), blankBefore);

    int status = -1;
    testsupport::RunCommand("chattr +i " + testsupport::Quote(area.image) + " 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "chattr +i not available here";
    bool readOnlyAdds = false, readOnlyReads = false, recordingAdds = true;
    {
        CPictureControl control(true);
        readOnlyAdds = control.AddPath(&area.path);
        readOnlyReads = read(control, t + 10000000).size() == 100;
    }
    readOnly(false);
    {
        CPictureControl control(true);
        recordingAdds = control.AddPath(&area.path);
    }
    testsupport::RunCommand("chattr -i " + testsupport::Quote(area.image));
    EXPECT_TRUE(readOnlyAdds);
    EXPECT_TRUE(readOnlyReads);
    EXPECT_FALSE(recordingAdds) << "opened for writing: refused";
}

// While the card is out, one try per pace reaches it: a waiting picture
// whose file's owed flush was just tried (the writer's pass tries what is
// owed after the pictures, and the clock may turn in between) waits for
// the next pace rather than trying the same card again at once.
TEST_F(PictureControlTest, AWaitingPictureTakesNoSecondTryInAPaceWhoseOwedFlushWasRefused) {
    Area& area = add(1);
    CPictureControl control(true);
    ASSERT_TRUE(control.AddPath(&area.path));
    const uint64_t t = FileTime(T0);
    ASSERT_EQ(write(control, t, Noise(kRoom, 1)), PICTURE_WRITE_STORED);
    platform::testhooks::BeginDropOut(ERROR_NOT_READY, area.image);
    EXPECT_FALSE(control.Flush());
    ASSERT_TRUE(control.OwesFlush());
    PictureTries tries;
    ASSERT_EQ(write(control, t + 10000000, Noise(kRoom, 2), 0, GUID{}, &tries), PICTURE_WRITE_WAITS);
    EXPECT_TRUE(control.Waits(tries));
    pace();
    EXPECT_FALSE(control.Waits(tries)) << "a pace later the picture's try is due";
    EXPECT_FALSE(control.FlushOwed()) << "the owed flush was due too, and refused";
    EXPECT_TRUE(control.Waits(tries)) << "the card was tried at this pace already";
    pace();
    EXPECT_FALSE(control.Waits(tries));
    platform::testhooks::EndDropOut();
    EXPECT_EQ(write(control, t + 10000000, Noise(kRoom, 2), 0, GUID{}, &tries), PICTURE_WRITE_STORED);
    EXPECT_TRUE(control.Flush());
    EXPECT_EQ(times(control).size(), 2u);
}

TEST_F(PictureControlTest, FlushWritesTheHeadLastAndARefusedBlockIsWrittenAgainElsewhere) {
    Area& area = add(1);
    std::vector<bool> told;  // badTrack of each failed write the host heard
    CPictureControl control(true, [&](const GUID& path, bool badTrack) {
        EXPECT_EQ(path, area.path);
        told.push_back(badTrack);
    });
    ASSERT_TRUE(control.AddPath(&area.path));
    const uint64_t t = FileTime(T0);
    ASSERT_EQ(write(control, t, Noise(2 * kRoom, 1)), PICTURE_WRITE_STORED);
    ASSERT_EQ(write(control, t + 10000000, Noise(kRoom, 2)), PICTURE_WRITE_STORED);
    ASSERT_TRUE(control.Flush());
    ASSERT_EQ(write(control, t + 20000000, Noise(3 * kRoom, 3)), PICTURE_WRITE_STORED);

    // The flush's third write is the head: the card keeps the old head,
    // which still describes the two flushed pictures whole. A first
    // refusal tells nothing yet: the flush is owed, and made good a pace
    // later.
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 3, ERROR_WRITE_FAULT, "pic1.img");
    EXPECT_FALSE(control.Flush());
    EXPECT_EQ(area.Check("--get head.number --get pictures.*.whole --get orphan_blocks"), "2\ntrue\ntrue\n3");
    EXPECT_TRUE(control.OwesFlush());
    EXPECT_TRUE(control.FlushOwed()) << "not due: nothing tried";
    EXPECT_EQ(ReadHead(area).dwNumber, 2u);
    pace();
    EXPECT_TRUE(control.FlushOwed());
    EXPECT_FALSE(control.OwesFlush());
    EXPECT_EQ(area.Check("--get head.number --get orphan_blocks"), "3\n0");
    EXPECT_TRUE(told.empty());

    // The second block of a picture lies over a worn sector, whose flush
    // the card refuses too after each refused write: the card takes the
    // write elsewhere right after each refusal all the same (a refused
    // flush proves nothing), so the picture is tried again at once, and
    // its second refusal, the card taking the writes around it, shows the
    // sector its own in the same hand-in. The host hears a bad track, the
    // picture is written again at the next free blocks, and the refused
    // block is not offered again while the file is open (nor counted
    // free). Blocks 0-5 are taken, the picture's second block is block 7.
    uint64_t freeBefore = 0, freeAfter = 0;
    ASSERT_TRUE(control.GetPFreeSpace(&area.path, &freeBefore));
    platform::testhooks::InjectWriteFaultAt((3 + 7) * PICTURE_BLOCK_SIZE, ERROR_CRC, "pic1.img", true);
    const Bytes fourth = Noise(3 * kRoom, 4);
    EXPECT_EQ(write(control, t + 30000000, fourth), PICTURE_WRITE_STORED);
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(told, (std::vector<bool>{true}));
    ASSERT_TRUE(control.GetPFreeSpace(&area.path, &freeAfter));
    EXPECT_EQ(freeAfter, freeBefore - 4 * PICTURE_BLOCK_SIZE);
    EXPECT_EQ(times(control).size(), 4u);
    EXPECT_TRUE(read(control, t + 30000000) == fourth);
    ASSERT_TRUE(control.Flush());
    EXPECT_EQ(area.Check("--get head.number --get orphan_blocks --get problems.# --get pictures.*.whole"),
              "4\n0\n0\ntrue\ntrue\ntrue\ntrue");

    // A card that refuses every write but takes every flush (as one turned
    // read-only at the end of its life does) is out, not a card of bad
    // sectors: the picture waits, no block is withheld, the host hears of
    // it once; once the card takes writes again the picture goes in.
    told.clear();
    freeBefore = freeAfter = 0;
    ASSERT_TRUE(control.GetPFreeSpace(&area.path, &freeBefore));
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 1, ERROR_WRITE_FAULT, "pic1.img", true);
    const Bytes fifth = Noise(10, 5);
    PictureTries tries;
    for (int i = 0; i < 5; ++i, pace())
        EXPECT_EQ(write(control, t + 40000000, fifth, 0, GUID{}, &tries), PICTURE_WRITE_WAITS) << i;
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(told, (std::vector<bool>{false}));
    EXPECT_EQ(write(control, t + 40000000, fifth, 0, GUID{}, &tries), PICTURE_WRITE_STORED);
    ASSERT_TRUE(control.GetPFreeSpace(&area.path, &freeAfter));
    EXPECT_EQ(freeAfter, freeBefore - PICTURE_BLOCK_SIZE);
    EXPECT_EQ(times(control).size(), 5u);
    EXPECT_TRUE(read(control, t + 40000000) == fifth);
}

// A flush writes each of the owner table, the index and the head (in that
// order) when the card does not hold it as it is, and skips it when it
// does: a flush with nothing new, as the stop's three in a row, writes
// nothing. (A part goes as the run of its sectors that changed, one write
// each in these steps; how many bytes is the wrapped area's test below.) While a flush is owed (a part refused) each try writes
// every part, as the card judgement needs the parts the card takes; the
// flush after the owed one went in skips again. Rows:
// the step, and the writes it puts on the head, owner-table and index
// blocks. The card is checked after each step by the independent reader:
// the pictures it lists, and the blocks the owner table gives to no listed
// picture (one while a refused flush is owed).
TEST_F(PictureControlTest, AFlushWritesOnlyThePartsTheCardDoesNotHoldAsTheyAre) {
    Area& area = add(1);
    CPictureControl control(true);
    ASSERT_TRUE(control.AddPath(&area.path));
    const uint64_t t = FileTime(T0);
    std::map<uint64_t, int> writes;  // picture block (0 head, 1 owners, 2 index) -> writes
    platform::testhooks::SetFileTrace([&](platform::testhooks::FileOp op, const std::string& path, uint64_t offset,
                                          uint32_t) {
        if (op == platform::testhooks::FileOp::Write && path.find("pic1.img") != std::string::npos &&
            offset < 3 * PICTURE_BLOCK_SIZE)
            ++writes[offset / PICTURE_BLOCK_SIZE];
    });
    struct Row {
        const char* step;
        std::function<bool()> run;  // the step's result
        bool result;
        std::map<uint64_t, int> writes;
        uint32_t listed;  // pictures the card lists after it
        uint32_t orphans = 0;  // blocks its owner table gives to no listed picture
    };
    using P = std::map<uint64_t, int>;
    const std::vector<Row> rows = {
        {"two pictures stored and flushed",
         [&] {
             return write(control, t, Noise(2 * kRoom, 1)) == PICTURE_WRITE_STORED &&
                    write(control, t + 10000000, Noise(kRoom, 2)) == PICTURE_WRITE_STORED && control.Flush();
         },
         true, P{{0, 2}, {1, 1}, {2, 1}}, 2},  // the file's opening wrote its head
        {"a flush with nothing new", [&] { return control.Flush(); }, true, P{}, 2},
        {"and another", [&] { return control.Flush(); }, true, P{}, 2},
        {"a picture stored and flushed",
         [&] { return write(control, t + 20000000, Noise(kRoom, 3)) == PICTURE_WRITE_STORED && control.Flush(); },
         true, P{{0, 1}, {1, 1}, {2, 1}}, 3},
        {"a picture deleted",
         [&] {
             const uint64_t first = t;
             return control.DeletePicture(0, &first);
         },
         true, P{{0, 1}, {1, 1}, {2, 1}}, 2},
        {"a picture stored, its flush's head refused",
         [&] {
             const bool stored = write(control, t + 30000000, Noise(kRoom, 4)) == PICTURE_WRITE_STORED;
             platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 3, ERROR_WRITE_FAULT, "pic1.img");
             return stored && control.Flush();
         },
         false, P{{1, 1}, {2, 1}}, 2, 1},  // the refused head is not traced; the new block is not listed yet
        {"the owed flush writes every part again",
         [&] {
             pace();
             return control.FlushOwed() && !control.OwesFlush();
         },
         true, P{{0, 1}, {1, 1}, {2, 1}}, 3},
        {"a picture stored, its flush's index refused",
         [&] {
             const bool stored = write(control, t + 40000000, Noise(kRoom, 5)) == PICTURE_WRITE_STORED;
             platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 2, ERROR_WRITE_FAULT, "pic1.img");
             return stored && control.Flush();
         },
         false, P{{1, 1}}, 3, 1},
        {"and so does this one",
         [&] {
             pace();
             return control.FlushOwed() && !control.OwesFlush();
         },
         true, P{{0, 1}, {1, 1}, {2, 1}}, 4},
        {"a flush with nothing new after the owed one", [&] { return control.Flush(); }, true, P{}, 4},
        {"the file closed after its flush", [&] {
             GUID path{};
             return !control.CloseOpenFile(&path) && path == area.path;
         },
         true, P{}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        writes.clear();
        EXPECT_EQ(row.run(), row.result);
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(writes, row.writes);
        EXPECT_EQ(area.Check("--get head.number --get orphan_blocks"),
                  std::to_string(row.listed) + "\n" + std::to_string(row.orphans));
    }
    platform::testhooks::SetFileTrace(nullptr);
}

// Once the area has wrapped, each picture frees the oldest one. Before the
// picture goes into that one's block only the owner table's sectors that
// changed go to the card (the oldest picture's entry and the one stored
// before): an index entry counts only with its blocks, so the card lists
// the oldest picture no more; the index (whose every sector shifts as the
// oldest entry leaves its front) and the head are not written for it. The
// file's flush then writes the index and head once for all the pictures
// since, as the sectors that changed, owner table, index, head in that
// order. An owner-table write the card refused (or cut half-way) is
// owed: its next try writes it whole; a flush whose owner table, index or
// head the card refused writes every part whole at its next try, and the
// flush after it sectors again. A card copied as a kill leaves it after each step
// lists only whole pictures to the independent checker: those its last
// flush listed, less every oldest one dropped since (the one a refused
// step dropped may still be listed).
TEST_F(PictureControlTest, AfterTheAreaWrappedAPictureWritesOnlyTheTableSectorsItChanged) {
    using platform::testhooks::FileOp;
    constexpr uint32_t kSector = 512;
    constexpr uint64_t kTables = 3 * PICTURE_BLOCK_SIZE;
    constexpr int kSteps = 4;
    const struct {
        const char* name;
        uint32_t step;  // the step whose owner-table write is refused (0: none)
        uint32_t nth;   // the refused write of the flush after the steps (0: none)
        uint32_t landed = 0;  // bytes of the step's refused write that land (cut short)
    } rows[] = {
        {"nothing refused", 0, 0},
        {"a step's owner table refused", 2, 0},
        {"a step's owner table cut half-way", 3, 0, kSector / 2},
        {"the flush's owner table refused", 0, 1},
        {"the flush's index refused", 0, 2},
        {"the flush's head refused", 0, 3},
    };
    // Bytes by part (0 head, 1 owner table, 2 index, 3 data), and the order
    // of the table writes.
    std::string image;
    std::map<int, uint64_t> bytes;
    std::vector<int> order;
    platform::testhooks::SetFileTrace([&](FileOp op, const std::string& path, uint64_t offset, uint32_t size) {
        if (op != FileOp::Write || path.find(image) == std::string::npos) return;
        const int part = offset < kTables ? static_cast<int>(offset / PICTURE_BLOCK_SIZE) : 3;
        bytes[part] += size;
        if (part < 3) order.push_back(part == 0 ? 2 : part - 1);  // owners, index, head
    });
    const auto clear = [&] {
        bytes.clear();
        order.clear();
    };
    using Parts = std::map<int, uint64_t>;
    // The index in use: every one of its sectors shifts as entries leave.
    const uint64_t indexInUse = (uint64_t(kSmallDataBlocks) * PICTURE_INDEX_ENTRY_V2 + kSector - 1) / kSector * kSector;
    struct Kill {
        std::string image;
        // Listed whole, and the most that may be listed.
        std::set<uint64_t> must, may;
    };
    std::vector<Kill> kills;
    std::vector<std::string> images;
    uint8_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Area& area = add(++n);
        image = "pic" + std::to_string(n) + ".img";
        CPictureControl control(true);
        ASSERT_TRUE(control.AddPath(&area.path));
        uint64_t time = FileTime(T0);
        const auto picture = [n](uint64_t at) { return Noise(kRoom - 3, static_cast<uint32_t>(at / 10000000 + n)); };
        for (uint32_t i = 0; i < kSmallDataBlocks; ++i, time += 10000000)
            ASSERT_EQ(write(control, time, picture(time)), PICTURE_WRITE_STORED);
        ASSERT_TRUE(control.Flush());
        // What the card lists: the last flush's pictures, less the dropped.
        std::set<uint64_t> listed;
        for (uint64_t t : times(control)) listed.insert(t);
        const auto kill = [&](const std::set<uint64_t>& must, const std::set<uint64_t>& may) {
            Kill k{dir.file("kill" + std::to_string(kills.size()) + ".img"), must, may};
            ASSERT_TRUE(testsupport::CopyImage(area.image, k.image));
            kills.push_back(k);
            images.push_back(k.image + "|" + std::to_string(area.capacity));
        };
        // The area wrapped: the oldest picture makes room for each new one.
        for (uint32_t step = 1; step <= kSteps; ++step, time += 10000000) {
            SCOPED_TRACE(step);
            const uint64_t oldest = times(control).front();
            clear();
            if (step == row.step) {
                platform::testhooks::InjectFileFault(FileOp::Write, 1, ERROR_NOT_READY, image, false, row.landed);
                PictureTries tries;
                EXPECT_EQ(write(control, time, picture(time), 0, GUID{}, &tries), PICTURE_WRITE_WAITS);
                platform::testhooks::ClearFileFaults();
                const Parts landed = row.landed ? Parts{{1, row.landed}} : Parts{};
                EXPECT_EQ(bytes, landed) << "nothing taken but what landed";
                std::set<uint64_t> may = listed;
                listed.erase(oldest);
                kill(listed, may);
                // The owed owner table goes whole at the next try.
                clear();
                pace();
                EXPECT_EQ(write(control, time, picture(time), 0, GUID{}, &tries), PICTURE_WRITE_STORED);
                EXPECT_EQ(bytes, (Parts{{1, PICTURE_BLOCK_SIZE}, {3, PICTURE_BLOCK_SIZE}}));
            } else {
                ASSERT_EQ(write(control, time, picture(time)), PICTURE_WRITE_STORED);
                EXPECT_GT(bytes[1], 0u);
                EXPECT_LE(bytes[1], 2 * kSector) << "the oldest picture's entry and the one stored before";
                EXPECT_EQ(bytes[3], PICTURE_BLOCK_SIZE) << "the picture's block";
                EXPECT_EQ(bytes.count(0) + bytes.count(2), 0u) << "no index or head write";
                listed.erase(oldest);
            }
            kill(listed, listed);
        }
        // The file's flush: the index and head once for the steps.
        clear();
        const std::vector<uint64_t> all = times(control);
        if (row.nth) {
            platform::testhooks::InjectFileFault(FileOp::Write, row.nth, ERROR_NOT_READY, image);
            EXPECT_FALSE(control.Flush());
            platform::testhooks::ClearFileFaults();
            std::set<uint64_t> may = listed;
            may.insert(all.begin(), all.end());
            kill(listed, may);
            clear();
            pace();
            ASSERT_TRUE(control.Flush());
            EXPECT_EQ(bytes, (Parts{{0, PICTURE_BLOCK_SIZE}, {1, PICTURE_BLOCK_SIZE}, {2, PICTURE_BLOCK_SIZE}}))
                << "the owed flush whole";
        } else {
            ASSERT_TRUE(control.Flush());
            EXPECT_EQ(bytes[0], kSector) << "the head's first sector";
            EXPECT_LE(bytes[1], 2 * kSector) << "the last picture's owner entry";
            EXPECT_GT(bytes[2], 0u);
            EXPECT_LE(bytes[2], indexInUse);
            EXPECT_EQ(bytes.count(3), 0u);
        }
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "owner table, index, head";
        listed = std::set<uint64_t>(all.begin(), all.end());
        kill(listed, listed);
        // The flush after an owed one sectors again.
        clear();
        ASSERT_EQ(write(control, time, picture(time)), PICTURE_WRITE_STORED);
        ASSERT_TRUE(control.Flush());
        EXPECT_EQ(bytes[0], kSector);
        EXPECT_GT(bytes[2], 0u);
        EXPECT_LE(bytes[2], indexInUse);
        ASSERT_EQ(times(control).size(), kSmallDataBlocks);
        for (uint64_t t : times(control)) EXPECT_TRUE(read(control, t) == picture(t)) << t;
        const std::vector<uint64_t> last = times(control);
        kill(std::set<uint64_t>(last.begin(), last.end()), std::set<uint64_t>(last.begin(), last.end()));
    }
    platform::testhooks::SetFileTrace(nullptr);
    const std::vector<Checked> checked = CheckAreas(images);
    ASSERT_EQ(checked.size(), kills.size());
    for (size_t k = 0; k < kills.size(); ++k) {
        SCOPED_TRACE(kills[k].image);
        EXPECT_EQ(checked[k].listed, checked[k].whole.size()) << "every listed picture whole";
        EXPECT_EQ(checked[k].errors, 0u);
        const std::set<uint64_t> listed(checked[k].whole.begin(), checked[k].whole.end());
        EXPECT_TRUE(std::includes(listed.begin(), listed.end(), kills[k].must.begin(), kills[k].must.end()));
        EXPECT_TRUE(std::includes(kills[k].may.begin(), kills[k].may.end(), listed.begin(), listed.end()));
    }
}

// The card goes away for a while (every write and flush refused, EIO or the
// medium gone) and comes back. It goes at one write of the picture file:
// the file's opening (its head), a picture's second block, or, in a full
// area, the owner table that makes a new picture's room (the wrap, which
// deletes the oldest pictures first: its index and head wait for the
// file's flush) or the first data block after it; in one row three times
// in a row, each at the next wrap's owner table. In two rows a
// write in flight elsewhere as the card went lands just after the first
// refusal (the card's count of writes taken moves once): it must not pass
// for the sector's own, neither withhold a block nor give the path up.
// In one the card's contact flaps: the picture is refused across six
// drop-outs, one try in each, and a recording's write lands in each
// contact and is refused at the start of each drop-out: each refusal of
// the picture's block follows a write the card took, and it is no
// sector's. In another the recording writes in the contacts only: the
// picture's try is the only write of each drop-out, the writes around it
// taken in the contacts before and after, and the flush after it refused
// (the card is out): no sector's either. In two the card refuses every write from that write on for
// five tries while it takes every flush and read (a card turned read-only
// at the end of its life; EIO, or write-protected): the picture writer is
// the card's only writer, and a flush the card takes is no evidence.
// While it lasts
// the picture handed in waits (PICTURE_WRITE_WAITS) and is handed in
// again with its tries a pace later, three times, then once more after the
// card is back: the refused tries cost it nothing, it goes where it would
// have gone, and the host hears one failed write per drop-out, no bad
// track. The same pictures handed in to a twin area without the drop-out:
// both list the same pictures (the wrap deleted the same old ones, and
// only those), with the same free blocks, each read back whole, also by a
// control that opens the card afresh, and the checker agrees.
TEST_F(PictureControlTest, PicturesWaitOutADropOutAndGoWhereTheyWouldHaveGone) {
    struct Row {
        const char* name;
        DWORD error;
        bool full;            // the area is full of one-block pictures, cover on
        bool openBefore;      // the file is open before the drop-out
        uint64_t offset;      // the drop-out begins at the n-th write there
        bool dataBlock;       // or at the n-th write of a data block
        uint32_t nth;
        uint32_t dropOuts;    // one before each of the first pictures
        bool inFlight = false;
        // Drop-outs of the flapping card, the first from the picture's
        // first try on (in place of the drop-out above).
        blockio::Flapping flapping{0, 0, 0};
        // In place of the drop-out: from that write on every write is
        // refused for kReadOnlyTries tries while every flush and read is
        // taken (a card turned read-only at the end of its life).
        bool readOnly = false;
    };
    constexpr int kReadOnlyTries = 5;
    constexpr uint64_t B = PICTURE_BLOCK_SIZE;
    const Row rows[] = {
        {"the file's opening, EIO", ERROR_IO_DEVICE, false, false, 0, false, 1, 1},
        {"a picture's second block, the medium gone", ERROR_NOT_READY, false, true, 0, true, 2, 1},
        {"the wrap's owner table, EIO", ERROR_IO_DEVICE, true, true, B, false, 1, 1},
        {"the wrap's owner table, the medium gone", ERROR_NOT_READY, true, true, B, false, 1, 1},
        {"the wrap's first data block, EIO", ERROR_IO_DEVICE, true, true, 0, true, 1, 1},
        {"three wraps in a row, at their owner table, EIO", ERROR_IO_DEVICE, true, true, B, false, 1, 3},
        {"a picture's first block, a write in flight, EIO", ERROR_IO_DEVICE, false, true, 0, true, 1, 1, true},
        {"the file's opening, a write in flight, EIO", ERROR_IO_DEVICE, false, false, 0, false, 1, 1, true},
        {"a picture refused across six drop-outs, a recording's write in each contact, EIO", ERROR_IO_DEVICE, false,
         true, 0, true, 1, 1, false, {300, 50, 6}},
        {"a picture refused across six drop-outs, a recording's write in each contact and none in the drop-outs, the "
         "medium gone",
         ERROR_NOT_READY, false, true, 0, true, 1, 1, false, {100, 20, 6, false, true}},
        {"a picture's first block, every write refused, flushes taken, EIO", ERROR_IO_DEVICE, false, true, 0, true, 1,
         1, false, {0, 0, 0}, true},
        {"a picture's second block, every write refused, flushes taken, write-protected", ERROR_WRITE_PROTECT, false,
         true, 0, true, 2, 1, false, {0, 0, 0}, true},
    };
    constexpr uint32_t kNew = 4;  // two-block pictures handed in
    // 16 blocks: the head, the owner table, the index and 13 data blocks.
    constexpr uint64_t kCapacity = 16 * B;
    constexpr uint32_t kData = 13;
    uint8_t n = 0;
    std::vector<std::string> images;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        struct Run {
            Area* area;
            std::unique_ptr<CPictureControl> control;
            std::vector<bool> told;
        };
        Run runs[2];  // without drop-outs, with them
        for (Run& run : runs) {
            run.area = &add(++n, kCapacity);
            run.control.reset(
                new CPictureControl(true, [&run](const GUID&, bool badTrack) { run.told.push_back(badTrack); }));
            ASSERT_TRUE(run.control->AddPath(&run.area->path));
        }
        std::map<uint64_t, Bytes> handed;
        uint64_t t = FileTime(T0 + 1000u * n);
        const uint32_t old = row.full ? kData : row.openBefore ? 2 : 0;
        for (uint32_t i = 0; i < old; ++i, t += 10000000) {
            handed[t] = Noise(kRoom - i, 1000 * n + i);
            for (Run& run : runs) ASSERT_EQ(write(*run.control, t, handed[t]), PICTURE_WRITE_STORED);
        }
        for (Run& run : runs) {
            if (old) {
                ASSERT_TRUE(run.control->Flush());
            }
        }

        Run& faulty = runs[1];
        const std::string image = faulty.area->image;
        for (uint32_t i = 0; i < kNew; ++i, t += 10000000) {
            handed[t] = Noise(2 * kRoom - 3 - i, 1000 * n + 500 + i);
            ASSERT_EQ(write(*runs[0].control, t, handed[t]), PICTURE_WRITE_STORED);
            std::atomic<uint32_t> seen{0};
            std::atomic<bool> began{false}, over{false};
            // Another writer's write, issued as the card went and taken
            // just after the first refusal.
            cardwrites::Counter* counter = cardwrites::CounterOf(image.c_str());
            uint32_t onItsWay = 0;
            // A recording writes past the area.
            const bool flaps = row.flapping.count > 0 && i < row.dropOuts;
            std::unique_ptr<blockio::FlappingCard> flapping;
            if (flaps) {
                flapping.reset(new blockio::FlappingCard(image, row.error, row.flapping, kCapacity));
                flapping->Begin(clockMs);
                began = true;
            } else if (i < row.dropOuts)
                platform::testhooks::InjectWriteFaultWhere(
                    [&](const std::string& path, uint64_t offset, uint64_t) {
                        const bool at = row.dataBlock ? offset >= 3 * B : offset == row.offset;
                        if (row.readOnly && began) return !over && path.find(image) != std::string::npos;
                        if (began || path.find(image) == std::string::npos || !at || ++seen < row.nth) return false;
                        if (row.readOnly) {
                            began = true;
                            return true;
                        }
                        if (row.inFlight) onItsWay = cardwrites::Issue(counter);
                        platform::testhooks::BeginDropOut(row.error, image);
                        began = true;
                        return true;
                    },
                    row.error);
            // Three tries inside the drop-out, the fourth after it; or
            // tries a pace apart until the card stops flapping.
            int waited = 0;
            const int result = writeUntilSettled(*faulty.control, t, handed[t], [&] {
                ++waited;
                if (flaps) {
                    flapping->Turn();
                    return;
                }
                if (waited == 1 && row.inFlight) cardwrites::Took(counter, onItsWay);
                if (waited == (row.readOnly ? kReadOnlyTries : 3)) {
                    platform::testhooks::EndDropOut();
                    over = true;
                }
            });
            if (flaps) {
                EXPECT_TRUE(flapping->Over()) << i;
                EXPECT_EQ(flapping->Landed(), row.flapping.count - 1) << i;
                EXPECT_EQ(waited, int(row.flapping.count)) << i;
            }
            flapping.reset();
            platform::testhooks::ClearFileFaults();
            EXPECT_EQ(result, PICTURE_WRITE_STORED) << i;
            EXPECT_EQ(began.load(), i < row.dropOuts) << i;
            if (!flaps) {
                EXPECT_EQ(waited, i < row.dropOuts ? (row.readOnly ? kReadOnlyTries : 3) : 0) << i;
            }
        }
        EXPECT_TRUE(runs[0].told.empty());
        if (row.flapping.count > 0) {
            // At most once per drop-out, never a bad track.
            EXPECT_EQ(std::count(faulty.told.begin(), faulty.told.end(), true), 0);
            EXPECT_LE(faulty.told.size(), row.flapping.count);
        } else {
            EXPECT_EQ(faulty.told, std::vector<bool>(row.dropOuts, false)) << "once per drop-out, no bad track";
        }

        const std::vector<uint64_t> listed = times(*runs[0].control);
        EXPECT_EQ(listed.size(), old + kNew - (row.full ? kNew * 2 : 0));
        EXPECT_EQ(times(*faulty.control), listed);
        uint64_t free[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(runs[k].control->GetPFreeSpace(&runs[k].area->path, &free[k]));
            ASSERT_TRUE(runs[k].control->Flush());
        }
        EXPECT_EQ(free[1], free[0]) << "no block withheld";
        faulty.control.reset();
        CPictureControl again(false);
        ASSERT_TRUE(again.AddPath(&faulty.area->path));
        EXPECT_EQ(times(again), listed);
        for (uint64_t time : listed) EXPECT_TRUE(read(again, time) == handed[time]) << time;
        images.push_back(runs[0].area->CheckerArg());
        images.push_back(faulty.area->CheckerArg());
    }
    const std::vector<Checked> checked = CheckAreas(images);
    ASSERT_EQ(checked.size(), images.size());
    for (size_t k = 0; k + 1 < checked.size(); k += 2) {
        SCOPED_TRACE(images[k + 1]);
        EXPECT_EQ(checked[k + 1].whole, checked[k].whole);
        EXPECT_EQ(checked[k + 1].listed, checked[k].whole.size());
        EXPECT_EQ(checked[k + 1].orphans, 0u);
        EXPECT_EQ(checked[k + 1].problems, 0u);
    }
}

// A picture file opened for writing as the card goes with its reads and
// opens refused too (EIO for every call, or the medium gone): the opening
// is the card's refusal, not the file's. At the session's first picture
// (the file holds an earlier session's pictures, so its head, owner table
// and index are all read) and at the hand-over from a full file to the
// next, the card goes at the file's open, at its head's read, at its owner
// table's or at its index's; or it flaps from the opening's first call on
// (drop-outs refusing reads too, another writer's write landing in each
// contact). The picture waits, three tries inside the drop-out (one per
// drop-out of the flapping card), and no path is given up: once the card
// is back the opening is made again whole, and every picture handed in is
// stored, listed and reads back byte for byte, in the session and at a
// later opening; the host hears of no bad track and of no more than one
// failed write per drop-out, and the checker agrees.
TEST_F(PictureControlTest, AFileOpenedForWritingAsTheCardGoesWithItsReadsKeepsItsPath) {
    using platform::testhooks::FileOp;
    enum class Moment { First, HandOver };
    struct Row {
        const char* name;
        Moment moment;
        DWORD error;
        FileOp op;     // the drop-out begins at the opening's nth call of this kind
        uint32_t nth;
        blockio::Flapping flapping{0, 0, 0};  // or the card flaps from the opening on
    };
    const Row rows[] = {
        {"the session's first picture, the file's open, EIO", Moment::First, ERROR_IO_DEVICE, FileOp::Open, 1},
        {"the session's first picture, the head's read, the medium gone", Moment::First, ERROR_NOT_READY,
         FileOp::Read, 1},
        {"the session's first picture, the owner table's read, EIO", Moment::First, ERROR_IO_DEVICE, FileOp::Read, 2},
        {"the session's first picture, the index's read, the medium gone", Moment::First, ERROR_NOT_READY,
         FileOp::Read, 3},
        {"the hand-over to the next file, its open, the medium gone", Moment::HandOver, ERROR_NOT_READY, FileOp::Open,
         1},
        {"the hand-over to the next file, its head's read, EIO", Moment::HandOver, ERROR_IO_DEVICE, FileOp::Read, 1},
        {"the hand-over to the next file, its owner table's read, the medium gone", Moment::HandOver, ERROR_NOT_READY,
         FileOp::Read, 2},
        {"the session's first picture, four drop-outs of a flapping card, EIO", Moment::First, ERROR_IO_DEVICE,
         FileOp::Open, 0, {300, 50, 4, true}},
        {"the hand-over to the next file, four drop-outs of a flapping card, the medium gone", Moment::HandOver,
         ERROR_NOT_READY, FileOp::Open, 0, {100, 20, 4, true}},
    };
    constexpr uint64_t B = PICTURE_BLOCK_SIZE;
    // 16 blocks: the head, the owner table, the index and 13 data blocks.
    constexpr uint64_t kCapacity = 16 * B;
    constexpr uint32_t kData = 13;
    uint8_t n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint8_t at = ++n;
        Area& first = add(static_cast<uint8_t>(2 * at), kCapacity);
        Area& next = add(static_cast<uint8_t>(2 * at + 1), kCapacity);
        std::vector<Area*> used{&first};
        std::map<uint64_t, Bytes> handed;
        uint64_t t = FileTime(T0 + 1000u * at);
        // A picture of `bytes` handed in at t: the result.
        auto hand = [&](CPictureControl& to, uint32_t i, size_t bytes) {
            handed[t] = Noise(bytes, 1000 * at + i);
            return write(to, t, handed[t]);
        };
        std::vector<bool> told;
        auto sink = [&told](const GUID&, bool badTrack) { told.push_back(badTrack); };
        std::unique_ptr<CPictureControl> control;
        Area* opened = &first;  // the area whose opening the card refuses
        if (row.moment == Moment::First) {
            // An earlier session's pictures.
            CPictureControl earlier(false);
            ASSERT_TRUE(earlier.AddPath(&first.path));
            for (uint32_t i = 0; i < 2; ++i, t += 10000000)
                ASSERT_EQ(hand(earlier, i, kRoom - i), PICTURE_WRITE_STORED);
            ASSERT_TRUE(earlier.Flush());
            control.reset(new CPictureControl(false, sink));
            ASSERT_TRUE(control->AddPath(&first.path));
        } else {
            // The first file full of one-block pictures; the next added.
            control.reset(new CPictureControl(false, sink));
            ASSERT_TRUE(control->AddPath(&first.path));
            for (uint32_t i = 0; i < kData; ++i, t += 10000000)
                ASSERT_EQ(hand(*control, i, kRoom - i), PICTURE_WRITE_STORED);
            ASSERT_TRUE(control->AddPath(&next.path));
            used.push_back(&next);
            opened = &next;
        }
        const std::string image = opened->image;

        // The picture whose opening the card refuses.
        std::atomic<bool> began{false};
        std::atomic<uint32_t> seen{0};
        std::unique_ptr<blockio::FlappingCard> flapping;
        if (row.flapping.count > 0) {
            flapping.reset(new blockio::FlappingCard(image, row.error, row.flapping, kCapacity));
            flapping->Begin(clockMs);
            began = true;
        } else {
            platform::testhooks::SetFileWatch([&](FileOp op, const std::string& path, uint64_t, uint64_t) {
                if (began || op != row.op || path.find(image) == std::string::npos || ++seen < row.nth) return;
                platform::testhooks::BeginDropOut(row.error, image, true);
                began = true;
            });
        }
        int waited = 0;
        handed[t] = Noise(2 * kRoom - 3, 1000 * at + 100);
        const int result = writeUntilSettled(*control, t, handed[t], [&] {
            ++waited;
            if (flapping) {
                flapping->Turn();
                return;
            }
            if (waited == 3) platform::testhooks::EndDropOut();
        });
        t += 10000000;
        const bool over = !flapping || flapping->Over();
        flapping.reset();
        platform::testhooks::SetFileWatch(nullptr);
        platform::testhooks::ClearFileFaults();
        EXPECT_TRUE(began.load());
        EXPECT_TRUE(over);
        EXPECT_EQ(result, PICTURE_WRITE_STORED);
        EXPECT_EQ(waited, row.flapping.count > 0 ? int(row.flapping.count) : 3);
        // Pictures after it go on into the same file.
        for (uint32_t i = 0; i < 3; ++i, t += 10000000)
            EXPECT_EQ(hand(*control, 200 + i, kRoom + 7 * i), PICTURE_WRITE_STORED) << i;

        EXPECT_EQ(std::count(told.begin(), told.end(), true), 0) << "no bad track";
        EXPECT_LE(told.size(), row.flapping.count > 0 ? size_t(row.flapping.count) : size_t(1));
        for (const Area* a : used) EXPECT_TRUE(control->HasPath(a->path)) << "no path given up";
        EXPECT_TRUE(control->TakesPictures());

        std::vector<uint64_t> all;
        for (const auto& h : handed) all.push_back(h.first);
        auto sorted = [](std::vector<uint64_t> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(times(*control)), all);
        for (uint64_t time : all) EXPECT_TRUE(read(*control, time) == handed[time]) << time;
        ASSERT_TRUE(control->Flush());
        control.reset();

        CPictureControl again(false);
        for (const Area* a : used) ASSERT_TRUE(again.AddPath(&a->path));
        EXPECT_EQ(sorted(times(again)), all);
        for (uint64_t time : all) EXPECT_TRUE(read(again, time) == handed[time]) << time;

        std::vector<std::string> images;
        for (const Area* a : used) images.push_back(a->CheckerArg());
        const std::vector<Checked> checked = CheckAreas(images);
        ASSERT_EQ(checked.size(), images.size());
        size_t whole = 0;
        for (const Checked& c : checked) {
            EXPECT_EQ(c.listed, c.whole.size());
            EXPECT_EQ(c.orphans, 0u);
            EXPECT_EQ(c.problems, 0u);
            whole += c.whole.size();
        }
        EXPECT_EQ(whole, all.size());
    }
}

// A kill between two flushes of the picture file after cover has begun to
// delete the oldest pictures: the card, copied as the kill leaves it after
// a picture, lists the pictures of its last flush less those whose blocks
// were since written over, each reads back as stored, the independent
// checker agrees, and opening it read-only leaves it unchanged. Dropping
// the oldest picture writes only the owner table before the new one goes
// into its blocks (the index and head wait for the file's flush): the card
// then has the owner table new and the index and head old, and lists the
// oldest no more; with the index's sector refusing every write the new
// pictures are stored all the same.
TEST_F(PictureControlTest, AKillAfterTheAreaWrappedLeavesOnlyWholePicturesListed) {
    struct Case {
        const char* name;
        uint32_t oldBlocks, oldCount;  // the pictures that fill the area, flushed
        uint32_t newBlocks, newCount;  // then written with cover, not flushed
        bool indexRefused;             // the index's sector refuses every write
    };
    // 16 blocks: the head, the owner table, the index and 13 data blocks.
    constexpr uint64_t kCapacity = 16 * PICTURE_BLOCK_SIZE;
    constexpr uint32_t kData = 13;
    const std::vector<Case> cases = {
        {"one-block pictures over one-block ones", 1, kData, 1, 4, false},
        {"one-block pictures over three-block ones", 3, kData / 3, 1, 4, false},
        {"three-block pictures over one-block ones", 1, kData, 3, 3, false},
        {"the index's sector refuses its writes", 1, kData, 1, 2, true},
    };
    struct Kill {
        std::string image;
        std::vector<uint64_t> listed;  // what the card must list
    };
    std::vector<Kill> kills;
    std::map<uint64_t, Bytes> stored;  // every picture ever stored, by time
    uint8_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Area& area = add(++n, kCapacity);
        const std::string name = "pic" + std::to_string(n) + ".img";
        // Head writes: each one ends a flush.
        int heads = 0;
        platform::testhooks::SetFileTrace([&](platform::testhooks::FileOp op, const std::string& path,
                                              uint64_t offset, uint32_t) {
            if (op == platform::testhooks::FileOp::Write && offset == 0 && path.find(name) != std::string::npos)
                ++heads;
        });
        CPictureControl control(true);
        ASSERT_TRUE(control.AddPath(&area.path));
        uint64_t time = FileTime(T0 + 1000u * n);
        for (uint32_t i = 0; i < c.oldCount; ++i, time += 10000000) {
            stored[time] = Noise(c.oldBlocks * kRoom - i, 1000 * n + i);
            ASSERT_EQ(write(control, time, stored[time]), PICTURE_WRITE_STORED);
        }
        ASSERT_TRUE(control.Flush());
        // Stored since the card's last flush: not on the card's tables.
        std::set<uint64_t> unflushed;
        for (uint32_t i = 0; i < c.newCount; ++i, time += 10000000) {
            stored[time] = Noise(c.newBlocks * kRoom - 7 - i, 1000 * n + 500 + i);
            if (c.indexRefused)
                platform::testhooks::InjectWriteFaultAt(2 * PICTURE_BLOCK_SIZE, ERROR_CRC, area.image);
            const int before = heads;
            const int result = writeUntilSettled(control, time, stored[time]);
            platform::testhooks::ClearFileFaults();
            ASSERT_EQ(result, PICTURE_WRITE_STORED);
            if (heads != before) unflushed.clear();
            unflushed.insert(time);
            Kill kill{dir.file("kill" + std::to_string(kills.size()) + ".img"), {}};
            ASSERT_TRUE(testsupport::CopyImage(area.image, kill.image));
            for (uint64_t t : times(control))
                if (unflushed.count(t) == 0) kill.listed.push_back(t);
            kills.push_back(kill);
        }
        platform::testhooks::SetFileTrace(nullptr);
    }

    // Each killed card as the player opens it, and the checker's view.
    readOnly(true);
    std::vector<std::string> images;
    for (size_t k = 0; k < kills.size(); ++k) {
        SCOPED_TRACE(kills[k].image);
        Area copy = MakeArea(dir.file("copy.img"), static_cast<uint8_t>(100 + k), kCapacity);
        copy.image = kills[k].image;
        copy.Register();
        const uint64_t before = copy.Fingerprint();
        {
            CPictureControl control(true);
            ASSERT_TRUE(control.AddPath(&copy.path));
            const std::vector<uint64_t> listed = times(control);
            EXPECT_EQ(listed, kills[k].listed);
            for (uint64_t t : listed) EXPECT_TRUE(read(control, t) == stored[t]) << t;
        }
        EXPECT_EQ(copy.Fingerprint(), before) << "read-only";
        copy.Unregister();
        images.push_back(copy.CheckerArg());
    }
    readOnly(false);
    const std::vector<Checked> checked = CheckAreas(images);
    ASSERT_EQ(checked.size(), kills.size());
    for (size_t k = 0; k < kills.size(); ++k) {
        SCOPED_TRACE(kills[k].image);
        ExpectListsWhole(checked[k], kills[k].listed);
        EXPECT_EQ(checked[k].errors, 0u);
    }
}

TEST_F(PictureControlTest, DeletingAPictureFreesItsBlocksOnTheCard) {
    Area& area = add(1);
    const uint64_t t = FileTime(T0);
    Build(area, {{t, Noise(2 * kRoom, 1)}, {t + 10000000, Noise(3 * kRoom, 2)}, {t + 20000000, Noise(5, 3)}}, dir);
    ASSERT_EQ(area.Check("--get free_blocks"), std::to_string(kSmallDataBlocks - 6));
    CPictureControl control(true);
    ASSERT_TRUE(control.AddPath(&area.path));
    const uint64_t middle = t + 10000000, missing = t + 1;
    EXPECT_FALSE(control.DeletePicture(0, &missing));
    EXPECT_TRUE(control.DeletePicture(0, &middle));
    EXPECT_EQ(area.Check("--get index.*.seconds --get free_blocks --get problems.#"),
              std::to_string(T0) + "\n" + std::to_string(T0 + 2) + "\n" + std::to_string(kSmallDataBlocks - 3) +
                  "\n0");
    EXPECT_FALSE(control.DeletePicture(0, &middle));
}

TEST_F(PictureControlTest, SpaceCountsTheCapacityAndTheFreeBlocks) {
    Area& area = add(1);
    CPictureControl control(true);
    ASSERT_TRUE(control.AddPath(&area.path));
    uint64_t total = 5, free = 0;
    EXPECT_TRUE(control.GetPTotalSpace(&area.path, &total));
    EXPECT_EQ(total, kSmall + 5) << "added to the caller's sum";
    EXPECT_TRUE(control.GetPFreeSpace(&area.path, &free));
    EXPECT_EQ(free, uint64_t(kSmallDataBlocks) * PICTURE_BLOCK_SIZE);
    // The open file's tables in memory count, flushed or not.
    ASSERT_EQ(write(control, FileTime(T0), Noise(10 * kRoom, 1)), PICTURE_WRITE_STORED);
    free = 0;
    EXPECT_TRUE(control.GetPFreeSpace(&area.path, &free));
    EXPECT_EQ(free, uint64_t(kSmallDataBlocks - 10) * PICTURE_BLOCK_SIZE);

    const GUID unknown = PathGuid(42);
    EXPECT_FALSE(control.GetPTotalSpace(&unknown, &total));
    EXPECT_FALSE(control.GetPFreeSpace(&unknown, &free));
    EXPECT_TRUE(control.DelPath(&area.path));
    EXPECT_FALSE(control.DelPath(&area.path));
    EXPECT_EQ(control.PathCount(), 0u);
    EXPECT_EQ(area.Check("--get head.status --get head.number"), "1\n1") << "closed in use, flushed";
}

TEST_F(PictureControlTest, CapacitiesTheHeadCannotDescribeAreRefused) {
    // 145.7 GiB and a little: the index would need 256 blocks. The sparse
    // area costs nothing.
    Area& area = add(1, 1193692ull * PICTURE_BLOCK_SIZE);
    const uint64_t before = area.Fingerprint();
    CPictureControl control(true);
    EXPECT_FALSE(control.AddPath(&area.path));
    EXPECT_EQ(area.Fingerprint(), before);
    Area& fits = add(2, 1193691ull * PICTURE_BLOCK_SIZE);
    EXPECT_TRUE(control.AddPath(&fits.path));
    EXPECT_EQ(fits.Check("--get valid --get head.index_blocks"), "true\n255");
}

}  // namespace
