/*
 * Reads and writes whole files, creates folder paths and sets file times. The wide forms convert
 * their path to narrow text, so both forms end in the same narrow system calls. Reading sizes the
 * buffer from the file's length and then fills it in pieces; any failure is reported as false, and
 * exceptions from allocation or the stream are caught here.
 */
#include "common/env/fileio.h"

#include "common/env/widepath.h"
#include "common/text/pathtext.h"
#include "platform/win/files.h"
#include "platform/win/lasterror.h"

#include <fstream>
#include <limits>

namespace kyr {
namespace {

bool createOne(const std::string& folder) {
    return CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Builds the path up character by character and creates a folder at each level's end, because
// CreateDirectoryA makes one level only. For "C:/a/b" the separator after ':' is skipped, "C:/a/"
// is created in the loop and "C:/a/b" after it.
template <class S>
bool createAll(const S& path) {
    S p = path;
    normalizePath(p);
    // Also keeps p.back() below valid, which needs at least one character.
    if (p.empty()) return false;
    S prefix;
    for (size_t i = 0; i < p.size(); ++i) {
        prefix += p[i];
        // Each separator after the first character ends a level; a
        // separator right after another adds none.
        if (p[i] == kPathSeparator && i > 0 && p[i - 1] != ':' && p[i - 1] != kPathSeparator &&
            !createOne(toNarrowPath(prefix)))
            return false;
    }
    // With a separator at the end the loop has already created the last level.
    if (p.back() == kPathSeparator) return true;
    return createOne(toNarrowPath(p));
}

bool readAll(std::string path, std::string& content) {
    content.clear();
    normalizePath(path);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The whole 64-bit size: a file of 4 GiB and more is read whole, never
    // taken for its size modulo 4 GiB.
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart >= 0 &&
              uint64_t(size.QuadPart) <= std::min<uint64_t>(content.max_size(), std::numeric_limits<size_t>::max());
    if (ok && size.QuadPart > 0) {
        // The exception is caught here so that control still reaches CloseHandle.
        try {
            content.resize(static_cast<size_t>(size.QuadPart));
        } catch (...) {
            ok = false;
        }
        // ReadFile moves at most 4 GiB - 1 per call: read in pieces.
        size_t done = 0;
        while (ok && done < content.size()) {
            // 1u << 30 is 1 GiB, so a file of 2.5 GiB takes three reads: 1, 1 and 0.5 GiB.
            DWORD piece = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
            DWORD got = 0;
            // A file that became shorter since its size was taken gives fewer bytes than asked
            // for. That is a failure, not a short result.
            ok = ReadFile(h, &content[done], piece, &got, nullptr) && got == piece;
            done += got;
        }
    }
    CloseHandle(h);
    if (!ok) content.clear();
    return ok;
}

bool writeAll(const std::string& path, const void* data, unsigned size, bool append) {
    try {
        std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        if (!out.is_open()) return false;
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        // The stream buffers its output, so a full disk may show only when the buffer is flushed.
        // The state is read after the flush and once more after close, which can fail too.
        out.flush();
        bool ok = out.good();
        out.close();
        return ok && !out.fail();
    } catch (...) {
        return false;
    }
}

}  // namespace

bool createFolders(const std::string& path) { return createAll(path); }
bool createFolders(const std::wstring& path) { return createAll(path); }

bool readFile(std::string path, std::string& content) { return readAll(std::move(path), content); }
bool readFile(std::wstring path, std::string& content) { return readAll(toNarrowPath(path), content); }

bool writeFile(std::string path, const void* data, unsigned size, bool append) {
    return writeAll(path, data, size, append);
}
bool writeFile(std::wstring path, const void* data, unsigned size, bool append) {
    return writeAll(toNarrowPath(path), data, size, append);
}

bool setFileTimes(std::wstring path, const FILETIME* creation, const FILETIME* lastAccess,
                  const FILETIME* lastWrite) {
    normalizePath(path);
    HANDLE h = CreateFileA(toNarrowPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = SetFileTime(h, creation, lastAccess, lastWrite);
    CloseHandle(h);
    return ok != FALSE;
}

}  // namespace kyr
