// Card images for the store tests: record regions made by the card-image
// builder (tests/tools), checked by its checker, registered with the store,
// and read, changed and fingerprinted as plain files.
#pragma once

#include "common/text/guidtext.h"
#include "platform/win/wintypes.h"
#include "tests/support/command.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cardimage {

// `python3 tests/tools/<script> <args>`; standard output, the exit code in
// *exitCode.
inline std::string RunTool(const std::string& script, const std::string& args, int* exitCode = nullptr) {
    const std::string command = "/usr/bin/python3 " + testsupport::Quote(std::string(VELARO_TEST_TOOLS) + "/" + script) +
                                " " + args + " 2>/dev/null";
    return testsupport::RunCommand(command, exitCode);
}

// A script of the test's own folder.
inline std::string RunScript(const std::string& path, const std::string& args, int* exitCode = nullptr) {
    return testsupport::RunCommand("/usr/bin/python3 " + testsupport::Quote(path) + " " + args + " 2>/dev/null",
                                   exitCode);
}

inline std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

inline std::string GuidText(const GUID& guid) {
    char text[kGuidTextSize];
    GUIDToString(&guid, text);
    return text;
}

inline GUID ParseGuid(const std::string& text) { return StringToGUID(Trim(text).c_str()); }

inline void WriteAt(const std::string& path, uint64_t offset, const void* data, size_t size) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t size) {
    std::vector<uint8_t> bytes(size);
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(f.gcount()));
    return bytes;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// FNV-1a over the file's size and every data extent (offset and bytes):
// equal before and after a step means the step wrote nothing. Holes are
// skipped, so a sparse 1 GiB image costs only what it holds.
inline uint64_t Fingerprint(const std::string& path) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    mix(&size, sizeof size);
    std::vector<uint8_t> buffer(1 << 20);
    off_t pos = 0;
    while (pos < size) {
        const off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        mix(&data, sizeof data);
        for (off_t at = data; at < hole;) {
            const ssize_t n = ::pread(fd, buffer.data(), std::min<off_t>(hole - at, buffer.size()), at);
            if (n <= 0) break;
            mix(buffer.data(), static_cast<size_t>(n));
            at += n;
        }
        pos = hole;
    }
    ::close(fd);
    return h;
}

// A sparse copy (cp keeps the holes).
inline bool CopyImage(const std::string& from, const std::string& to) {
    int code = -1;
    testsupport::RunCommand("cp --sparse=always " + testsupport::Quote(from) + " " + testsupport::Quote(to), &code);
    return code == 0;
}

}  // namespace cardimage
