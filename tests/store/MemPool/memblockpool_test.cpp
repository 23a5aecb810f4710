// The memory block pool against a plain byte-string model, and its edge
// cases: offsets at the end, trims by whole nodes and past the end, shared
// nodes, reserves and blocks added to blocks.
#include "store/MemPool/MemBlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Blocks are built through the pool's free functions, read back as one string or node by node, and
// compared with literals or, in the random test, with std::string models. A block is held by raw
// pointer, so a test has to release what it creates or shares; a release that returns 0 gave up
// the last hold on that block. Nodes live separately from blocks: several blocks can hold one
// node, and much of the checking is that changing or releasing one block leaves the others' bytes
// alone. The read-back helper sizes its string from the block's length and expects the copy to
// fill it exactly.
std::string contents(CMemBlock* block) {
    std::string out(MemBlockGetLength(block), '\0');
    EXPECT_EQ(MemBlockCopyOut(block, out.data(), static_cast<uint32_t>(out.size())), out.size());
    return out;
}

// Each Add copies its bytes into a string of its own, so node boundaries stay visible and the
// result outlives the block.
struct Collector : IMemBufferCollector {
    std::vector<std::string> nodes;
    void Add(const uint8_t* data, uint32_t length) override {
        nodes.emplace_back(reinterpret_cast<const char*>(data), length);
    }
};

// A block trimmed down to nothing is still expected to return true here, with no nodes collected.
std::vector<std::string> nodesOf(CMemBlock* block) {
    Collector c;
    EXPECT_TRUE(MemBlockGetBuffers(block, &c));
    return c.nodes;
}

// A block of three nodes "abc" "defg" "hi".
CMemBlock* threeNodes() {
    // No reserve is passed, so each append gets its own node rather than filling the one before.
    // The boundaries fall at offsets 3 and 7.
    CMemBlock* b = MemBlockCreate("abc", 3);
    MemBlockAppend(b, "defg", 4);
    MemBlockAppend(b, "hi", 2);
    return b;
}

TEST(MemBlockPool, GetPtrFindsEveryByteAndNothingPastTheEnd) {
    CMemBlock* b = threeNodes();
    for (uint32_t offset = 0; offset < 9; ++offset) {
        uint32_t contiguous = 0;
        uint8_t* p = MemBlockGetPtr(b, offset, &contiguous);
        ASSERT_NE(p, nullptr) << offset;
        EXPECT_EQ(*p, "abcdefghi"[offset]);
        // Offset 4 lies in the second node, which ends at 7, so 3 contiguous bytes are expected.
        uint32_t nodeEnd = offset < 3 ? 3 : offset < 7 ? 7 : 9;
        EXPECT_EQ(contiguous, nodeEnd - offset) << offset;
    }
    // 77 is longer than the whole block, so it cannot be mistaken for a real result if the failing
    // call writes to it.
    uint32_t contiguous = 77;
    EXPECT_EQ(MemBlockGetPtr(b, 9, &contiguous), nullptr);
    EXPECT_EQ(contiguous, 77u);  // left as it was
    // The largest offset would expose an end check that wraps around in 32 bits.
    EXPECT_EQ(MemBlockGetPtr(b, 0xFFFFFFFFu, &contiguous), nullptr);
    EXPECT_EQ(MemBlockRelease(b), 0);
}

TEST(MemBlockPool, CopyOutAtCrossesNodesAndStopsAtTheEnd) {
    CMemBlock* b = threeNodes();
    struct Case {
        uint32_t offset, n;
        std::string expected;
    } cases[] = {{0, 9, "abcdefghi"}, {2, 3, "cde"}, {3, 4, "defg"}, {5, 100, "fghi"},
                 {8, 1, "i"},         {9, 5, ""},    {0, 0, ""},       {1, 7, "bcdefgh"}};
    for (const Case& c : cases) {
        std::string out(c.n, '\0');
        uint32_t got = MemBlockCopyOutAt(b, c.offset, out.data(), c.n);
        // Cutting the buffer at got checks the count along with the bytes: asking for 100 at
        // offset 5 must return 4 for "fghi", since a larger count would bring in the buffer's zero
        // bytes.
        EXPECT_EQ(out.substr(0, got), c.expected) << c.offset << "+" << c.n;
    }
    MemBlockRelease(b);
}

// Trimming 5 from the head drops "abc" and cuts 2 bytes off "defg", leaving "fg". Trimming 4 from
// the tail drops "hi" and leaves "de". Taking exactly all 9 bytes still succeeds; 10 reports
// failure but empties the block all the same.
TEST(MemBlockPool, TrimsCutNodesOrDropThemWhole) {
    struct Case {
        bool head;
        uint32_t n;
        bool result;
        std::vector<std::string> nodes;
    } cases[] = {
        {true, 0, true, {"abc", "defg", "hi"}},
        {true, 3, true, {"defg", "hi"}},  // exactly the first node: no cut node
        {true, 5, true, {"fg", "hi"}},
        {true, 9, true, {}},
        {true, 10, false, {}},  // ran out: empty and false
        {false, 2, true, {"abc", "defg"}},
        {false, 4, true, {"abc", "de"}},
        {false, 9, true, {}},
        // Running out at the tail is a failure as well.
        {false, 10, false, {}},
    };
    for (const Case& c : cases) {
        // Trims change the block in place, so each row needs a fresh one.
        CMemBlock* b = threeNodes();
        bool result = c.head ? MemBlockTrimHead(b, c.n) : MemBlockTrimTail(b, c.n);
        EXPECT_EQ(result, c.result) << c.head << " " << c.n;
        EXPECT_EQ(nodesOf(b), c.nodes) << c.head << " " << c.n;
        MemBlockRelease(b);
    }
}

TEST(MemBlockPool, CutNodesKeepTheirBytesAfterTheBlockTheyCameFromIsGone) {
    CMemBlock* a = MemBlockCreate("0123456789", 10);
    CMemBlock* b = MemBlockShare(a);
    // The three trims take "0123456789" to "23456789", then "23456", then "3456".
    EXPECT_TRUE(MemBlockTrimHead(b, 2));
    EXPECT_TRUE(MemBlockTrimTail(b, 3));
    EXPECT_TRUE(MemBlockTrimHead(b, 1));  // a cut of a cut
    // The result is 0 although b still uses the bytes: sharing holds the nodes and does not raise
    // a's own count.
    EXPECT_EQ(MemBlockRelease(a), 0);
    EXPECT_EQ(contents(b), "3456");
    MemBlockRelease(b);
}

TEST(MemBlockPool, SharedNodeOutlivesOneBlock) {
    CMemBlock* a = MemBlockCreate("shared", 6);
    CMemBlock* b = MemBlockShare(a);
    // The count of a goes from 1 to 2 here, then back to 1 and 0. MemBlockFree gives up a hold
    // just as MemBlockRelease does.
    MemBlockAddRef(a);
    EXPECT_EQ(MemBlockRelease(a), 1);
    EXPECT_EQ(MemBlockFree(a), 0);
    EXPECT_EQ(contents(b), "shared");
    EXPECT_EQ(MemBlockRelease(b), 0);
}

TEST(MemBlockPool, ReserveFillsTheLastNodeOfThisBlockOnly) {
    // 10 bytes with reserve 1024: one node of capacity 1024, which the next
    // append with a reserve fills.
    CMemBlock* b = MemBlockCreate("0123456789", 10, 1024);
    EXPECT_TRUE(MemBlockAppend(b, "abcdefghij", 10, 1024));
    EXPECT_EQ(nodesOf(b), std::vector<std::string>{"0123456789abcdefghij"});
    // Without a reserve the bytes get a node of their own.
    EXPECT_TRUE(MemBlockAppend(b, "xy", 2));
    EXPECT_EQ(nodesOf(b).size(), 2u);
    // Adding zero bytes counts as success, at either end.
    EXPECT_TRUE(MemBlockAppend(b, "", 0, 1024));
    EXPECT_TRUE(MemBlockPrepend(b, "", 0));

    // A node that another block holds too is never filled: the other
    // block's bytes must stay what they were.
    CMemBlock* c = MemBlockCreate("12", 2, 64);
    CMemBlock* d = MemBlockShare(c);
    // The two bytes would fit into the 64 reserved; what keeps them out of that node is that d
    // holds it too.
    EXPECT_TRUE(MemBlockAppend(c, "34", 2, 64));
    EXPECT_EQ(contents(c), "1234");
    EXPECT_EQ(contents(d), "12");
    MemBlockRelease(b);
    MemBlockRelease(c);
    MemBlockRelease(d);
}

TEST(MemBlockPool, PrependMakesItsOwnNodeAndBlocksAddInTheirOrder) {
    CMemBlock* b = MemBlockCreate("mid", 3, 100);
    // The reserve of 100 on "mid" plays no part in a prepend, which puts a new node in front.
    EXPECT_TRUE(MemBlockPrepend(b, "pre", 3));
    EXPECT_EQ(nodesOf(b), (std::vector<std::string>{"pre", "mid"}));
    CMemBlock* o = MemBlockCreate("x", 1);
    MemBlockAppend(o, "y", 1);
    // Appending o gives "premidxy" and prepending it gives "xypremidxy"; o itself stays "xy", so
    // it can be added twice.
    EXPECT_TRUE(MemBlockAppendBlock(b, o));
    EXPECT_TRUE(MemBlockPrependBlock(b, o));
    EXPECT_EQ(contents(b), "xypremidxy");
    // A block added to itself doubles.
    EXPECT_TRUE(MemBlockAppendBlock(o, o));
    EXPECT_EQ(contents(o), "xyxy");
    MemBlockRelease(o);
    // Neither doubling o nor releasing it may show in b, which took o's nodes earlier.
    EXPECT_EQ(contents(b), "xypremidxy");
    MemBlockRelease(b);
}

TEST(MemBlockPool, AllocHandsOutItsBuffer) {
    void* buffer = nullptr;
    int32_t size = 0;
    // A size of zero or below is refused with a null block.
    EXPECT_EQ(MemBlockAlloc(&buffer, &size), nullptr);
    size = -4;
    EXPECT_EQ(MemBlockAlloc(&buffer, &size), nullptr);
    size = 5;
    CMemBlock* b = MemBlockAlloc(&buffer, &size);
    ASSERT_NE(b, nullptr);
    // The block already has length 5 when it is returned, so writing through the buffer is all it
    // takes to fill it.
    std::memcpy(buffer, "hello", 5);
    EXPECT_EQ(contents(b), "hello");
    MemBlockRelease(b);
}

TEST(MemBlockPool, NullBlocksAreRefused) {
    uint32_t contiguous = 0;
    char buffer[4];
    EXPECT_EQ(MemBlockShare(nullptr), nullptr);
    EXPECT_FALSE(MemBlockAppend(nullptr, "a", 1));
    EXPECT_FALSE(MemBlockAppendBlock(nullptr, nullptr));
    EXPECT_EQ(MemBlockGetPtr(nullptr, 0, &contiguous), nullptr);
    EXPECT_EQ(MemBlockGetLength(nullptr), 0u);
    EXPECT_EQ(MemBlockCopyOut(nullptr, buffer, 4), 0u);
    EXPECT_FALSE(MemBlockTrimHead(nullptr, 1));
    EXPECT_EQ(MemBlockRelease(nullptr), 0);
    EXPECT_TRUE(MemPoolInitial(0));
    // MemPoolQuit hands back the same pool, and the next test makes blocks without calling
    // MemPoolInitial again.
    EXPECT_EQ(MemPoolQuit(), GetMemBlockPool());
}

// Random operations on a few blocks, each compared with a std::string.
TEST(MemBlockPool, RandomOperationsMatchAStringModel) {
    // The fixed seed makes a failure repeatable. The modulo is used directly because the standard
    // fixes mt19937's output but not that of its distributions. pick needs n above 0.
    std::mt19937 rng(1234);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int round = 0; round < 50; ++round) {
        std::vector<CMemBlock*> blocks;
        std::vector<std::string> model;
        for (int i = 0; i < 3; ++i) {
            blocks.push_back(MemBlockCreate("seed", 4, pick(2) * 16));
            model.push_back("seed");
        }
        for (int step = 0; step < 200; ++step) {
            uint32_t i = pick(3);
            std::string bytes;
            for (uint32_t k = pick(20); k > 0; --k) bytes += static_cast<char>('a' + pick(26));
            // n reaches 29 while a block may hold only "seed", so trims that run out come up as
            // well.
            uint32_t n = pick(30);
            switch (pick(8)) {
            case 0:
                MemBlockAppend(blocks[i], bytes.data(), static_cast<uint32_t>(bytes.size()), pick(3) * 8);
                model[i] += bytes;
                break;
            case 1:
                MemBlockPrepend(blocks[i], bytes.data(), static_cast<uint32_t>(bytes.size()));
                model[i] = bytes + model[i];
                break;
            case 2:
                // The expected result depends on the model's length before the trim, so the check
                // has to precede the erase. erase(0, n) stops at the string's end by itself.
                EXPECT_EQ(MemBlockTrimHead(blocks[i], n), n <= model[i].size());
                model[i].erase(0, n);
                break;
            case 3:
                EXPECT_EQ(MemBlockTrimTail(blocks[i], n), n <= model[i].size());
                // The minimum keeps the subtraction from wrapping: with 4 bytes and n of 10 it
                // erases from position 0.
                model[i].erase(model[i].size() - std::min<size_t>(n, model[i].size()));
                break;
            case 4: {
                uint32_t j = pick(3);
                if (model[i].size() + model[j].size() > 4096) break;  // blocks added to themselves double
                // j may equal i, so the content is copied before either side changes.
                std::string other = model[j];
                MemBlockAppendBlock(blocks[i], blocks[j]);
                model[i] += other;
                break;
            }
            case 5: {
                uint32_t j = pick(3);
                if (model[i].size() + model[j].size() > 4096) break;
                std::string other = model[j];
                MemBlockPrependBlock(blocks[i], blocks[j]);
                model[i] = other + model[i];
                break;
            }
            case 6: {
                // The share takes over the nodes before the original's only hold is released; the
                // model stays as it is.
                CMemBlock* copy = MemBlockShare(blocks[i]);
                MemBlockRelease(blocks[i]);
                blocks[i] = copy;
                break;
            }
            case 7: {
                // The offset runs up to one past the length, covering both the end itself and a
                // position beyond it.
                uint32_t offset = pick(static_cast<uint32_t>(model[i].size()) + 2);
                std::string out(n, '\0');
                uint32_t got = MemBlockCopyOutAt(blocks[i], offset, out.data(), n);
                // substr throws for a start beyond the end, so those offsets are mapped to an
                // empty string first.
                std::string expected = offset < model[i].size() ? model[i].substr(offset, n) : "";
                EXPECT_EQ(out.substr(0, got), expected);
                break;
            }
            }
            // Stopping at the first mismatch matters, since every later step would compare states
            // that had already drifted apart.
            ASSERT_EQ(MemBlockGetLength(blocks[i]), model[i].size());
            ASSERT_EQ(contents(blocks[i]), model[i]);
        }
        for (CMemBlock* b : blocks) EXPECT_EQ(MemBlockRelease(b), 0);
    }
}

}  // namespace
