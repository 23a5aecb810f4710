/*
 * Fills a caller's block with the adapters, the network parameters or the interface table. Each
 * public function reads the configuration, works out the bytes it needs and lets blockFits accept
 * the block or report the size, then zeroes the block and fills it. Fields not written afterwards
 * stay zero, which is also what ends the address chains. Since a second call reads the
 * configuration again, it can need more than the size the first one reported.
 */
#include "platform/win/iphlpapi.h"

#include "platform/win/lasterror.h"
#include "platform/win/netsource.h"
#include "platform/win/widetext.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies as much of `text` as fits, always terminated.
template <size_t N>
void copyText(char (&field)[N], const std::string& text) {
    // One byte is kept for the terminator: a 20-character text in a 16-byte field keeps its first
    // 15.
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void setAddress(IP_ADDR_STRING* entry, const std::string& address, const std::string& mask) {
    copyText(entry->IpAddress.String, address);
    copyText(entry->IpMask.String, mask);
}

// Writes the entries into `head` and, from the second on, into the spare
// records at *spare, chained behind `head`; *spare moves past those used.
void fillAddressList(IP_ADDR_STRING* head, IP_ADDR_STRING** spare, const std::vector<platform::NetIpv4>& entries) {
    // The list must not be empty, as the first entry is read unchecked; both callers test for
    // that.
    setAddress(head, entries[0].address, entries[0].mask);
    IP_ADDR_STRING* last = head;
    for (size_t k = 1; k < entries.size(); ++k) {
        // No bound is checked here. The caller's size has to include one spare record for each
        // entry after the first.
        IP_ADDR_STRING* next = (*spare)++;
        setAddress(next, entries[k].address, entries[k].mask);
        // The last record's Next is never written, so the chain ends only because the caller
        // zeroed the block.
        last->Next = next;
        last = next;
    }
}

// The configuration for a call that fills the caller's block of *size bytes.
DWORD readConfiguration(const ULONG* size, platform::NetConfiguration* config) {
    if (!size) return ERROR_INVALID_PARAMETER;
    if (platform::ReadNetConfiguration(config)) return ERROR_SUCCESS;
    // A failed read that left no last error must still return a failure, as a plain 0 would pass
    // for ERROR_SUCCESS.
    DWORD code = GetLastError();
    return code ? code : ERROR_NOT_SUPPORTED;
}

// True when the caller's block holds `needed` bytes; else *size tells how
// many it has to.
bool blockFits(const void* block, ULONG* size, size_t needed) {
    // A null block is a size query whatever *size holds. When the block fits, *size is left as it
    // was.
    if (block && *size >= needed) return true;
    *size = static_cast<ULONG>(needed);
    return false;
}

}  // namespace

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size) {
    platform::NetConfiguration config;
    DWORD rc = readConfiguration(size, &config);
    if (rc != ERROR_SUCCESS) return rc;
    const auto& adapters = config.adapters;
    if (adapters.empty()) return ERROR_NO_DATA;

    // The records first, then the further addresses of adapters with more
    // than one.
    size_t extra = 0;
    // The first address sits inside the adapter's own record, so adapters with 0, 1 and 3
    // addresses need 0 + 0 + 2 spare records. The test keeps 0 - 1 from wrapping round to a huge
    // count.
    for (const auto& a : adapters) extra += a.ipv4.size() > 1 ? a.ipv4.size() - 1 : 0;
    size_t needed = adapters.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING);
    if (!blockFits(info, size, needed)) return ERROR_BUFFER_OVERFLOW;
    std::memset(info, 0, needed);
    // The spare records begin right behind the last adapter record. This one pointer moves on
    // through the whole loop, so each adapter's further addresses follow those of the one before.
    auto* more = reinterpret_cast<IP_ADDR_STRING*>(info + adapters.size());
    for (size_t i = 0; i < adapters.size(); ++i) {
        const auto& a = adapters[i];
        IP_ADAPTER_INFO& r = info[i];
        r.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
        copyText(r.AdapterName, a.name);
        copyText(r.Description, a.name);
        // Cut to the field's 8 bytes, so that AddressLength matches what is copied.
        r.AddressLength = static_cast<UINT>(std::min<size_t>(a.hardwareAddress.size(), MAX_ADAPTER_ADDRESS_LENGTH));
        if (r.AddressLength) std::memcpy(r.Address, a.hardwareAddress.data(), r.AddressLength);
        r.Index = a.index;
        r.Type = a.type;
        if (a.ipv4.empty())
            setAddress(&r.IpAddressList, "0.0.0.0", "0.0.0.0");
        else
            fillAddressList(&r.IpAddressList, &more, a.ipv4);
        setAddress(&r.GatewayList, a.gateway.empty() ? "0.0.0.0" : a.gateway, "");
    }
    return ERROR_SUCCESS;
}

DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size) {
    platform::NetConfiguration config;
    DWORD rc = readConfiguration(size, &config);
    if (rc != ERROR_SUCCESS) return rc;
    const auto& dns = config.dnsServers;
    // The record itself holds the first server, so three servers need two spare records and none
    // or one needs no more than the record.
    size_t needed = sizeof(FIXED_INFO) + (dns.size() > 1 ? dns.size() - 1 : 0) * sizeof(IP_ADDR_STRING);
    if (!blockFits(info, size, needed)) return ERROR_BUFFER_OVERFLOW;
    std::memset(info, 0, needed);
    copyText(info->HostName, config.hostName);
    if (!dns.empty()) {
        std::vector<platform::NetIpv4> servers;
        for (const auto& d : dns) servers.push_back(platform::NetIpv4{d, std::string()});
        auto* more = reinterpret_cast<IP_ADDR_STRING*>(info + 1);
        fillAddressList(&info->DnsServerList, &more, servers);
        // This points into the caller's own block, as the Next links do, so a byte copy of the
        // block elsewhere would still refer to the original.
        info->CurrentDnsServer = &info->DnsServerList;
    }
    info->EnableDns = dns.empty() ? 0 : 1;
    return ERROR_SUCCESS;
}

DWORD GetInterfaceInfo(PIP_INTERFACE_INFO table, ULONG* size) {
    platform::NetConfiguration config;
    DWORD rc = readConfiguration(size, &config);
    if (rc != ERROR_SUCCESS) return rc;
    const auto& adapters = config.adapters;
    if (adapters.empty()) return ERROR_NO_DATA;
    // Counted from the offset of Adapter because the structure's size already includes one entry;
    // two adapters take that offset plus two entries, not three.
    size_t needed = offsetof(IP_INTERFACE_INFO, Adapter) + adapters.size() * sizeof(IP_ADAPTER_INDEX_MAP);
    if (!blockFits(table, size, needed)) return ERROR_INSUFFICIENT_BUFFER;
    std::memset(table, 0, needed);
    table->NumAdapters = static_cast<LONG>(adapters.size());
    IP_ADAPTER_INDEX_MAP* maps = table->Adapter;  // runs on beyond its declared one entry
    for (size_t i = 0; i < adapters.size(); ++i) {
        IP_ADAPTER_INDEX_MAP& m = maps[i];
        m.Index = adapters[i].index;
        const std::wstring name = platform::Utf8ToWide(adapters[i].name);
        // wstring::copy adds no terminator. Stopping at 127 characters leaves the last zero from
        // the memset to end the name.
        name.copy(m.Name, std::min<size_t>(name.size(), MAX_ADAPTER_NAME - 1));
    }
    return ERROR_SUCCESS;
}
