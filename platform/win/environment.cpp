/*
 * Provides Win32 environment lookups and known folders on top of Unix variables, the account
 * record and mkdir. Variable reads and %NAME% expansion share one lookup, so both see the same
 * fallback for LOCALAPPDATA. Folder preparation expands the text, then normalizes its separators,
 * then creates the missing levels. The work is done in UTF-8, and the wide entry points convert at
 * their edges.
 */
#include "platform/win/environment.h"

#include "platform/win/lasterror.h"
#include "platform/win/widetext.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool lookupVariable(const std::string& name, std::string* value) {
    // An empty name comes from "%%" in a text being expanded; as it is not found, both signs stay
    // in the output.
    if (name.empty()) return false;
    // A variable that is set but empty counts as found, and an exact LOCALAPPDATA in the
    // environment wins over the fallback below.
    if (const char* v = ::getenv(name.c_str())) {
        *value = v;
        return true;
    }
    // Windows names are not case-sensitive, and LOCALAPPDATA is always set
    // there; here it falls back to the XDG data folder.
    if (::strcasecmp(name.c_str(), "LOCALAPPDATA") == 0) {
        *value = platform::LocalAppDataFolder();
        return !value->empty();
    }
    return false;
}

std::string homeFolder() {
    const char* home = ::getenv("HOME");
    if (home && *home) return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    // The strings of the account record lie in this buffer, so the folder is copied into the
    // returned string before the buffer goes away.
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

void stripTrailingSlashes(std::string& p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
}

// Copies the text with its terminator when it fits; else leaves an empty
// text. Returns the size needed, terminator included.
template <typename Char>
DWORD copyOut(const std::basic_string<Char>& text, Char* dst, DWORD size) {
    // For "ab" this is 3: a size of 3 copies the text, a size of 2 leaves dst empty, and both
    // return 3.
    DWORD need = static_cast<DWORD>(text.size() + 1);
    if (dst && size >= need) {
        std::copy(text.c_str(), text.c_str() + need, dst);
    } else if (dst && size > 0) {
        dst[0] = 0;
    }
    return need;
}

}  // namespace

namespace platform {

std::string LocalAppDataFolder() {
    std::string folder;
    const char* xdg = ::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (xdg && xdg[0] == '/') {
        folder = xdg;
    } else {
        std::string home = homeFolder();
        // An empty result tells callers that no home folder is known; without this test the path
        // would start at the root.
        if (home.empty()) return std::string();
        folder = home + "/.local/share";
    }
    stripTrailingSlashes(folder);
    return folder;
}

std::string DocumentsFolder() {
    std::string folder;
    const char* xdg = ::getenv("XDG_DOCUMENTS_DIR");
    if (xdg && xdg[0] == '/') {
        folder = xdg;
    } else {
        std::string home = homeFolder();
        if (home.empty()) return std::string();
        folder = home + "/Documents";
    }
    stripTrailingSlashes(folder);
    return folder;
}

// Inserted values are not scanned again. With HOME as /home/u, "a%b%HOME%" first fails to find "b"
// and emits "a%b", then resumes at the second sign, finds HOME and ends as "a%b/home/u".
std::string ExpandEnvironmentText(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string::npos) break;
        size_t close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        out.append(text, i, open - i);
        std::string value;
        if (lookupVariable(text.substr(open + 1, close - open - 1), &value)) {
            out += value;
            i = close + 1;
        } else {
            // Left as written; the closing '%' may open the next name.
            out.append(text, open, close - open);
            i = close;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

bool CreateFolderWithParents(const std::string& path) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::string p = path;
    stripTrailingSlashes(p);
    // Starts at 1 so that a leading slash does not yield an empty part. "/a/b" creates "/a" at
    // position 2 and "/a/b" at position 4, parents before children.
    for (size_t pos = 1; pos <= p.size(); ++pos) {
        if (pos != p.size() && p[pos] != '/') continue;
        std::string part = p.substr(0, pos);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            SetLastErrorFromErrno(errno, ErrnoContext::Folder, part.c_str());
            return false;
        }
    }
    // mkdir also reports EEXIST for a plain file, so the last level is checked to be a folder.
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// On success the path ends in one slash, ready for a file name to be appended. If creating the
// folder fails, the path still holds the normalized text.
bool PrepareFolder(const std::string& windowsText, std::string* path) {
    path->clear();
    std::string expanded = ExpandEnvironmentText(windowsText);
    // Runs after expansion, so separators that come from variable values are normalized too:
    // "logs\\\\day" with two backslashes becomes "logs/day".
    for (char c : expanded) {
        if (c == '\\') c = '/';
        if (c == '/' && !path->empty() && path->back() == '/') continue;
        *path += c;
    }
    if (path->empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (path->back() != '/') *path += '/';
    return CreateFolderWithParents(*path);
}

bool PrepareFolder(const wchar_t* windowsText, std::string* path) {
    return PrepareFolder(WideToUtf8(windowsText), path);
}

}  // namespace platform

DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size) {
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return copyOut(platform::ExpandEnvironmentText(src), dst, size);
}

DWORD ExpandEnvironmentStringsW(LPCWSTR src, wchar_t* dst, DWORD size) {
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return copyOut(platform::Utf8ToWide(platform::ExpandEnvironmentText(platform::WideToUtf8(src)).c_str()), dst,
                   size);
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
    // The mask drops flag bits such as CSIDL_FLAG_CREATE, which is tested separately below.
    if ((csidl & 0xFF) != CSIDL_LOCAL_APPDATA || !path) return E_INVALIDARG;
    path[0] = 0;
    std::string folder = platform::LocalAppDataFolder();
    // The length must stay below MAX_PATH to leave room for the terminator in the caller's buffer.
    if (folder.empty() || folder.size() >= MAX_PATH) return E_FAIL;
    if ((csidl & CSIDL_FLAG_CREATE) && !platform::CreateFolderWithParents(folder)) return E_FAIL;
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return S_OK;
}

HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, wchar_t* path) {
    if (!path) return E_INVALIDARG;
    path[0] = 0;
    // The folder passes through a UTF-8 buffer, so the MAX_PATH limit applies to its bytes before
    // it applies to wide characters.
    char narrow[MAX_PATH];
    HRESULT hr = SHGetFolderPathA(owner, csidl, token, flags, narrow);
    if (hr != S_OK) return hr;
    std::wstring wide = platform::Utf8ToWide(narrow);
    if (wide.size() >= MAX_PATH) return E_FAIL;
    std::wmemcpy(path, wide.c_str(), wide.size() + 1);
    return S_OK;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    std::string value;
    if (!name || !lookupVariable(name, &value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // The two results count differently. For the value "abc", size 4 copies it and returns 3
    // without the terminator, while size 3 leaves the buffer untouched and returns 4, the size
    // needed.
    if (buffer && size > value.size()) {
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        return static_cast<DWORD>(value.size());
    }
    return static_cast<DWORD>(value.size() + 1);
}
