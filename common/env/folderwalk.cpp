/*
 * Lists one folder through the Windows find functions, hands each entry to the visitor and, when
 * asked, calls itself for subfolders. Names and times are converted before the visitor sees them,
 * and the narrow and wide forms share one template.
 */
#include "common/env/folderwalk.h"

#include "common/env/widepath.h"
#include "common/text/pathtext.h"
#include "platform/win/files.h"

namespace kyr {
namespace {

uint64_t fileTime(const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

template <class S>
bool walk(const S& folder, const BasicFolderVisitor<S>& visitor, bool recursive, const S& pattern) {
    if (!visitor || folder.empty()) return false;
    S search = joinPath(folder, pattern.empty() ? PathText<S>::star() : pattern);
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(toNarrowPath(search).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        const char* n = data.cFileName;
        // Skips exactly "." and "..", which would otherwise lead the recursion back into this
        // folder or out to its parent. Names such as ".git" pass. The continue still runs
        // FindNextFileA in the loop condition.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        S name = fromNarrowPath<S>(n);
        uint64_t size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        if (!visitor(folder, name, data.dwFileAttributes, size, fileTime(data.ftCreationTime),
                     fileTime(data.ftLastAccessTime), fileTime(data.ftLastWriteTime)))
            break;
        // The nested result is ignored, so a subfolder that cannot be listed does not end this
        // level.
        if (recursive && (data.dwFileAttributes & kAttributeFolder) && !(data.dwFileAttributes & kAttributeLink))
            walk(joinPath(folder, name), visitor, recursive, pattern);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    return true;
}

}  // namespace

bool walkFolder(const std::string& folder, const FolderVisitor& visitor, bool recursive, const std::string& pattern) {
    return walk(folder, visitor, recursive, pattern);
}

bool walkFolder(const std::wstring& folder, const WideFolderVisitor& visitor, bool recursive,
                const std::wstring& pattern) {
    return walk(folder, visitor, recursive, pattern);
}

}  // namespace kyr
