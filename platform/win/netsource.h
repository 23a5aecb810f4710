// The machine's network configuration as the IP Helper and router
// administration stand-ins present it: the enabled adapters (loopback left
// out, as Windows leaves it out), their IPv4 addresses, default gateways and
// the DNS servers. Tests replace the source to get fixed adapters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct NetIpv4 {
    std::string address;  // dotted text
    std::string mask;
};

struct NetAdapter {
    std::string name;          // the kernel's interface name, also the adapter name
    std::string friendlyName;  // the interface alias; empty means the name
    uint32_t index = 0;
    uint32_t type = 1;         // MIB_IF_TYPE_* value
    std::vector<uint8_t> hardwareAddress;
    std::vector<NetIpv4> ipv4; // in the order the kernel lists them
    std::string gateway;       // the interface's default gateway; empty: none
};

struct NetConfiguration {
    std::vector<NetAdapter> adapters;     // in interface index order
    std::string hostName;
    std::vector<std::string> dnsServers;  // IPv4 servers only
};

// Fills `out` from the test source when one is set, else from the system:
// interfaces that are up and not loopback (getifaddrs), default routes from
// /proc/net/route, name servers from /etc/resolv.conf and aliases from
// /sys/class/net. False (with the last error set) when the interfaces cannot
// be listed.
bool ReadNetConfiguration(NetConfiguration* out);

namespace testhooks {

// An empty function restores the system as the source.
void SetNetSource(std::function<NetConfiguration()> source);

}  // namespace testhooks
}  // namespace platform
