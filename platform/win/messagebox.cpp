/*
 * Answers a message box without a screen: an installed handler gives the result, otherwise the
 * text is printed and the answer is IDOK.
 */
#include "platform/win/messagebox.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_handlerLock;
std::function<int(const char*, const char*, UINT)>& handler() {
    static auto* h = new std::function<int(const char*, const char*, UINT)>;
    return *h;
}
}  // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    if (!text) text = "";
    if (!caption) caption = "Error";
    // Copied under the lock but called after its release, so a handler can replace itself without
    // deadlocking.
    std::function<int(const char*, const char*, UINT)> h;
    {
        std::lock_guard<std::mutex> g(g_handlerLock);
        h = handler();
    }
    if (h) return h(text, caption, type);
    std::fprintf(stderr, "[%s] %s\n", caption, text);
    return IDOK;
}

namespace platform {
namespace testhooks {

void SetMessageBoxHandler(std::function<int(const char*, const char*, UINT)> h) {
    std::lock_guard<std::mutex> g(g_handlerLock);
    handler() = std::move(h);
}

}  // namespace testhooks
}  // namespace platform
