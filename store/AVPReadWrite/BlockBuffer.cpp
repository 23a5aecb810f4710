#include "store/AVPReadWrite/BlockBuffer.h"

#include <cstring>

CBlockBuffer::CBlockBuffer(uint32_t size) : m_pages(size) { Clear(); }

void CBlockBuffer::Clear() {
    if (GetBuffer()) std::memset(GetBuffer(), 0, GetSize());
}
