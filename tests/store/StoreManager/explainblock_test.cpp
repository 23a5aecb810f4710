// The block splitter over blocks that the Python tool fills the way the
// store fills them: every frame is explained into its keys at the block of
// its record head and found again from there, also where frames cross one
// block end or several; and the splitter stops, without reading outside
// the block, at each way a block can be broken.
#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/StoreManager/AdditionalInfoStore/ExplainBlockToFrame.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/support/files.h"
#include "tests/support/md5.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace snapshottest;

// Blocks of `size` bytes cut from a file the tool wrote.
std::vector<std::unique_ptr<CBlockBuffer>> LoadBlocks(const std::string& file, uint32_t size) {
    const Bytes bytes = testsupport::ReadFileBytes(file);
    std::vector<std::unique_ptr<CBlockBuffer>> blocks;
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        blocks.emplace_back(new CBlockBuffer(size));
        std::memcpy(blocks.back()->GetBuffer(), bytes.data() + at, size);
    }
    return blocks;
}

std::string Md5Hex(const uint8_t* data, size_t n) {
    testsupport::Md5 md5;
    md5.update(data, n);
    return md5.hex();
}

// Frames of one to five faces and vehicles with images from 50 bytes to
// 700 KiB, so that frames lie whole in a block, cross one block end, or
// run over whole blocks; written to args[0] as 256 KiB blocks. Prints "key
// TIME ID BLOCK" for every record and "find TIME ID BLOCK EXT_MD5
// ITEMS_MD5" for what its information search hands out.
const char* const kStream = R"PY(
rng = random.Random(4)
frames = []
T = int(args[1])
for n in range(60):
    parts = []
    for k in range(rng.randint(1, 5)):
        size = rng.choice([50, 900, 30000, 120000, 300000, 700000]) if k == 0 else rng.randint(50, 4000)
        image = bytes(rng.getrandbits(8) for _ in range(min(size, 64))) * (size // 64 + 1)
        rid = n * 10 + k + 1
        parts.append(face(rid, image[:size]) if rng.random() < 0.6 else vehicle(rid, image[:size]))
    frames.append(frame(T + n * 1000003, parts, words=(n, 2 * n), record_words=(1, 2, n),
                        extension=bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 40)))))
blocks = pack_blocks(frames)
with open(args[0], "wb") as f:
    for b in blocks:
        f.write(block_bytes(b, bytes(16)))
print("blocks", len(blocks))
where = {}
for n, b in enumerate(blocks):
    for t, i in b.entries:
        where[(t, i)] = n
        print("key", t, i, n)
for data in frames:
    p = parse_frame(data)
    for i in p["ids"]:
        ext, items = match_frame(data, p["snap_time"], i)
        print("find", p["snap_time"], i, where[(p["snap_time"], i)], hashlib.md5(ext).hexdigest(),
              hashlib.md5(items).hexdigest())
)PY";

TEST(ExplainBlockToFrame, EveryRecordIsExplainedAtItsHeadBlockAndFoundFromThere) {
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    const std::string file = dir.file("blocks.bin");
    const std::vector<std::string> lines = testsupport::Lines(SnapshotProgram(kStream, {file, std::to_string(US0)}));
    const auto blocks = LoadBlocks(file, ADDITIONAL_BLOCK_SIZE);
    FaceKeyBlockMap expected;
    std::vector<std::vector<std::string>> finds;
    for (const std::string& line : lines) {
        const std::vector<std::string> w = Words(line);
        if (w[0] == "blocks") {
            ASSERT_EQ(std::stoul(w[1]), blocks.size());
        }
        if (w[0] == "key") expected[FaceMatchKey{std::stoull(w[1]), uint32_t(std::stoul(w[2]))}] = std::stoul(w[3]);
        if (w[0] == "find") finds.push_back(w);
    }
    ASSERT_GT(blocks.size(), 20u);

    CExplainBlockToFrame splitter;
    FaceKeyBlockMap keys;
    int crossings = 0;
    for (uint32_t n = 0; n < blocks.size(); ++n) {
        ASSERT_TRUE(splitter.SetBlockForExplain(*blocks[n], n)) << n;
        const uint32_t code = splitter.ExplainStep(&keys);
        ASSERT_TRUE(code == EXPLAIN_DONE || code == EXPLAIN_NEXT_BLOCK) << n;
        if (code == EXPLAIN_NEXT_BLOCK) ++crossings;
    }
    EXPECT_GT(crossings, 10);
    EXPECT_EQ(keys, expected);

    ASSERT_EQ(finds.size(), expected.size());
    for (const std::vector<std::string>& w : finds) {
        const uint64_t time = std::stoull(w[1]);
        const uint32_t id = static_cast<uint32_t>(std::stoul(w[2]));
        CExplainBlockToFrame finder;
        uint32_t code = EXPLAIN_NEXT_BLOCK;
        for (uint32_t n = std::stoul(w[3]); code == EXPLAIN_NEXT_BLOCK && n < blocks.size(); ++n) {
            ASSERT_TRUE(finder.SetBlock(*blocks[n]));
            code = finder.FindStep(static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32), id);
        }
        ASSERT_EQ(code, EXPLAIN_DONE) << time << " " << id;
        SnapFaceFrameHead head;
        uint8_t words[16];
        const uint8_t* extension = nullptr;
        const uint8_t* items = nullptr;
        uint32_t length = 0;
        finder.GetResult(&head, words, &extension, &items, &length);
        uint32_t extensionLength;
        std::memcpy(&extensionLength, words + 12, 4);
        EXPECT_EQ(uint64_t(head.ullSnapTime), time);
        EXPECT_EQ(Md5Hex(extension, extensionLength), w[4]);
        EXPECT_EQ(Md5Hex(items, length), w[5]);
    }
}

// Small blocks of 4096 bytes, for the edge cases: args[0] gets the blocks
// of the case named in args[1].
const char* const kSmall = R"PY(
ROOMS = 4096 - 32
T = 1000000
def faces(n, size, first=1):
    return [frame(T * (first + k), face(first + k, bytes([k]) * size)) for k in range(n)]
case = args[1]
if case == "three-and-crossing":
    # Three frames of 1000 bytes and a fourth of 2000 that runs into block 1,
    # then two more that begin in block 1.
    blocks = pack_blocks(faces(3, 900) + faces(1, 1900, 4) + faces(2, 300, 5), ROOMS)
elif case == "spanning-three":
    blocks = pack_blocks(faces(1, 100) + faces(1, 9000, 2) + faces(1, 100, 3), ROOMS)
elif case == "cut-then-resumed":
    # Block 0 ends in frame 4, cut by a crash before its next block; block 1
    # was written by the run resumed there: frames 7 and 8 from byte 0.
    blocks = (pack_blocks(faces(3, 900) + faces(1, 1900, 4), ROOMS)[:1]
              + pack_blocks(faces(2, 300, 7), ROOMS))
else:
    raise SystemExit("unknown case")
with open(args[0], "wb") as f:
    for b in blocks:
        f.write(block_bytes(b, bytes(16)))
for n, b in enumerate(blocks):
    print("block", n, b.first, len(b.data), *[i for _, i in b.entries])
)PY";

class SmallBlocks : public testing::Test {
protected:
    static constexpr uint32_t kSize = 4096;
    void Make(const std::string& name) {
        const std::string file = m_dir.file(name + ".bin");
        m_lines = testsupport::Lines(SnapshotProgram(kSmall, {file, name}));
        m_blocks = LoadBlocks(file, kSize);
    }
    AdditionalBlockTail Tail(uint32_t n) const {
        AdditionalBlockTail tail;
        std::memcpy(&tail, m_blocks[n]->GetBuffer() + kSize - ADDITIONAL_TAIL_LEN, sizeof tail);
        return tail;
    }
    void SetTail(uint32_t n, const AdditionalBlockTail& tail) {
        std::memcpy(m_blocks[n]->GetBuffer() + kSize - ADDITIONAL_TAIL_LEN, &tail, sizeof tail);
    }
    // Explains block n, the keys' ids with their blocks.
    uint32_t Explain(CExplainBlockToFrame* s, uint32_t n, std::map<uint32_t, uint32_t>* ids) {
        FaceKeyBlockMap keys;
        EXPECT_TRUE(s->SetBlockForExplain(*m_blocks[n], n));
        const uint32_t code = s->ExplainStep(&keys);
        for (const auto& k : keys) (*ids)[k.first.dwID] = k.second;
        return code;
    }

    testsupport::TempDir m_dir{"velaro", testsupport::TempDir::ForImages{}};
    std::vector<std::string> m_lines;
    std::vector<std::unique_ptr<CBlockBuffer>> m_blocks;
};

TEST_F(SmallBlocks, AFrameCrossingIntoTheNextBlockKeepsTheBlockOfItsHead) {
    Make("three-and-crossing");
    ASSERT_EQ(m_blocks.size(), 2u);
    CExplainBlockToFrame s;
    std::map<uint32_t, uint32_t> ids;
    EXPECT_EQ(Explain(&s, 0, &ids), EXPLAIN_NEXT_BLOCK);
    EXPECT_EQ(ids, (std::map<uint32_t, uint32_t>{{1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(Explain(&s, 1, &ids), EXPLAIN_DONE);
    EXPECT_EQ(ids, (std::map<uint32_t, uint32_t>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 1}}));
}

TEST_F(SmallBlocks, AFrameOverThreeBlocksGoesOnThroughTheMiddleOne) {
    Make("spanning-three");
    ASSERT_EQ(m_blocks.size(), 3u);
    EXPECT_EQ(Tail(1).dwFirstRecord, ADDITIONAL_NO_RECORD);
    CExplainBlockToFrame s;
    std::map<uint32_t, uint32_t> ids;
    EXPECT_EQ(Explain(&s, 0, &ids), EXPLAIN_NEXT_BLOCK);
    EXPECT_EQ(Explain(&s, 1, &ids), EXPLAIN_NEXT_BLOCK);
    EXPECT_EQ(Explain(&s, 2, &ids), EXPLAIN_DONE);
    EXPECT_EQ(ids, (std::map<uint32_t, uint32_t>{{1, 0}, {2, 0}, {3, 2}}));

    // The find walks the same way.
    CExplainBlockToFrame f;
    uint32_t code = EXPLAIN_NEXT_BLOCK;
    for (uint32_t n = 0; n < 3 && code == EXPLAIN_NEXT_BLOCK; ++n) {
        ASSERT_TRUE(f.SetBlock(*m_blocks[n]));
        code = f.FindStep(2000000, 0, 2);
    }
    EXPECT_EQ(code, EXPLAIN_DONE);
}

TEST_F(SmallBlocks, AContinuationOfTheWrongLengthDropsThePendingFrame) {
    Make("three-and-crossing");
    AdditionalBlockTail tail = Tail(1);
    tail.dwFirstRecord -= 8;  // the first record now begins inside the missing part
    SetTail(1, tail);
    CExplainBlockToFrame s;
    std::map<uint32_t, uint32_t> ids;
    EXPECT_EQ(Explain(&s, 0, &ids), EXPLAIN_NEXT_BLOCK);
    // Frame 4 is dropped, and no record head lies where the tail says.
    EXPECT_EQ(Explain(&s, 1, &ids), EXPLAIN_STOP);
    EXPECT_EQ(ids.count(4), 0u);
    // After a reset the walk goes on with the next block.
    s.Reset();
    EXPECT_TRUE(s.SetBlockForExplain(*m_blocks[0], 2));
}

// A crash cut frame 4 at block 0's end, and the run resumed after the
// repair wrote block 1 from byte 0: frame 4 goes, block 1's frames are
// explained and found all the same.
TEST_F(SmallBlocks, ACutFrameBeforeABlockOfNewFramesCostsOnlyItself) {
    Make("cut-then-resumed");
    ASSERT_EQ(m_blocks.size(), 2u);
    ASSERT_EQ(Tail(1).dwFirstRecord, 0u);
    CExplainBlockToFrame s;
    std::map<uint32_t, uint32_t> ids;
    EXPECT_EQ(Explain(&s, 0, &ids), EXPLAIN_NEXT_BLOCK);
    EXPECT_EQ(Explain(&s, 1, &ids), EXPLAIN_DONE);
    EXPECT_EQ(ids, (std::map<uint32_t, uint32_t>{{1, 0}, {2, 0}, {3, 0}, {7, 1}, {8, 1}}));

    // A find that reached block 1 with frame 4 pending reads block 1's
    // records: frame 8 is found, frame 4 is not.
    for (const uint32_t id : {8u, 4u}) {
        SCOPED_TRACE(id);
        CExplainBlockToFrame f;
        uint32_t code = EXPLAIN_NEXT_BLOCK;
        for (uint32_t n = 0; n < 2 && code == EXPLAIN_NEXT_BLOCK; ++n) {
            ASSERT_TRUE(f.SetBlock(*m_blocks[n]));
            code = f.FindStep(id * 1000000, 0, id);
        }
        EXPECT_EQ(code, id == 8 ? EXPLAIN_DONE : EXPLAIN_STOP);
    }
}

TEST_F(SmallBlocks, AFindThatReachesTheEndOfTheLastWholeFrameStopsAndNeedsAReset) {
    Make("three-and-crossing");
    CExplainBlockToFrame f;
    ASSERT_TRUE(f.SetBlock(*m_blocks[1]));
    EXPECT_EQ(f.FindStep(6000000, 0, 99), EXPLAIN_STOP);
    // The block is left half explained: the walk cannot go on ...
    EXPECT_FALSE(f.SetBlock(*m_blocks[0]));
    // ... until it is reset.
    f.Reset();
    EXPECT_TRUE(f.SetBlock(*m_blocks[0]));
    EXPECT_EQ(f.FindStep(2000000, 0, 2), EXPLAIN_DONE);
}

TEST_F(SmallBlocks, BrokenTailsAndRecordsStopWithoutLeavingTheBlock) {
    Make("three-and-crossing");
    const AdditionalBlockTail good = Tail(0);
    struct Damage {
        const char* name;
        bool accepted;  // SetBlock takes the block
    };
    for (const Damage& d : {Damage{"used past the tail", false}, Damage{"first record past the used bytes", false},
                            Damage{"record head without its flag", true}, Damage{"record longer than any", true}}) {
        SCOPED_TRACE(d.name);
        AdditionalBlockTail tail = good;
        const std::string name = d.name;
        uint8_t* data = m_blocks[0]->GetBuffer();
        Bytes saved(data, data + kSize);
        if (name == "used past the tail") tail.dwUsedLen = kSize - ADDITIONAL_TAIL_LEN + 1;
        if (name == "first record past the used bytes") tail.dwFirstRecord = tail.dwUsedLen;
        if (name == "record head without its flag") data[good.dwFirstRecord] ^= 0xFF;
        if (name == "record longer than any") {
            // The last record of the block, which crosses into block 1.
            AdditionalRecordHead head{};
            uint32_t at = good.dwFirstRecord;
            for (;;) {
                std::memcpy(&head, data + at, sizeof head);
                if (at + 8 + head.dwDataLen > good.dwUsedLen) break;
                at += 8 + head.dwDataLen;
            }
            head.dwDataLen = ADDITIONAL_MAX_RECORD_LEN + 1;
            std::memcpy(data + at, &head, sizeof head);
        }
        SetTail(0, tail);
        for (bool find : {false, true}) {
            CExplainBlockToFrame s;
            FaceKeyBlockMap keys;
            EXPECT_EQ(s.SetBlockForExplain(*m_blocks[0], 0), d.accepted);
            if (d.accepted) {
                EXPECT_EQ(find ? s.FindStep(4000000, 0, 4) : s.ExplainStep(&keys), EXPLAIN_STOP);
            }
            s.Reset();
            // The undamaged block after it is taken.
            EXPECT_TRUE(s.SetBlockForExplain(*m_blocks[1], 1));
        }
        std::memcpy(data, saved.data(), kSize);
    }
}

}  // namespace
