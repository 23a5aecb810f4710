/*
 * Both tasks fetch everything from the picture store in Open, then hand it out through GetNext
 * until that gives -1. The pointer handed out leads into the task's own memory: the search
 * overwrites it with its next chunk, and the picture read releases it in Stop.
 */
#include "store/TaskManager/PictureTask.h"

#include "store/StoreManager/PictureStoreManager.h"

#include <cstring>

CSearchPictureLogTask::CSearchPictureLogTask(CPictureStoreManager* pictures, uint32_t start, uint32_t end)
    : CTaskBase(nullptr, start, end), m_pPictureStore(pictures), m_buffer(kResultBufferSize) {}

bool CSearchPictureLogTask::Open() {
    return m_pPictureStore && m_pPictureStore->QueryInfo(m_dwStartTime, m_dwEndTime, &m_entries);
}

void CSearchPictureLogTask::Stop() { m_entries.clear(); }

int CSearchPictureLogTask::GetNext(void** data) {
    if (m_entries.empty()) return -1;
    std::memset(m_buffer.data(), 0, m_buffer.size());
    size_t n = 0;
    // 18724 records take 524272 of the 524288 bytes; one more would need 524300, so it waits for
    // the next call.
    while (!m_entries.empty() && (n + 1) * sizeof(PictureLogEntry) <= m_buffer.size()) {
        std::memcpy(m_buffer.data() + n * sizeof(PictureLogEntry), &m_entries.front(), sizeof(PictureLogEntry));
        m_entries.pop_front();
        ++n;
    }
    *data = m_buffer.data();
    return static_cast<int>(n * sizeof(PictureLogEntry));
}

CReadPictureTask::CReadPictureTask(CPictureStoreManager* pictures, const GUID* channel, const uint64_t* pictureTime)
    : CTaskBase(channel, 0, 0xFFFFFFFFu), m_pPictureStore(pictures), m_ullPictureTime(pictureTime ? *pictureTime : 0) {}

bool CReadPictureTask::Open() {
    if (!m_pPictureStore) return false;
    const int length = m_pPictureStore->GetPicture(&m_ChannelGUID, &m_ullPictureTime, &m_picture);
    m_dwPictureLen = length > 0 ? static_cast<uint32_t>(length) : 0;
    return m_dwPictureLen != 0;
}

void CReadPictureTask::Stop() {
    m_picture.clear();
    m_picture.shrink_to_fit();
    m_dwPictureLen = 0;
}

int CReadPictureTask::GetNext(void** data) {
    if (m_dwPictureLen == 0) return -1;
    *data = m_picture.data();
    const int length = static_cast<int>(m_dwPictureLen);
    // Only the length is zeroed, which makes the next call give -1; the bytes must stay, as the
    // caller now reads them through the pointer.
    m_dwPictureLen = 0;
    return length;
}
