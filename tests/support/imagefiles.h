// Card images in tests: sparse copies, and a fingerprint of what an image
// holds, so that a test can show that a step changed no byte of a card.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The buffer the image helpers read through, one for each thread and kept:
// a megabyte taken and given back for every call costs fresh pages each
// time under the sanitizers, whose allocators map large blocks anew (a
// sixth of the crash sweep's time went to it).
inline std::vector<uint8_t>& ImageBuffer() {
    static thread_local std::vector<uint8_t> buffer(1 << 20);
    return buffer;
}

// A hash over the file's size and every data extent (its offset and bytes):
// equal before and after a step means the step changed nothing. Holes are
// passed over, so a sparse 1 GiB image costs only what it holds; a hole and
// zeros written over it count alike (both read as zeros) only where they
// lie in the same extents. 0 when the file cannot be read. The bytes are
// hashed by the standard library's compiled hash, not by a loop in the
// test's own code: under the sanitizers (test files unoptimised, every
// byte's read checked) a byte loop made this a tenth of some tests' time.
inline uint64_t ImageFingerprint(const std::string& path) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    mix(static_cast<uint64_t>(size));
    std::vector<uint8_t>& buffer = ImageBuffer();
    off_t pos = 0;
    while (pos < size) {
        const off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        mix(static_cast<uint64_t>(data));
        for (off_t at = data; at < hole;) {
            const ssize_t n = ::pread(fd, buffer.data(), std::min<off_t>(hole - at, buffer.size()), at);
            if (n <= 0) break;
            mix(std::hash<std::string_view>{}(
                std::string_view(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n))));
            at += n;
        }
        pos = hole;
    }
    ::close(fd);
    return h;
}

// Copies an image, keeping its holes (only its data extents are read and
// written); the copy replaces whatever `to` was. False when either file
// cannot be used.
inline bool CopyImage(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const off_t size = ::lseek(in, 0, SEEK_END);
    bool ok = size >= 0 && ::ftruncate(out, size) == 0;
    std::vector<uint8_t>& buffer = ImageBuffer();
    for (off_t pos = 0; ok && pos < size;) {
        const off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) break;  // only a hole is left
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        for (off_t at = data; ok && at < hole;) {
            const ssize_t n = ::pread(in, buffer.data(), std::min<off_t>(hole - at, buffer.size()), at);
            ok = n > 0 && ::pwrite(out, buffer.data(), static_cast<size_t>(n), at) == n;
            at += n > 0 ? n : 0;
        }
        pos = hole;
    }
    ::close(in);
    return ::close(out) == 0 && ok;
}

}  // namespace testsupport
