/*
 * Answers questions about Windows drives, asked by drive number or by path. It keeps no state, so
 * a repeated call asks the system again and may differ once a card has been pulled. A path query
 * first takes the drive number from the path, then asks for the kind of that drive. Readiness is
 * tested before space, label or type is asked for, and the kind depends on the volume label as
 * well as on the system's drive type.
 */
#include "common/env/driveinfo.h"

#include "common/text/casefold.h"
#include "platform/win/files.h"
#include "platform/win/volumes.h"

namespace {

constexpr int kHostKind = 7;
constexpr int kRemoteKind = 4;

bool diskSpace(int drive, bool freeSpace, float* megabytes) {
    DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
    *megabytes = 0;
    // The zero is stored before this test, so callers can ignore the result and still return 0 for
    // a drive that fails here.
    if (!CDriveInfo::IsDriveReady(drive) ||
        !GetDiskFreeSpaceA(CDriveInfo::RootPath(drive).c_str(), &spc, &bps, &freeClusters, &totalClusters))
        return false;
    // Single precision, rounded after each product.
    float bytesPerCluster = static_cast<float>(spc) * static_cast<float>(bps);
    // Float arithmetic does not wrap at 4 GiB as a DWORD product would: 8 sectors of 512 bytes and
    // 262144 clusters give 1073741824 bytes, which is 1024 MB.
    float bytes = bytesPerCluster * static_cast<float>(freeSpace ? freeClusters : totalClusters);
    *megabytes = bytes / 1048576.0f;
    return true;
}

}  // namespace

// 64 is one below 'A', so 5 gives 'E'. The range is not checked: only 1 to 26 give a letter from
// 'A' to 'Z'.
char CDriveInfo::DriveLetter(int drive) { return static_cast<char>(drive + 64); }

bool CDriveInfo::IsDriveReady(int drive) {
    DWORD a = GetFileAttributesA(RootPath(drive).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so it must be ruled out before the folder bit is
    // tested.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string CDriveInfo::RootPath(int drive) { return std::string(1, DriveLetter(drive)) + ":\\"; }

float CDriveInfo::FreeSpaceMB(int drive) {
    float mb;
    diskSpace(drive, true, &mb);
    return mb;
}

float CDriveInfo::TotalSpaceMB(int drive) {
    float mb;
    diskSpace(drive, false, &mb);
    return mb;
}

std::string CDriveInfo::VolumeLabel(int drive) {
    if (!IsDriveReady(drive)) return std::string();
    char label[20];
    if (!GetVolumeInformationA(RootPath(drive).c_str(), label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0))
        return std::string();
    std::string text(label);
    CapitalizeWords(text);
    return text;
}

std::string CDriveInfo::DisplayName(int drive) {
    if (!IsDriveReady(drive)) return std::string();
    return VolumeLabel(drive) + " (" + DriveLetter(drive) + ":)";
}

int CDriveInfo::DriveKind(int drive) {
    if (drive == 1 || drive == 2) return DRIVE_REMOVABLE;
    if (!IsDriveReady(drive)) return DRIVE_UNKNOWN;
    // VolumeLabel has already capitalised the words, so "MY HOST" matches as "My Host", while
    // "localhost" becomes "Localhost" and does not. A match hides the system's type: such a drive
    // counts as neither fixed nor remote.
    if (VolumeLabel(drive).find("Host") != std::string::npos) return kHostKind;
    return static_cast<int>(GetDriveTypeA(RootPath(drive).c_str()));
}

void CDriveInfo::CapitalizeWords(std::string& text) {
    kyr::toLower(text);
    for (size_t i = 0; i < text.size(); ++i)
        if (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\\') text[i] = kyr::asciiUpper(text[i]);
}

int CDriveInfo::PathDriveNumber(const std::string& path) {
    if (path.find(':') != 1) return -1;
    // 'e' gives 69 - 64 = 5; '@' gives 0, which is no drive number and becomes -1.
    int n = kyr::asciiUpper(path[0]) - 64;
    return n == 0 ? -1 : n;
}

int CDriveInfo::PathDriveKind(const std::string& path) {
    int drive = PathDriveNumber(path);
    if (drive >= 0) return DriveKind(drive);
    // IsNetworkPath answers -1 for a missing path, which would pass as true, hence the comparison
    // with 1.
    return IsNetworkPath(path, true) >= 1 ? kRemoteKind : DRIVE_UNKNOWN;
}

bool CDriveInfo::IsUncPath(const std::string& path) { return path.size() >= 2 && path[0] == '\\' && path[1] == '\\'; }

bool CDriveInfo::IsRemoteDrivePath(const std::string& path) {
    int drive = PathDriveNumber(path);
    return drive > 0 && DriveKind(drive) == kRemoteKind;
}

int CDriveInfo::IsNetworkPath(const std::string& path, bool mustExist) {
    if (mustExist && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return -1;
    return (IsUncPath(path) || IsRemoteDrivePath(path)) ? 1 : 0;
}

bool CDriveInfo::IsFixedDrivePath(const std::string& path) {
    int drive = PathDriveNumber(path);
    return drive != -1 && DriveKind(drive) == DRIVE_FIXED;
}

bool CDriveInfo::IsRemovableDrivePath(const std::string& path) {
    int drive = PathDriveNumber(path);
    return drive != -1 && DriveKind(drive) == DRIVE_REMOVABLE;
}

int CDriveInfo::IsReadOnly(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return -1;
    return (a & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
}

int CDriveInfo::VolumeSerial(int drive) {
    if (DriveKind(drive) != DRIVE_FIXED) return 0;
    DWORD serial = 0;
    if (!GetVolumeInformationA(RootPath(drive).c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return -1;
    return static_cast<int>(serial);
}
