// IPv4 addresses as dotted text and as the 32-bit value inet_pton stores
// (network byte order in memory: 192.168.1.1 is the bytes C0 A8 01 01).
#pragma once

#include <cstdint>

#include <string>

namespace kyr {

// The dotted text of an AF_INET address; the empty text for any other
// family (an IPv6 address does not fit the 32 bits given).
std::string ipv4ToString(uint32_t address, int family);

// The address as inet_pton stores it, in the low 32 bits; -1 for a null
// text, a family other than AF_INET or a text that is not an address.
int64_t parseIpv4(const char* text, int family);

// True when the first `parts` dot-separated parts of both texts are equal
// (as text; the part after the last dot counts too). True for parts <= 0,
// false for a null text.
bool sameIpv4Prefix(const char* first, const char* second, int parts);

}  // namespace kyr
