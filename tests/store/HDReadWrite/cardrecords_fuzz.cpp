// Card records read from untrusted bytes: a disk head (bytes 0-219), a
// block-file head (220-275) and frame records back to back (the rest). The
// checks may refuse anything, but what they accept must keep every offset
// and count inside its region, file or buffer; a violation aborts.
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/HDReadWrite/DiskHead.h"

#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void diskHead(const uint8_t* data) {
    DiskHead h;
    std::memcpy(&h, data, sizeof h);
    if (!IsConsistentDiskHead(h)) return;
    const uint64_t capacity = h.ullCapacity;
    for (const DiskArea& a : h.Areas) {
        require(a.ullOffset + a.dwLength <= h.ullFirstFileOffset);
        require(a.ullBackupOffset >= capacity - h.ullFirstFileOffset);
        require(a.ullBackupOffset + a.dwLength <= h.ullRemainLen);
    }
    // The last file ends before the lowest backup copy.
    const unsigned __int128 end = static_cast<unsigned __int128>(h.ullFirstFileOffset) +
                                  static_cast<unsigned __int128>(h.dwFileNum - 1) * h.ullFileLen + h.ullLastFileLen;
    require(end <= capacity - h.ullFirstFileOffset);
    require(uint64_t(h.dwFileNum) * FILE_INFO_ENTRY_SIZE <= h.Areas[AREA_FILE_INFO].dwLength);
}

void blockHead(const uint8_t* data, uint64_t fileLen) {
    BlockFileHead b;
    std::memcpy(&b, data, sizeof b);
    const uint32_t blockSize = b.dwBlockSize;
    if (!IsConsistentBlockFileHead(&b, fileLen, blockSize)) return;
    require(uint64_t(b.byFirstDataBlock) * blockSize <= fileLen);
    require(uint64_t(b.byFirstDataBlock) + b.wDataBlocksUsed <= fileLen / blockSize);
    require(uint64_t(b.dwKeyframesUsed) * KEYFRAME_ENTRY_SIZE <= uint64_t(b.byKeyframeBlocks) * blockSize);
}

void frames(const uint8_t* data, size_t size) {
    size_t offset = 0;
    while (offset < size && IsWholeFrameRecord(data + offset, static_cast<uint32_t>(size - offset))) {
        FrameHead head;
        std::memcpy(&head, data + offset, sizeof head);
        const uint32_t length = FRAME_HEAD_LEN + head.dwPayloadLen;
        require(length <= size - offset);
        CFrameData* frame = new CFrameData(data + offset, static_cast<int32_t>(length));
        frame->AddRef();
        require(frame->GetLength() == length);
        GUID channel;
        frame->GetChannel(&channel);
        require(frame->GetFrameKind() == head.byFrameKind);
        require((frame->GetPayload() != nullptr) == (head.dwPayloadLen != 0));
        frame->Release();
        offset += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(DiskHead) + sizeof(BlockFileHead) || size > (1u << 24)) return 0;
    diskHead(data);
    DiskHead h;
    std::memcpy(&h, data, sizeof h);
    blockHead(data + sizeof(DiskHead), h.ullFileLen);
    frames(data + sizeof(DiskHead) + sizeof(BlockFileHead), size - sizeof(DiskHead) - sizeof(BlockFileHead));
    return 0;
}
