// A page-aligned, zero-filled buffer for unbuffered device I/O, freed when
// the object goes.
#pragma once

#include <cstdint>

class CPageBuffer {
public:
    explicit CPageBuffer(uint32_t size);
    ~CPageBuffer();
    CPageBuffer(const CPageBuffer&) = delete;
    CPageBuffer& operator=(const CPageBuffer&) = delete;

    // Null when the memory could not be had.
    uint8_t* Data() const { return m_pData; }
    uint32_t Size() const { return m_dwSize; }

private:
    uint8_t* m_pData;
    uint32_t m_dwSize;
};
