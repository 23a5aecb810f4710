/*
 * Walks the drive letters the system reports and asks a volume's device for its physical drive
 * number. Both ask the system anew on each call and keep nothing.
 */
#include "common/env/drives.h"

#include "platform/win/files.h"
#include "platform/win/kernelobject.h"
#include "platform/win/volumes.h"

namespace kyr {

int enumDrives(const std::function<bool(char)>& visit, int driveType) {
    DWORD mask = GetLogicalDrives();
    int count = 0;
    for (int i = 0; i < 26; ++i) {
        // Bit 0 of the mask is 'A', so bit 4 stands for 'E'. A mask of 0 visits nothing and gives
        // 0.
        if (!(mask & (1u << i))) continue;
        char letter = static_cast<char>('A' + i);
        char root[] = {letter, ':', '\\', 0};
        if (driveType != -1 && GetDriveTypeA(root) != static_cast<UINT>(driveType)) continue;
        ++count;
        if (visit && !visit(letter)) break;
    }
    return count;
}

int getPhysicalDriveNumber(const char* devicePath) {
    if (!devicePath || !*devicePath) return -1;
    HANDLE h = CreateFileA(devicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    STORAGE_DEVICE_NUMBER number;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                              nullptr);
    // Closed before the result is looked at, so a failed query does not leak the handle.
    CloseHandle(h);
    return ok ? static_cast<int>(number.DeviceNumber) : -1;
}

}  // namespace kyr
