/*
 * Checks family and pointers, then leaves the conversion to platform helpers, which get a flag for
 * IPv6 instead of the Windows family number.
 */
#include "platform/win/winsock.h"

#include "platform/win/inetaddr.h"
#include "platform/win/lasterror.h"

int inet_pton(int family, const char* text, void* address) {
    if ((family != AF_INET && family != AF_INET6) || !text || !address) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return platform::SystemInetPton(family == AF_INET6, text, address);
}

const char* inet_ntop(int family, const void* address, char* buffer, size_t size) {
    if ((family != AF_INET && family != AF_INET6) || !address || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const char* text = platform::SystemInetNtop(family == AF_INET6, address, buffer, size);
    // With the arguments checked above, a null from the helper is reported as a short buffer.
    if (!text) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return text;
}
