// Snapshot frames and snapshot blocks from untrusted bytes. The first byte
// picks the reader: even, the rest is one frame, parsed (also from a memory
// block of small nodes) and matched for every record the parse found; odd,
// the rest is cut into blocks of 1024 bytes (the last 32 of each its tail)
// that the splitter explains in order, and then searches again for every
// key it explained; the spare-time extraction walks the same blocks and
// its callback reads every record and image it is handed. Whatever the
// bytes, nothing may be read outside them; the sanitizers watch.
#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AdditionalInfoStore/ExplainBlockToFrame.h"
#include "store/StoreManager/AdditionalInfoStore/SpareTimeExtractFeatureTask.h"
#include "store/StoreManager/FaceFrame.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kBlock = 1024;

void frameMode(const uint8_t* data, uint32_t size) {
    CFaceFrame frame;
    frame.ParseFrame(data, size, false);
    std::vector<SnapFaceIndex> entries;
    frame.MoveEntries(&entries);
    for (const SnapFaceIndex& e : entries) {
        CFaceFrame matcher;
        if (matcher.MatchFrame(data, size, static_cast<uint32_t>(e.ullSnapTime),
                               static_cast<uint32_t>(e.ullSnapTime >> 32), e.dwRecordID)) {
            const uint8_t* extension = nullptr;
            const uint8_t* items = nullptr;
            uint32_t length = 0;
            uint8_t words[16];
            matcher.GetResult(nullptr, words, &extension, &items, &length);
            volatile uint8_t sink = 0;
            for (uint32_t i = 0; i < length; ++i) sink ^= items[i];
        }
    }
    if (size == 0) return;
    CMemBlock* block = MemBlockCreate(data, size < 7 ? size : 7);
    for (uint32_t at = 7; at < size; at += 7) MemBlockAppend(block, data + at, size - at < 7 ? size - at : 7);
    CFaceFrame fromBlock;
    fromBlock.ParseFrameBlock(block, size);
    MemBlockRelease(block);
}

// Reads the whole record and image as a caller's callback would.
int touchFace(const FaceMatchKey*, const void* record, const void* image, FaceMatchResult* result, uint32_t,
              uint32_t, uint32_t*, void*) {
    const auto* r = static_cast<const uint8_t*>(record);
    uint32_t length;
    std::memcpy(&length, r + 12, sizeof length);
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < 40; ++i) sink ^= r[i];
    for (uint32_t i = 0; i < length; ++i) sink ^= static_cast<const uint8_t*>(image)[i];
    result->dwResult0 = sink;
    return 0;
}

void blockMode(const uint8_t* data, uint32_t size) {
    std::vector<std::unique_ptr<CBlockBuffer>> blocks;
    for (uint32_t at = 0; at < size; at += kBlock) {
        blocks.emplace_back(new CBlockBuffer(kBlock));
        std::memcpy(blocks.back()->GetBuffer(), data + at, size - at < kBlock ? size - at : kBlock);
    }
    CSpareTimeExtractFeatureTask extraction;
    int user = 0;
    extraction.SetExtractFeatureAndCompareCBFun(&touchFace, &user);
    for (const auto& block : blocks) extraction.ExtractBlock(*block);
    CExplainBlockToFrame splitter;
    FaceKeyBlockMap keys;
    for (uint32_t n = 0; n < blocks.size(); ++n) {
        // As a rebuild of an index does: a stop or a refused block resets
        // the walk, which goes on with the next block.
        if (!splitter.SetBlockForExplain(*blocks[n], n)) {
            splitter.Reset();
            if (!splitter.SetBlockForExplain(*blocks[n], n)) continue;
        }
        if (splitter.ExplainStep(&keys) == EXPLAIN_STOP) splitter.Reset();
    }
    for (const auto& key : keys) {
        CExplainBlockToFrame finder;
        uint32_t code = EXPLAIN_NEXT_BLOCK;
        for (uint32_t n = key.second; n < blocks.size() && code == EXPLAIN_NEXT_BLOCK; ++n) {
            if (!finder.SetBlock(*blocks[n])) break;
            code = finder.FindStep(static_cast<uint32_t>(key.first.ullSnapTime),
                                   static_cast<uint32_t>(key.first.ullSnapTime >> 32), key.first.dwID);
        }
        if (code == EXPLAIN_DONE) finder.GetResult(nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint32_t rest = static_cast<uint32_t>(size - 1);
    if (data[0] % 2 == 0)
        frameMode(data + 1, rest);
    else
        blockMode(data + 1, rest);
    return 0;
}
