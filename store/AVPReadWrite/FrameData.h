// A reference-counted frame record held in a memory block of the pool. The
// count starts at 0: every creator takes the first reference with AddRef
// right after construction, and the last Release deletes the frame, which
// drops its reference to the block.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"

#include <cstdint>

class CMemBlock;

class CFrameData {
public:
    // Length -1: `data` is a memory block, which the frame adopts (adding a
    // reference of its own). Any other length: the bytes are copied into a
    // new block.
    CFrameData(const void* data, int32_t length);
    CFrameData(const CFrameData&) = delete;
    CFrameData& operator=(const CFrameData&) = delete;

    int32_t AddRef();
    int32_t Release();

    uint32_t GetLength() const { return m_dwLength; }
    CMemBlock* GetMemBlock() const { return m_pBlock; }
    // Byte 0 of the record, or null for an empty one.
    uint8_t* GetFrameHead();
    // Byte 44 (the payload), or null when the record ends there.
    uint8_t* GetPayload();
    bool IsKeyFrame();
    // Byte 6 of a record that begins with the frame magic, else 0.
    uint8_t GetFrameKind();
    void SetFrameKind(uint8_t kind);
    // The channel of a record that begins with the frame magic, else the
    // all-zero GUID.
    void GetChannel(GUID* out);
    bool SetHeadWord36(uint32_t value);

protected:
    virtual ~CFrameData();

private:
    // The first `needed` bytes of the record when they lie in one piece
    // (an adopted block may be cut into several nodes); null otherwise.
    uint8_t* headBytes(uint32_t needed);

    uint32_t m_dwLength = 0;
    int32_t m_nRefs = 0;
    CLock m_lock;
    CMemBlock* m_pBlock = nullptr;
};
