// Environment variables and the per-user application-data folder.
//
// Folder texts of the Windows program name "%LOCALAPPDATA%" and use '\'.
// Here LOCALAPPDATA, unless the environment sets it, is the XDG data folder
// ($XDG_DATA_HOME, else $HOME/.local/share), and platform::PrepareFolder is
// the one place that turns such a text into a Linux folder: the ini, log and
// crash-dump folders all go through it.
#pragma once

#include "platform/win/wintypes.h"

#include <string>

typedef void* HWND;

constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Replaces every %NAME% by the variable's value; a name that is not set
// stays as written, percent signs included, as on Windows. Returns the
// characters the whole result needs, terminator included; when that is more
// than `size` nothing is expanded into `dst` (an empty text when size > 0).
// 0 on a null source.
DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size);
DWORD ExpandEnvironmentStringsW(LPCWSTR src, wchar_t* dst, DWORD size);

// Only CSIDL_LOCAL_APPDATA is known (E_INVALIDARG otherwise). `path` takes
// MAX_PATH characters; the folder has no trailing separator. With
// CSIDL_FLAG_CREATE the folder is created when missing.
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, LPSTR path);
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, wchar_t* path);

// The value's length without terminator when it fits in `size`; else the
// size it needs with the terminator. 0 with ERROR_ENVVAR_NOT_FOUND when the
// variable is not set (LOCALAPPDATA always is, see above).
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);

namespace platform {

// The per-user application-data folder, without trailing '/'; empty when
// neither the environment nor the user database names a home folder.
std::string LocalAppDataFolder();

// The user's documents folder, without trailing '/': $XDG_DOCUMENTS_DIR
// when it is an absolute path, else $HOME/Documents (the home folder from
// the user database when HOME is not set); empty when there is no home. The
// folder may not exist.
std::string DocumentsFolder();

// %NAME% expansion as ExpandEnvironmentStringsA does it, into a string.
std::string ExpandEnvironmentText(const std::string& text);

// Creates the folder and every missing parent. True when the folder exists
// afterwards; else false with the last error set.
bool CreateFolderWithParents(const std::string& path);

// Turns a Windows folder text into a Linux folder path (variables expanded,
// '\' -> '/', repeated separators joined, ending in '/') and creates the
// folder with its parents. `path` receives the folder even when creating it
// failed (false, last error set); an empty text gives false and "".
bool PrepareFolder(const std::string& windowsText, std::string* path);
bool PrepareFolder(const wchar_t* windowsText, std::string* path);

}  // namespace platform
