#include "platform/win/iphlpapi.h"

#include "platform/win/lasterror.h"
#include "platform/win/netsource.h"
#include "platform/win/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Copies as much of `text` as fits, always terminated.
template <size_t N>
void copyText(char (&field)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void setAddress(IP_ADDR_STRING* entry, const std::string& address, const std::string& mask) {
    copyText(entry->IpAddress.String, address);
    copyText(entry->IpMask.String, mask);
}

DWORD readConfiguration(platform::NetConfiguration* config) {
    if (platform::ReadNetConfiguration(config)) return ERROR_SUCCESS;
    DWORD code = GetLastError();
    return code ? code : ERROR_NOT_SUPPORTED;
}

}  // namespace

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    platform::NetConfiguration config;
    DWORD rc = readConfiguration(&config);
    if (rc != ERROR_SUCCESS) return rc;
    const auto& adapters = config.adapters;
    if (adapters.empty()) return ERROR_NO_DATA;

    // The records first, then the further addresses of adapters with more
    // than one.
    size_t extra = 0;
    for (const auto& a : adapters) extra += a.ipv4.size() > 1 ? a.ipv4.size() - 1 : 0;
    size_t needed = adapters.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING);
    if (!info || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(info, 0, needed);
    auto* more = reinterpret_cast<IP_ADDR_STRING*>(info + adapters.size());
    for (size_t i = 0; i < adapters.size(); ++i) {
        const auto& a = adapters[i];
        IP_ADAPTER_INFO& r = info[i];
        r.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
        copyText(r.AdapterName, a.name);
        copyText(r.Description, a.name);
        r.AddressLength = static_cast<UINT>(std::min<size_t>(a.hardwareAddress.size(), MAX_ADAPTER_ADDRESS_LENGTH));
        if (r.AddressLength) std::memcpy(r.Address, a.hardwareAddress.data(), r.AddressLength);
        r.Index = a.index;
        r.Type = a.type;
        if (a.ipv4.empty()) {
            setAddress(&r.IpAddressList, "0.0.0.0", "0.0.0.0");
        } else {
            setAddress(&r.IpAddressList, a.ipv4[0].address, a.ipv4[0].mask);
            IP_ADDR_STRING* last = &r.IpAddressList;
            for (size_t k = 1; k < a.ipv4.size(); ++k) {
                setAddress(more, a.ipv4[k].address, a.ipv4[k].mask);
                last->Next = more;
                last = more++;
            }
        }
        setAddress(&r.GatewayList, a.gateway.empty() ? "0.0.0.0" : a.gateway, "");
    }
    return ERROR_SUCCESS;
}

DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    platform::NetConfiguration config;
    DWORD rc = readConfiguration(&config);
    if (rc != ERROR_SUCCESS) return rc;
    const auto& dns = config.dnsServers;
    size_t needed = sizeof(FIXED_INFO) + (dns.size() > 1 ? dns.size() - 1 : 0) * sizeof(IP_ADDR_STRING);
    if (!info || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(info, 0, needed);
    copyText(info->HostName, config.hostName);
    if (!dns.empty()) {
        setAddress(&info->DnsServerList, dns[0], "");
        info->CurrentDnsServer = &info->DnsServerList;
        auto* more = reinterpret_cast<IP_ADDR_STRING*>(info + 1);
        IP_ADDR_STRING* last = &info->DnsServerList;
        for (size_t k = 1; k < dns.size(); ++k) {
            setAddress(more, dns[k], "");
            last->Next = more;
            last = more++;
        }
    }
    info->EnableDns = dns.empty() ? 0 : 1;
    return ERROR_SUCCESS;
}

DWORD GetInterfaceInfo(PIP_INTERFACE_INFO table, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    platform::NetConfiguration config;
    DWORD rc = readConfiguration(&config);
    if (rc != ERROR_SUCCESS) return rc;
    const auto& adapters = config.adapters;
    if (adapters.empty()) return ERROR_NO_DATA;
    size_t needed = offsetof(IP_INTERFACE_INFO, Adapter) + adapters.size() * sizeof(IP_ADAPTER_INDEX_MAP);
    if (!table || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memset(table, 0, needed);
    table->NumAdapters = static_cast<LONG>(adapters.size());
    IP_ADAPTER_INDEX_MAP* maps = table->Adapter;  // runs on beyond its declared one entry
    for (size_t i = 0; i < adapters.size(); ++i) {
        IP_ADAPTER_INDEX_MAP& m = maps[i];
        m.Index = adapters[i].index;
        const std::wstring name = platform::Utf8ToWide(adapters[i].name);
        name.copy(m.Name, std::min<size_t>(name.size(), MAX_ADAPTER_NAME - 1));
    }
    return ERROR_SUCCESS;
}
