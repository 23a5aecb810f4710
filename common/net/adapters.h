// The PC's network adapters through IP Helper: a walk over the adapter list
// and the lookups built on it.
#pragma once

#include "platform/win/iphlpapi.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kyr {

// Called with each adapter record in list order; true goes on to the next
// adapter, false stops the walk.
typedef std::function<bool(const IP_ADAPTER_INFO*)> AdapterVisitor;

// True when the adapter list could be read (the visitor may have stopped
// early); false when it could not, or there is no adapter.
bool forEachAdapter(const AdapterVisitor& visitor);

// The first adapter whose first IP address is not empty gives its MAC (with
// ':' in upper case), IP address, mask and first gateway, and the first DNS
// server of the network parameters. The outputs are written for every
// adapter passed on the way, so without a match they hold the last one's.
bool getAdapterNetworkInfo(std::string& mac, std::string& ip, std::string& mask, std::string& gateway,
                           std::string& dns);

// The first adapter's six hardware address bytes.
bool getAdapterMac(uint8_t mac[6]);

// The first IP address that is not empty (written for each adapter passed).
bool getAdapterIp(std::string& ip);

// Appends every IP address of every adapter; without includeAll only those
// that are neither empty nor "0.0.0.0". The result is forEachAdapter's.
bool getAdapterIpList(std::vector<std::string>& list, bool includeAll);

}  // namespace kyr
