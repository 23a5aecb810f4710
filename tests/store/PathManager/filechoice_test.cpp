// The file a group's writer fills next, for a table of file tables,
// retention settings and stream types under a fixed clock, with what the
// hub tells the observers and what the snapshot store is asked; files the
// card refused, and files given up coming back; the expiration limit that
// cannot wrap; paths coming and going.
#include "store/EventManager/ItemInfoHD.h"
#include "store/PathManager/GivenUpFiles.h"
#include "store/PathManager/PathManager.h"

#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/logplaces.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/cardtools.h"
#include "tests/store/support/blockio.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

using namespace pathtest;

namespace {

const uint32_t N = T0 + 86400;   // the clock
const GUID kGroup = Guid(0x6000u);
const GUID kOtherGroup = Guid(0x6001u);

// A region of four record files.
std::string fourFiles(const std::string& rest = "") {
    return "{\"capacity\":\"1G\",\"block_size\":\"4K\",\"file_section_len\":\"256M\"" + rest + "}";
}

// The card checker over the region: no error, no frame that can play
// outside every record-log item of its channel, and no item without one.
void ExpectNoErrorNorUnloggedFrame(const Region& r, const std::string& regionArgs) {
    const std::vector<std::string> problems = testsupport::Lines(
        cardtools::Run("cardcheck.py", "region " + testsupport::Quote(r.image) + " " + regionArgs + " --brief" +
                                           cardtools::Gets({"problems.*.code", "problems.*.severity"})));
    ASSERT_EQ(problems.size() % 2, 0u);
    for (size_t i = 0; i < problems.size() / 2; ++i) {
        EXPECT_NE(problems[i + problems.size() / 2], "error") << problems[i];
        EXPECT_NE(problems[i], "frames-not-logged");
        EXPECT_NE(problems[i], "item-without-frames");
    }
}

// A full area of 160 MiB in files of 16 MiB: channel X recorded from `B`
// for 20 s in each of files 0 to 5, a face snapshot file 6 and a vehicle
// snapshot file 7 ending at `faceEnd` and a second later, and one
// record-log item of X from B to B + 119.
std::string sixRecordingsPlan(uint32_t B, const std::string& X, uint32_t faceEnd) {
    std::string plan = "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":\"16M\",\"recordings\":[";
    for (uint32_t k = 0; k < 6; ++k)
        plan += std::string(k ? "," : "") + "{\"start\":" + std::to_string(B + 20 * k) +
                ",\"stream_type\":1,\"seconds\":20,\"channels\":[\"" + X + "\"],\"logs\":false}";
    plan += "],\"files\":[";
    for (uint32_t k : {6u, 7u})
        plan += std::string(k == 6 ? "" : ",") + "{\"index\":" + std::to_string(k) +
                ",\"start_time\":" + std::to_string(faceEnd + k - 46) + ",\"end_time\":" + std::to_string(faceEnd + k - 6) +
                ",\"stream_type\":" + (k == 6 ? "8" : "9") + ",\"status\":2,\"use_count\":1}";
    plan += "],\"items\":[{\"file\":\"record_log\",\"channel\":\"" + X + "\",\"start\":" + std::to_string(B) +
            ",\"end\":" + std::to_string(B + 119) + "}]}";
    return plan;
}

bool HandsOut(uint32_t result) { return result >= FILE_RES_COVER && result <= FILE_RES_NEW_FILE; }

const std::string kSmallCardArgs = "--capacity 160M --block-size 4K --file-section-len 32M";

class FileChoiceTest : public PathTest {
protected:
    FileChoiceTest() : observer(&m_journal), snapshots(&m_journal) {}
    void SetUp() override {
        PathTest::SetUp();
        region = Make("four.img", fourFiles());
        P = GuidText(region.path);
        G = GuidText(kGroup);
    }
    // A path manager holding the region in kGroup, its four records set.
    std::unique_ptr<CPathManager> manager(const std::vector<RECFileInfo>& records) {
        std::unique_ptr<CPathManager> pm(new CPathManager(&snapshots, &hub));
        EXPECT_EQ(pm->AddStoragePath(kGroup, region.path), 1u);
        for (RECFileInfo r : records) {
            r.PathGUID = region.path;
            EXPECT_TRUE(pm->UpdateRECFile(kGroup, r, 0));
        }
        return pm;
    }
    RECFileInfo rec(uint32_t index, uint32_t type, uint8_t status, uint32_t end) {
        return Record(region.path, index, type, status, status ? end - 100 : 0, end);
    }
    // The hub told the group neither full nor without storage since the
    // last look.
    void expectNeitherFullNorWithoutStorage() {
        for (const std::string& line : m_journal.Take())
            EXPECT_TRUE(line.rfind("OnGroupFull", 0) != 0 && line.rfind("OnGroupNoStorage", 0) != 0) << line;
    }
    // A path manager opened anew over the path, as at the next start.
    void reopen(std::unique_ptr<CPathManager>* pm, const GUID& path) {
        pm->reset();
        pm->reset(new CPathManager(&snapshots, &hub));
        ASSERT_EQ((*pm)->AddStoragePath(kGroup, path), 1u);
    }
    // A card of four record files of 32 MiB (kSmallCardArgs), registered.
    Region smallCard(const std::string& name, const std::string& rest = "") {
        Region r = Build(m_dir.file(name),
                         "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":\"32M\"" + rest + "}");
        r.capacity = 160ull << 20;
        EXPECT_TRUE(r.Register());
        m_regions.push_back(r);
        return r;
    }

    Region region;
    std::string P, G;
    CAVPStateNotify hub;
    RecordingObserver observer;
    RecordingSnapshotStore snapshots;
};

TEST_F(FileChoiceTest, TheFileChosenFollowsTheRetentionRules) {
    struct Case {
        const char* name;
        std::vector<RECFileInfo> records;
        uint32_t expiration, keep;
        uint8_t cover;
        uint32_t stream;
        uint32_t result;
        int index;                       // -1: none handed out
        std::vector<std::string> heard;  // snapshot store, then hub
    };
    auto full = [&](uint32_t t0, uint32_t t1, uint32_t t2, uint32_t t3, uint32_t e0, uint32_t e1, uint32_t e2,
                    uint32_t e3) {
        return std::vector<RECFileInfo>{rec(0, t0, 2, e0), rec(1, t1, 2, e1), rec(2, t2, 2, e2), rec(3, t3, 2, e3)};
    };
    const std::vector<Case> cases = {
        {"a free file", {rec(0, 1, 2, N - 5000), rec(1, 0, 0, 0), rec(2, 0, 0, 0), rec(3, 2, 2, N - 9000)},
         0, 0, 1, 1, FILE_RES_FREE, 1, {}},
        {"overwrite the older of own and other",
         full(1, 1, 2, 2, N - 3000, N - 1000, N - 4000, N - 2000), 0, 0, 1, 1, FILE_RES_COVER, 2,
         {"DeleteOldFileInfo " + P + " 2", "OnGroupCover " + G + " 1"}},
        {"equal ends take own", full(2, 1, 1, 2, N - 3000, N - 3000, N - 2000, N - 1000), 0, 0, 1, 1,
         FILE_RES_COVER, 1, {"DeleteOldFileInfo " + P + " 1", "OnGroupCover " + G + " 1"}},
        // File 1 was filled before file 0, which its writer closed with
        // file 1's end (its frames were older): file 1 goes first.
        {"equal ends: the file filled first",
         {Record(region.path, 0, 1, 2, N - 1050, N - 1000), Record(region.path, 1, 1, 2, N - 1100, N - 1000),
          rec(2, 1, 2, N - 500), rec(3, 1, 2, N - 400)},
         0, 0, 1, 1, FILE_RES_COVER, 1, {"DeleteOldFileInfo " + P + " 1", "OnGroupCover " + G + " 1"}},
        {"no overwriting: full", full(1, 1, 2, 2, N - 3000, N - 1000, N - 4000, N - 2000), 0, 0, 0, 1,
         FILE_RES_FULL, -1, {"OnGroupFull " + G + " 1"}},
        {"keep time: a sub-stream writer gets the other type",
         full(1, 1, 2, 2, N - 100, N - 50, N - 3000, N - 2000), 0, 600, 1, 2, FILE_RES_COVER, 2,
         {"DeleteOldFileInfo " + P + " 2", "OnGroupCover " + G + " 1"}},
        {"keep time: a main-stream writer too", full(1, 1, 2, 2, N - 100, N - 50, N - 3000, N - 2000), 0, 600, 1, 1,
         FILE_RES_COVER, 2, {"DeleteOldFileInfo " + P + " 2", "OnGroupCover " + G + " 1"}},
        {"keep time: sub-stream writer, main-stream files only", full(1, 1, 1, 1, N - 100, N - 50, N - 90, N - 80), 0,
         600, 1, 2, FILE_RES_NONE, -1, {}},
        {"keep time: main-stream writer, main-stream files only", full(1, 1, 1, 1, N - 100, N - 50, N - 90, N - 80),
         0, 600, 1, 1, FILE_RES_COVER, 0, {"DeleteOldFileInfo " + P + " 0", "OnGroupCover " + G + " 1"}},
        {"keep time passed: the oldest main-stream file again",
         {rec(0, 1, 2, N - 600), rec(1, 0, 0, 0), rec(2, 2, 2, N - 9000), rec(3, 1, 2, N - 100)}, 0, 600, 1, 2,
         FILE_RES_EXPIRED, 0, {}},
        {"expired before any free file",
         {rec(0, 1, 2, N - 3600), rec(1, 0, 0, 0), rec(2, 0, 0, 0), rec(3, 1, 2, N - 100)}, 3600, 0, 1, 1,
         FILE_RES_EXPIRED, 0, {"DeleteRecordBefore " + std::to_string(N - 3600)}},
        {"expired: the other type first, though own is older",
         {rec(0, 1, 2, N - 9000), rec(1, 0, 0, 0), rec(2, 2, 2, N - 5000), rec(3, 1, 2, N - 100)}, 3600, 0, 1, 1,
         FILE_RES_EXPIRED, 2, {"DeleteRecordBefore " + std::to_string(N - 3600)}},
        {"not yet expired", {rec(0, 1, 2, N - 3599), rec(1, 0, 0, 0), rec(2, 0, 0, 0), rec(3, 1, 2, N - 100)},
         3600, 0, 1, 1, FILE_RES_FREE, 1, {}},
        {"an expiration beyond 1970 expires nothing",
         {rec(0, 1, 2, T0 - 86400 * 365), rec(1, 0, 0, 0), rec(2, 0, 0, 0), rec(3, 1, 2, N - 100)}, 0xFFFFFF00u, 0, 1,
         1, FILE_RES_FREE, 1, {}},
        {"nothing closed, nothing free", {rec(0, 1, 1, 0), rec(1, 2, 1, 0), rec(2, 1, 1, 0), rec(3, 9, 1, 0)}, 0, 0, 1,
         1, FILE_RES_NO_STORAGE, -1, {"OnGroupNoStorage " + G + " 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.AddObserver(&observer);
        auto pm = manager(c.records);
        EXPECT_TRUE(pm->SetExpirationTime(c.expiration));
        pm->SetMainStreamTime(c.keep);
        testing::internal::CaptureStdout();
        pm->SetRecordCover(c.cover);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "CPathManager::SetRecordCover(" + std::to_string(c.cover) + ")\n");
        m_journal.Take();
        RECFileInfo chosen{};
        chosen.dwIndex = 0xDEAD;
        EXPECT_EQ(pm->GetRECFileAndNotify(kGroup, c.stream, &chosen), c.result);
        if (c.index >= 0) {
            EXPECT_EQ(chosen.PathGUID, region.path);
            EXPECT_EQ(chosen.dwIndex, static_cast<uint32_t>(c.index));
            // As stored: the caller marks it.
            EXPECT_EQ(FileLine(chosen), FileLine(c.records[c.index]));
        }
        EXPECT_EQ(m_journal.Take(), c.heard);
        // The next case starts from a hub without states.
        hub.RemoveGroup(&kGroup);
        hub.DelObserver(&observer);
    }
}

// A file whose layout (or table entry) the card refused goes back to rest:
// it is offered again a pace later and no sooner; a second refusal on the
// path while the card took no write since the one before (the card as a
// whole refuses) makes the path offer nothing until a pace has passed, and
// the group is meanwhile neither full nor without storage. A refusal is the
// host's to hear when it counts as the file's own, not when it repeats
// while the card takes nothing. A file refused three times with the card
// taking other writes between (after its first refusal, which tells
// nothing yet) is given up as before: not offered again.
TEST_F(FileChoiceTest, AFileTheCardRefusedRestsAPaceAndIsOfferedAgain) {
    auto pm = manager({});
    hub.AddObserver(&observer);
    m_journal.Take();
    const uint64_t t0 = uint64_t(N) * 1000;
    RECFileInfo picked{};
    // The index of the free file handed out at `at`, -1 for none now.
    const auto pick = [&](uint64_t at) {
        SetNowMs(at);
        const uint32_t result = pm->GetRECFileAndNotify(kGroup, 1, &picked);
        EXPECT_TRUE(result == FILE_RES_FREE || result == FILE_RES_NONE) << result;
        return result == FILE_RES_FREE ? int(picked.dwIndex) : -1;
    };
    const auto refused = [&] { return pm->FileRefused(kGroup, picked); };
    // A write the card takes.
    const auto cardTakes = [&] { EXPECT_TRUE(pm->AddRecordLog(kGroup, region.path, RecordLogItem{kChannelX, N - 10, N - 5})); };

    ASSERT_EQ(pick(t0), 0);
    EXPECT_TRUE(refused());
    ASSERT_EQ(pick(t0), 1) << "a file resting is offered";
    EXPECT_TRUE(refused()) << "another file's first refusal is news";
    EXPECT_EQ(pick(t0 + 999), -1) << "a second refusal with nothing taken between does not pace the path";
    ASSERT_EQ(pick(t0 + 1000), 0);
    EXPECT_FALSE(refused()) << "a repeat while the card takes nothing is told";
    EXPECT_EQ(pick(t0 + 1500), -1);
    cardTakes();
    ASSERT_EQ(pick(t0 + 2000), 0);
    EXPECT_TRUE(refused()) << "a refusal after the card took writes is the file's own";
    ASSERT_EQ(pick(t0 + 2000), 1) << "the path paces with the card taking writes between";
    EXPECT_TRUE(refused());
    cardTakes();
    ASSERT_EQ(pick(t0 + 3000), 0);
    EXPECT_TRUE(refused());
    EXPECT_EQ(pick(t0 + 3000), 1);
    cardTakes();
    ASSERT_EQ(pick(t0 + 4000), 0) << "two refusals of its own after the first do not give a file up";
    EXPECT_TRUE(refused());
    EXPECT_EQ(pick(t0 + 10000), 2) << "a file refused three times of its own is not offered again";
    expectNeitherFullNorWithoutStorage();
    hub.DelObserver(&observer);
}

// A writer of the group's main stream recording its own channel into the
// file it takes, and the frames it handed in.
struct ChannelWriter {
    GUID channel;
    std::unique_ptr<GroupWriter> writer;
    std::vector<Frame> frames;

    ChannelWriter(CPathManager* pm, const GUID& path, const GUID& ch)
        : channel(ch), writer(new GroupWriter(pm, kGroup, path, REC_STREAM_MAIN)) {}
    // A frame of 5000 bytes at `ms` (since 1970), a key frame every
    // fifth: each fills a block, so the card takes a write at each.
    bool Append(uint64_t ms) {
        const uint32_t n = static_cast<uint32_t>(frames.size());
        frames.push_back(blockio::MakeFrame(channel, blockio::FileTimeOf(0) + ms * 10000, n % 5 == 0, 5000, 0, 0,
                                            static_cast<uint8_t>(n)));
        return writer->Append(frames.back());
    }
    uint32_t First() const { return FrameSeconds(blockio::HeadOf(frames.front()).ullFrameTime); }
    uint32_t Last() const { return FrameSeconds(blockio::HeadOf(frames.back()).ullFrameTime); }
    std::string Item() const {
        return "record " + GuidText(channel) + " " + std::to_string(First()) + " " + std::to_string(Last());
    }
    // Its item plays every frame handed in, and nothing else.
    bool Plays(CPathManager& pm) const { return PlayItem(pm, channel, First(), Last()) == frames; }
};

const GUID kChannelZ = Guid(0x0000000Cu);
const GUID kChannelW = Guid(0x0000000Du);

// A small card whose files were all given up while the card refused every
// write (a judgement misled by a card flapping in and out, or writers that
// gave them back): two writers hold files 2 and 3, and files 0 and 1 hold
// channel X's recording, listed from B to B + 39, and are given back by
// the writer that takes the next file, for reuse (its trim went in, then
// the card went as it laid the file out: its entry is freed with its
// listing) or with their data (a writer that could not take them). While
// the card is out the group waits: no file, and it is not told it has no
// storage. Once the card is back (its writes taken, or, when nothing was
// written to tell, after a longer wait) the next pick hands a given-up
// file out: a free one as free, one that holds listed data only through a
// reuse, whose trim drops what of it the logs list before it is written
// over. The recording into it lists and plays, before and after the next
// opening, and the card checker finds no frame outside every item and no
// item over data written over.
TEST_F(FileChoiceTest, FilesGivenUpComeBackOnceTheCardIsSteady) {
    const uint32_t B = T0 + 1000;
    const std::string X = GuidText(kChannelX);
    enum class Given { ForReuse, WithData };
    struct Case {
        const char* name;
        Given file0, file1;
        // A pace later, the card still out: a file given up before the
        // card took other writes comes back (the card's refusal of its
        // layout then costs it no try of its own); otherwise none.
        uint32_t whileOut;
        bool cardWritesTell;  // the other writers write once the card is back
        uint32_t xFrom;       // X's item afterwards, from B + xFrom to B + 39 (40: none)
    };
    const std::vector<Case> cases = {
        {"both for reuse", Given::ForReuse, Given::ForReuse, FILE_RES_FREE, true, 40},
        {"both with their data", Given::WithData, Given::WithData, FILE_RES_NONE, true, 20},
        {"one for reuse, one with its data, nothing written since", Given::ForReuse, Given::WithData, FILE_RES_NONE,
         false, 20},
    };
    const std::string plan =
        ",\"recordings\":[{\"start\":" + std::to_string(B) + ",\"stream_type\":1,\"seconds\":20,\"channels\":[\"" + X +
        "\"],\"logs\":false},{\"start\":" + std::to_string(B + 20) +
        ",\"stream_type\":1,\"seconds\":20,\"channels\":[\"" + X + "\"],\"logs\":false}],\"items\":[{\"file\":"
        "\"record_log\",\"channel\":\"" + X + "\",\"start\":" + std::to_string(B) + ",\"end\":" +
        std::to_string(B + 39) + "}]";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Region r = smallCard("given" + std::to_string(n++) + ".img", plan);
        ASSERT_EQ(r.files.size(), 2u);
        hub.AddObserver(&observer);
        std::unique_ptr<CPathManager> pm(new CPathManager(&snapshots, &hub));
        ASSERT_EQ(pm->AddStoragePath(kGroup, r.path), 1u);
        SetNowMs(uint64_t(N) * 1000);
        ChannelWriter second(pm.get(), r.path, kChannelY), third(pm.get(), r.path, kChannelZ);
        const uint64_t at = uint64_t(N - 20) * 1000;
        ASSERT_TRUE(second.Append(at) && second.Append(at + 100));
        ASSERT_TRUE(third.Append(at) && third.Append(at + 100));
        ASSERT_EQ(second.writer->Files(), std::vector<uint32_t>{2});
        ASSERT_EQ(third.writer->Files(), std::vector<uint32_t>{3});
        uint32_t index = 0;
        for (const Given given : {c.file0, c.file1}) {
            RECFileInfo f = Record(r.path, index, 1, 2, r.files[index].start, r.files[index].end);
            f.wUseCount = static_cast<uint16_t>(r.files[index].use);
            if (given == Given::ForReuse) {
                ASSERT_EQ(pm->PickRECFile(kGroup, 1, &f), FILE_RES_COVER);
                ASSERT_EQ(f.dwIndex, index);
            }
            platform::testhooks::BeginDropOut(ERROR_IO_DEVICE, r.image);
            if (given == Given::ForReuse) {
                CAVWriteFrame layout;
                EXPECT_FALSE(layout.Open(&f.PathGUID, f.dwIndex, 1));
                // The card takes the freeing of the entry between two
                // drop-outs.
                platform::testhooks::EndDropOut();
            }
            pm->RemoveFileFromList(kGroup, f);
            ++index;
        }
        // The card is out a pace after: the group is not without storage.
        platform::testhooks::BeginDropOut(ERROR_IO_DEVICE, r.image);
        SetNowMs(uint64_t(N) * 1000 + CGivenUpFiles::kPaceMs);
        m_journal.Take();
        RECFileInfo f{};
        EXPECT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), c.whileOut);
        if (HandsOut(c.whileOut)) {
            EXPECT_EQ(f.dwIndex, 0u);
            CAVWriteFrame layout;
            EXPECT_FALSE(layout.Open(&f.PathGUID, f.dwIndex, 1));
            (void)pm->FileRefused(kGroup, f);
        }
        platform::testhooks::EndDropOut();

        if (c.cardWritesTell) {
            ASSERT_TRUE(second.Append(at + 1000) && third.Append(at + 1000));
        } else {
            EXPECT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_NONE)
                << "offered though nothing was written since the give-up";
            SetNowMs(uint64_t(N) * 1000 + CGivenUpFiles::kUntoldMs);
        }
        ChannelWriter main(pm.get(), r.path, kChannelW);
        for (uint32_t k = 0; k < 10; ++k) ASSERT_TRUE(main.Append(at + 2000 + 200 * k));
        EXPECT_EQ(main.writer->Files(), std::vector<uint32_t>{0});
        ASSERT_TRUE(main.writer->Close());
        ASSERT_TRUE(second.writer->Close() && third.writer->Close());
        expectNeitherFullNorWithoutStorage();

        std::vector<std::string> expected = {main.Item(), second.Item(), third.Item()};
        if (c.xFrom < 40)
            expected.push_back("record " + X + " " + std::to_string(B + c.xFrom) + " " + std::to_string(B + 39));
        std::sort(expected.begin(), expected.end());
        for (int opening = 0; opening < 2; ++opening) {
            SCOPED_TRACE(opening ? "opened again" : "as recorded");
            if (opening) ASSERT_NO_FATAL_FAILURE(reopen(&pm, r.path));
            EXPECT_EQ(Listing(*pm), expected);
            EXPECT_TRUE(main.Plays(*pm));
        }
        pm.reset();
        hub.DelObserver(&observer);
        ExpectNoErrorNorUnloggedFrame(r, kSmallCardArgs);
    }
}

// A file whose own sector refuses its layout while the card takes the
// other writers' writes is given up after its refusals of its own; when the
// group then has no other file it is offered again, a pace after the
// give-up and no sooner, and one more refusal of its own (after the first,
// which tells nothing) gives it up again: a try now and then while the
// others record on, uncut, and the group is neither full nor without
// storage. Once the sector takes writes again the file is recorded into.
TEST_F(FileChoiceTest, AWornFileIsOfferedAgainAtThePaceWhileTheOthersRecord) {
    const Region card = smallCard("worn.img");
    hub.AddObserver(&observer);
    std::unique_ptr<CPathManager> pm(new CPathManager(&snapshots, &hub));
    ASSERT_EQ(pm->AddStoragePath(kGroup, card.path), 1u);
    const std::vector<std::string> layout = testsupport::Lines(
        cardtools::Run("cardcheck.py", "region " + testsupport::Quote(card.image) + " " + kSmallCardArgs + " --brief" +
                                           cardtools::Gets({"files.first_file_offset", "files.file_len"})));
    ASSERT_EQ(layout.size(), 2u);
    const uint64_t head = std::stoull(layout[0]);
    platform::testhooks::InjectWriteFaultWhere(
        [&](const std::string& path, uint64_t offset, uint64_t size) {
            return path == card.image && offset <= head && head < offset + size;
        },
        ERROR_CRC);
    const uint64_t t0 = uint64_t(N) * 1000;
    uint64_t now = t0;
    std::vector<uint64_t> givenUp;
    struct TraceOff {
        ~TraceOff() { platform::testhooks::SetOutputTrace(nullptr); }
    } traceOff;
    platform::testhooks::SetOutputTrace([&](const char* text) {
        if (std::string(text).find("refused as its own") != std::string::npos) givenUp.push_back(now);
    });
    SetNowMs(now);
    RECFileInfo f{};
    ASSERT_EQ(pm->PickRECFile(kGroup, REC_STREAM_MAIN, &f), FILE_RES_FREE);
    ASSERT_EQ(f.dwIndex, 0u);
    std::vector<ChannelWriter> others;
    for (const GUID& channel : {kChannelX, kChannelY, kChannelZ}) others.emplace_back(pm.get(), card.path, channel);
    const uint64_t at = uint64_t(N - 60) * 1000;
    for (ChannelWriter& w : others) ASSERT_TRUE(w.Append(at));
    // The writer of file 0 lays it out, and on each refusal gives it back
    // to the path manager; the others record a frame each tenth of a
    // second.
    std::vector<uint64_t> offered;
    bool handed = true;
    for (uint32_t step = 0; step < 60; ++step, now += 100) {
        SetNowMs(now);
        if (step > 0) {
            m_journal.Take();
            const uint32_t result = pm->GetRECFileAndNotify(kGroup, REC_STREAM_MAIN, &f);
            EXPECT_TRUE(result == FILE_RES_FREE || result == FILE_RES_NONE) << result << " at " << now - t0;
            handed = result == FILE_RES_FREE;
            expectNeitherFullNorWithoutStorage();
        }
        if (handed) {
            EXPECT_EQ(f.dwIndex, 0u);
            offered.push_back(now);
            CAVWriteFrame writer;
            EXPECT_FALSE(writer.Open(&f.PathGUID, f.dwIndex, REC_STREAM_MAIN));
            (void)pm->FileRefused(kGroup, f);
        }
        for (ChannelWriter& w : others) ASSERT_TRUE(w.Append(at + 100 * (step + 1)));
    }
    platform::testhooks::SetOutputTrace(nullptr);
    // Given up after its first four refusals, then after two at each offer.
    ASSERT_GE(givenUp.size(), 4u) << "offered again " << offered.size() - 4 << " times";
    for (size_t k = 0; k < givenUp.size(); ++k) {
        const auto next = std::upper_bound(offered.begin(), offered.end(), givenUp[k]);
        if (next == offered.end()) break;
        EXPECT_GE(*next - givenUp[k], CGivenUpFiles::kPaceMs) << "offered again too soon after the give-up at "
                                                              << givenUp[k] - t0;
        EXPECT_LE(*next - givenUp[k], CGivenUpFiles::kPaceMs + 100) << "not offered again after the give-up at "
                                                                    << givenUp[k] - t0;
    }
    EXPECT_LE(offered.size(), 4 + 2 * (givenUp.size() - 1));

    // The sector takes writes again: the file is recorded into.
    platform::testhooks::ClearFileFaults();
    now += CGivenUpFiles::kPaceMs;
    SetNowMs(now);
    for (ChannelWriter& w : others) ASSERT_TRUE(w.Append(at + 7000));
    ChannelWriter last(pm.get(), card.path, kChannelW);
    for (uint32_t k = 0; k < 10; ++k) ASSERT_TRUE(last.Append(at + 8000 + 200 * k));
    EXPECT_EQ(last.writer->Files(), std::vector<uint32_t>{0});
    others.push_back(std::move(last));
    std::vector<std::string> expected;
    for (ChannelWriter& w : others) {
        ASSERT_TRUE(w.writer->Close());
        expected.push_back(w.Item());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(*pm), expected);
    for (const ChannelWriter& w : others) EXPECT_TRUE(w.Plays(*pm)) << GuidText(w.channel);
    pm.reset();
    hub.DelObserver(&observer);
    ExpectNoErrorNorUnloggedFrame(card, kSmallCardArgs);
}

// Without recording over old files, a full card whose one free file's
// head is worn (every write to it refused, the flush after it too, the
// card taking every other write): a host picks a file every tenth of a
// second for two minutes and lays out each file it is handed. The worn
// file is given up and comes back (CGivenUpFiles), but only so many times:
// its layouts stop, and no other file is ever handed out. The group is told
// full once, at the first give-up, and stays so: a return of the worn file
// does not end the spell. With another writer recording meanwhile (the
// card steady, the file back at the pace) and with nobody else writing
// (back after the longer wait). A sector that takes writes again before
// the last return: the file comes back, is laid out and declared, and that
// ends the spell.
TEST_F(FileChoiceTest, WithoutCoverAGroupWhoseLastFreeFileIsWornIsToldFull) {
    const uint32_t B = T0 + 1000;
    const std::string X = GuidText(kChannelX);
    struct Case {
        const char* name;
        bool otherRecords;  // a writer of another channel records into file 2
        uint64_t mendedAt;  // the worn sector takes writes from then on (ms; 0: never)
    };
    const std::vector<Case> cases = {{"nobody else writing", false, 0},
                                     {"another writer recording", true, 0},
                                     {"the sector mended after 5 s, another writer recording", true, 5000}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files 0 and 1 hold X's recordings; file 2 is free, or held by
        // the other writer; file 3 is free and worn.
        std::string plan = ",\"recordings\":[";
        for (uint32_t k = 0; k < (c.otherRecords ? 2u : 3u); ++k)
            plan += std::string(k ? "," : "") + "{\"start\":" + std::to_string(B + 20 * k) +
                    ",\"stream_type\":1,\"seconds\":20,\"channels\":[\"" + X + "\"],\"logs\":false}";
        plan += "]";
        const Region card = smallCard("nocover" + std::to_string(n++) + ".img", plan);
        hub.AddObserver(&observer);
        std::unique_ptr<CPathManager> pm(new CPathManager(&snapshots, &hub));
        ASSERT_EQ(pm->AddStoragePath(kGroup, card.path), 1u);
        testing::internal::CaptureStdout();
        pm->SetRecordCover(0);
        testing::internal::GetCapturedStdout();
        const uint64_t at = uint64_t(N - 200) * 1000;
        std::unique_ptr<ChannelWriter> other;
        if (c.otherRecords) {
            other.reset(new ChannelWriter(pm.get(), card.path, kChannelY));
            ASSERT_TRUE(other->Append(at));
            ASSERT_EQ(other->writer->Files(), std::vector<uint32_t>{2});
        }
        const std::vector<std::string> layout = testsupport::Lines(cardtools::Run(
            "cardcheck.py", "region " + testsupport::Quote(card.image) + " " + kSmallCardArgs + " --brief" +
                                cardtools::Gets({"files.first_file_offset", "files.file_len"})));
        ASSERT_EQ(layout.size(), 2u);
        const uint64_t head = std::stoull(layout[0]) + 3 * std::stoull(layout[1]);
        platform::testhooks::InjectWriteFaultWhere(
            [&](const std::string& path, uint64_t offset, uint64_t size) {
                return path == card.image && offset <= head && head < offset + size;
            },
            ERROR_IO_DEVICE, true);
        const uint64_t t0 = uint64_t(N) * 1000;
        m_journal.Take();
        std::vector<uint64_t> layouts;
        std::vector<std::string> told;
        uint32_t lastResult = FILE_RES_NONE;
        bool declared = false;
        for (uint64_t now = t0; now < t0 + 120000 && !declared; now += 100) {
            SetNowMs(now);
            if (c.mendedAt != 0 && now - t0 == c.mendedAt) platform::testhooks::ClearFileFaults();
            RECFileInfo f{};
            lastResult = pm->GetRECFileAndNotify(kGroup, REC_STREAM_MAIN, &f);
            ASSERT_TRUE(lastResult == FILE_RES_FREE || lastResult == FILE_RES_NONE || lastResult == FILE_RES_FULL)
                << lastResult << " at " << now - t0;
            if (lastResult == FILE_RES_FREE) {
                ASSERT_EQ(f.dwIndex, 3u);
                layouts.push_back(now - t0);
                CAVWriteFrame writer;
                if (writer.Open(&f.PathGUID, f.dwIndex, REC_STREAM_MAIN)) {
                    EXPECT_GE(now - t0, c.mendedAt) << "a worn head laid out";
                    RECFileInfo record = f;
                    record.byStatus = BLOCK_FILE_WRITING;
                    record.dwStartTime = static_cast<uint32_t>(now / 1000);
                    record.dwEndTime = 0;
                    record.StreamType = REC_STREAM_MAIN;
                    ++record.wUseCount;
                    ASSERT_TRUE(pm->DeclareRECFile(kGroup, record));
                    declared = true;
                } else {
                    (void)pm->FileRefused(kGroup, f);
                }
            }
            if (other) ASSERT_TRUE(other->Append(at + now - t0 + 100));
            for (const std::string& line : m_journal.Take())
                if (line.rfind("OnGroup", 0) == 0) told.push_back(line + " at " + std::to_string(now - t0));
        }
        platform::testhooks::ClearFileFaults();
        ASSERT_FALSE(layouts.empty());
        EXPECT_EQ(declared, c.mendedAt != 0);
        const std::string toldText = testing::PrintToString(told);
        EXPECT_EQ(told.size(), declared ? 2u : 1u) << toldText;
        EXPECT_TRUE(!told.empty() && told[0].rfind("OnGroupFull " + G + " 1 at ", 0) == 0) << toldText;
        if (declared) {
            EXPECT_TRUE(told.size() > 1 && told[1].rfind("OnGroupFull " + G + " 0 at ", 0) == 0) << toldText;
        } else {
            EXPECT_EQ(lastResult, static_cast<uint32_t>(FILE_RES_FULL));
            // A try (its layout refused, the first refusal telling nothing)
            // at its first give-up and at each return, and none after the
            // last.
            EXPECT_LE(layouts.size(), 2 * (CGivenUpFiles::kReturns + 1) + 2u)
                << "laid out at last at " << layouts.back();
            EXPECT_LT(layouts.back(), 100000u) << layouts.size() << " layouts: still laid out after 100 s";
        }
        if (other) {
            ASSERT_TRUE(other->writer->Close());
            EXPECT_TRUE(other->Plays(*pm));
        }
        pm.reset();
        hub.DelObserver(&observer);
    }
}

// A file whose close its writer still owes (the card refused part of it:
// see CReadWriteControl::CloseFile) is listed as its close declares it and
// keeps its place by its end: while it is the oldest the choice hands out
// nothing (the group neither full nor without storage) rather than record
// over a newer file, and takes it once the close lands. A close given up
// leaves the file being written, for the next opening's repair, with the
// times its close gave it: it is still the oldest and is taken over in its
// turn, before the newer files (it was passed for good, and a newer file
// recorded over, while older data stayed listed).
TEST_F(FileChoiceTest, TheOldestFileWhoseCloseIsOwedIsTheNextOneTaken) {
    auto pm = manager({rec(0, 1, 2, N - 3000), rec(1, 1, 2, N - 2000), rec(2, 1, 2, N - 1000), rec(3, 1, 2, N - 500)});
    hub.AddObserver(&observer);
    m_journal.Take();
    RECFileInfo f{};
    pm->OweRECFileClose(kGroup, rec(0, 1, 2, N - 3000));
    EXPECT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_NONE) << "file " << f.dwIndex << " taken";
    ASSERT_TRUE(pm->UpdateRECFile(kGroup, rec(0, 1, 2, N - 3000), 0));
    ASSERT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_COVER);
    EXPECT_EQ(f.dwIndex, 0u);
    pm->OweRECFileClose(kGroup, rec(1, 1, 2, N - 2000));
    EXPECT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_NONE) << "file " << f.dwIndex << " taken";
    pm->GiveUpRECFileClose(kGroup, rec(1, 1, 1, N - 2000));
    ASSERT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_COVER);
    EXPECT_EQ(f.dwIndex, 1u);
    ASSERT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_COVER);
    EXPECT_EQ(f.dwIndex, 2u);
    expectNeitherFullNorWithoutStorage();
    hub.DelObserver(&observer);
}

// A record file its writer closed as still being written, for the next
// opening's repair (a failed data write, bad tracks: CReadWriteControl
// closes it so), with the times its close gave it: it keeps its place
// among the closed files by them and is taken over in its turn, its log
// items trimmed away first (it was passed until the next opening, and the
// newer files taken over while its older data stayed listed); the next
// writer of its stream type follows it when it is the newest. One whose
// close gave no end (its head refused) is in no order: it is not taken over
// on a made-up time, and waits for the repair.
TEST_F(FileChoiceTest, AFileItsWriterLeftForTheRepairIsTakenOverInItsTurn) {
    const struct Row {
        const char* name;
        RECFileInfo left;
        std::vector<uint32_t> taken;
        uint32_t newest;  // the file a new writer follows
    } rows[] = {
        {"left with the times of its data", rec(2, 1, 1, N - 1000), {0, 1, 2, 3}, 3},
        {"left the newest", rec(2, 1, 1, N - 400), {0, 1, 3, 2}, 2},
        {"left without an end", Record(region.path, 2, 1, 1, N - 1100, 0), {0, 1, 3}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto pm = manager({rec(0, 1, 2, N - 3000), rec(1, 1, 2, N - 2000), rec(2, 1, 1, 0), rec(3, 1, 2, N - 500)});
        // The stretches of files 2 and 3.
        ASSERT_TRUE(pm->AddRecordLog(kGroup, region.path, RecordLogItem{kChannelX, N - 1100, N - 1000}));
        ASSERT_TRUE(pm->AddRecordLog(kGroup, region.path, RecordLogItem{kChannelX, N - 600, N - 500}));
        ASSERT_TRUE(pm->UpdateRECFile(kGroup, row.left, 0));
        RECFileInfo newest{};
        ASSERT_TRUE(pm->FindNewestClosed(kGroup, 1, &newest));
        EXPECT_EQ(newest.dwIndex, row.newest);
        std::vector<uint32_t> taken;
        RECFileInfo f{};
        while (pm->GetRECFileAndNotify(kGroup, 1, &f) == FILE_RES_COVER && taken.size() < 5) {
            taken.push_back(f.dwIndex);
            if (f.dwIndex != 2) continue;
            // Nothing lists file 2's data once it is handed out; file 3's
            // stays until file 3 is taken.
            std::list<RecordLogItem> items;
            ASSERT_TRUE(pm->SearchRecordLog(kChannelX, N - 2000, N, &items));
            for (const RecordLogItem& i : items) EXPECT_EQ(i.dwStartTime, N - 600);
        }
        EXPECT_EQ(taken, row.taken);
    }
}

TEST_F(FileChoiceTest, GroupStatesChangeOnlyWhenTheResultDoes) {
    hub.AddObserver(&observer);
    auto pm = manager({rec(0, 1, 2, N - 3000), rec(1, 1, 2, N - 2000), rec(2, 2, 2, N - 1000), rec(3, 0, 0, 0)});
    m_journal.Take();
    RECFileInfo f;
    EXPECT_EQ(pm->GetRECFileAndNotify(kOtherGroup, 1, &f), FILE_RES_NO_STORAGE);
    EXPECT_EQ(m_journal.Take(), std::vector<std::string>{"OnGroupNoStorage " + GuidText(kOtherGroup) + " 1"});
    EXPECT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_FREE);
    EXPECT_EQ(m_journal.Take(), std::vector<std::string>{});
    // Its writer holds it: no free file is left.
    testing::internal::CaptureStdout();
    pm->SetRecordCover(0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_FULL);
    EXPECT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_FULL);
    EXPECT_EQ(m_journal.Take(), std::vector<std::string>{"OnGroupFull " + G + " 1"});
    testing::internal::CaptureStdout();
    pm->SetRecordCover(1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_COVER);
    EXPECT_EQ(f.dwIndex, 0u);
    EXPECT_EQ(m_journal.Take(), (std::vector<std::string>{"DeleteOldFileInfo " + P + " 0", "OnGroupFull " + G + " 0",
                                                           "OnGroupCover " + G + " 1"}));
    // The writer marks the file and hands it back: the other stores drop it.
    f.byStatus = 1;
    f.dwStartTime = N;
    f.dwEndTime = 0;
    ++f.wUseCount;
    EXPECT_TRUE(pm->UpdateRECFile(kGroup, f, 7));
    EXPECT_FALSE(pm->UpdateRECFile(kOtherGroup, f, 7));
    EXPECT_EQ(m_journal.Take(), std::vector<std::string>{"RemoveStoreFile 0 7"});
    EXPECT_EQ(Dump(region, "file 0 "), std::vector<std::string>{FileLine(f)});
}

TEST_F(FileChoiceTest, OverwritingTrimsTheLogsOfTheFilesPathUpToTheNextFile) {
    const std::string X = GuidText(kChannelX);
    auto item = [&](uint32_t a, uint32_t b) {
        return "{\"file\":\"record_log\",\"channel\":\"" + X + "\",\"start\":" + std::to_string(a) +
               ",\"end\":" + std::to_string(b) + "}";
    };
    // The trim's first write (a bitmap word's, the first item's drop)
    // refused once, with the flush and the write right after it (the card
    // out for a moment: the look at another place refused too, so the word
    // is not tried again at once); or every write refused while
    // the file is asked for in
    // as many seconds as a bitmap word has tries (the card gone: no try is
    // the word's own); or the word's sector refused for good while the card
    // takes the other writes (a tag added between the asks).
    enum class Refusal { Once, CardGone, SectorForGood };
    for (const Refusal refusal : {Refusal::Once, Refusal::CardGone, Refusal::SectorForGood}) {
        const bool forGood = refusal == Refusal::SectorForGood;
        SCOPED_TRACE(refusal == Refusal::Once       ? "refused once"
                     : refusal == Refusal::CardGone ? "card gone"
                                                    : "sector refused for good");
        region.Unregister();
        // The second item runs on from before file 2's start: it keeps what
        // file 2 holds.
        region = Make(refusal == Refusal::Once       ? "logs.img"
                      : refusal == Refusal::CardGone ? "logs-card-gone.img"
                                                     : "logs-gone.img",
                      fourFiles(",\"items\":[" + item(N - 5000, N - 4500) + "," + item(N - 3900, N - 3050) + "]"));
        P = GuidText(region.path);
        auto pm = manager(
            {rec(0, 1, 2, N - 4000), rec(1, 1, 2, N - 1000), rec(2, 2, 2, N - 3000), rec(3, 2, 2, N - 2000)});
        RECFileInfo f;
        // A trim that cannot be written would leave the old recording listed
        // over what the writer puts into the file: the file is not handed
        // out. A snapshot store asking for the file hears that a write failed
        // (its block waits for the next pass), and the host hears of the
        // write at once.
        hub.AddObserver(&observer);
        m_journal.Take();
        const std::string image = region.image;
        uint64_t refused = 0;
        if (refusal == Refusal::SectorForGood)
            platform::testhooks::InjectWriteFaultWhere(
                [&refused, image](const std::string& path, uint64_t offset, uint64_t) {
                    if (path != image) return false;
                    if (!refused) refused = offset;
                    return offset == refused;
                },
                ERROR_CRC);
        else
            for (int write = 0; write < (refusal == Refusal::Once ? 2 : 1); ++write)
                platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 1, ERROR_NOT_READY, image,
                                                     refusal == Refusal::CardGone);
        // A card that is gone refuses its flushes too.
        if (refusal != Refusal::SectorForGood)
            platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Flush, 1, ERROR_NOT_READY, image,
                                                 refusal == Refusal::CardGone);
        // (Each ask a second after the one before: tries of one second
        // count as one.)
        for (uint32_t tries = 0; tries < (refusal == Refusal::Once ? 1 : CItemInfoHD::kBitmapTries); ++tries) {
            SetNow(N + tries);
            bool writeFailed = false;
            EXPECT_FALSE(pm->GetRECFile(kGroup, &f, &writeFailed));
            EXPECT_TRUE(writeFailed);
            RecordTagItem tag{};
            tag.ChannelGUID = kChannelX;
            tag.dwTime = N - 3080 + tries;  // in what the trim leaves listed
            if (forGood) (void)pm->AddRecordTag(tag);
        }
        SetNow(N);
        platform::testhooks::ClearFileFaults();
        const std::vector<std::string> heard = m_journal.Take();
        EXPECT_NE(std::find(heard.begin(), heard.end(), "OnWriteFail " + P + " 4294967295"), heard.end());
        // A word refused once, or while the card took nothing, is owed: the
        // path goes on recording, and the file is handed out once the drop
        // is on the card (the next pick writes it). One refused at every
        // try while the card took the rest: the path takes no recording
        // from now on, before any writer could have the file.
        const bool noStorage =
            std::find(heard.begin(), heard.end(), "OnGroupNoStorage " + G + " 1") != heard.end();
        EXPECT_EQ(noStorage, forGood);
        EXPECT_EQ(pm->PickRECFile(kGroup, 1, &f), forGood ? FILE_RES_NO_STORAGE : FILE_RES_COVER);
        hub.DelObserver(&observer);
        if (forGood) {
            // Opened again, the trim is written.
            pm.reset();
            pm.reset(new CPathManager(&snapshots, &hub));
            ASSERT_EQ(pm->AddStoragePath(kGroup, region.path), 1u);
            EXPECT_EQ(pm->PickRECFile(kGroup, 1, &f), FILE_RES_COVER);
        }
        EXPECT_EQ(f.dwIndex, 0u);
        pm.reset();
        // The card lists what the store listed: the first item is gone.
        std::vector<std::string> items;
        for (const std::string& line : Dump(region, "record_log "))
            items.push_back(line.substr(line.find(' ', 11) + 1));
        EXPECT_EQ(items, std::vector<std::string>{X + " " + std::to_string(N - 3100) + " " + std::to_string(N - 3050)})
            << testing::PrintToString(Dump(region, "record_log "));
    }
}

// A log's bitmap word still owed when the store stops is written at the
// stop, and a refusal there reaches the host too; so it is when the detail
// log's last try, at the stop just before, keeps the area read-only.
TEST_F(FileChoiceTest, AnOwedBitmapWordIsWrittenAtTheStop) {
    const struct Row {
        const char* name;
        bool refusedAtStop;   // the record log's word is refused again at the stop
        uint32_t detailAdds;  // detail-log adds before the stop, its bitmap refused throughout
    } rows[] = {{"written at the stop", false, 0},
                {"refused at the stop", true, 0},
                {"the detail log's last try at the stop", false, CItemInfoHD::kBitmapTries - 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        region.Unregister();
        region = Make("stop-" + std::to_string(&row - rows) + ".img", fourFiles());
        region.args = "--capacity 1G --block-size 4K --file-section-len 256M";
        P = GuidText(region.path);
        const std::string writeFail = "OnWriteFail " + P + " 4294967295";
        auto pm = manager({});
        const LogPlaces places = LogPlacesOf(region.image, region.args);
        hub.AddObserver(&observer);
        m_journal.Take();
        // The add's item write goes through; its bit's write is refused,
        // with the flush and the write right after it (the card out for a
        // moment; and again at the stop), and so is every bitmap write of
        // the detail log, while the card takes the flushes.
        auto recordRefusals = std::make_shared<int>(row.refusedAtStop ? 2 : 1);
        auto look = std::make_shared<bool>(false);
        const std::string image = region.image;
        platform::testhooks::InjectWriteFaultWhere(
            [image, places, recordRefusals, look](const std::string& path, uint64_t offset, uint64_t) {
                if (path != image) return false;
                if (std::exchange(*look, false)) return true;
                if (places.IsBitmap(LogPlaces::Detail, offset)) return true;
                if (!places.IsBitmap(LogPlaces::Record, offset) || (*recordRefusals)-- <= 0) return false;
                platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Flush, 1, ERROR_NOT_READY, image);
                return *look = true;
            },
            ERROR_NOT_READY);
        EXPECT_FALSE(pm->AddRecordLog(kGroup, region.path, RecordLogItem{kChannelX, N - 10, N - 5}));
        // Each detail try a second after the one before, the stop too.
        for (uint32_t i = 0; i < row.detailAdds; ++i) {
            SetNow(N + 1 + i);
            EXPECT_FALSE(
                pm->AddDetailLog(kGroup, region.path, DetailLogItem{kChannelX, 2, N - 100 + 10 * i, N - 95 + 10 * i}));
        }
        EXPECT_EQ(m_journal.Count(writeFail), 1u + row.detailAdds);
        m_journal.Take();
        SetNow(N + 1 + row.detailAdds);
        pm.reset();
        SetNow(N);
        platform::testhooks::ClearFileFaults();
        hub.DelObserver(&observer);
        EXPECT_EQ(m_journal.Count(writeFail), row.refusedAtStop || row.detailAdds ? 1u : 0u);
        EXPECT_EQ(Dump(region, "record_log ").size(), row.refusedAtStop ? 0u : 1u);
        EXPECT_TRUE(Dump(region, "detail_log ").empty());
    }
}

// A file handed out for reuse loses its log items (or, a snapshot file, its
// listing in the snapshot store) before its writer lays it out; when the
// writer then cannot (a failed zeroing, a failed flush) and gives it back,
// its table entry is freed with them and the host hears of it: the next
// opening finds no frame outside every item and no snapshot file the store
// forgot. A flush error another write left behind fails the entry's first
// try only.
TEST_F(FileChoiceTest, AReusedFileItsWriterGivesBackIsFreedWithItsListing) {
    const uint32_t B = T0 + 1000;
    const std::string X = GuidText(kChannelX);
    struct Case {
        const char* name;
        uint32_t faceEnd;   // file 6, a face file; file 7, a vehicle file, a second later
        bool flushFails;    // the flush before the entry's write
        uint32_t taken;
        uint32_t keptFrom;  // X's record-log item afterwards, to B + 119
    };
    const std::vector<Case> cases = {
        {"a recording file", B + 200, false, 0, 20},
        {"a recording file, a flush error left behind", B + 200, true, 0, 20},
        {"a face file", B - 50, false, 6, 0},
    };
    const std::string regionArgs = "--capacity 160M --block-size 4K --file-section-len 16M";
    auto entry = [&](const Region& r, uint32_t index) {
        const std::string at = "file_table." + std::to_string(index) + ".";
        return testsupport::Lines(cardtools::Run(
            "cardcheck.py", "region " + testsupport::Quote(r.image) + " " + regionArgs +
                                cardtools::Gets({at + "stream_type", at + "status", at + "start_time"})));
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region r = Build(m_dir.file("given" + std::to_string(n++) + ".img"), sixRecordingsPlan(B, X, c.faceEnd));
        r.capacity = 160ull << 20;
        ASSERT_TRUE(r.Register());
        m_regions.push_back(r);
        const std::string path = GuidText(r.path);
        hub.AddObserver(&observer);
        {
            std::unique_ptr<CPathManager> pm(new CPathManager(&snapshots, &hub));
            ASSERT_EQ(pm->AddStoragePath(kGroup, r.path), 1u);
            m_journal.Take();
            RECFileInfo f;
            ASSERT_EQ(pm->GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_COVER);
            ASSERT_EQ(f.dwIndex, c.taken);
            m_journal.Take();
            if (c.flushFails)
                platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Flush, 1, ERROR_CRC, r.image);
            pm->RemoveFileFromList(kGroup, f);
            platform::testhooks::ClearFileFaults();
            EXPECT_EQ(m_journal.Take(), std::vector<std::string>{"OnWriteFail " + path + " " + std::to_string(c.taken)});
        }
        EXPECT_EQ(entry(r, c.taken), (std::vector<std::string>{"0", "0", "0"}));
        // The next opening lists what is left, and no snapshot file for the
        // store to adopt in the freed one.
        {
            std::unique_ptr<CPathManager> pm(new CPathManager(&snapshots, &hub));
            ASSERT_EQ(pm->AddStoragePath(kGroup, r.path), 1u);
            EXPECT_EQ(Listing(*pm),
                      std::vector<std::string>{"record " + X + " " + std::to_string(B + c.keptFrom) + " " +
                                               std::to_string(B + 119)});
            const std::vector<std::string> heard = m_journal.Take();
            EXPECT_EQ(std::count(heard.begin(), heard.end(), "AddAdditionalStoreFile 6 8"), c.taken == 6 ? 0 : 1);
        }
        hub.DelObserver(&observer);
        ExpectNoErrorNorUnloggedFrame(r, regionArgs);
    }
}

TEST_F(FileChoiceTest, AnExpirationBeyondTheClockTrimsNothing) {
    const std::string X = GuidText(kChannelX);
    region.Unregister();
    region = Make("old.img", fourFiles(",\"items\":[{\"file\":\"record_log\",\"channel\":\"" + X +
                                       "\",\"start\":" + std::to_string(T0) + ",\"end\":" + std::to_string(T0 + 60) +
                                       "}]"));
    auto pm = manager({});
    m_journal.Take();
    // now - seconds in 32 bits would wrap to a limit far in the future and
    // every log entry would go.
    EXPECT_TRUE(pm->SetExpirationTime(N + 1000));
    EXPECT_EQ(m_journal.Take(), std::vector<std::string>{"DeleteRecordBefore 0"});
    std::list<RecordLogItem> items;
    EXPECT_TRUE(pm->SearchRecordLog(kChannelX, T0, T0 + 60, &items));
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(Dump(region, "record_log").size(), 1u);
    // A path added meanwhile keeps its entries too.
    pm.reset();
    pm.reset(new CPathManager(&snapshots, &hub));
    EXPECT_TRUE(pm->SetExpirationTime(0xFFFFFFFFu));
    EXPECT_EQ(pm->AddStoragePath(kGroup, region.path), 1u);
    EXPECT_EQ(Dump(region, "record_log").size(), 1u);
    // An expiration inside the clock's range trims the logs to it and
    // clips the searches.
    EXPECT_TRUE(pm->SetExpirationTime(N - (T0 + 30)));
    EXPECT_EQ(Dump(region, "record_log"), std::vector<std::string>{"record_log 0 " + X + " " +
                                                                   std::to_string(T0 + 30) + " " +
                                                                   std::to_string(T0 + 60)});
    items.clear();
    EXPECT_TRUE(pm->SearchRecordLog(kChannelX, T0, T0 + 60, &items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().dwStartTime, T0 + 30);
    items.clear();
    EXPECT_FALSE(pm->SearchRecordLog(kChannelX, T0, T0 + 30, &items));
}

TEST_F(FileChoiceTest, PathsComeAndGo) {
    Region second = Make("second.img", fourFiles(",\"seed\":2"));
    hub.AddObserver(&observer);
    CPathManager pm(&snapshots, &hub);
    EXPECT_EQ(pm.AddStoragePath(kGroup, Guid(0x404u)), 0u);   // not registered
    EXPECT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
    EXPECT_EQ(pm.AddStoragePath(kGroup, second.path), 2u);
    EXPECT_EQ(pm.AddStoragePath(kGroup, second.path), 2u);    // held already
    GUID group;
    pm.GetGroupGUIDOfPath(&group, second.path);
    EXPECT_EQ(group, kGroup);
    pm.GetGroupGUIDOfPath(&group, Guid(0x404u));
    EXPECT_EQ(group, GUID{});
    std::list<uint32_t> free;
    EXPECT_TRUE(pm.GetFreeFileList(second.path, &free));
    EXPECT_EQ(free, (std::list<uint32_t>{0, 1, 2, 3}));
    EXPECT_FALSE(pm.GetFreeFileList(Guid(0x404u), &free));

    testing::internal::CaptureStdout();
    pm.SetRecordCover(0);
    testing::internal::GetCapturedStdout();
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(pm.UpdateRECFile(kGroup, rec(i, 1, 2, N - 100 - i), 0));
        RECFileInfo r = rec(i, 1, 2, N - 100 - i);
        r.PathGUID = second.path;
        ASSERT_TRUE(pm.UpdateRECFile(kGroup, r, 0));
    }
    RECFileInfo f;
    EXPECT_EQ(pm.GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_FULL);
    m_journal.Take();

    EXPECT_EQ(pm.DelStoragePath(kOtherGroup, region.path), 1);
    EXPECT_EQ(pm.DelStoragePath(kGroup, Guid(0x404u)), 1);
    EXPECT_EQ(pm.DelStoragePath(kGroup, region.path), 1);
    EXPECT_EQ(pm.DelStoragePath(kGroup, second.path), 0);
    EXPECT_EQ(m_journal.Take(), (std::vector<std::string>{"RemoveStorePath " + P, "RemoveStorePath " + GuidText(second.path)}));
    // The group left the hub's states without a word.
    Journal late;
    RecordingObserver lateObserver(&late);
    hub.AddObserver(&lateObserver);
    EXPECT_EQ(late.Take(), std::vector<std::string>{});
    EXPECT_EQ(pm.GetRECFileAndNotify(kGroup, 1, &f), FILE_RES_NO_STORAGE);

    // GetRECFile logs every choice.
    testing::internal::CaptureStdout();
    pm.SetRecordCover(1);
    testing::internal::GetCapturedStdout();
    blockio::OutputCapture output(m_dir.file("output.txt"));
    EXPECT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
    EXPECT_TRUE(pm.GetRECFile(kGroup, &f));
    EXPECT_NE(output.Text().find("GetRECFile = 3,  GroupGUID = 0x6000, PathGUID = 0x" + Hex(region.path.Data1) +
                                 ", dwIndex = 3, StreamType = 1, byStatus = 2, dwStartTime = " +
                                 std::to_string(N - 203) + ", dwEndTime = " + std::to_string(N - 103)),
              std::string::npos)
        << output.Text();
    EXPECT_EQ(pm.AddPlayBackDir(1, 2), 0);
    EXPECT_FALSE(pm.RemovePlayBackDir(1));
    EXPECT_FALSE(pm.ConnectDirHandelAndNode(1, 2, 3));
}

}  // namespace

namespace {

// Four recordings cut off by a power failure on a card written with 8 KiB
// blocks, opened by a host set for 4 KiB: the repair cannot judge them, so
// they keep their blocks and status 1 (and are reported) instead of being
// freed. With no free and no closed file left, the oldest choice takes a
// kept file rather than refusing to record.
// Writers of one group (its recording streams, the face and vehicle
// stores) take files on their own threads and lay a file out before they
// declare it. A file handed out is its writer's until it declares it or
// gives it back: a second writer meanwhile gets another, however the
// first was chosen, and a file given back is offered to nobody while
// another is left (its claim ends with it). Nothing of a claim reaches the card: opened again, the
// path offers the files its table holds free.
TEST_F(FileChoiceTest, AFileHandedOutIsNobodyElsesUntilDeclaredOrGivenBack) {
    struct Case {
        const char* name;
        std::vector<RECFileInfo> records;
        uint32_t expiration;
        uint32_t result;
        // The first two writers' files, the third's after the second gave
        // its file back, the fourth's after the first declared its own.
        std::vector<uint32_t> taken;
    };
    const std::vector<Case> cases = {
        {"free files", {rec(0, 0, 0, 0), rec(1, 0, 0, 0), rec(2, 0, 0, 0), rec(3, 0, 0, 0)}, 0, FILE_RES_FREE,
         {0, 1, 2, 3}},
        {"the oldest closed files",
         {rec(0, 1, 2, N - 4000), rec(1, 9, 2, N - 3000), rec(2, 8, 2, N - 2000), rec(3, 1, 2, N - 1000)}, 0,
         FILE_RES_COVER, {0, 1, 2, 3}},
        {"expired files", {rec(0, 1, 2, N - 9000), rec(1, 0, 0, 0), rec(2, 1, 2, N - 8000), rec(3, 1, 2, N - 7000)},
         3600, FILE_RES_EXPIRED, {0, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pm = manager(c.records);
        ASSERT_TRUE(pm->SetExpirationTime(c.expiration));
        RECFileInfo first{}, second{}, third{}, fourth{};
        EXPECT_EQ(pm->PickRECFile(kGroup, 1, &first), c.result);
        EXPECT_EQ(pm->PickRECFile(kGroup, 1, &second), c.result);
        pm->RemoveFileFromList(kGroup, second);
        EXPECT_NE(pm->PickRECFile(kGroup, 1, &third), FILE_RES_NONE);
        first.byStatus = 1;
        first.StreamType = 1;
        first.dwStartTime = N;
        first.dwEndTime = 0;
        ASSERT_TRUE(pm->UpdateRECFile(kGroup, first, 0));
        EXPECT_NE(pm->PickRECFile(kGroup, 1, &fourth), FILE_RES_NONE);
        EXPECT_EQ((std::vector<uint32_t>{first.dwIndex, second.dwIndex, third.dwIndex, fourth.dwIndex}), c.taken);
        // Every file is held now, or given back: that one waits a pace
        // before it is offered again, and the group meanwhile waits.
        RECFileInfo none{};
        EXPECT_EQ(pm->PickRECFile(kGroup, 1, &none), FILE_RES_NONE);
        pm->Stop();
        // Opened again, every file is offered (the one declared holds no
        // recording: the opening's repair frees it).
        pm.reset(new CPathManager(&snapshots, &hub));
        ASSERT_EQ(pm->AddStoragePath(kGroup, region.path), 1u);
        std::set<uint32_t> offered;
        RECFileInfo f{};
        for (int k = 0; k < 8 && HandsOut(pm->PickRECFile(kGroup, 1, &f)); ++k) offered.insert(f.dwIndex);
        EXPECT_EQ(offered, (std::set<uint32_t>{0, 1, 2, 3}));
    }
}

// Two writers reusing files at once: each file taken for reuse loses what
// only it held from the logs, the second one too, though the first one,
// not yet declared, still lies before it in the file table.
TEST_F(FileChoiceTest, TwoFilesTakenForReuseAtOnceBothLoseTheirListing) {
    const uint32_t B = T0 + 1000;
    const std::string X = GuidText(kChannelX);
    Region r = Build(m_dir.file("two.img"), sixRecordingsPlan(B, X, B + 1000));
    r.capacity = 160ull << 20;
    ASSERT_TRUE(r.Register());
    m_regions.push_back(r);
    CPathManager pm(&snapshots, &hub);
    ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
    RECFileInfo first{}, second{};
    ASSERT_EQ(pm.PickRECFile(kGroup, 1, &first), FILE_RES_COVER);
    ASSERT_EQ(pm.PickRECFile(kGroup, 1, &second), FILE_RES_COVER);
    EXPECT_EQ(first.dwIndex, 0u);
    EXPECT_EQ(second.dwIndex, 1u);
    EXPECT_EQ(Listing(pm), std::vector<std::string>{"record " + X + " " + std::to_string(B + 40) + " " +
                                                    std::to_string(B + 119)});
}

TEST_F(FileChoiceTest, FilesOfAnotherBlockSizeAreKeptAndTakenOnlyWhenNothingElseIsLeft) {
    const std::string X = GuidText(kChannelX);
    std::string recordings;
    for (uint32_t k = 0; k < 4; ++k)
        recordings += std::string(k ? "," : "") + "{\"start\":" + std::to_string(T0 + 100 * k) +
                      ",\"stream_type\":1,\"seconds\":2,\"channels\":[\"" + X + "\"],\"crash\":[1,300]}";
    region.Unregister();
    region = Make("other.img", fourFiles(",\"block_size\":\"8K\",\"recordings\":[" + recordings + "]"));
    ASSERT_EQ(region.files.size(), 4u);
    // The heads as the checker reads them with the card's own block size.
    auto heads = [&] {
        return cardtools::Run("cardcheck.py", "region " + testsupport::Quote(region.image) +
                                                  " --capacity 1G --block-size 8K --file-section-len 256M --brief"
                                                  " --get 'block_files.*.head'");
    };
    const std::string before = heads();
    ASSERT_NE(before.find("\"status\":1,"), std::string::npos) << before;

    blockio::OutputCapture output(m_dir.file("output.txt"));
    std::unique_ptr<CPathManager> pm(new CPathManager(&snapshots, &hub));
    ASSERT_EQ(pm->AddStoragePath(kGroup, region.path), 1u);
    for (uint32_t k = 0; k < 4; ++k) {
        const std::vector<std::string> line = Dump(region, "file " + std::to_string(k) + " ");
        ASSERT_EQ(line.size(), 1u);
        EXPECT_EQ(line[0], "file " + std::to_string(k) + " " + std::to_string(k) + " " +
                               std::to_string(region.files[k].start) + " 0 1 1 0 " +
                               std::to_string(region.files[k].use));
    }
    EXPECT_EQ(heads(), before);
    EXPECT_NE(output.Text().find("dwIndex = 3"), std::string::npos) << output.Text();

    RECFileInfo f{};
    EXPECT_EQ(pm->PickRECFile(kGroup, 1, &f), FILE_RES_COVER);
    EXPECT_EQ(f.dwIndex, 0u);
    EXPECT_EQ(f.byStatus, 1);
    // A second writer while the first lays its file out gets another one;
    // given back, that one is not offered again.
    RECFileInfo g{};
    EXPECT_EQ(pm->PickRECFile(kGroup, 1, &g), FILE_RES_COVER);
    EXPECT_EQ(g.dwIndex, 1u);
    pm->RemoveFileFromList(kGroup, g);
    // Taken by the writer, it is no longer kept: the next choice is another.
    f.dwStartTime = N;
    ASSERT_TRUE(pm->UpdateRECFile(kGroup, f, 0));
    EXPECT_EQ(pm->PickRECFile(kGroup, 1, &f), FILE_RES_COVER);
    EXPECT_EQ(f.dwIndex, 2u);
    pm->SetRecordCover(0);
    EXPECT_EQ(pm->PickRECFile(kGroup, 1, &f), FILE_RES_FULL);
}

}  // namespace

namespace {

// A full area of eight files: channel X recorded in a main and a sub stream
// whose files overlap in time (one stream turned on 10 s after the other),
// a face and a vehicle snapshot file, X's record-log and detail-log items
// over the whole recording and three tags. A main-stream writer then takes
// the oldest file (or, with a main-stream keep time, the main-stream file
// past it) and records channel Y into it. Whatever file that is, the
// logs lose only what no file still holds: a snapshot file holds nothing of
// the logs; a recording file held its stream's data, and the logs keep
// every second another file of the path still holds that still plays (a
// file's frames before its first key frame went on from the file before).
// Every item listed plays each of its seconds, frames the card holds
// unchanged, also to a host that only reads (which writes nothing); the
// card-image checker finds every frame of X that can play inside an item
// and no item without one, and no item lies over the reused file's old
// data. Where the file that holds X's key frame at the bound cannot be read
// at the take, or is out of the list, a brief recording of another type
// whose item ends in the bound keeps that second as X's record-log item
// does: a search by its type plays its frames that are left.
TEST_F(FileChoiceTest, ReusingAFileTrimsTheLogsOnlyOfWhatThatFileHeld) {
    const uint32_t B = T0 + 1000;
    const std::string X = GuidText(kChannelX);
    struct Recorded {
        uint32_t stream, from, seconds;
        // Payload bytes of a frame and frames from one key frame to the
        // next (0: a key frame each second); the files it fills.
        uint32_t size = 3000, gop = 0, files = 1;
    };
    struct Snapshots {
        uint32_t from, to;
    };
    struct Case {
        const char* name;
        std::vector<Recorded> recorded;   // into files 0, 1, ... in turn
        Snapshots face, vehicle;          // files 6 and 7
        uint32_t keep;                    // main-stream keep time
        uint32_t reused;
        uint32_t keptFrom;                // X's items begin here afterwards
        // X's record-log and detail-log items, from and to.
        std::vector<std::pair<uint32_t, uint32_t>> items = {{0, 49}};
        // A file a writer could not open, out of the list before the reuse
        // (-1: none): its data and items stay for the next opening.
        int takenOut = -1;
        // A file whose head cannot be read while the writer takes the
        // reused one (-1: none).
        int unreadable = -1;
        // Detail-log items of X of record type 2, from and to: brief
        // recordings beside the one of type 1.
        std::vector<std::pair<uint32_t, uint32_t>> brief = {};
    };
    const std::vector<Recorded> mainFirst = {{1, 0, 20}, {1, 20, 20}, {2, 10, 15}, {2, 25, 15}, {1, 40, 10}, {2, 40, 10}};
    const std::vector<Recorded> subFirst = {{2, 0, 20}, {2, 20, 20}, {1, 10, 15}, {1, 25, 15}, {2, 40, 10}, {1, 40, 10}};
    const std::vector<Case> cases = {
        {"a main-stream file, the sub stream holding the time from 10 s on", mainFirst, {30, 45}, {31, 46}, 0, 0, 10},
        {"a main-stream file past its keep time, the same", mainFirst, {30, 45}, {31, 46}, 3600, 0, 10},
        {"a face file across the recording files", mainFirst, {2, 8}, {31, 46}, 0, 6, 0},
        {"a vehicle file across the recording files", mainFirst, {30, 45}, {3, 9}, 0, 7, 0},
        {"a sub-stream file, the main stream holding the time from 10 s on", subFirst, {30, 45}, {31, 46}, 0, 0, 10},
        // The run's last file: its item was closed at the stop, two seconds
        // after the file's last frame, and the files after it start later.
        {"the last file of a run, the next run from 25 s on",
         {{1, 0, 20}, {1, 25, 10}, {2, 25, 10}, {1, 35, 10}, {2, 35, 10}, {1, 45, 5}},
         {30, 45},
         {31, 46},
         0,
         0,
         25,
         {{0, 21}, {25, 49}}},
        // The run took the next file just before it stopped: that file holds
        // only the frames that follow the key frame in the reused one, and
        // plays nothing once that is gone.
        {"the last file of a run, the run's rest in the next file without a key frame",
         {{1, 0, 22, 160000, 1000, 2}, {1, 25, 10}, {2, 25, 10}, {1, 35, 15}, {2, 35, 15}},
         {30, 45},
         {31, 46},
         0,
         0,
         25,
         {{0, 23}, {25, 49}}},
        // The next file holds X's first key frame after the reused one in
        // the second X's item ends: that second still plays and stays listed,
        // joined to the next run's item that follows it.
        {"the last file of a run, its rest in the next file from a key frame in its item's last second",
         {{1, 0, 300, 11000, 1495, 2}, {1, 300, 10}, {2, 300, 10}, {1, 310, 16}, {2, 310, 16}},
         {306, 321},
         {307, 322},
         0,
         0,
         299,
         {{0, 299}, {300, 325}}},
        {"the same, the next file beginning with that key frame",
         {{1, 0, 299, 11000, 1494, 2}, {1, 299, 10}, {2, 299, 10}, {1, 309, 17}, {2, 309, 17}},
         {306, 321},
         {307, 322},
         0,
         0,
         298,
         {{0, 298}, {299, 325}}},
        {"the same, the next run's first file out of the list",
         {{1, 0, 20}, {1, 25, 10}, {2, 30, 5}, {1, 35, 10}, {2, 35, 10}, {1, 45, 5}},
         {30, 45},
         {31, 46},
         0,
         0,
         25,
         {{0, 21}, {25, 49}},
         1},
        // The sub-stream file holding X's key frame at the bound cannot be
        // read: nothing is known of X's frames there, and a brief
        // recording whose item ends in that second keeps it, as X's
        // record-log item spanning it does.
        {"a brief recording ending at the next file's start, that file unreadable", mainFirst, {30, 45}, {31, 46},
         0, 0, 10, {{0, 49}}, -1, 2, {{8, 10}}},
        // The file after the reused one out of the list: its start bounds
        // the trim, and X's key frame in that second lies in it.
        {"a brief recording ending at the start of the next file, that file out of the list",
         {{1, 0, 20}, {1, 25, 10}, {2, 30, 5}, {1, 35, 10}, {2, 35, 10}, {1, 45, 5}},
         {30, 45},
         {31, 46},
         0,
         0,
         25,
         {{0, 49}},
         1,
         -1,
         {{23, 25}}},
    };
    const std::vector<uint32_t> tagTimes = {B + 5, B + 12, B + 21, B + 30};
    const std::string regionArgs = "--capacity 160M --block-size 4K --file-section-len 16M";
    // X's frames as the checker reads them off the card: file and second.
    auto framesOnCard = [&](const Region& r) {
        const std::string base = "channels." + X + ".frames.*.";
        // Every frame's file, then every frame's second.
        const std::vector<std::string> values = testsupport::Lines(cardtools::Run(
            "cardcheck.py",
            "region " + testsupport::Quote(r.image) + " " + regionArgs + cardtools::Gets({base + "file", base + "time"})));
        EXPECT_EQ(values.size() % 2, 0u);
        const size_t count = values.size() / 2;
        std::vector<std::pair<uint32_t, uint32_t>> frames;
        for (size_t i = 0; i < count; ++i)
            frames.push_back({static_cast<uint32_t>(std::stoul(values[i])),
                              static_cast<uint32_t>(std::stoul(values[count + i]))});
        return frames;
    };

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string plan = ",\"recordings\":[";
        for (size_t k = 0; k < c.recorded.size(); ++k)
            plan += std::string(k ? "," : "") + "{\"start\":" + std::to_string(B + c.recorded[k].from) +
                    ",\"stream_type\":" + std::to_string(c.recorded[k].stream) +
                    ",\"seconds\":" + std::to_string(c.recorded[k].seconds) + ",\"channels\":[\"" + X +
                    "\"],\"logs\":false,\"size\":" + std::to_string(c.recorded[k].size) +
                    (c.recorded[k].gop ? ",\"gop\":" + std::to_string(c.recorded[k].gop) : std::string()) + "}";
        plan += "],\"files\":[";
        for (uint32_t k : {6u, 7u}) {
            const Snapshots s = k == 6 ? c.face : c.vehicle;
            plan += std::string(k == 6 ? "" : ",") + "{\"index\":" + std::to_string(k) +
                    ",\"start_time\":" + std::to_string(B + s.from) + ",\"end_time\":" + std::to_string(B + s.to) +
                    ",\"stream_type\":" + (k == 6 ? "8" : "9") + ",\"status\":2,\"use_count\":1}";
        }
        plan += "],\"items\":[";
        for (size_t k = 0; k < c.items.size(); ++k)
            plan += std::string(k ? "," : "") + "{\"file\":\"record_log\",\"channel\":\"" + X +
                    "\",\"start\":" + std::to_string(B + c.items[k].first) +
                    ",\"end\":" + std::to_string(B + c.items[k].second) + "},{\"file\":\"detail_log\",\"channel\":\"" +
                    X + "\",\"record_type\":1,\"start\":" + std::to_string(B + c.items[k].first) +
                    ",\"end\":" + std::to_string(B + c.items[k].second) + "}";
        for (const auto& b : c.brief)
            plan += ",{\"file\":\"detail_log\",\"channel\":\"" + X + "\",\"record_type\":2,\"start\":" +
                    std::to_string(B + b.first) + ",\"end\":" + std::to_string(B + b.second) + "}";
        for (uint32_t t : tagTimes)
            plan += ",{\"file\":\"tags\",\"channel\":\"" + X + "\",\"time\":" + std::to_string(t) + ",\"name\":\"t\"}";
        plan += "]";
        Region r = Build(m_dir.file("reuse" + std::to_string(n++) + ".img"),
                         "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":\"16M\"" + plan + "}");
        r.capacity = 160ull << 20;
        ASSERT_TRUE(r.Register());
        m_regions.push_back(r);
        size_t files = 0;
        for (const Recorded& k : c.recorded) files += k.files;
        ASSERT_EQ(r.files.size(), files);

        // The seconds of X that only the reused file holds: gone with it.
        std::set<uint32_t> onlyThere, elsewhere;
        for (const auto& f : framesOnCard(r)) (f.first == c.reused ? onlyThere : elsewhere).insert(f.second);
        for (uint32_t t : elsewhere) onlyThere.erase(t);

        std::unique_ptr<CPathManager> pm(new CPathManager(&snapshots, &hub));
        ASSERT_EQ(pm->AddStoragePath(kGroup, r.path), 1u);
        pm->SetMainStreamTime(c.keep);
        if (c.takenOut >= 0) {
            const BuiltFile& out = r.files[c.takenOut];
            pm->RemoveFileFromList(kGroup, Record(r.path, out.index, out.stream, static_cast<uint8_t>(out.status),
                                                  out.start, out.end));
        }
        if (c.unreadable >= 0) {
            const std::vector<std::string> layout = testsupport::Lines(cardtools::Run(
                "cardcheck.py", "region " + testsupport::Quote(r.image) + " " + regionArgs + " --brief" +
                                    cardtools::Gets({"files.first_file_offset", "files.file_len"})));
            ASSERT_EQ(layout.size(), 2u);
            platform::testhooks::InjectReadFaultAt(
                std::stoull(layout[0]) + std::stoull(layout[1]) * r.files[c.unreadable].index, ERROR_CRC, r.image);
        }
        {
            GroupWriter writer(pm.get(), kGroup, r.path);
            for (uint32_t i = 0; i < 10; ++i)
                ASSERT_TRUE(writer.Append(blockio::MakeFrame(kChannelY, blockio::FileTimeOf(N - 10) + i * 2000000ull,
                                                              i % 5 == 0, 2000, 0, 0, static_cast<uint8_t>(i))));
            ASSERT_TRUE(writer.Close());
            ASSERT_EQ(writer.Files(), std::vector<uint32_t>{c.reused});
        }
        platform::testhooks::ClearFileFaults();
        const std::string from = std::to_string(B + c.keptFrom), to = std::to_string(B + c.items.back().second);
        std::vector<std::string> expected = {"detail " + X + " 1 " + from + " " + to,
                                             "record " + X + " " + from + " " + to,
                                             "record " + GuidText(kChannelY) + " " + std::to_string(N - 10) + " " +
                                                 std::to_string(N - 9)};
        // X plays from the bound: a brief item reaching it keeps its seconds
        // from there on.
        for (const auto& b : c.brief)
            if (b.second >= c.keptFrom)
                expected.push_back("detail " + X + " 2 " + std::to_string(B + std::max(b.first, c.keptFrom)) + " " +
                                   std::to_string(B + b.second));
        std::sort(expected.begin(), expected.end());
        std::vector<uint32_t> tagsKept;
        for (uint32_t t : tagTimes)
            if (t >= B + c.keptFrom) tagsKept.push_back(t);
        // What the logs list, and after the next opening the same.
        for (int opening = 0; opening < 2; ++opening) {
            SCOPED_TRACE(opening ? "opened again" : "right after the reuse");
            if (opening) ASSERT_NO_FATAL_FAILURE(reopen(&pm, r.path));
            EXPECT_EQ(Listing(*pm), expected);
            std::list<RecordTagItem> tags;
            pm->SearchTag(0, 0xFFFFFFFFu, &tags);
            std::vector<uint32_t> tagged;
            for (const RecordTagItem& t : tags) tagged.push_back(t.dwTime);
            std::sort(tagged.begin(), tagged.end());
            EXPECT_EQ(tagged, tagsKept);
        }
        // Every listed item plays each of its seconds, and none lies over
        // what only the reused file held.
        std::list<RecordLogItem> items;
        pm->SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &items);
        std::map<GUID, std::vector<Frame>, GUIDLess> playedFrames;  // each channel's items, in turn
        for (const RecordLogItem& item : items) {
            std::set<uint32_t> played;
            for (const Frame& f : PlayItem(*pm, item.ChannelGUID, item.dwStartTime, item.dwEndTime)) {
                const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                if (t < item.dwStartTime || t > item.dwEndTime) continue;
                played.insert(t);
                playedFrames[item.ChannelGUID].push_back(f);
            }
            std::set<uint32_t> every;
            for (uint32_t t = item.dwStartTime; t <= item.dwEndTime; ++t) every.insert(t);
            EXPECT_EQ(played, every) << GuidText(item.ChannelGUID) << " " << item.dwStartTime << " " << item.dwEndTime;
            std::vector<uint32_t> over;
            for (uint32_t t : onlyThere)
                if (item.ChannelGUID == kChannelX && t >= item.dwStartTime && t <= item.dwEndTime) over.push_back(t);
            EXPECT_EQ(over, std::vector<uint32_t>{}) << "listed over seconds only the reused file held";
        }
        // A brief recording's frames left on the card inside X's record-log
        // items: a search by its type plays each, and the checker reads a
        // detail-log item of that type over each one's second.
        if (!c.brief.empty()) {
            const std::vector<std::string> kept = testsupport::Lines(cardtools::Run(
                "cardcheck.py", "region " + testsupport::Quote(r.image) + " " + regionArgs + " --brief" +
                                    cardtools::Gets({"detail_log.items.*.record_type", "detail_log.items.*.start",
                                                     "detail_log.items.*.end"})));
            ASSERT_EQ(kept.size() % 3, 0u);
            const size_t count = kept.size() / 3;
            auto typed = [&](uint32_t t) {
                for (size_t i = 0; i < count; ++i)
                    if (kept[i] == "2" && std::stoul(kept[count + i]) <= t && t <= std::stoul(kept[2 * count + i]))
                        return true;
                return false;
            };
            std::map<uint32_t, int> onCard, searched;
            for (const auto& f : framesOnCard(r))
                for (const auto& b : c.brief)
                    if (f.second >= B + b.first && f.second <= B + b.second)
                        for (const RecordLogItem& item : items)
                            if (item.ChannelGUID == kChannelX && f.second >= item.dwStartTime &&
                                f.second <= item.dwEndTime)
                                ++onCard[f.second];
            for (const Frame& f : SearchedFrames(*pm, kChannelX, 0, 0xFFFFFFFEu, 2)) {
                const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                for (const auto& b : c.brief)
                    if (t >= B + b.first && t <= B + b.second && onCard.count(t)) ++searched[t];
            }
            EXPECT_FALSE(onCard.empty()) << "no frame of the brief recording is left";
            EXPECT_EQ(searched, onCard) << "frames in X's record-log item that a search by their type does not play";
            for (const auto& t : onCard) EXPECT_TRUE(typed(t.first)) << "no type-2 item over second " << t.first;
        }
        pm.reset();
        // A host that only reads lists the same and writes nothing.
        Configure(true);
        const uint64_t fingerprint = testsupport::ImageFingerprint(r.image);
        {
            CPathManager reader(&snapshots, &hub);
            ASSERT_EQ(reader.AddStoragePath(kGroup, r.path), 1u);
            EXPECT_EQ(Listing(reader), expected);
        }
        EXPECT_EQ(testsupport::ImageFingerprint(r.image), fingerprint) << "the host that only reads wrote";
        Configure(false);
        // The checker: no frame of the card that can play outside every
        // item, no item without one, no error (Y's frames are the writer
        // tests' plain frames, which it warns of); nothing of X is left in
        // the reused file; what the items played is the card's frames.
        ExpectNoErrorNorUnloggedFrame(r, regionArgs);
        for (const auto& f : framesOnCard(r)) EXPECT_NE(f.first, c.reused) << "second " << f.second;
        const std::string report = m_dir.file("reuse" + std::to_string(n) + ".json");
        cardtools::Run("cardcheck.py", "region " + testsupport::Quote(r.image) + " " + regionArgs + " --out " +
                                           testsupport::Quote(report));
        for (const auto& channel : playedFrames) {
            const std::string dump = m_dir.file("reuse" + std::to_string(n) + GuidText(channel.first) + ".frames");
            blockio::WriteDump(dump, channel.second);
            const blockio::Match match = blockio::MatchFrames(dump, report, channel.first);
            EXPECT_TRUE(match.matched) << GuidText(channel.first);
            EXPECT_EQ(match.count, static_cast<int>(channel.second.size())) << GuidText(channel.first);
        }
    }
}

}  // namespace
