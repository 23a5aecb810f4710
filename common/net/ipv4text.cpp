/*
 * Converts IPv4 addresses between text and their 32-bit network order form, and compares the
 * leading parts of two dotted addresses as text.
 */
#include "common/net/ipv4text.h"

#include "platform/win/winsock.h"

#include <cstring>

namespace kyr {

std::string ipv4ToString(uint32_t address, int family) {
    if (family != AF_INET) return std::string();
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text)) return std::string();
    return text;
}

int64_t parseIpv4(const char* text, int family) {
    if (!text || family != AF_INET) return -1;
    uint32_t address = 0;
    if (inet_pton(AF_INET, text, &address) != 1) return -1;
    return static_cast<int64_t>(address);
}

bool sameIpv4Prefix(const char* first, const char* second, int parts) {
    if (!first || !second) return false;
    int equal = 0;
    while (equal < parts) {
        const size_t a = std::strcspn(first, ".");
        const size_t b = std::strcspn(second, ".");
        if (a != b || std::strncmp(first, second, a) != 0) break;
        ++equal;
        if (!first[a] || !second[b]) break;  // the last part was compared
        first += a + 1;
        second += b + 1;
    }
    return equal >= parts;
}

}  // namespace kyr
