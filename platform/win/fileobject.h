// The object behind a file handle; shared by the file calls and the device
// queries that need to know what a handle leads to.
#pragma once

#include "platform/win/kernelobject.h"

#include <mutex>
#include <string>

namespace platform {

class FileObject : public KernelObject {
public:
    FileObject() : KernelObject(ObjectKind::File) {}
    ~FileObject() override;

    int fd = -1;
    int bufferedFd = -1;          // second descriptor when O_DIRECT refused a request
    std::string winPath;          // as the caller gave it (fault filters match it)
    std::string path;             // the file or device it leads to
    bool isDevicePath = false;    // opened as \\.\PhysicalDriveN or \\.\X:
    bool isBlockDevice = false;
    int physicalNumber = -1;      // drive of a device path (storage device number)
    int partitionNumber = 0;      // 1 for a volume inside a partition table
    bool deleteOnClose = false;
    uint64_t base = 0;            // start of the slice the handle sees
    uint64_t limit = 0;           // its length, 0 = to the end
    DWORD sectorSize = 0;         // alignment checked for unbuffered handles, 0 = none
    bool directFallback = false;  // unbuffered requested, file system refused O_DIRECT
    bool canRead = false;
    bool canWrite = false;

    std::mutex lock;              // guards the position
    uint64_t position = 0;

    // Size of what the handle sees: the slice, the device or the file.
    bool size(uint64_t* out) const;
};

}  // namespace platform
