// A picture file laid from untrusted bytes and read the way the player
// reads one: the first 48 bytes are the head (its format fields set to
// those of a file of this size, so that the reader gets past the head
// check; an index entry size other than 28 or 44 becomes one of them), the
// next 4096 bytes the start of block 1, the next 4096 the start of block 2,
// and the rest the tails of data blocks from block 3 on, 20 bytes each.
// The store runs under its read-only setting, so nothing is written. What
// a reader accepts must keep every count inside the file and every buffer;
// the sanitizers watch.
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/PictureControl.h"
#include "tests/support/files.h"

#include <cstdlib>
#include <system_error>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr uint64_t kCapacity = 8ull << 20;
constexpr size_t kSection = 4096;
const GUID kPath = {0xF022F022u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// The image file, named once per process and registered; removed at exit.
struct Image {
    std::string path =
        (std::filesystem::temp_directory_path() / ("picturefile-fuzz-" + std::to_string(getpid()))).string();
    Image() {
        const GUID group{};
        const uint64_t start = 0;
        AddStoragePathInfo(&group, &kPath, path.c_str(), &start, &kCapacity, 512, 1);
        const std::string config = "<CorvaneConfig><ReadOnly>1</ReadOnly></CorvaneConfig>";
        CAVPParameter::GetInstance().Parse(config.data(), static_cast<uint32_t>(config.size()));
    }
    ~Image() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const std::string& image() {
    static const Image file;
    return file.path;
}

void lay(const uint8_t* data, size_t size) {
    // A fresh sparse file each time: nothing of the input before stays.
    std::ofstream(image(), std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(image(), kCapacity);
    std::fstream f(image(), std::ios::binary | std::ios::in | std::ios::out);
    PictureFileHead head;
    std::memcpy(&head, data, sizeof head);
    head.dwFlag = PICTURE_FILE_FLAG;
    head.byVersion = PICTURE_FILE_VERSION;
    head.bySize = sizeof head;
    head.byTailSize = PICTURE_TAIL_SIZE;
    head.dwBlockSize = PICTURE_BLOCK_SIZE;
    head.byOwnerEntrySize = PICTURE_OWNER_ENTRY_SIZE;
    if (head.byIndexEntrySize != PICTURE_INDEX_ENTRY_V1 && head.byIndexEntrySize != PICTURE_INDEX_ENTRY_V2)
        head.byIndexEntrySize = (head.byIndexEntrySize & 1) ? PICTURE_INDEX_ENTRY_V2 : PICTURE_INDEX_ENTRY_V1;
    head.ullCapacity = kCapacity;
    f.write(reinterpret_cast<const char*>(&head), sizeof head);
    data += sizeof head;
    size -= sizeof head;
    for (uint64_t block = 1; size > 0; ++block) {
        const bool section = block <= 2;
        const size_t n = std::min(size, section ? kSection : size_t(PICTURE_TAIL_SIZE));
        f.seekp(static_cast<std::streamoff>(block * PICTURE_BLOCK_SIZE + (section ? 0 : PICTURE_BLOCK_ROOM)));
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        data += n;
        size -= n;
        if (block >= kCapacity / PICTURE_BLOCK_SIZE - 1) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(PictureFileHead) || size > (1u << 20)) return 0;
    lay(data, size);
    CPictureControl control(true);
    if (!control.AddPath(&kPath)) return 0;
    std::list<PictureLogEntry> list;
    control.QueryInfo(0, 0xFFFFFFFFu, &list);
    for (const PictureLogEntry& e : list) {
        std::vector<uint8_t> picture;
        const int n = control.GetPicture(&e.ChannelGUID, &e.ullTime, &picture);
        if (n < 0 || static_cast<size_t>(n) != picture.size()) std::abort();
    }
    std::set<uint32_t> days;
    control.QueryPRECDate(&kPath, &days);
    uint64_t total = 0, free = 0;
    control.GetPTotalSpace(&kPath, &total);
    control.GetPFreeSpace(&kPath, &free);
    if (free > kCapacity) std::abort();
    return 0;
}
