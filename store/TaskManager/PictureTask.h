// The two picture tasks: the picture-log search lists the pictures of a
// time range as PictureLogEntry records, handed out in chunks of at most
// 512 KiB; the picture read hands out the bytes of one picture, chosen by
// its time, once.
#pragma once

#include "platform/win/wintypes.h"
#include "store/TaskManager/PictureLogEntry.h"
#include "store/TaskManager/TaskBase.h"

#include <cstdint>
#include <list>
#include <vector>

class CPictureStoreManager;

class CSearchPictureLogTask : public CTaskBase {
public:
    static constexpr uint32_t kResultBufferSize = 0x80000;

    CSearchPictureLogTask(CPictureStoreManager* pictures, uint32_t start, uint32_t end);

    // The store's pictures of [start, end], sorted by time; false when there
    // are none.
    bool Open() override;
    // Forgets what is left to hand out.
    void Stop() override;
    // As many whole records as the buffer holds (18724), from the oldest
    // left; -1 when none is left.
    int GetNext(void** data) override;

private:
    CPictureStoreManager* m_pPictureStore;
    std::vector<uint8_t> m_buffer;
    std::list<PictureLogEntry> m_entries;
};

class CReadPictureTask : public CTaskBase {
public:
    // `pictureTime` is the 8-byte FILETIME of a PictureLogEntry (null: 0).
    CReadPictureTask(CPictureStoreManager* pictures, const GUID* channel, const uint64_t* pictureTime);

    // Reads the picture; false when no picture path holds one of that time
    // or it cannot be read whole.
    bool Open() override;
    // Frees the picture.
    void Stop() override;
    // The picture's bytes the first time, -1 after.
    int GetNext(void** data) override;

private:
    CPictureStoreManager* m_pPictureStore;
    uint64_t m_ullPictureTime;
    uint32_t m_dwPictureLen = 0;
    std::vector<uint8_t> m_picture;
};
