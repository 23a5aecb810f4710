#include "store/Common/PageBuffer.h"

#include "common/os/ossys.h"
#include "platform/win/windows.h"

CPageBuffer::CPageBuffer(uint32_t size)
    : m_pData(static_cast<uint8_t*>(AllocPages(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))),
      m_dwSize(m_pData ? size : 0) {}

CPageBuffer::~CPageBuffer() {
    if (m_pData) FreePages(m_pData, 0, MEM_RELEASE);
}
