// Feeds outside bytes to everything that reads a record file: the input is
// the start of a record file (head, indexes, data blocks of 4 KiB) in a
// registered region; every reader locates and reads its blocks, the repair
// walks the file (under the read-only setting, so in memory), and the
// readers read again through the repair held in memory. Nothing may crash,
// read or write out of bounds, or leak.
#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/AVReadKeyFrame.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/HDReadWrite/InitialHD.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/TaskManager/AVRepairTask.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint64_t kCapacity = 64ull << 20;
constexpr size_t kWindow = 64 << 10;  // the bytes of file 0 an input covers
const GUID kPath = {0xF022F022u, 0xF022, 0x4022, {0x80, 0x22, 0, 0, 0, 0, 0, 1}};
const GUID kChannels[] = {{0x0000000Au, 0xAAAA, 0x4AAA, {0x8A, 1, 1, 1, 1, 1, 1, 1}},
                          {0x0000000Bu, 0xBBBB, 0x4BBB, {0x8B, 2, 2, 2, 2, 2, 2, 2}}};

struct Region {
    std::string folder;
    std::string image;
    uint64_t fileBase = 0;
    int fd = -1;
};

const Region& region();

void removeImage() {
    const Region& r = region();
    ::close(r.fd);
    ::unlink(r.image.c_str());
    ::rmdir(r.folder.c_str());
}

const Region& region() {
    static const Region r = [] {
        Region made;
        const std::string text =
            "<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>16</KeyframeDensity>"
            "</AVPParamer><ReadOnly>1</ReadOnly></CorvaneConfig>";
        CAVPParameter::GetInstance().Parse(text.c_str(), static_cast<uint32_t>(text.size()));
        // In memory where the machine has a memory file system: the store
        // reads the image unbuffered, and on a disk every input waited on it.
        char inMemory[] = "/dev/shm/velaro-blockfuzz-XXXXXX", onDisk[] = "/tmp/velaro-blockfuzz-XXXXXX";
        const char* folder = mkdtemp(inMemory);
        if (!folder) folder = mkdtemp(onDisk);
        if (!folder) std::abort();
        made.folder = folder;
        made.image = made.folder + "/rec.img";
        made.fd = ::open(made.image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (made.fd < 0 || ::ftruncate(made.fd, static_cast<off_t>(kCapacity)) != 0) std::abort();
        DiskHead head{};
        if (!CInitialHD::InitHead(&head, kCapacity, 512, 1 << 20, 1 << 20)) std::abort();
        head.PathGUID = kPath;
        if (::pwrite(made.fd, &head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) std::abort();
        made.fileBase = head.ullFirstFileOffset;
        const GUID group{};
        const uint64_t start = 0;
        AddStoragePathInfo(&group, &kPath, made.image.c_str(), &start, &kCapacity, 512, 0);
        return made;
    }();
    static const bool cleanup = std::atexit(removeImage) == 0;
    (void)cleanup;
    return r;
}

uint32_t wordAt(const uint8_t* data, size_t size, size_t at) {
    uint32_t value = 0;
    if (at + 4 <= size) std::memcpy(&value, data + at, 4);
    return value;
}

void drain(CAVReadBase& reader) {
    CReadBlock block(kBlock);
    uint64_t sum = 0;
    for (int i = 0; i < 1000 && reader.ReadNextBlock(block) == AVREAD_BLOCK; ++i) {
        const uint8_t* data = block.GetDataPtr();
        for (uint32_t k = 0; k < block.GetDataLen(); k += 97) sum += data[k];
    }
    (void)sum;
}

void readEverything(uint32_t t) {
    for (const GUID& channel : kChannels) {
        {
            CAVReadAllFrame reader(&channel);
            if (reader.Open(&kPath, 0)) {
                reader.Locate(0, 0xFFFFFFFFu);
                reader.GetQueuedDataLen();
                drain(reader);
                reader.Refresh();
            }
        }
        {
            CAVReadAllFrame reader(&channel);
            if (reader.Open(&kPath, 0) && reader.Locate(t, t + 30)) drain(reader);
        }
        {
            CAVReadPreviousFrame reader(&channel);
            if (reader.Open(&kPath, 0) && reader.Locate(t, t)) drain(reader);
        }
        {
            CAVReadKeyFrame reader(&channel);
            if (reader.Open(&kPath, 0) && reader.Locate(t, 0xFFFFFFFFu)) {
                drain(reader);
                reader.Refresh();
            }
        }
        {
            CAVReadPreviousKeyFrame reader(&channel);
            if (reader.Open(&kPath, 0) && reader.Locate(t, t)) drain(reader);
        }
        {
            CAVReadBackFrame reader(&channel);
            if (reader.Open(&kPath, 0) && reader.Locate(t, 0xFFFFFFFFu)) drain(reader);
        }
        {
            CAVReadTimePointKeyFrame reader(&channel);
            if (reader.Open(&kPath, 0) && reader.Locate(t, 0, 1 + t % 7)) drain(reader);
        }
        {
            CAVReadDataLen reader(&channel);
            if (reader.Open(&kPath, 0) && reader.Locate(t, t + 100)) reader.GetQueuedDataLen();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Region& r = region();
    std::vector<uint8_t> window(kWindow, 0);
    std::memcpy(window.data(), data, std::min(size, kWindow));
    if (::pwrite(r.fd, window.data(), window.size(), static_cast<off_t>(r.fileBase)) !=
        static_cast<ssize_t>(window.size()))
        std::abort();
    // A time to locate at: the first key-frame entry's, when there is one.
    const uint32_t t = wordAt(data, size, kBlock * 2 + 24);

    CHeldRepairs::DropAll();
    readEverything(t);
    CAVRepairTask repair;
    if (repair.Open(&kPath, 0)) {
        std::map<GUID, uint32_t, GUIDLess> latest;
        (void)repair.RepairFile(&latest);
        RECFileInfo info{};
        repair.GetFileInfo(&info);
        repair.Close();
    }
    readEverything(t);
    CHeldRepairs::DropAll();
    return 0;
}
