// Winsock's address text conversions with the Windows family numbers
// (AF_INET6 is 23 there). Do not include together with the Linux socket
// headers: both declare these names.
#pragma once

#include "platform/win/wintypes.h"

#include <cstddef>

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int AF_INET6 = 23;

constexpr size_t INET_ADDRSTRLEN = 22;
constexpr size_t INET6_ADDRSTRLEN = 65;

// 1 when `text` is an address of the family (4 or 16 bytes stored at
// `address`, network order), 0 when it is not, -1 for another family.
int inet_pton(int family, const char* text, void* address);
// The text of a 4- or 16-byte address, or null (a family it does not know,
// a buffer too small).
const char* inet_ntop(int family, const void* address, char* buffer, size_t size);
