/*
 * Answers Win32 drive and volume questions with POSIX calls. A root text is reduced to its letter,
 * the letter is looked up in the drive table, and the entry's mount point or device then feeds
 * stat, statvfs or the links under /dev/disk. readyDrive is the gate for calls that need a
 * reachable volume; it sets the last error itself, so its callers just return. DeviceIoControl
 * takes another path, from a handle to its FileObject and descriptor.
 */
#include "platform/win/volumes.h"

#include "platform/drives/drivetable.h"
#include "platform/win/fileobject.h"
#include "platform/win/lasterror.h"
#include "platform/win/testhooks.h"
#include "platform/win/widetext.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace platform;

namespace {

// "E:", "E:\" or "E:/" give the upper-case letter.
bool rootLetter(LPCSTR root, char* letter) {
    // The tests run left to right, so a short text stops at its terminator: "" fails isalpha and
    // "E" fails at the colon, before root[2] is read.
    if (!root || !std::isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':') return false;
    // Nothing may follow the slash: "E:\" passes, "E:\x" does not, which lets fileSystemOf treat
    // the latter as a folder path.
    if (root[2] != 0 && !((root[2] == '\\' || root[2] == '/') && root[3] == 0)) return false;
    *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    return true;
}

// An empty path, as from an entry without a mount point, counts as no folder.
bool isFolder(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The drive of a root text; false with the last error when it has none or
// its volume cannot be reached.
bool readyDrive(LPCSTR root, drives::DriveEntry* e) {
    char letter = 0;
    // A null or malformed root and an unknown letter share one error; only a known letter can go
    // on to be "not ready".
    if (!rootLetter(root, &letter) || !drives::FindByLetter(letter, e)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!isFolder(e->mountPoint)) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    return true;
}

// With a null buffer realpath allocates the result, so it must be freed here. Failure gives "",
// which callers must not take for a match.
std::string realPath(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    std::free(r);
    return s;
}

// The name of the link in /dev/disk/<folder> that leads to `device`, with
// udev's \xHH escapes undone; "" when there is none.
std::string deviceLinkName(const char* folder, const std::string& device) {
    std::string dir = std::string("/dev/disk/") + folder;
    std::string target = realPath(device);
    // Without this check an unresolved device would equal the first dangling link, since both
    // resolve to "".
    if (target.empty()) return {};
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* ent = ::readdir(d)) {
        // Both sides are compared fully resolved, because the links may be relative. The dot test
        // also skips "." and "..".
        if (ent->d_name[0] == '.' || realPath(dir + "/" + ent->d_name) != target) continue;
        const char* n = ent->d_name;
        for (size_t i = 0; n[i]; ++i) {
            // The && chain stops at the terminator, so a name ending in a backslash is not read
            // past its end. "MY\x20CARD" becomes "MY CARD".
            if (n[i] == '\\' && n[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(n[i + 2])) &&
                std::isxdigit(static_cast<unsigned char>(n[i + 3]))) {
                found += static_cast<char>(std::strtol(std::string(n + i + 2, 2).c_str(), nullptr, 16));
                // Together with the loop's ++i this passes the four characters of the escape.
                i += 3;
            } else {
                found += n[i];
            }
        }
        break;
    }
    ::closedir(d);
    return found;
}

// "ABCD-1234" (a FAT serial) as a number; 0 for any other form.
DWORD serialFromUuid(const std::string& u) {
    // Longer UUIDs, such as those of ext4, fail the length test and give 0.
    if (u.size() != 9 || u[4] != '-') return 0;
    std::string hex = u.substr(0, 4) + u.substr(5);
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
    // Eight hex digits fill a DWORD exactly, so the conversion cannot overflow.
    return static_cast<DWORD>(std::strtoul(hex.c_str(), nullptr, 16));
}

// Cuts the text to size - 1 bytes and terminates it. The zero test must come first, or size - 1
// would wrap to 0xFFFFFFFF.
void copyText(const std::string& s, LPSTR out, DWORD size) {
    if (!out || size == 0) return;
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

// Saturates where a plain cast would wrap: 0x100000000 gives 0xFFFFFFFF, not 0.
DWORD cap32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(v); }

}  // namespace

DWORD GetLogicalDrives() {
    DWORD mask = 0;
    // 'C' sets bit 2, value 4. The shift relies on upper-case letters in the table.
    for (const auto& e : drives::Drives()) mask |= 1u << (e.letter - 'A');
    SetLastError(ERROR_SUCCESS);
    return mask;
}

// Does not ask readyDrive, so a drive that is not mounted still reports its type. The table's
// driveType must use the DRIVE_ numbers, as it is cast unchanged.
UINT GetDriveTypeA(LPCSTR root) {
    if (!root) return DRIVE_FIXED;
    char letter = 0;
    drives::DriveEntry e;
    if (!rootLetter(root, &letter) || !drives::FindByLetter(letter, &e)) return DRIVE_NO_ROOT_DIR;
    return static_cast<UINT>(e.driveType);
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned,
                     OVERLAPPED* overlapped) {
    // Cleared before any check, so a failed call reports zero bytes.
    if (returned) *returned = 0;
    ObjectRef r = LookupObject(h, ObjectKind::File);
    if (!r) return FALSE;
    auto* f = r.as<FileObject>();
    if (overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (f->isDevicePath && f->physicalNumber >= 0 && (code == FSCTL_LOCK_VOLUME || code == FSCTL_UNLOCK_VOLUME)) {
        // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the caller. An
        // flock belongs to the open file description, so two separate opens conflict even within
        // one process.
        if (flock(f->fd, code == FSCTL_LOCK_VOLUME ? (LOCK_EX | LOCK_NB) : LOCK_UN) != 0) {
            SetLastError(ERROR_LOCK_VIOLATION);
            return FALSE;
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (f->isDevicePath && f->physicalNumber >= 0 && code == IOCTL_DISK_GET_PARTITION_INFO_EX) {
        if (!out || outSize < sizeof(PARTITION_INFORMATION_EX)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        uint64_t length = 0;
        if (!f->size(&length)) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        // The zero initialisation also covers the padding and styleInfo, so no stack bytes reach
        // the caller's buffer.
        PARTITION_INFORMATION_EX p{};
        p.PartitionStyle = f->partitionNumber > 0 ? PARTITION_STYLE_MBR : PARTITION_STYLE_RAW;
        p.StartingOffset = static_cast<int64_t>(f->base);
        p.PartitionLength = static_cast<int64_t>(length);
        p.PartitionNumber = static_cast<DWORD>(f->partitionNumber);
        std::memcpy(out, &p, sizeof p);
        if (returned) *returned = sizeof p;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // Catches unknown codes and also the lock and partition codes on handles that failed the
    // device tests above. Past this point only the device number query is left.
    if (code != IOCTL_STORAGE_GET_DEVICE_NUMBER || !f->isDevicePath || f->physicalNumber < 0) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!out || outSize < sizeof(STORAGE_DEVICE_NUMBER)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    drives::DriveEntry e;
    // A physical number missing from the table is reported as a disk.
    bool cdrom = drives::FindByPhysicalNumber(f->physicalNumber, &e) && e.driveType == drives::kDriveCdrom;
    STORAGE_DEVICE_NUMBER n;
    n.DeviceType = cdrom ? FILE_DEVICE_CD_ROM : FILE_DEVICE_DISK;
    n.DeviceNumber = static_cast<DWORD>(f->physicalNumber);
    n.PartitionNumber = static_cast<DWORD>(f->partitionNumber);
    std::memcpy(out, &n, sizeof n);
    if (returned) *returned = sizeof n;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

// The file-system figures under a drive root or a folder; false with the
// last error set.
bool fileSystemOf(LPCSTR root, struct statvfs* vfs) {
    std::string path;
    char letter = 0;
    drives::DriveEntry e;
    // A drive root must pass readyDrive, so an unmounted drive gives ERROR_NOT_READY instead of
    // figures for some other file system. Other texts are translated as paths, and null means the
    // current folder.
    if (root && rootLetter(root, &letter)) {
        if (!readyDrive(root, &e)) return false;
        path = e.mountPoint;
    } else {
        path = drives::TranslateFilePath(root ? root : ".");
    }
    if (::statvfs(path.c_str(), vfs) != 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::Folder, path.c_str());
        return false;
    }
    return true;
}

}  // namespace

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters) {
    struct statvfs vfs;
    if (!fileSystemOf(root, &vfs)) return FALSE;
    // statvfs counts blocks in f_frsize units; f_bsize steps in only when that is zero.
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // A 4096-byte unit gives 8 sectors per cluster; a unit below 512 gives one sector, and the
    // counts are rescaled below.
    DWORD perCluster = unit >= 512 ? static_cast<DWORD>(unit / 512) : 1;
    uint64_t clusterBytes = uint64_t(perCluster) * 512;
    if (sectorsPerCluster) *sectorsPerCluster = perCluster;
    if (bytesPerSector) *bytesPerSector = 512;
    // Multiplying before dividing keeps the precision: 1000 free units of 256 bytes become 500
    // clusters of 512.
    if (freeClusters) *freeClusters = cap32(uint64_t(vfs.f_bavail) * unit / clusterBytes);
    if (totalClusters) *totalClusters = cap32(uint64_t(vfs.f_blocks) * unit / clusterBytes);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR folder, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes) {
    struct statvfs vfs;
    const std::string narrow = folder ? WideToUtf8(folder) : std::string();
    // Null is passed on as null, not as the empty text in narrow, so that fileSystemOf picks the
    // current folder.
    if (!fileSystemOf(folder ? narrow.c_str() : nullptr, &vfs)) return FALSE;
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out blocks reserved for privileged users, while f_bfree includes them.
    uint64_t freeForCaller = uint64_t(vfs.f_bavail) * unit, freeInAll = uint64_t(vfs.f_bfree) * unit;
    // The hook runs after statvfs, so the folder must exist even when it supplies the figure. The
    // total stays the real one.
    if (testhooks::FreeSpaceFromSource(narrow, &freeForCaller)) freeInAll = freeForCaller;
    if (freeToCaller) freeToCaller->QuadPart = freeForCaller;
    if (totalBytes) totalBytes->QuadPart = uint64_t(vfs.f_blocks) * unit;
    if (totalFreeBytes) totalFreeBytes->QuadPart = freeInAll;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial, LPDWORD maxComponentLength,
                           LPDWORD fileSystemFlags, LPSTR fileSystemName, DWORD fileSystemNameSize) {
    drives::DriveEntry e;
    if (!readyDrive(root, &e)) return FALSE;
    std::string name, uuid, fs = e.fileSystem;
    // An entry without a device keeps an empty label and UUID, hence serial 0.
    if (!e.mountDevice.empty()) {
        name = deviceLinkName("by-label", e.mountDevice);
        uuid = deviceLinkName("by-uuid", e.mountDevice);
    }
    for (auto& c : fs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Tested before any output is written. The terminator needs room too: "CARD" takes a size of
    // 5. A file-system name that is too long is cut instead.
    if (label && name.size() >= labelSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);  // label buffers too small fail, as on Windows
        return FALSE;
    }
    copyText(name, label, labelSize);
    copyText(fs, fileSystemName, fileSystemNameSize);
    if (serial) *serial = serialFromUuid(uuid);
    if (maxComponentLength) *maxComponentLength = 255;
    if (fileSystemFlags) *fileSystemFlags = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
