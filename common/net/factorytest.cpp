/*
 * Counts the network interfaces whose friendly name has the expected prefix and turns the count
 * into a result code. IP Helper supplies the interface table, and the router configuration API
 * translates each entry's name into the friendly one.
 */
#include "common/net/factorytest.h"

#include "platform/win/iphlpapi.h"
#include "platform/win/mprapi.h"

#include <cstring>
#include <memory>
#include <new>

namespace kyr {
namespace {

// ASCII letters only fold; other characters compare as they are.
wchar_t foldAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Text shorter than the prefix fails at its terminator, before anything beyond it is read.
bool startsWithIgnoringCase(const wchar_t* text, const wchar_t* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (!*text || foldAscii(*text) != foldAscii(*prefix)) return false;
    return true;
}

}  // namespace

int findFactoryTestInterface() {
    HANDLE config = nullptr;
    MprConfigServerConnect(nullptr, &config);

    int matches = 0;
    ULONG size = 0;
    std::unique_ptr<uint8_t[]> block;
    // The first call has no buffer and only asks for the size; without a block the count stays 0
    // and the result is -2.
    if (GetInterfaceInfo(nullptr, &size) == ERROR_INSUFFICIENT_BUFFER && size) {
        block.reset(new (std::nothrow) uint8_t[size]);
        if (block) std::memset(block.get(), 0, size);
    }
    auto* table = reinterpret_cast<IP_INTERFACE_INFO*>(block.get());
    if (table && GetInterfaceInfo(table, &size) == ERROR_SUCCESS) {
        const IP_ADAPTER_INDEX_MAP* maps = table->Adapter;  // NumAdapters entries from here
        for (LONG i = 0; i < table->NumAdapters; ++i) {
            WCHAR friendly[256] = {};
            // The size is passed in bytes, not characters. An interface without a friendly name is
            // skipped.
            if (MprConfigGetFriendlyName(config, maps[i].Name, friendly, sizeof friendly) != NO_ERROR) continue;
            if (startsWithIgnoringCase(friendly, L"FacTest")) ++matches;
        }
    }
    if (config) MprConfigServerDisconnect(config);
    return matches == 1 ? 0 : matches > 1 ? -1 : -2;
}

}  // namespace kyr
