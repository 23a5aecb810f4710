/*
 * Sizes a buffer from page memory and zeroes it again on request, skipping a null one.
 */
#include "store/AVPReadWrite/BlockBuffer.h"

#include <cstring>

// The pages come zeroed.
CBlockBuffer::CBlockBuffer(uint32_t size) : m_pages(size) {}

void CBlockBuffer::Clear() {
    if (GetBuffer()) std::memset(GetBuffer(), 0, GetSize());
}
