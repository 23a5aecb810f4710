#include "common/net/adapters.h"

#include "common/net/mactext.h"

#include <cstring>
#include <memory>
#include <new>

namespace kyr {
namespace {

// A zero-filled block for an IP Helper call; null when memory runs out.
std::unique_ptr<uint8_t[]> newBlock(ULONG size) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size ? size : 1]);
    if (block) std::memset(block.get(), 0, size ? size : 1);
    return block;
}

// Calls `query` into a block the size of one record and, when it answers
// ERROR_BUFFER_OVERFLOW, once more into a block of the size it asked for.
// The block holding the answer; null when a block could not be had.
template <typename Record>
std::unique_ptr<uint8_t[]> queryBlock(DWORD (*query)(Record*, ULONG*), DWORD* rc) {
    ULONG size = sizeof(Record);
    std::unique_ptr<uint8_t[]> block = newBlock(size);
    if (!block) return block;
    *rc = query(reinterpret_cast<Record*>(block.get()), &size);
    if (*rc == ERROR_BUFFER_OVERFLOW) {
        block = newBlock(size);
        if (block) *rc = query(reinterpret_cast<Record*>(block.get()), &size);
    }
    return block;
}

// The first DNS server of the network parameters; false when no block could
// be had, true (dns unchanged) when the parameters could not be read.
bool readFirstDns(std::string& dns) {
    DWORD rc = ERROR_SUCCESS;
    std::unique_ptr<uint8_t[]> block = queryBlock(GetNetworkParams, &rc);
    if (!block) return false;
    if (rc == ERROR_SUCCESS) dns = reinterpret_cast<FIXED_INFO*>(block.get())->DnsServerList.IpAddress.String;
    return true;
}

}  // namespace

bool forEachAdapter(const AdapterVisitor& visitor) {
    DWORD rc = ERROR_SUCCESS;
    std::unique_ptr<uint8_t[]> block = queryBlock(GetAdaptersInfo, &rc);
    if (!block || rc != ERROR_SUCCESS) return false;
    for (const IP_ADAPTER_INFO* a = reinterpret_cast<IP_ADAPTER_INFO*>(block.get()); a; a = a->Next)
        if (!visitor(a)) break;
    return true;
}

bool getAdapterNetworkInfo(std::string& mac, std::string& ip, std::string& mask, std::string& gateway,
                           std::string& dns) {
    bool found = false;
    forEachAdapter([&](const IP_ADAPTER_INFO* a) {
        macToString(a->Address, mac, ':', false);
        ip = a->IpAddressList.IpAddress.String;
        mask = a->IpAddressList.IpMask.String;
        gateway = a->GatewayList.IpAddress.String;
        if (ip.empty()) return true;
        found = readFirstDns(dns);
        return false;
    });
    return found;
}

bool getAdapterMac(uint8_t mac[6]) {
    bool found = false;
    forEachAdapter([&](const IP_ADAPTER_INFO* a) {
        std::memcpy(mac, a->Address, 6);
        found = true;
        return false;
    });
    return found;
}

bool getAdapterIp(std::string& ip) {
    bool found = false;
    forEachAdapter([&](const IP_ADAPTER_INFO* a) {
        ip = a->IpAddressList.IpAddress.String;
        found = !ip.empty();
        return !found;
    });
    return found;
}

bool getAdapterIpList(std::vector<std::string>& list, bool includeAll) {
    return forEachAdapter([&](const IP_ADAPTER_INFO* a) {
        for (const IP_ADDR_STRING* entry = &a->IpAddressList; entry; entry = entry->Next) {
            const char* text = entry->IpAddress.String;
            if (includeAll || (text[0] && std::strcmp(text, "0.0.0.0") != 0)) list.push_back(text);
        }
        return true;
    });
}

}  // namespace kyr
