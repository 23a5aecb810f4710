/*
 * Builds a snapshot of the network configuration, from a replaceable source function or from the
 * system. The system path merges the getifaddrs entries into one adapter per interface name, sorts
 * them by index, then adds aliases, gateways, name servers and the host name. What those later
 * steps cannot read stays empty; only a failed interface listing makes the read fail. The source
 * function is shared between threads and guarded by one lock.
 */
#include "platform/win/netsource.h"

#include "platform/win/lasterror.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <mutex>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sstream>
#include <unistd.h>

namespace platform {
namespace {

std::mutex g_sourceLock;
std::function<NetConfiguration()>& source() {
    static auto* s = new std::function<NetConfiguration()>;
    return *s;
}

// Null and non-IPv4 addresses give an empty string, so an interface entry without a netmask needs
// no check by the caller.
std::string addressText(const sockaddr* sa) {
    if (!sa || sa->sa_family != AF_INET) return std::string();
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return std::string();
    return text;
}

// Windows interface types for the link types that have one.
uint32_t adapterType(unsigned short linkType) {
    switch (linkType) {
    case ARPHRD_ETHER: return 6;      // MIB_IF_TYPE_ETHERNET
    case ARPHRD_PPP: return 23;       // MIB_IF_TYPE_PPP
    case ARPHRD_LOOPBACK: return 24;  // MIB_IF_TYPE_LOOPBACK
    default: return 1;                // MIB_IF_TYPE_OTHER
    }
}

// A file that cannot be opened gives an empty string, the same as an empty alias.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// /proc/net/route: "Iface Destination Gateway Flags ... Mask ...", addresses
// as hexadecimal 32-bit values in memory order. A default route has
// destination and mask 0 and the gateway flag.
void readGateways(std::vector<NetAdapter>* adapters) {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refCnt, use, metric, mask;
        if (!(fields >> iface >> dest >> gateway >> flags >> refCnt >> use >> metric >> mask)) continue;
        const uint32_t kGatewayFlag = 0x2;  // RTF_GATEWAY
        if (std::strtoul(dest.c_str(), nullptr, 16) != 0 || std::strtoul(mask.c_str(), nullptr, 16) != 0 ||
            !(std::strtoul(flags.c_str(), nullptr, 16) & kGatewayFlag))
            continue;
        in_addr addr;
        // The parsed value goes into s_addr without a byte swap: on a little-endian machine
        // 0101A8C0 lies in memory as C0 A8 01 01, which is 192.168.1.1.
        addr.s_addr = static_cast<uint32_t>(std::strtoul(gateway.c_str(), nullptr, 16));
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &addr, text, sizeof text)) continue;
        // The first default route listed for an interface wins, whatever its metric; routes of
        // interfaces not collected earlier match nothing.
        for (auto& a : *adapters)
            if (a.name == iface && a.gateway.empty()) a.gateway = text;
    }
}

std::vector<std::string> readNameServers() {
    std::vector<std::string> servers;
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key, value;
        if (!(fields >> key >> value) || key != "nameserver") continue;
        in_addr addr;
        // An IPv6 server fails this parse and is left out.
        if (inet_pton(AF_INET, value.c_str(), &addr) == 1) servers.push_back(value);
    }
    return servers;
}

bool readSystem(NetConfiguration* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    std::vector<NetAdapter>& adapters = out->adapters;
    // The reference points into the vector, so it holds only until the next call, which may add an
    // adapter and move the others.
    auto adapterFor = [&adapters](const char* name) -> NetAdapter& {
        for (auto& a : adapters)
            if (a.name == name) return a;
        adapters.emplace_back();
        adapters.back().name = name;
        adapters.back().index = if_nametoindex(name);
        return adapters.back();
    };
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name || (ifa->ifa_flags & IFF_LOOPBACK) || !(ifa->ifa_flags & IFF_UP)) continue;
        NetAdapter& a = adapterFor(ifa->ifa_name);
        // The adapter is already created here, so an interface that is up but has no address is
        // still listed.
        if (!ifa->ifa_addr) continue;
        if (ifa->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            // The reported length can exceed the sll_addr array, so the copy is limited to the
            // array's size.
            size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
            a.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + len);
            a.type = adapterType(ll->sll_hatype);
        } else if (ifa->ifa_addr->sa_family == AF_INET) {
            a.ipv4.push_back(NetIpv4{addressText(ifa->ifa_addr), addressText(ifa->ifa_netmask)});
        }
    }
    freeifaddrs(list);

    // if_nametoindex gives 0 on failure; such adapters sort first and keep the order they were
    // found in.
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const NetAdapter& x, const NetAdapter& y) { return x.index < y.index; });
    for (auto& a : adapters) a.friendlyName = firstLine("/sys/class/net/" + a.name + "/ifalias");
    readGateways(&adapters);
    out->dnsServers = readNameServers();
    // The zeroed array and the byte held back keep the name null-terminated even if it is cut.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) out->hostName = host;
    return true;
}

}  // namespace

bool ReadNetConfiguration(NetConfiguration* out) {
    std::function<NetConfiguration()> s;
    {
        // Only the copy is made under the lock; the source then runs without it and may call
        // SetNetSource.
        std::lock_guard<std::mutex> g(g_sourceLock);
        s = source();
    }
    *out = NetConfiguration();
    if (s) {
        *out = s();
        return true;
    }
    return readSystem(out);
}

namespace testhooks {

void SetNetSource(std::function<NetConfiguration()> s) {
    std::lock_guard<std::mutex> g(g_sourceLock);
    source() = std::move(s);
}

}  // namespace testhooks
}  // namespace platform
