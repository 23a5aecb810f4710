// Which drive a folder's file system lies on, by device numbers: the
// folder's st_dev against the block devices of the /sys/block tree (disks
// and their partitions).
#include "platform/drives/drivetable.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace drives {
namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::string canonical(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    std::free(r);
    return s;
}

// The disk of the /sys/block tree that is device `dev` or holds it as a
// partition; "" when none is.
std::string diskOf(dev_t dev) {
    const std::string root = SysBlockRoot();
    const std::string number = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    for (const std::string& disk : entriesOf(root)) {
        const std::string base = root + "/" + disk;
        if (firstLine(base + "/dev") == number) return disk;
        for (const std::string& part : entriesOf(base)) {
            struct stat st;
            if (::stat((base + "/" + part + "/partition").c_str(), &st) == 0 &&
                firstLine(base + "/" + part + "/dev") == number)
                return disk;
        }
    }
    return {};
}

// The folder, or its nearest parent that exists.
bool existingStat(std::string folder, struct stat* st) {
    if (folder.empty()) return false;
    for (;;) {
        if (::stat(folder.c_str(), st) == 0) return true;
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) return ::stat(".", st) == 0;
        if (slash == 0) return folder != "/" && ::stat("/", st) == 0;
        folder.resize(slash);
    }
}

}  // namespace

bool FolderOnDrive(const std::string& folder, const std::string& winDevicePath) {
    DeviceTarget target;
    struct stat at;
    if (!TranslateDevicePath(winDevicePath, &target) || !existingStat(folder, &at)) return false;
    const std::string disk = diskOf(at.st_dev);
    if (disk.empty()) return false;
    struct stat device;
    if (::stat(target.path.c_str(), &device) != 0) return false;
    if (S_ISBLK(device.st_mode)) return diskOf(device.st_rdev) == disk;
    // A card image reaches a file system only through a loop device.
    const std::string image = canonical(target.path);
    return !image.empty() && firstLine(SysBlockRoot() + "/" + disk + "/loop/backing_file") == image;
}

}  // namespace drives
}  // namespace platform
