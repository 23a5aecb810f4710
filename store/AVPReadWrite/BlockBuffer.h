// The buffer every disk read and write of the store goes through: page
// aligned and zeroed, as unbuffered device access needs, allocated once and
// reused by its owner.
#pragma once

#include "store/Common/PageBuffer.h"

#include <cstdint>

class CBlockBuffer {
public:
    // Size 0 when the memory could not be had (GetBuffer is then null, and
    // every read or write of the buffer fails).
    explicit CBlockBuffer(uint32_t size);
    virtual ~CBlockBuffer() = default;
    CBlockBuffer(const CBlockBuffer&) = delete;
    CBlockBuffer& operator=(const CBlockBuffer&) = delete;

    uint8_t* GetBuffer() const { return m_pages.Data(); }
    uint32_t GetSize() const { return m_pages.Size(); }
    void Clear();

private:
    CPageBuffer m_pages;
};
