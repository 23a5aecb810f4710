// A thin handle on one audio/video record file with which the record path
// frees a file, or drops the key frames after a time, when records lie
// ahead of the clock. A head read from the card must hold together in the
// file before its index blocks are cleared or rewritten.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/AVReadWrite.h"

#include <cstdint>

class CAVRecordFile {
public:
    // For reading and writing.
    bool Open(const GUID* path, uint32_t index);
    void Close();
    // Status, counts and times 0 and the all-zero file GUID (use count and
    // bad blocks stay); the head, then zeroed index blocks. False when the
    // head is not valid or a write fails.
    [[nodiscard]] bool ClearFile();
    // Zeroes every key-frame entry later than the time (the head still
    // counts them); writes the key-frame index, then the head, back.
    [[nodiscard]] bool DropKeyframesAfter(uint32_t time);

private:
    bool readHead(BlockFileHead* head);

    CAVReadWrite m_file;
};
