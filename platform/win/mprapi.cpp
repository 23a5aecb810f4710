/*
 * Looks up an adapter's friendly name in a network configuration read afresh for each lookup.
 * Connecting hands out the address of one static char, and the lookup accepts no other handle;
 * disconnecting changes nothing, so the token stays valid.
 */
#include "platform/win/mprapi.h"

#include "platform/win/netsource.h"
#include "platform/win/widetext.h"

#include <string>

namespace {
// The one local configuration; a connection is a token for it, nothing to free.
char g_localConfig;
}  // namespace

DWORD MprConfigServerConnect(LPCWSTR serverName, HANDLE* config) {
    if (!config) return ERROR_INVALID_PARAMETER;
    *config = nullptr;
    if (serverName && *serverName) return ERROR_NOT_SUPPORTED;
    *config = &g_localConfig;
    return NO_ERROR;
}

void MprConfigServerDisconnect(HANDLE) {}

DWORD MprConfigGetFriendlyName(HANDLE config, const WCHAR* adapterName, WCHAR* buffer, DWORD bufferSize) {
    if (config != &g_localConfig) return ERROR_INVALID_HANDLE;
    if (!adapterName || !buffer) return ERROR_INVALID_PARAMETER;
    platform::NetConfiguration net;
    if (!platform::ReadNetConfiguration(&net)) return ERROR_NOT_FOUND;
    const std::string name = platform::WideToUtf8(adapterName);
    for (const auto& a : net.adapters) {
        if (a.name != name) continue;
        const std::string& friendly = a.friendlyName.empty() ? a.name : a.friendlyName;
        const std::wstring wide = platform::Utf8ToWide(friendly);
        // The size is in bytes and must cover the ending null: a 4-character name needs 5 *
        // sizeof(WCHAR), 20 bytes when WCHAR takes four.
        if ((wide.size() + 1) * sizeof(WCHAR) > bufferSize) return ERROR_INSUFFICIENT_BUFFER;
        wide.copy(buffer, wide.size());
        buffer[wide.size()] = 0;
        return NO_ERROR;
    }
    return ERROR_NOT_FOUND;
}
