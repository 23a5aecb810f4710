/*
 * Converts IP addresses between text and bytes by handing each call to the system, the flag
 * choosing IPv6 or IPv4.
 */
#include "platform/win/inetaddr.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace platform {

int SystemInetPton(bool ipv6, const char* text, void* address) {
    return ::inet_pton(ipv6 ? AF_INET6 : AF_INET, text, address);
}

const char* SystemInetNtop(bool ipv6, const void* address, char* buffer, size_t size) {
    return ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, address, buffer, static_cast<socklen_t>(size));
}

}  // namespace platform
