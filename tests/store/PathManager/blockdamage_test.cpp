// Record files damaged one level below their heads: an entry or a sector of
// a closed file's block index, or one data block's tail. Two channels are
// recorded into one file by the card-image builder (their frames cross
// block boundaries all the time), a copy of the image is damaged per case,
// and then:
// - a host that only reads lists the recording as on the clean card, and
//   plays each channel through the read task (the playback path): every
//   frame it hands out is one of the clean card's frames byte for byte, in
//   order; a damaged index loses nothing (the tails name every block's
//   owner), a damaged tail at most the frames that touch its block, a
//   key-frame count past the key-frame index nothing (key-frame play
//   included); the image does not change;
// - the card-image checker reports the damage and lists exactly the frames
//   that were played;
// - a recording host opens the card and lists and plays the same (where
//   nothing is lost, so does a host that only reads after it).
// The second table does the same over a recording of three files, with
// damage to the file that a frame runs on into and to key-frame entries:
// a frame is handed out only whole from its own bytes, and a damaged entry
// costs no frame whose entry is sound. Last, undamaged cards whose frames
// run on from a full file into the next: one that holds nothing but those
// rests, and one that begins before the full file did.
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/ReadTask.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/cardtools.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>

using namespace pathtest;
using blockio::Frame;

// Named: the test binary may be built as one unit with the other files.
namespace blockdamage {

const GUID kGroup = Guid(0x6600u);
const std::string X = GuidText(kChannelX);
const std::string Y = GuidText(kChannelY);

// 40 s of both channels at 5 frames a second, payloads of about 1.5 KiB:
// 200 frames each, all in file 0.
std::string plan() {
    return Plan(",\"recordings\":[{\"start\":" + std::to_string(T0) + ",\"stream_type\":1,\"seconds\":40,\"channels\":[\"" +
                    X + "\",\"" + Y + "\"],\"size\":1500}]",
                7);
}

// Each item a host lists ("CHANNEL START END") with the frames it plays.
struct Seen {
    std::vector<std::string> items;
    std::map<GUID, std::vector<Frame>, GUIDLess> frames;
    // What key-frame play of each item hands out, where asked for.
    std::map<GUID, std::vector<Frame>, GUIDLess> keys;
};

// The key frames among a channel's frames: what key-frame play hands out.
std::vector<Frame> keyFramesOf(const std::vector<Frame>& frames) {
    std::vector<Frame> keys;
    for (const Frame& f : frames)
        if (blockio::HeadOf(f).byKeyFrame) keys.push_back(f);
    return keys;
}

// What a host lists and plays; `keys`: key-frame play too, which the clean
// card hands out whole.
Seen look(const Region& r, bool keys = false) {
    EXPECT_TRUE(r.Register(kGroup));
    Seen seen;
    CPathManager pm(nullptr, nullptr);
    EXPECT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
    std::list<RecordLogItem> items;
    pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &items);
    for (const RecordLogItem& i : items) {
        seen.items.push_back(GuidText(i.ChannelGUID) + " " + std::to_string(i.dwStartTime) + " " +
                             std::to_string(i.dwEndTime));
        std::vector<Frame>& frames = seen.frames[i.ChannelGUID];
        for (const Frame& f : PlayItem(pm, i.ChannelGUID, i.dwStartTime, i.dwEndTime)) frames.push_back(f);
        if (keys)
            for (const Frame& f : PlayItem(pm, i.ChannelGUID, i.dwStartTime, i.dwEndTime, true))
                seen.keys[i.ChannelGUID].push_back(f);
    }
    std::sort(seen.items.begin(), seen.items.end());
    CHeldRepairs::DropPath(r.path);
    return seen;
}

Seen lookClean(const Region& r) {
    const Seen clean = look(r, true);
    for (const auto& played : clean.frames)
        EXPECT_TRUE(clean.keys.count(played.first) && clean.keys.at(played.first) == keyFramesOf(played.second))
            << GuidText(played.first) << ": the clean card's key-frame play";
    return clean;
}

// Where the recording's file lies and how its blocks are owned.
struct FileMap {
    uint64_t base = 0;
    BlockFileHead head{};
    std::vector<GUID> owners;  // by tail, of each data block used
    uint64_t blockAt(uint32_t n) const { return base + (uint64_t(head.byFirstDataBlock) + n) * head.dwBlockSize; }
    uint64_t tailAt(uint32_t n) const { return blockAt(n + 1) - AV_BLOCK_TAIL_LEN; }
    uint64_t entryAt(uint32_t n) const {
        return base + uint64_t(head.byBlockIndexStart) * head.dwBlockSize + uint64_t(n) * BLOCK_INDEX_ENTRY_SIZE;
    }
    // Key-frame entries the index's blocks have room for.
    uint32_t keyframeRoom() const {
        return uint32_t(uint64_t(head.byKeyframeBlocks) * head.dwBlockSize / sizeof(KeyframeIndexEntry));
    }
    uint64_t keyframeAt(uint32_t k) const {
        return base + uint64_t(head.byKeyframeIndexStart) * head.dwBlockSize + uint64_t(k) * sizeof(KeyframeIndexEntry);
    }
    // The channel's k-th key-frame entry.
    uint32_t nthKeyframe(const std::string& image, const GUID& channel, uint32_t k) const {
        for (uint32_t i = 0; i < head.dwKeyframesUsed; ++i) {
            KeyframeIndexEntry e{};
            std::memcpy(&e, imagefile::ReadAt(image, keyframeAt(i), sizeof e).data(), sizeof e);
            if (e.ChannelGUID == channel && k-- == 0) return i;
        }
        return 0;
    }
    // The channel's k-th data block.
    uint32_t nth(const GUID& channel, uint32_t k) const {
        for (uint32_t n = 0; n < owners.size(); ++n)
            if (owners[n] == channel && k-- == 0) return n;
        return 0;
    }
};

// Record file n of the region.
FileMap mapFile(const std::string& image, uint32_t n) {
    FileMap map;
    DiskHead disk{};
    std::memcpy(&disk, imagefile::ReadAt(image, 0, sizeof disk).data(), sizeof disk);
    map.base = disk.ullFirstFileOffset + uint64_t(n) * disk.ullFileLen;
    std::memcpy(&map.head, imagefile::ReadAt(image, map.base, sizeof map.head).data(), sizeof map.head);
    for (uint32_t b = 0; b < map.head.wDataBlocksUsed; ++b) {
        AVBlockTail tail{};
        std::memcpy(&tail, imagefile::ReadAt(image, map.tailAt(b), sizeof tail).data(), sizeof tail);
        map.owners.push_back(tail.ChannelGUID);
    }
    return map;
}

FileMap mapFile0(const std::string& image) { return mapFile(image, 0); }

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// One damage: what it writes, and how much of channel X it may cost.
struct Case {
    const char* name;
    std::function<void(const std::string& image, const FileMap& map)> damage;
    bool costsBlock;        // a block of X is lost with the frames that touch it
    const char* problem;    // what the checker reports
    // Frames of Y that may go: a block nobody can be told to own drops the
    // frame of every channel that runs across it.
    size_t otherLoses = 0;
    bool whole = false;     // nothing is lost (see Loss)
};

void put(const std::string& image, uint64_t at, const std::vector<uint8_t>& bytes) {
    imagefile::WriteAt(image, at, bytes.data(), bytes.size());
}
void putU32(const std::string& image, uint64_t at, uint32_t value) { imagefile::WriteAt(image, at, &value, sizeof value); }
// The file's head counts `value` key-frame entries.
void putKeyframeCount(const std::string& image, const FileMap& map, uint32_t value) {
    putU32(image, map.base + offsetof(BlockFileHead, dwKeyframesUsed), value);
}
void putTail(const std::string& image, const FileMap& map, uint32_t n, const std::function<void(AVBlockTail&)>& edit) {
    AVBlockTail tail{};
    std::memcpy(&tail, imagefile::ReadAt(image, map.tailAt(n), sizeof tail).data(), sizeof tail);
    edit(tail);
    imagefile::WriteAt(image, map.tailAt(n), &tail, sizeof tail);
}

std::vector<uint8_t> toBytes(const GUID& g) {
    std::vector<uint8_t> bytes(sizeof g);
    std::memcpy(bytes.data(), &g, sizeof g);
    return bytes;
}

// X's third block: frames of X run into it from its second.
uint32_t hit(const FileMap& map) { return map.nth(kChannelX, 2); }

// How many frames of each channel a row may cost.
struct Loss {
    size_t minX = 0, maxX = 0, maxY = 0;
    // Nothing at all: key-frame play hands out every key frame of the
    // clean card too, and a host that only reads after a recording host
    // opened the card plays the same.
    bool whole = false;
};

class BlockDamage : public PathTest {
protected:
    // One row: a copy of the clean card with the damage, then the three
    // openings and the checker (see the top of the file).
    void checkRow(const Region& clean, const Seen& want, const std::string& name,
                  const std::function<void(const std::string& image)>& damage, const Loss& loss, const char* problem) {
        SCOPED_TRACE(name);
        Region r = clean;
        r.image = m_dir.file("row" + std::to_string(m_row++) + ".img");
        ASSERT_EQ(testsupport::RunCommand("cp --sparse=always " + testsupport::Quote(clean.image) + " " +
                                          testsupport::Quote(r.image)),
                  "");
        damage(r.image);

        // A host that only reads.
        Configure(true);
        const uint64_t before = testsupport::ImageFingerprint(r.image);
        const Seen got = look(r, loss.whole);
        EXPECT_EQ(testsupport::ImageFingerprint(r.image), before) << "the host that only reads wrote";
        EXPECT_EQ(got.items, want.items);
        if (loss.whole)
            for (const GUID& channel : {kChannelX, kChannelY}) {
                const size_t keys = got.keys.count(channel) ? got.keys.at(channel).size() : 0;
                EXPECT_TRUE(got.keys.count(channel) && got.keys.at(channel) == want.keys.at(channel))
                    << GuidText(channel) << ": " << keys << " of " << want.keys.at(channel).size() << " key frames";
            }
        // Every frame handed out is a clean frame, in order.
        for (const GUID& channel : {kChannelX, kChannelY}) {
            const std::vector<Frame>& all = want.frames.at(channel);
            const std::vector<Frame> played = got.frames.count(channel) ? got.frames.at(channel) : std::vector<Frame>{};
            size_t at = 0;
            for (const Frame& f : played) {
                while (at < all.size() && all[at] != f) ++at;
                if (at == all.size()) {
                    ADD_FAILURE() << GuidText(channel) << ": a frame that is not the card's, time "
                                  << blockio::HeadOf(f).ullFrameTime;
                    break;
                }
                ++at;
            }
            const size_t lost = all.size() - played.size();
            if (channel == kChannelX) {
                EXPECT_GE(lost, loss.minX);
                EXPECT_LE(lost, loss.maxX);
            } else {
                EXPECT_LE(lost, loss.maxY);
            }
        }

        // The checker reports the damage and finds what was played.
        const std::string region = "region " + testsupport::Quote(r.image) + " " + r.args;
        const std::string codes = cardtools::Run("cardcheck.py", region + " --brief --get 'problems.*.code'");
        EXPECT_NE(codes.find(problem), std::string::npos) << codes;
        for (const GUID& channel : {kChannelX, kChannelY}) {
            const std::vector<std::string> times = testsupport::Lines(cardtools::Run(
                "cardcheck.py", region + " --get 'channels." + GuidText(channel) + ".frames.*.filetime'"));
            std::vector<std::string> played;
            if (got.frames.count(channel))
                for (const Frame& f : got.frames.at(channel))
                    played.push_back(std::to_string(blockio::HeadOf(f).ullFrameTime));
            size_t same = 0;
            while (same < times.size() && same < played.size() && times[same] == played[same]) ++same;
            EXPECT_EQ(times.size(), played.size()) << GuidText(channel);
            EXPECT_EQ(same, played.size()) << GuidText(channel) << ": first difference at frame " << same << ", the checker "
                                          << (same < times.size() ? times[same] : "none") << ", played "
                                          << (same < played.size() ? played[same] : "none");
        }

        // A recording host keeps and plays the same.
        Configure(false);
        const Seen kept = look(r, loss.whole);
        EXPECT_EQ(kept.items, want.items);
        EXPECT_TRUE(kept.frames == got.frames);
        if (loss.whole) {
            EXPECT_TRUE(kept.keys == got.keys);
            // And a host that only reads after it.
            Configure(true);
            const uint64_t opened = testsupport::ImageFingerprint(r.image);
            const Seen after = look(r, true);
            EXPECT_EQ(testsupport::ImageFingerprint(r.image), opened) << "the host that only reads wrote";
            EXPECT_EQ(after.items, want.items);
            EXPECT_TRUE(after.frames == got.frames);
            EXPECT_TRUE(after.keys == got.keys);
        }
        r.Unregister();
    }

    int m_row = 0;
};

TEST_F(BlockDamage, ADamagedBlockIndexOrTailCostsAtMostTheFramesOfItsBlock) {
    const Region clean = Make("clean.img", plan(), kGroup);
    const FileMap map = mapFile0(clean.image);
    ASSERT_GT(map.head.wDataBlocksUsed, 100u);
    ASSERT_EQ(map.head.byStatus, BLOCK_FILE_CLOSED);
    Configure(true);
    const Seen want = lookClean(clean);
    ASSERT_EQ(want.items.size(), 2u);
    ASSERT_EQ(want.frames.at(kChannelX).size(), 200u);
    ASSERT_EQ(want.frames.at(kChannelY).size(), 200u);

    const uint32_t sector = 512;
    const Case cases[] = {
        // The block index.
        {"entry 4-byte zero run",
         [](const std::string& img, const FileMap& m) { put(img, m.entryAt(hit(m)) + 4, std::vector<uint8_t>(4, 0)); },
         false, "block-tail-channel"},
        {"entry garbage",
         [](const std::string& img, const FileMap& m) { put(img, m.entryAt(hit(m)), noise(16, 1)); }, false,
         "block-tail-channel"},
        {"entry zeroed",
         [](const std::string& img, const FileMap& m) { put(img, m.entryAt(hit(m)), std::vector<uint8_t>(16, 0)); },
         false, "block-index-empty"},
        // Not told from a sound entry: X plays on without the block, and
        // the frame that ran into it has its rest in X's next block only
        // where that does not end at a frame head, so it is dropped; Y
        // skips the block and with it its frame that ran across.
        {"entry naming the other channel",
         [](const std::string& img, const FileMap& m) { put(img, m.entryAt(hit(m)), toBytes(kChannelY)); }, true,
         "block-tail-channel", 1},
        {"sector zeroed",
         [&](const std::string& img, const FileMap& m) {
             put(img, m.entryAt(hit(m)) / sector * sector, std::vector<uint8_t>(sector, 0));
         },
         false, "block-index-empty"},
        {"sector garbage",
         [&](const std::string& img, const FileMap& m) { put(img, m.entryAt(hit(m)) / sector * sector, noise(sector, 2)); },
         false, "block-tail-channel"},
        // A block's tail.
        {"tail length above the block's room",
         [](const std::string& img, const FileMap& m) {
             putTail(img, m, hit(m), [&](AVBlockTail& t) { t.dwDataLen = m.head.dwBlockSize - AV_BLOCK_TAIL_LEN + 1; });
         },
         true, "block-data-len"},
        // Shorter than the data: the frames that run on from the block take
        // bytes that are not their rest.
        {"tail length short of the data",
         [](const std::string& img, const FileMap& m) {
             putTail(img, m, hit(m), [](AVBlockTail& t) { t.dwDataLen -= 700; });
         },
         true, "frame-magic"},
        {"tail length above the room in the channel's first block",
         [](const std::string& img, const FileMap& m) {
             putTail(img, m, m.nth(kChannelX, 0), [](AVBlockTail& t) { t.dwDataLen = 0xFFFFFFFFu; });
         },
         true, "block-data-len"},
        {"tail of an earlier use",
         [](const std::string& img, const FileMap& m) {
             putTail(img, m, hit(m), [](AVBlockTail& t) { t.FileGUID = Guid(0x5EED0001u); });
         },
         true, "block-tail-file-guid"},
        {"tail channel garbage",
         [](const std::string& img, const FileMap& m) {
             putTail(img, m, hit(m), [](AVBlockTail& t) { t.ChannelGUID = Guid(0x5EED0002u); });
         },
         true, "block-tail-channel"},
        {"tail zeroed",
         [](const std::string& img, const FileMap& m) {
             putTail(img, m, hit(m), [](AVBlockTail& t) { std::memset(&t, 0, sizeof t); });
         },
         true, "block-tail-file-guid"},
        // Both: the entry and its block's tail.
        {"entry and tail garbage",
         [](const std::string& img, const FileMap& m) {
             put(img, m.entryAt(hit(m)), noise(16, 3));
             putTail(img, m, hit(m), [](AVBlockTail& t) { t.ChannelGUID = Guid(0x5EED0003u); });
         },
         true, "block-tail-channel", 1},
        // The head's key-frame count: past the room of the key-frame index
        // it is damage to the count alone, and the entries there tell which
        // are sound. Beside it, a count that fills the room: the zeroed
        // entries past the written ones are no key frames.
        {"key-frame count all ones",
         [](const std::string& img, const FileMap& m) { putKeyframeCount(img, m, 0xFFFFFFFFu); }, false,
         "keyframe-count-beyond-index", 0, true},
        {"key-frame count one past the index's room",
         [](const std::string& img, const FileMap& m) { putKeyframeCount(img, m, m.keyframeRoom() + 1); }, false,
         "keyframe-count-beyond-index", 0, true},
        {"key-frame count filling the index's room",
         [](const std::string& img, const FileMap& m) { putKeyframeCount(img, m, m.keyframeRoom()); }, false, "", 0,
         true},
    };
    for (const Case& c : cases) {
        Loss loss;
        loss.whole = c.whole;
        // A 4 KiB block touches at most 4 frames of about 1.6 KiB.
        if (c.costsBlock) loss.minX = 1, loss.maxX = 4;
        loss.maxY = c.otherLoses;
        checkRow(clean, want, c.name, [&](const std::string& image) { c.damage(image, map); }, loss, c.problem);
    }
}

// 140 s of both channels: three files, and a frame of each channel runs on
// from file 0 into file 1 and from file 1 into file 2. Rows: damage to the
// file a frame runs on into (read by the frame's continuation check: the
// rest must end where the channel's next frame head begins), and to
// key-frame entries (an entry whose time lies outside its file's times is
// not taken; with no sound entry before the start the channel is read
// from its first block), and to that file's key-frame count.
std::string longPlan() {
    return Plan(",\"recordings\":[{\"start\":" + std::to_string(T0) + ",\"stream_type\":1,\"seconds\":140,\"channels\":[\"" +
                    X + "\",\"" + Y + "\"],\"size\":1500}]",
                7);
}


TEST_F(BlockDamage, AFrameGoesOnOnlyInItsNextFileAndADamagedKeyFrameEntryCostsAtMostItsKeyFrame) {
    const Region clean = Make("clean.img", longPlan(), kGroup);
    ASSERT_EQ(clean.files.size(), 3u);
    const FileMap f0 = mapFile(clean.image, 0), f1 = mapFile(clean.image, 1);
    DiskHead disk{};
    std::memcpy(&disk, imagefile::ReadAt(clean.image, 0, sizeof disk).data(), sizeof disk);
    Configure(true);
    const Seen want = lookClean(clean);
    ASSERT_EQ(want.items.size(), 2u);
    ASSERT_EQ(want.frames.at(kChannelX).size(), 700u);
    ASSERT_EQ(want.frames.at(kChannelY).size(), 700u);
    const std::string image = clean.image;
    const uint32_t sector = 512;
    struct Row {
        const char* name;
        std::function<void(const std::string&)> damage;
        Loss loss;
        const char* problem;
    };
    // The time of X's k-th key-frame entry in a file set to `value`.
    auto entryTime = [&](const FileMap& f, uint32_t k, uint32_t value) {
        const uint64_t at = f.keyframeAt(f.nthKeyframe(image, kChannelX, k)) + offsetof(KeyframeIndexEntry, dwTime);
        return [at, value](const std::string& img) { putU32(img, at, value); };
    };
    Loss whole;
    whole.whole = true;
    // Bounds: a damaged key-frame entry costs no frame here (the entries
    // around it are sound, and where none is the channel is cut from its
    // first block); a file whose head names another use than its blocks
    // costs its own frames (about 325 of each channel) and the two that
    // cross into and out of it.
    // A file whose head names another use than its blocks holds none of
    // the frames that run on into it (the file table still puts it next):
    // the file after it begins in the middle of a frame.
    const Row rows[] = {
        {"next file's head GUID byte",
         [&](const std::string& img) { put(img, f1.base + offsetof(BlockFileHead, FileGUID) + 3, {0x5A}); },
         {0, 335, 335}, "channel-starts-mid-frame"},
        {"next file's first key-frame entry time", entryTime(f1, 0, 0xFFFFFFFFu), {}, "keyframe-time"},
        {"key-frame entry time all ones", entryTime(f0, 20, 0xFFFFFFFFu), {}, "keyframe-time"},
        {"key-frame entry time garbage", entryTime(f0, 20, 0x9E3779B9u), {}, "keyframe-time"},
        {"key-frame index's first sector zeroed",
         [&](const std::string& img) { put(img, f0.keyframeAt(0), std::vector<uint8_t>(sector, 0)); }, {},
         "keyframe-missing"},
        {"key-frame index's first sector garbage",
         [&](const std::string& img) { put(img, f0.keyframeAt(0), noise(sector, 4)); }, {}, "keyframe-"},
        // The key-frame count of the file that frames run on into and out
        // of, as in the first table.
        {"next file's key-frame count all ones", [&](const std::string& img) { putKeyframeCount(img, f1, 0xFFFFFFFFu); },
         whole, "keyframe-count-beyond-index"},
        {"next file's key-frame count with its top bit set",
         [&](const std::string& img) { putKeyframeCount(img, f1, f1.head.dwKeyframesUsed | 0x80000000u); }, whole,
         "keyframe-count-beyond-index"},
        {"next file's key-frame count filling the index's room",
         [&](const std::string& img) { putKeyframeCount(img, f1, f1.keyframeRoom()); }, whole, ""},
    };
    for (const Row& row : rows) checkRow(clean, want, row.name, row.damage, row.loss, row.problem);
}

// Channels recorded through the store's writer into 64 KiB files (13 data
// blocks of 4060 data bytes) whose frames run on from the full file into
// the next one; a host that only reads plays every frame of each item's
// span byte for byte, in all-frames play, and every key frame in key-frame
// play, the image does not change, and the checker finds no error and the
// same frames; a recording host plays the same. Rows:
// - X fills 5 blocks, Y and Z 4 each, and each channel's last frame runs
//   on into the next file, which holds only those rests and so has no
//   key-frame entry at all;
// - the next file begins before the full one: a slow channel S's only
//   block, begun a second before X's first frame, is written into it at
//   the stop; X's key frame cut at the change goes on there, and so do X's
//   frames after it up to X's next key frame.
TEST_F(BlockDamage, AFileThatFramesOfTheFullFileBeforeRunOnIntoPlays) {
    const GUID Z = Guid(0x0000000Cu), S = Guid(0x0000000Du);
    struct Row {
        const char* name;
        std::vector<Frame> frames;                        // in the order handed to the writer
        std::function<void(const BlockFileHead& full, const BlockFileHead& next)> shape;
        std::pair<uint32_t, uint32_t> span;               // key-frame play's seconds
    };
    std::vector<Row> rows;
    {
        // Eight frames a channel over two seconds; the seventh ends inside
        // the channel's last full block and the eighth runs on past it:
        // records of 2700 bytes for X, 2200 for Y and Z.
        Row row{"a file holding only the rests of frames begun in the file before", {}, {}, {T0 + 200, T0 + 201}};
        for (uint32_t i = 0; i < 8; ++i)
            for (const GUID& channel : {kChannelX, kChannelY, Z}) {
                const uint32_t record = channel == kChannelX ? 2700 : 2200;
                const uint64_t t = blockio::FileTimeOf(T0 + 200) + uint64_t(i) * 2500000ull;
                row.frames.push_back(blockio::MakeFrame(
                    channel, t, true, record - FRAME_HEAD_LEN, 0, 0,
                    static_cast<uint8_t>(i * 3 + (channel == Z) + 2 * (channel == kChannelY))));
            }
        row.shape = [](const BlockFileHead& full, const BlockFileHead& rests) {
            EXPECT_EQ(full.wDataBlocksUsed, 13u);
            EXPECT_EQ(rests.wDataBlocksUsed, 3u);
            EXPECT_EQ(rests.dwKeyframesUsed, 0u);
        };
        rows.push_back(row);
    }
    {
        // X: 30 frames of 2700 bytes, ten a second from T0 + 200, key frames
        // 0, 10, 19 and 28: 13 blocks hold frames 0 to 18 and 1480 bytes of
        // frame 19. S: eight frames of 200 bytes, two a second from T0 + 199,
        // the first a key frame.
        Row row{"a next file that begins before the full one", {}, {}, {T0 + 199, T0 + 202}};
        for (uint32_t i = 0; i < 8; ++i)
            row.frames.push_back(blockio::MakeFrame(S, blockio::FileTimeOf(T0 + 199) + uint64_t(i) * 5000000ull,
                                                    i == 0, 200 - FRAME_HEAD_LEN, 0, 0, static_cast<uint8_t>(100 + i)));
        for (uint32_t i = 0; i < 30; ++i)
            row.frames.push_back(blockio::MakeFrame(kChannelX, blockio::FileTimeOf(T0 + 200) + uint64_t(i) * 1000000ull,
                                                    i == 0 || i == 10 || i == 19 || i == 28, 2700 - FRAME_HEAD_LEN, 0,
                                                    0, static_cast<uint8_t>(i)));
        row.shape = [](const BlockFileHead& full, const BlockFileHead& next) {
            EXPECT_EQ(full.wDataBlocksUsed, 13u);
            EXPECT_EQ(full.dwStartTime, T0 + 200);
            EXPECT_EQ(full.dwEndTime, T0 + 201);
            EXPECT_EQ(next.dwStartTime, T0 + 199);
            EXPECT_EQ(next.dwEndTime, T0 + 202);
        };
        rows.push_back(row);
    }
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Region r = Build(m_dir.file("runs-on" + std::to_string(n++) + ".img"),
                         "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":\"64K\",\"seed\":7}");
        r.args = "--capacity 160M --block-size 4K --file-section-len 64K";
        r.capacity = 160ull << 20;
        ASSERT_TRUE(r.Register(kGroup));
        m_regions.push_back(r);
        std::map<GUID, std::vector<Frame>, GUIDLess> written, keyFrames;
        for (const Frame& f : row.frames) {
            written[blockio::HeadOf(f).ChannelGUID].push_back(f);
            if (blockio::HeadOf(f).byKeyFrame) keyFrames[blockio::HeadOf(f).ChannelGUID].push_back(f);
        }
        std::vector<uint32_t> files;
        {
            CPathManager pm(nullptr, nullptr);
            ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
            GroupWriter writer(&pm, kGroup, r.path);
            for (const Frame& f : row.frames) ASSERT_TRUE(writer.Append(f));
            ASSERT_TRUE(writer.Close());
            files = writer.Files();
        }
        CHeldRepairs::DropPath(r.path);
        ASSERT_EQ(files.size(), 2u);
        row.shape(mapFile(r.image, files[0]).head, mapFile(r.image, files[1]).head);

        Configure(true);
        const uint64_t before = testsupport::ImageFingerprint(r.image);
        const Seen seen = look(r);
        ASSERT_EQ(seen.items.size(), written.size());
        const std::string region = "region " + testsupport::Quote(r.image) + " " + r.args;
        EXPECT_EQ(cardtools::Run("cardcheck.py", region + " --brief --get 'problems.*.severity'").find("error"),
                  std::string::npos);
        std::map<GUID, std::vector<Frame>, GUIDLess> keys;
        {
            CPathManager pm(nullptr, nullptr);
            ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
            for (const auto& channel : written)
                keys[channel.first] = PlayItem(pm, channel.first, row.span.first, row.span.second, true);
        }
        CHeldRepairs::DropPath(r.path);
        EXPECT_EQ(testsupport::ImageFingerprint(r.image), before) << "the host that only reads wrote";
        // The checker's frames of the channels, one after the other.
        std::string gets;
        std::vector<std::string> times;
        for (const auto& channel : written) {
            const std::vector<Frame> played =
                seen.frames.count(channel.first) ? seen.frames.at(channel.first) : std::vector<Frame>{};
            EXPECT_TRUE(played == channel.second)
                << GuidText(channel.first) << ": " << played.size() << " of " << channel.second.size() << " frames";
            EXPECT_TRUE(keys[channel.first] == keyFrames[channel.first])
                << GuidText(channel.first) << ": " << keys[channel.first].size() << " of "
                << keyFrames[channel.first].size() << " key frames";
            gets += " --get 'channels." + GuidText(channel.first) + ".frames.*.filetime'";
            for (const Frame& f : channel.second) times.push_back(std::to_string(blockio::HeadOf(f).ullFrameTime));
        }
        EXPECT_EQ(testsupport::Lines(cardtools::Run("cardcheck.py", region + gets)), times);
        // A recording host lists and plays the same.
        Configure(false);
        const Seen kept = look(r);
        EXPECT_EQ(kept.items, seen.items);
        EXPECT_TRUE(kept.frames == seen.frames);
    }
}

}  // namespace blockdamage
