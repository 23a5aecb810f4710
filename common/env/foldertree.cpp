/*
 * Removes and copies folder trees by giving the folder walk a visitor that handles one entry. The
 * walk is run without its own recursion; the visitor calls back into these templates for
 * subfolders, so each level controls the order of its steps. Each level has its own result flag,
 * shared with its visitor, and a false one stops that level's listing. Narrow and wide forms share
 * the code and convert to narrow text for the system calls.
 */
#include "common/env/foldertree.h"

#include "common/env/folderwalk.h"
#include "common/env/widepath.h"
#include "common/text/pathtext.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/lasterror.h"

namespace kyr {
namespace {

bool isFolder(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isLink(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

template <class S>
bool removeContents(const S& folder) {
    // Captured by reference, so it holds the outcome of the last entry handled once the walk has
    // returned.
    bool result = true;
    BasicFolderVisitor<S> remove = [&result](const S& dir, const S& name, uint32_t attributes, uint64_t, uint64_t,
                                             uint64_t, uint64_t) {
        std::string path = toNarrowPath(joinPath(dir, name));
        // Links are tested first, because a link to a folder can carry the folder bit as well, and
        // descending into it would empty the folder it points to.
        if (attributes & kAttributeLink) {
            result = DeleteFileA(path.c_str()) != FALSE;
        } else if (attributes & kAttributeFolder) {
            // The result can be ignored: if anything is left inside, RemoveDirectoryA fails on the
            // folder that is not empty and reports it.
            removeContents(fromNarrowPath<S>(path));
            result = RemoveDirectoryA(path.c_str()) != FALSE;
        } else {
            result = DeleteFileA(path.c_str()) != FALSE;
        }
        return result;
    };
    return walkFolder(folder, remove, false, S()) && result;
}

template <class S>
bool removeTree(S folder) {
    normalizePath(folder);
    // Trailing slashes are dropped because "link/" can name the folder behind the link instead of
    // the link. A lone "/" is kept.
    std::string path = toNarrowPath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (isLink(path)) return DeleteFileA(path.c_str()) != FALSE;
    removeContents(folder);
    return RemoveDirectoryA(path.c_str()) != FALSE;
}

template <class S>
bool copyTree(const S& source, const S& destination, bool overwrite) {
    std::string from = toNarrowPath(source), to = toNarrowPath(destination);
    if (!isFolder(from)) return false;
    if (GetFileAttributesA(to.c_str()) == INVALID_FILE_ATTRIBUTES) platform::CreateFolderWithParents(to);
    bool result = true;
    BasicFolderVisitor<S> copy = [&](const S& dir, const S& name, uint32_t attributes, uint64_t, uint64_t, uint64_t,
                                     uint64_t) {
        S src = joinPath(dir, name), dst = joinPath(destination, name);
        // A link already in the destination is never written through: it is
        // replaced when overwriting, else it is a file that exists.
        std::string target = toNarrowPath(dst);
        // After a successful delete the code goes on below and copies the entry into the freed
        // name.
        if (isLink(target)) {
            if (!overwrite || !DeleteFileA(target.c_str())) {
                // Sets the error that a refused copy onto an existing file gives, so callers see
                // one code for both cases.
                if (!overwrite) SetLastError(ERROR_FILE_EXISTS);
                result = false;
                return result;
            }
        }
        if (attributes & kAttributeLink) {
            result = CopyFileExA(toNarrowPath(src).c_str(), toNarrowPath(dst).c_str(), nullptr, nullptr, nullptr,
                                 COPY_FILE_COPY_SYMLINK | (overwrite ? 0 : COPY_FILE_FAIL_IF_EXISTS)) != FALSE;
        } else if (attributes & kAttributeFolder) {
            // The nested call creates the destination subfolder itself, so empty subfolders are
            // copied too.
            result = copyTree(src, dst, overwrite);
        } else {
            result = CopyFileA(toNarrowPath(src).c_str(), toNarrowPath(dst).c_str(), overwrite ? FALSE : TRUE) != FALSE;
        }
        return result;
    };
    walkFolder(source, copy, false, S());
    return result;
}

}  // namespace

bool removeFolderContents(const std::string& folder) { return removeContents(folder); }
bool removeFolderContents(const std::wstring& folder) { return removeContents(folder); }
bool removeFolder(std::string folder) { return removeTree(std::move(folder)); }
bool removeFolder(std::wstring folder) { return removeTree(std::move(folder)); }
bool copyFolder(const std::string& source, const std::string& destination, bool overwrite) {
    return copyTree(source, destination, overwrite);
}
bool copyFolder(const std::wstring& source, const std::wstring& destination, bool overwrite) {
    return copyTree(source, destination, overwrite);
}

}  // namespace kyr
