// Frame records and CFrameData: built records are recognised, their head
// fields read back, adopted blocks live as long as the frame, and a record
// whose head is not in one piece is never read past its node. The per-stream
// clock re-bases timestamps on an injected wall clock.
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/AVPReadWrite/FrameTimeConvert.h"
#include "store/MemPool/MemBlockPool.h"

#include "platform/win/testhooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const GUID kChannel = {0x11223344u, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

std::vector<uint8_t> makeRecord(uint32_t payloadLen, bool key, uint8_t kind) {
    std::vector<uint8_t> bytes(FRAME_HEAD_LEN + payloadLen, 0x5A);
    FrameHead head{};
    head.dwMagic = streamHEADERFLAG;
    head.byReserved[0] = 0xA1;
    head.byReserved[1] = 0xA2;
    head.byFrameKind = kind;
    head.byKeyFrame = key ? 1 : 0;
    head.ChannelGUID = kChannel;
    head.dwPayloadLen = payloadLen;
    head.ullFrameTime = 133500000000000000ull;
    head.dwWord36 = 0xDEADBEEF;
    head.dwWord40 = 0xCAFEF00D;
    std::memcpy(bytes.data(), &head, sizeof head);
    return bytes;
}

TEST(FrameHead, BytesInFileOrder) {
    std::vector<uint8_t> r = makeRecord(0, true, 6);
    EXPECT_EQ(std::memcmp(r.data(), "SHFL", 4), 0);
    const uint8_t expectedTail[] = {0x00, 0xC0, 0x83, 0xED, 0x8A, 0x49, 0xDA, 0x01};  // FILETIME LE
    EXPECT_EQ(std::memcmp(r.data() + 28, expectedTail, 8), 0);
    EXPECT_EQ(r[6], 6);
    EXPECT_EQ(r[7], 1);
    EXPECT_EQ(r[8], 0x44);  // GUID Data1 little-endian
}

TEST(FrameHead, WholeRecordNeedsMagicAndItsLength) {
    std::vector<uint8_t> r = makeRecord(100, false, 0);
    EXPECT_TRUE(IsWholeFrameRecord(r.data(), 144));
    EXPECT_TRUE(IsWholeFrameRecord(r.data(), 1000));
    EXPECT_FALSE(IsWholeFrameRecord(r.data(), 143));
    EXPECT_FALSE(IsWholeFrameRecord(r.data(), 43));
    EXPECT_FALSE(IsWholeFrameRecord(nullptr, 144));
    // A payload length near 4 GiB must not wrap into "fits".
    uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(r.data() + 24, &huge, 4);
    EXPECT_FALSE(IsWholeFrameRecord(r.data(), 144));
    r[0] = 'X';
    EXPECT_FALSE(IsWholeFrameRecord(r.data(), 1000));
}

TEST(FrameData, CopiedRecordReadsBack) {
    std::vector<uint8_t> r = makeRecord(60, true, 2);
    CFrameData* f = new CFrameData(r.data(), static_cast<int32_t>(r.size()));
    EXPECT_EQ(f->AddRef(), 1);
    EXPECT_EQ(f->GetLength(), 104u);
    EXPECT_EQ(std::memcmp(f->GetFrameHead(), r.data(), r.size()), 0);
    EXPECT_EQ(f->GetPayload(), f->GetFrameHead() + 44);
    EXPECT_TRUE(f->IsKeyFrame());
    EXPECT_EQ(f->GetFrameKind(), 2);
    f->SetFrameKind(6);
    EXPECT_EQ(f->GetFrameKind(), 6);
    GUID channel;
    f->GetChannel(&channel);
    EXPECT_EQ(channel, kChannel);
    EXPECT_TRUE(f->SetHeadWord36(0x01020304));
    EXPECT_EQ(f->GetFrameHead()[36], 0x04);
    EXPECT_EQ(f->GetFrameHead()[40], 0x0D);  // word 40 untouched
    EXPECT_EQ(f->AddRef(), 2);
    EXPECT_EQ(f->Release(), 1);
    EXPECT_EQ(f->Release(), 0);
}

TEST(FrameData, HeadOnlyRecordHasNoPayload) {
    std::vector<uint8_t> r = makeRecord(0, false, 0);
    CFrameData* f = new CFrameData(r.data(), 44);
    f->AddRef();
    EXPECT_EQ(f->GetPayload(), nullptr);
    EXPECT_FALSE(f->IsKeyFrame());
    f->Release();
}

TEST(FrameData, RecordWithoutMagicHasNoKindAndNoChannel) {
    std::vector<uint8_t> r = makeRecord(10, true, 5);
    r[3] = 'X';
    CFrameData* f = new CFrameData(r.data(), static_cast<int32_t>(r.size()));
    f->AddRef();
    EXPECT_EQ(f->GetFrameKind(), 0);
    GUID channel = kChannel;
    f->GetChannel(&channel);
    EXPECT_EQ(channel, GUID{});
    f->Release();
}

TEST(FrameData, AdoptedBlockLivesUntilTheLastRelease) {
    std::vector<uint8_t> r = makeRecord(20, true, 0);
    CMemBlock* block = MemBlockCreate(r.data(), static_cast<uint32_t>(r.size()));
    CFrameData* f = new CFrameData(block, -1);
    f->AddRef();
    EXPECT_EQ(f->GetMemBlock(), block);
    EXPECT_EQ(MemBlockRelease(block), 1);  // the creator's reference goes
    EXPECT_EQ(f->GetLength(), 64u);
    EXPECT_TRUE(f->IsKeyFrame());
    EXPECT_EQ(std::memcmp(f->GetFrameHead(), r.data(), r.size()), 0);
    f->Release();  // frees the block (the leak checker would see it otherwise)
}

TEST(FrameData, HeadSplitOverNodesIsNotReadPastItsNode) {
    // An adopted block whose first node is shorter than the head: the head
    // fields are not in one piece and are read as absent.
    std::vector<uint8_t> r = makeRecord(8, true, 3);
    CMemBlock* block = MemBlockCreate(r.data(), 20);
    MemBlockAppend(block, r.data() + 20, static_cast<uint32_t>(r.size() - 20));
    CFrameData* f = new CFrameData(block, -1);
    MemBlockRelease(block);
    f->AddRef();
    EXPECT_EQ(f->GetLength(), 52u);
    EXPECT_TRUE(f->IsKeyFrame());     // byte 7 lies in the first node
    EXPECT_EQ(f->GetFrameKind(), 3);  // so does byte 6
    GUID channel = kChannel;
    f->GetChannel(&channel);          // bytes 8-23 do not
    EXPECT_EQ(channel, GUID{});
    EXPECT_FALSE(f->SetHeadWord36(1));
    f->Release();
}

TEST(FrameTimeConvert, RebasesOnTheWallClockAndNeverGoesBack) {
    const uint64_t now = 133500000000000000ull;
    platform::testhooks::SetClock([&] { return now; });
    CFrameTimeConvert clock;
    struct Step {
        uint64_t input;
        uint64_t base;
    } steps[] = {
        {5000, now},                 // first frame: the wall clock
        {5400, now + 400},           // forward by the stream's increment
        {5400, now + 400},           // equal: unchanged
        {5100, now + 400},           // backwards: unchanged, and not remembered
        {5500, now + 500},
        {0xFFFFFFFFFFFFFFF0ull, now + 500},  // negative as signed: backwards
    };
    for (const Step& s : steps) EXPECT_EQ(*clock.Convert(&s.input), s.base) << s.input;
    clock.SetState(10, 20);
    uint64_t t = 25;
    EXPECT_EQ(*clock.Convert(&t), 15u);
    platform::testhooks::SetClock(nullptr);
}

}  // namespace
