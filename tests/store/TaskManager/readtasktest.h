// A read task without reader or thread for the tests: blocks of the
// test's own go straight into its waiting list, and every record cut out
// of them is ready to be handed out.
#pragma once

#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/PathManager/PlaybackSegment.h"
#include "store/TaskManager/ReadTask.h"
#include "tests/store/support/blockio.h"

#include <cstring>
#include <string>
#include <vector>

namespace readtasktest {

using blockio::Frame;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kData = kBlock - AV_BLOCK_TAIL_LEN;
inline const GUID kChannel = blockio::ParseGuid("{00000001-0000-0000-0000-0000000000A1}");

// Every record it is shown is ready to be handed out.
class FixtureTask : public CReadTask {
public:
    explicit FixtureTask(CReadBlockPool* pool) : CReadTask(segment(), pool, nullptr) {}
    // `bytes` as one block's data with the span number.
    bool Add(const std::vector<uint8_t>& bytes, uint16_t span) {
        CReadBlock* block = m_pPool->GetBlock();
        if (!block || bytes.size() > kData) return false;
        std::memcpy(block->GetDataPtr(), bytes.data(), bytes.size());
        block->GetTail()->dwDataLen = static_cast<uint32_t>(bytes.size());
        block->SetSpanNumber(span);
        AppendBlock(block);
        return true;
    }

protected:
    void AcceptFrame(const uint8_t* frame, uint32_t length) override { m_ready.push_back(NewFrame(frame, length)); }

private:
    static PlaybackSegment segment() {
        PlaybackSegment s{};
        s.ChannelGUID = kChannel;
        return s;
    }
};

inline Frame frameOf(uint32_t i, uint32_t payload) {
    return blockio::MakeFrame(kChannel, blockio::FileTimeOf(1700000000 + i), i % 10 == 0, payload, 0, 0,
                              static_cast<uint8_t>(i));
}

inline std::vector<uint8_t> concat(const std::vector<Frame>& frames) {
    std::vector<uint8_t> out;
    for (const Frame& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// Pieces of `bytes` at the given cut points.
inline std::vector<std::vector<uint8_t>> cut(const std::vector<uint8_t>& bytes, std::vector<size_t> at) {
    std::vector<std::vector<uint8_t>> out;
    size_t from = 0;
    at.push_back(bytes.size());
    for (size_t to : at) {
        out.emplace_back(bytes.begin() + from, bytes.begin() + to);
        from = to;
    }
    return out;
}

// Everything the task hands out until it has nothing ready.
inline std::vector<Frame> drain(CReadTask& task, int* last = nullptr) {
    std::vector<Frame> out;
    CFrameData* frame = nullptr;
    int r;
    while ((r = task.ReadNext(&frame)) == 1) {
        out.emplace_back(frame->GetFrameHead(), frame->GetFrameHead() + frame->GetLength());
        frame->Release();
    }
    if (last) *last = r;
    return out;
}

}  // namespace readtasktest
