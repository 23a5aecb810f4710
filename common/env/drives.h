// The removable-drive walk of the card watch and the physical drive behind a
// volume, over the drive letters of the drive table.
#pragma once

#include <functional>

namespace kyr {

// Walks the drive letters 'A'..'Z' that exist, counting each whose drive
// type equals `driveType` (-1: every drive) and passing its upper-case
// letter to `visit` (when not empty); a false answer ends the walk, the
// drive that gave it counted. Returns the count.
int enumDrives(const std::function<bool(char)>& visit, int driveType);

// The physical drive number of a volume's device path ("\\.\E:"): opened
// unbuffered, then asked for its storage device
// number. Opened for reading only, so a write-protected card answers too.
// -1 for a null or empty path or any failure.
int getPhysicalDriveNumber(const char* devicePath);

}  // namespace kyr
