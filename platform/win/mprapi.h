// Router administration, as far as it names interfaces: a connection to the
// local router configuration and the friendly name of an adapter. Linux has
// no such names; an interface's alias stands in, else the interface name.
#pragma once

#include "platform/win/wintypes.h"

// Only the local configuration (a null server name) can be reached.
DWORD MprConfigServerConnect(LPCWSTR serverName, HANDLE* config);
void MprConfigServerDisconnect(HANDLE config);

// Writes the friendly name of the adapter called `adapterName` (a name from
// GetInterfaceInfo) into `buffer`, whose size is in bytes.
// ERROR_INSUFFICIENT_BUFFER when it does not fit, ERROR_NOT_FOUND for an
// unknown adapter, ERROR_INVALID_HANDLE without a connection.
DWORD MprConfigGetFriendlyName(HANDLE config, const WCHAR* adapterName, WCHAR* buffer, DWORD bufferSize);
