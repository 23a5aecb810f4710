// Drive-information helpers by drive number (1 is 'A', 2 is 'B', ...) and by
// path. A drive is ready when its volume's file system can be reached (see
// platform/win/volumes.h); asking never changes the process's current folder.
// Drive kinds are the Windows drive types, plus 7 for a drive whose label
// names a host.
#pragma once

#include <string>

class CDriveInfo {
public:
    static char DriveLetter(int drive);
    static bool IsDriveReady(int drive);
    // "E:\"
    static std::string RootPath(int drive);
    // Megabytes in single precision; 0 when the drive is not ready.
    static float FreeSpaceMB(int drive);
    static float TotalSpaceMB(int drive);
    // The label with capitalised words (a label of 20 characters or more
    // cannot be read and gives ""); "" when not ready.
    static std::string VolumeLabel(int drive);
    // "Data (E:)"; "" when not ready.
    static std::string DisplayName(int drive);
    // Drives 1 and 2 are removable (2) without being looked at; a drive that
    // is not ready is 0; a label holding "Host" is 7.
    static int DriveKind(int drive);
    // Lower-cases the text, then upper-cases its first letter and every
    // letter behind a blank or a '\' (ASCII letters only).
    static void CapitalizeWords(std::string& text);
    // The drive number of "x:..." (the ':' must be the second character);
    // else -1.
    static int PathDriveNumber(const std::string& path);
    // The kind of the path's drive; for a path without drive letter 4 when it
    // is a network path that exists, else 0.
    static int PathDriveKind(const std::string& path);
    // Starts with two '\'.
    static bool IsUncPath(const std::string& path);
    static bool IsRemoteDrivePath(const std::string& path);
    // With mustExist, -1 for a path that does not exist; 1 for a UNC path or
    // a path on a remote drive; else 0.
    static int IsNetworkPath(const std::string& path, bool mustExist);
    static bool IsFixedDrivePath(const std::string& path);
    static bool IsRemovableDrivePath(const std::string& path);
    // -1 when the path's attributes cannot be read, else 1 or 0.
    static int IsReadOnly(const std::string& path);
    // The volume serial of a fixed drive (kind 3), -1 when it cannot be read;
    // 0 for every other kind.
    static int VolumeSerial(int drive);
};
