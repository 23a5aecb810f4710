// Record files damaged one level below their heads: an entry or a sector of
// a closed file's block index, or one data block's tail. Two channels are
// recorded into one file by the card-image builder (their frames cross
// block boundaries all the time), a copy of the image is damaged per case,
// and then:
// - a host that only reads lists the recording as on the clean card, and
//   plays each channel through the read task (the playback path): every
//   frame it hands out is one of the clean card's frames byte for byte, in
//   order; a damaged index loses nothing (the tails name every block's
//   owner), a damaged tail at most the frames that touch its block; the
//   image does not change;
// - the card-image checker reports the damage and lists exactly the frames
//   that were played;
// - a recording host opens the card and lists and plays the same.
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/ReadTask.h"
#include "tests/store/HDReadWrite/imagefile.h"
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
};

Seen look(const Region& r) {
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
    }
    std::sort(seen.items.begin(), seen.items.end());
    CHeldRepairs::DropPath(r.path);
    return seen;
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
    // The channel's k-th data block.
    uint32_t nth(const GUID& channel, uint32_t k) const {
        for (uint32_t n = 0; n < owners.size(); ++n)
            if (owners[n] == channel && k-- == 0) return n;
        return 0;
    }
};

FileMap mapFile0(const std::string& image) {
    FileMap map;
    DiskHead disk{};
    std::memcpy(&disk, imagefile::ReadAt(image, 0, sizeof disk).data(), sizeof disk);
    map.base = disk.ullFirstFileOffset;
    std::memcpy(&map.head, imagefile::ReadAt(image, map.base, sizeof map.head).data(), sizeof map.head);
    for (uint32_t n = 0; n < map.head.wDataBlocksUsed; ++n) {
        AVBlockTail tail{};
        std::memcpy(&tail, imagefile::ReadAt(image, map.tailAt(n), sizeof tail).data(), sizeof tail);
        map.owners.push_back(tail.ChannelGUID);
    }
    return map;
}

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
};

void put(const std::string& image, uint64_t at, const std::vector<uint8_t>& bytes) {
    imagefile::WriteAt(image, at, bytes.data(), bytes.size());
}
void putTail(const std::string& image, const FileMap& map, uint32_t n, const std::function<void(AVBlockTail&)>& edit) {
    AVBlockTail tail{};
    std::memcpy(&tail, imagefile::ReadAt(image, map.tailAt(n), sizeof tail).data(), sizeof tail);
    edit(tail);
    imagefile::WriteAt(image, map.tailAt(n), &tail, sizeof tail);
}

// X's third block: frames of X run into it from its second.
uint32_t hit(const FileMap& map) { return map.nth(kChannelX, 2); }

class BlockDamage : public PathTest {};

TEST_F(BlockDamage, ADamagedBlockIndexOrTailCostsAtMostTheFramesOfItsBlock) {
    const Region clean = Make("clean.img", plan(), kGroup);
    const FileMap map = mapFile0(clean.image);
    ASSERT_GT(map.head.wDataBlocksUsed, 100u);
    ASSERT_EQ(map.head.byStatus, BLOCK_FILE_CLOSED);
    Configure(true);
    const Seen want = look(clean);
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
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region r = clean;
        r.image = m_dir.file("row" + std::to_string(row++) + ".img");
        ASSERT_EQ(testsupport::RunCommand("cp --sparse=always " + testsupport::Quote(clean.image) + " " +
                                          testsupport::Quote(r.image)),
                  "");
        c.damage(r.image, map);

        // A host that only reads.
        Configure(true);
        const uint64_t before = testsupport::ImageFingerprint(r.image);
        const Seen got = look(r);
        EXPECT_EQ(testsupport::ImageFingerprint(r.image), before) << "the host that only reads wrote";
        EXPECT_EQ(got.items, want.items);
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
            if (channel == kChannelX && c.costsBlock) {
                // A 4 KiB block touches at most 4 frames of about 1.6 KiB.
                EXPECT_GE(lost, 1u);
                EXPECT_LE(lost, 4u);
            } else if (channel == kChannelX) {
                EXPECT_EQ(lost, 0u);
            } else {
                EXPECT_LE(lost, c.otherLoses);
            }
        }

        // The checker reports the damage and finds what was played.
        const std::string region = "region " + testsupport::Quote(r.image) + " " + r.args;
        const std::string codes = cardtools::Run("cardcheck.py", region + " --brief --get 'problems.*.code'");
        EXPECT_NE(codes.find(c.problem), std::string::npos) << codes;
        for (const GUID& channel : {kChannelX, kChannelY}) {
            const std::vector<std::string> times = testsupport::Lines(cardtools::Run(
                "cardcheck.py", region + " --get 'channels." + GuidText(channel) + ".frames.*.filetime'"));
            std::vector<std::string> played;
            if (got.frames.count(channel))
                for (const Frame& f : got.frames.at(channel))
                    played.push_back(std::to_string(blockio::HeadOf(f).ullFrameTime));
            EXPECT_EQ(times, played) << GuidText(channel);
        }

        // A recording host keeps and plays the same.
        Configure(false);
        const Seen kept = look(r);
        EXPECT_EQ(kept.items, want.items);
        EXPECT_TRUE(kept.frames == got.frames);
        r.Unregister();
    }
}

}  // namespace blockdamage
