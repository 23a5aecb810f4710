/*
 * Gives Linux disks, images and folders Windows drive letters and physical drive numbers, and
 * turns Windows device and file paths into Linux ones. Drives() builds the table from a mapping
 * file first and then from the kernel's block devices, which take the letters and numbers still
 * free. The lookups and both translations go through it and build it afresh each time, so plugging
 * or mounting shows at once, but a letter may name another drive on the next call. The only state
 * kept between calls is the block device root, guarded by a lock.
 */
#include "platform/drives/drivetable.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace drives {
namespace {

std::mutex g_rootLock;
std::string g_sysBlockRoot = "/sys/block";

// Returns the first line only. A file that cannot be read gives an empty string, which callers
// take as "not removable" or as size 0.
std::string readSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

bool usedLetter(const std::vector<DriveEntry>& v, char c) {
    return std::any_of(v.begin(), v.end(), [c](const DriveEntry& e) { return e.letter == c; });
}

bool usedNumber(const std::vector<DriveEntry>& v, int n) {
    return std::any_of(v.begin(), v.end(), [n](const DriveEntry& e) { return e.physicalNumber == n; });
}

// /proc/mounts escapes blanks and a few other bytes as \ooo.
std::string unescapeMountField(const std::string& f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        // Only the first digit is checked, and three characters must follow the backslash;
        // otherwise it is copied as it stands. "My\040Disk" becomes "My Disk", as octal 040 is 32,
        // a blank.
        if (f[i] == '\\' && i + 3 < f.size() && std::isdigit(static_cast<unsigned char>(f[i + 1]))) {
            out += static_cast<char>(std::strtol(f.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += f[i];
        }
    }
    return out;
}

// Fills the entry's mount fields from the first mount of `dev`.
bool findMount(const std::string& dev, DriveEntry* e) {
    std::ifstream in("/proc/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string src, dst, type;
        // The line is split before unescaping, because an unescaped blank in a path would break
        // the field in two. Devices are compared by exact name, so one mounted under an alias is
        // not found.
        if (!(ls >> src >> dst >> type) || unescapeMountField(src) != dev) continue;
        e->mountPoint = unescapeMountField(dst);
        e->mountDevice = dev;
        e->fileSystem = type;
        return true;
    }
    return false;
}

// A disk's volume is its first partition (sdb -> sdb1, mmcblk0 ->
// mmcblk0p1), or the whole disk when that is what is mounted.
void findVolumeMount(const std::string& dev, DriveEntry* e) {
    if (dev.empty()) return;
    // A name ending in a digit needs the "p" to set the partition number apart. For sr0 this tries
    // sr0p1, finds no mount and falls back to sr0 itself.
    std::string part = dev + (std::isdigit(static_cast<unsigned char>(dev.back())) ? "p1" : "1");
    if (!findMount(part, e)) findMount(dev, e);
}

void readMappingFile(std::vector<DriveEntry>* out) {
    const char* file = std::getenv("VELARO_DRIVES");
    if (!file || !*file) return;
    std::ifstream in(file);
    std::string line;
    int nextNumber = 1;
    while (std::getline(in, line)) {
        // Cuts at the first '#' anywhere in the line, so a mapped path cannot contain that
        // character.
        auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream ls(line);
        std::string letter, kind, path;
        if (!(ls >> letter >> kind)) continue;
        // The path is the rest of the line and not one word, so it may contain blanks. If only
        // blanks are left, the trimming empties it and the line is skipped.
        std::getline(ls, path);
        path.erase(0, path.find_first_not_of(" \t"));
        while (!path.empty() && (path.back() == ' ' || path.back() == '\t' || path.back() == '\r')) path.pop_back();
        if (letter.empty() || path.empty()) continue;
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
        // Only the first character of the word counts, so "e", "E" and "E:" all mean drive E. When
        // a letter occurs twice, the earlier line wins.
        if (c < 'A' || c > 'Z' || usedLetter(*out, c)) continue;
        DriveEntry e;
        e.letter = c;
        e.path = path;
        if (kind == "image") {
            e.kind = DriveKind::Image;
        } else if (kind == "folder") {
            e.kind = DriveKind::Folder;
            e.mountPoint = path;
        } else if (kind == "device") {
            e.kind = DriveKind::Device;
            findVolumeMount(path, &e);
        } else {
            continue;
        }
        // Numbers are given out only once a line is accepted, and folders get none as they are not
        // disks: an image, a folder and a device in this order give 1, none and 2.
        if (e.kind != DriveKind::Folder) e.physicalNumber = nextNumber++;
        out->push_back(e);
    }
}

// Kernel name order: shorter names first, so sdz comes before sdaa.
bool kernelOrder(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

void scanSysBlock(std::vector<DriveEntry>* out) {
    // Copied once, so the whole scan reads one root even if SetSysBlockRoot is called meanwhile.
    std::string root = SysBlockRoot();
    DIR* d = ::opendir(root.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* ent = ::readdir(d)) {
        if (ent->d_name[0] == '.') continue;
        names.emplace_back(ent->d_name);
    }
    ::closedir(d);
    // readdir returns names in no set order; sorting keeps letters and numbers the same from call
    // to call while the devices stay the same.
    std::sort(names.begin(), names.end(), kernelOrder);
    int number = 1;
    // Scanned drives start at D; A to C can come only from the mapping file.
    char letter = 'D';
    // Both counters step over what is taken. If the mapping file holds letter E with number 1, the
    // first drive found gets D and 2, the second F and 3.
    for (const auto& name : names) {
        std::string base = root + "/" + name;
        // The boot and replay-protected areas of an eMMC are not cards.
        bool sdSlot = startsWith(name, "mmcblk") && name.find("boot") == std::string::npos &&
                      name.find("rpmb") == std::string::npos;
        bool removable = readSmallFile(base + "/removable") == "1";
        // An mmcblk device is accepted whatever its removable file says; other devices need a "1"
        // there.
        if (!sdSlot && !removable) continue;
        while (usedNumber(*out, number)) ++number;
        while (letter <= 'Z' && usedLetter(*out, letter)) ++letter;
        // Once the letters run out, the remaining devices are left out altogether, also from
        // lookup by number.
        if (letter > 'Z') break;
        DriveEntry e;
        e.letter = letter;
        e.kind = DriveKind::Device;
        e.path = "/dev/" + name;
        e.physicalNumber = number;
        // SCSI peripheral type 5 is an optical drive.
        e.driveType = (startsWith(name, "sr") || readSmallFile(base + "/device/type") == "5") ? kDriveCdrom
                                                                                               : kDriveRemovable;
        // A drive with size 0, such as a reader with no card in it, stays listed with its letter
        // and number; only the search for a mount is skipped.
        e.hasMedium = std::strtoull(readSmallFile(base + "/size").c_str(), nullptr, 10) != 0;
        if (e.hasMedium) findVolumeMount(e.path, &e);
        out->push_back(e);
    }
}

// Reads byte by byte, so neither alignment nor the host's byte order matters. Widening to unsigned
// first keeps a top byte of 0x80 or more from shifting into a sign bit.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void SetSysBlockRoot(const std::string& root) {
    std::lock_guard<std::mutex> g(g_rootLock);
    g_sysBlockRoot = root;
}

std::string SysBlockRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    return g_sysBlockRoot;
}

std::vector<DriveEntry> Drives() {
    std::vector<DriveEntry> out;
    // Must run before the scan, so that configured letters and numbers win over automatic ones.
    readMappingFile(&out);
    scanSysBlock(&out);
    std::sort(out.begin(), out.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
    return out;
}

// Ignores case. `out` may be null to ask only whether the drive exists, and is left alone when
// nothing is found.
bool FindByLetter(char letter, DriveEntry* out) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (auto& e : Drives())
        if (e.letter == c) {
            if (out) *out = e;
            return true;
        }
    return false;
}

bool FindByPhysicalNumber(int number, DriveEntry* out) {
    if (number < 0) return false;
    for (auto& e : Drives())
        if (e.physicalNumber == number) {
            if (out) *out = e;
            return true;
        }
    return false;
}

namespace {
// Splits "\\.\<name>" (any mix of slashes); returns the name or "".
std::string deviceName(const std::string& p) {
    // Four characters of prefix and at least one of name: "\\.\E:" gives "E:".
    if (p.size() < 5) return {};
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (!slash(p[0]) || !slash(p[1]) || p[2] != '.' || !slash(p[3])) return {};
    return p.substr(4);
}
// Compares only as many characters as `b` has, so it is a prefix test: "physicaldrive2" matches
// "PhysicalDrive".
bool ieq(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}
}  // namespace

// Judges the form alone; whether such a drive exists is for TranslateDevicePath to find out.
bool IsDevicePath(const std::string& winPath) { return !deviceName(winPath).empty(); }

bool FirstPartition(const std::string& path, uint64_t* offset, uint64_t* length) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char mbr[512];
    ssize_t n = ::pread(fd, mbr, sizeof mbr, 0);
    ::close(fd);
    // A short read or a missing boot signature means no partition table. As with an unreadable
    // file, the outputs stay untouched.
    if (n != 512 || mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
    // The MBR's partition table starts at byte 446. Within an entry the type is at byte 4, the
    // first sector at 8 and the sector count at 12.
    const unsigned char* entry = mbr + 446;
    uint8_t type = entry[4];
    uint32_t lba = le32(entry + 8), sectors = le32(entry + 12);
    // An unused entry counts as no partition. Otherwise sectors become bytes, so a start at sector
    // 2048 gives offset 1048576; the 64-bit multiplication is needed from sector 8388608 on, where
    // the offset reaches 4 GiB.
    if (type == 0 || lba == 0 || sectors == 0) return false;
    *offset = uint64_t(lba) * 512;
    *length = uint64_t(sectors) * 512;
    return true;
}

bool TranslateDevicePath(const std::string& winPath, DeviceTarget* out) {
    std::string name = deviceName(winPath);
    if (name.empty()) return false;
    DriveEntry e;
    bool volume = false;
    if (ieq(name, "PhysicalDrive")) {
        // "PhysicalDrive" is 13 characters long; the rest must be digits only, so a trailing slash
        // is refused.
        std::string digits = name.substr(13);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        if (!FindByPhysicalNumber(std::atoi(digits.c_str()), &e)) return false;
    } else if (name.size() == 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        if (!FindByLetter(name[0], &e)) return false;
        volume = true;
    } else {
        return false;
    }
    // A folder has no sectors to read. Up to here nothing has been written to `out`, so it is
    // unchanged on every failure.
    if (e.kind == DriveKind::Folder) return false;
    out->path = e.path;
    // Zero offset, length and partition number stand for the whole disk. They stay so for a
    // physical drive, and for a letter whose disk has no usable first partition.
    out->offset = 0;
    out->length = 0;
    out->physicalNumber = e.physicalNumber;
    out->partitionNumber = 0;
    struct stat st;
    // False for an image file, and also when stat fails; a missing path does not make the
    // translation fail.
    out->isBlockDevice = ::stat(e.path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
    if (volume) {
        uint64_t off = 0, len = 0;
        if (FirstPartition(e.path, &off, &len)) {
            out->offset = off;
            out->length = len;
            out->partitionNumber = 1;
        }
    }
    return true;
}

std::string TranslateFilePath(const std::string& winPath) {
    std::string p = winPath;
    // Slashes are turned even if no drive matches, so an unknown "X:\a" comes back as "X:/a".
    std::replace(p.begin(), p.end(), '\\', '/');
    // The colon must end the path or be followed by a slash; "E:name", relative to a drive's
    // current folder, is not mapped.
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])) &&
        (p.size() == 2 || p[2] == '/')) {
        DriveEntry e;
        if (FindByLetter(p[0], &e) && !e.mountPoint.empty()) {
            // With E mounted at "/media/card/", "E:\docs\a.txt" leaves "/docs/a.txt" and gives
            // "/media/card/docs/a.txt", while "E:" alone gives "/media/card/". A mount at "/"
            // shrinks to an empty base, so no double slash arises.
            std::string rest = p.substr(2);
            std::string base = e.mountPoint;
            while (!base.empty() && base.back() == '/') base.pop_back();
            return base + (rest.empty() ? "/" : rest);
        }
    }
    return p;
}

}  // namespace drives
}  // namespace platform
