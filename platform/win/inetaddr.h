// The system's address text conversions behind the Winsock stand-in, kept in
// a unit of their own because the Linux headers declare the same names.
#pragma once

#include <cstddef>

namespace platform {

// ipv6 false: 4-byte IPv4 addresses; true: 16-byte IPv6 addresses.
int SystemInetPton(bool ipv6, const char* text, void* address);
const char* SystemInetNtop(bool ipv6, const void* address, char* buffer, size_t size);

}  // namespace platform
