// MAC and IPv4 addresses as text, and a check of an IPv4 setting.
#pragma once

#include <cstdint>

// "XX:XX:XX:XX:XX:XX" (upper case). False, writing nothing, when the text's
// length is size - 1 or more (so 19 bytes are needed), or out is null.
bool MACToString(const uint8_t mac[6], char* out, int32_t size);
// Six hex fields separated by ':'; false, writing nothing, unless all six
// are read. Each field's low 8 bits are kept.
bool StringToMAC(const char* text, uint8_t out[6]);

// The address with its first octet in the lowest byte (as it lies in memory
// in network order): "a.b.c.d" from the lowest byte up. Size rule as above.
bool IPv4ToString(uint32_t address, char* out, int32_t size);
// Four decimal numbers; false, writing nothing, unless all four are read.
// No range check: a number above 255 spills into the next octet.
bool StringToIPv4(const char* text, uint32_t* out);

// Address, mask and gateway with the first octet in the most significant
// byte: a contiguous mask, no loopback, class 0 or above 233, the class's
// mask and network shared with the gateway, and host parts neither zero nor
// all ones.
bool IsValidIPv4Config(uint32_t address, uint32_t mask, uint32_t gateway);
