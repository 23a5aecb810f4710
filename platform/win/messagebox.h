// Win32 message boxes for code that has no window of its own. There is no
// desktop to ask here: the text goes to standard error and the answer is the
// OK button. Tests put a handler in place to see what would have been shown.
#pragma once

#include "platform/win/wintypes.h"

#include <functional>

typedef void* HWND;

constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_ICONERROR = 0x00000010u;
constexpr UINT MB_ICONWARNING = 0x00000030u;
constexpr UINT MB_ICONINFORMATION = 0x00000040u;
constexpr int IDOK = 1;

// A null caption reads "Error", as on Windows.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace platform {
namespace testhooks {

// Receives every message box instead of standard error and gives the answer;
// an empty function restores the default.
void SetMessageBoxHandler(std::function<int(const char* text, const char* caption, UINT type)> handler);

}  // namespace testhooks
}  // namespace platform
