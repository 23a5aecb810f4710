// IP Helper: the adapter list, the network parameters and the interface
// table, laid out as Windows lays them out (records and their address
// lists packed into the caller's one block, chained by pointers into it).
// The figures come from the machine's configuration (platform/win/netsource.h).
//
// An adapter without an IPv4 address lists the single address "0.0.0.0" with
// mask "0.0.0.0", and one without a default gateway the gateway "0.0.0.0",
// as Windows reports a disconnected adapter.
#pragma once

#include "platform/win/wintypes.h"

constexpr UINT MAX_ADAPTER_NAME_LENGTH = 256;
constexpr UINT MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr UINT MAX_ADAPTER_ADDRESS_LENGTH = 8;
constexpr UINT MAX_HOSTNAME_LEN = 128;
constexpr UINT MAX_DOMAIN_NAME_LEN = 128;
constexpr UINT MAX_SCOPE_ID_LEN = 256;
constexpr UINT MAX_ADAPTER_NAME = 128;

constexpr UINT MIB_IF_TYPE_OTHER = 1;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr UINT MIB_IF_TYPE_PPP = 23;
constexpr UINT MIB_IF_TYPE_LOOPBACK = 24;

// Dotted IPv4 text, NUL-terminated, at most 15 characters.
struct IP_ADDRESS_STRING {
    char String[16];
};
typedef IP_ADDRESS_STRING IP_MASK_STRING;

struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context;
};
typedef IP_ADDR_STRING* PIP_ADDR_STRING;

struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    PIP_ADDR_STRING CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
};
typedef IP_ADAPTER_INFO* PIP_ADAPTER_INFO;

struct FIXED_INFO {
    char HostName[MAX_HOSTNAME_LEN + 4];
    char DomainName[MAX_DOMAIN_NAME_LEN + 4];
    PIP_ADDR_STRING CurrentDnsServer;
    IP_ADDR_STRING DnsServerList;
    UINT NodeType;
    char ScopeId[MAX_SCOPE_ID_LEN + 4];
    UINT EnableRouting;
    UINT EnableProxy;
    UINT EnableDns;
};
typedef FIXED_INFO* PFIXED_INFO;

struct IP_ADAPTER_INDEX_MAP {
    ULONG Index;
    WCHAR Name[MAX_ADAPTER_NAME];
};

struct IP_INTERFACE_INFO {
    LONG NumAdapters;
    IP_ADAPTER_INDEX_MAP Adapter[1];
};
typedef IP_INTERFACE_INFO* PIP_INTERFACE_INFO;

// The enabled adapters. ERROR_BUFFER_OVERFLOW (with *size set to the size
// needed) when `info` is null or *size too small; ERROR_NO_DATA when there is
// no adapter; ERROR_INVALID_PARAMETER for a null size.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size);

// Host name and DNS servers (DnsServerList first, further servers chained
// behind the record). ERROR_BUFFER_OVERFLOW as for GetAdaptersInfo.
DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size);

// Index and name of each enabled adapter; the name is the adapter name that
// MprConfigGetFriendlyName takes. ERROR_INSUFFICIENT_BUFFER (with *size set)
// when `table` is null or *size too small; ERROR_NO_DATA without adapters.
DWORD GetInterfaceInfo(PIP_INTERFACE_INFO table, ULONG* size);
