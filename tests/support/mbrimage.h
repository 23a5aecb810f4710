// Card images for tests of drive letters and raw devices: a sparse file
// whose master boot record's first entry places a partition.
#pragma once

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace testsupport {

// Makes `path` a sparse file of `size` bytes; with a partition table its
// first entry starts at sector `lba` and is `sectors` long. False when the
// file cannot be written.
inline bool MakeMbrImage(const std::string& path, uint64_t size, uint32_t lba, uint32_t sectors,
                         bool withTable = true) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok && withTable) {
        unsigned char mbr[512] = {};
        mbr[446 + 4] = 0x0C;  // FAT32 (LBA)
        std::memcpy(mbr + 446 + 8, &lba, 4);
        std::memcpy(mbr + 446 + 12, &sectors, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        ok = ::pwrite(fd, mbr, 512, 0) == 512;
    }
    ::close(fd);
    return ok;
}

}  // namespace testsupport
