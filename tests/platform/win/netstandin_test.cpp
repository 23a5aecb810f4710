/*
 * Installs made-up network configurations and checks what the Win32 adapter, parameter, interface
 * and friendly-name queries return for them. The tests of the list queries follow the Windows
 * two-call pattern: a first call without a buffer yields the needed size, a second one fills a
 * block of that size. The configuration comes from a replaceable source shared by the queries, so
 * a test installs it first and the fixture replaces it with null afterwards. Separate checks cover
 * the conversion between address text and bytes.
 */
#include "platform/win/iphlpapi.h"
#include "platform/win/mprapi.h"
#include "platform/win/netsource.h"
#include "platform/win/winsock.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::NetAdapter;
using platform::NetConfiguration;

class NetStandIn : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so a test's configuration does not stay installed for the
    // next one.
    void TearDown() override { platform::testhooks::SetNetSource(nullptr); }
    void use(const NetConfiguration& config) {
        // The lambda holds its own copy, so a temporary such as use(NetConfiguration()) may end
        // before the source is called.
        platform::testhooks::SetNetSource([config] { return config; });
    }
    // Covers both extremes: the first adapter has three addresses, so two need nodes beyond the
    // one embedded in its record; the second has no address, gateway or hardware address. Of the
    // three DNS servers, two likewise need extra nodes.
    static NetConfiguration sample() {
        NetConfiguration c;
        NetAdapter a;
        a.name = "eth0";
        a.index = 2;
        a.type = MIB_IF_TYPE_ETHERNET;
        a.hardwareAddress = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        a.ipv4 = {{"192.168.7.20", "255.255.255.0"}, {"10.1.2.3", "255.0.0.0"}, {"172.16.0.1", "255.255.0.0"}};
        a.gateway = "192.168.7.1";
        NetAdapter b;
        b.name = std::string(300, 'n');  // longer than the name field
        b.friendlyName = "Labor \xc3\xa4";
        b.index = 7;
        c.adapters = {a, b};
        c.hostName = "host";
        c.dnsServers = {"1.1.1.1", "8.8.8.8", "9.9.9.9"};
        return c;
    }
};

// Records and the further addresses lie in the caller's one block and point
// only into it.
TEST_F(NetStandIn, AdaptersInfoLayout) {
    use(sample());
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersInfo(nullptr, nullptr), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
    // Each record embeds one address entry. The first adapter adds 3 - 1 = 2 further entries, the
    // second none, even though it has no address at all.
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING));
    // 64-bit elements give the records the alignment they need; the division rounds the byte count
    // up, so 17 bytes would take 3 elements plus the spare one.
    std::vector<uint64_t> block((size + 7) / 8 + 1);
    auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(block.data());
    // One byte too few must fail like no buffer at all and write the full size back.
    ULONG small = size - 1;
    EXPECT_EQ(GetAdaptersInfo(info, &small), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(small, size);
    ASSERT_EQ(GetAdaptersInfo(info, &size), ERROR_SUCCESS);

    const char* begin = reinterpret_cast<const char*>(info);
    auto inside = [&](const void* p) { return p >= begin && static_cast<const char*>(p) < begin + size; };
    ASSERT_TRUE(inside(info->Next));
    EXPECT_STREQ(info->AdapterName, "eth0");
    EXPECT_EQ(info->AddressLength, 6u);
    // Compared as bytes because the address starts with a zero, which would end a string
    // comparison at once.
    EXPECT_EQ(std::memcmp(info->Address, "\x00\x1A\x2B\x3C\x4D\x5E", 6), 0);
    EXPECT_EQ(info->Index, 2u);
    EXPECT_EQ(info->Type, MIB_IF_TYPE_ETHERNET);
    std::vector<std::string> addresses;
    // The head entry is part of the record itself; only the later ones need the check that they
    // lie in the block.
    for (const IP_ADDR_STRING* e = &info->IpAddressList; e; e = e->Next) {
        if (e != &info->IpAddressList) {
            EXPECT_TRUE(inside(e));
        }
        addresses.push_back(std::string(e->IpAddress.String) + "/" + e->IpMask.String);
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"192.168.7.20/255.255.255.0", "10.1.2.3/255.0.0.0",
                                                   "172.16.0.1/255.255.0.0"}));
    EXPECT_STREQ(info->GatewayList.IpAddress.String, "192.168.7.1");

    const IP_ADAPTER_INFO* second = info->Next;
    EXPECT_EQ(second->Next, nullptr);
    // The field holds MAX_ADAPTER_NAME_LENGTH + 4 characters, so the 300-character name is cut to
    // leave room for its NUL.
    EXPECT_EQ(std::strlen(second->AdapterName), MAX_ADAPTER_NAME_LENGTH + 3);
    EXPECT_EQ(second->AddressLength, 0u);
    // An adapter without addresses still has its embedded entry, filled with zeros as text rather
    // than left empty.
    EXPECT_STREQ(second->IpAddressList.IpAddress.String, "0.0.0.0");
    EXPECT_STREQ(second->IpAddressList.IpMask.String, "0.0.0.0");
    EXPECT_EQ(second->IpAddressList.Next, nullptr);
    EXPECT_STREQ(second->GatewayList.IpAddress.String, "0.0.0.0");
}

TEST_F(NetStandIn, NetworkParams) {
    use(sample());
    ULONG size = 0;
    ASSERT_EQ(GetNetworkParams(nullptr, &size), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, sizeof(FIXED_INFO) + 2 * sizeof(IP_ADDR_STRING));
    std::vector<uint64_t> block((size + 7) / 8);
    auto* info = reinterpret_cast<FIXED_INFO*>(block.data());
    ASSERT_EQ(GetNetworkParams(info, &size), ERROR_SUCCESS);
    EXPECT_STREQ(info->HostName, "host");
    std::vector<std::string> servers;
    for (const IP_ADDR_STRING* e = &info->DnsServerList; e; e = e->Next) servers.push_back(e->IpAddress.String);
    EXPECT_EQ(servers, (std::vector<std::string>{"1.1.1.1", "8.8.8.8", "9.9.9.9"}));

    // The block still holds the previous answer, so this also shows that the old first server and
    // its Next pointer are overwritten. No extra entries are needed now, so the bare structure
    // size suffices.
    use(NetConfiguration());
    size = sizeof(FIXED_INFO);
    ASSERT_EQ(GetNetworkParams(info, &size), ERROR_SUCCESS);
    EXPECT_STREQ(info->DnsServerList.IpAddress.String, "");
    EXPECT_EQ(info->DnsServerList.Next, nullptr);
}

TEST_F(NetStandIn, InterfaceTableAndFriendlyNames) {
    use(sample());
    ULONG size = 0;
    // This query reports a short buffer with a different code from the two above, which use
    // ERROR_BUFFER_OVERFLOW.
    ASSERT_EQ(GetInterfaceInfo(nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint64_t> block((size + 7) / 8);
    auto* table = reinterpret_cast<IP_INTERFACE_INFO*>(block.data());
    ASSERT_EQ(GetInterfaceInfo(table, &size), ERROR_SUCCESS);
    ASSERT_EQ(table->NumAdapters, 2);
    const IP_ADAPTER_INDEX_MAP* maps = table->Adapter;
    EXPECT_EQ(maps[0].Index, 2u);
    EXPECT_EQ(std::wstring(maps[0].Name), L"eth0");
    EXPECT_EQ(std::wstring(maps[1].Name).size(), MAX_ADAPTER_NAME - 1u);

    HANDLE config = nullptr;
    EXPECT_NE(MprConfigServerConnect(L"remote", &config), NO_ERROR);
    ASSERT_EQ(MprConfigServerConnect(nullptr, &config), NO_ERROR);
    WCHAR name[256];
    ASSERT_EQ(MprConfigGetFriendlyName(config, L"eth0", name, sizeof name), NO_ERROR);
    EXPECT_EQ(std::wstring(name), L"eth0");  // no alias: the name
    // The lookup takes the full 300-character name, not the shortened form that the interface
    // table returns.
    const std::wstring longName(300, L'n');
    WCHAR* writable = const_cast<WCHAR*>(longName.c_str());
    ASSERT_EQ(MprConfigGetFriendlyName(config, writable, name, sizeof name), NO_ERROR);
    EXPECT_EQ(std::wstring(name), L"Labor \u00e4");
    // The size counts bytes: room for four wide characters cannot hold "eth0" and its NUL.
    EXPECT_EQ(MprConfigGetFriendlyName(config, L"eth0", name, 4 * sizeof(WCHAR)), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MprConfigGetFriendlyName(config, L"eth9", name, sizeof name), ERROR_NOT_FOUND);
    EXPECT_EQ(MprConfigGetFriendlyName(nullptr, L"eth0", name, sizeof name), ERROR_INVALID_HANDLE);
    MprConfigServerDisconnect(config);

    use(NetConfiguration());
    // With no adapters the answer is ERROR_NO_DATA, not a request for a larger buffer.
    EXPECT_EQ(GetInterfaceInfo(nullptr, &size), ERROR_NO_DATA);
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_NO_DATA);
}

// Winsock family numbers, not the Linux ones.
TEST(Winsock, AddressText) {
    uint8_t v6[16];
    ASSERT_EQ(inet_pton(AF_INET6, "fd00::2", v6), 1);
    EXPECT_EQ(v6[0], 0xFD);
    EXPECT_EQ(v6[15], 0x02);
    char text[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, v6, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "fd00::2");
    // 10 is AF_INET6 on Linux but not in Winsock. An unknown family gives -1, while malformed text
    // for a known family gives 0, as "1.2.3" does below.
    EXPECT_EQ(inet_pton(10, "fd00::2", v6), -1);

    uint32_t v4 = 0;
    EXPECT_EQ(inet_pton(AF_INET, "1.2.3.4", &v4), 1);
    EXPECT_EQ(std::memcmp(&v4, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(inet_pton(AF_INET, "1.2.3", &v4), 0);
    char small[7];
    EXPECT_EQ(inet_ntop(AF_INET, &v4, small, sizeof small), nullptr);
    char fits[INET_ADDRSTRLEN];
    // Also shows that the failed parse of "1.2.3" left the earlier address in v4.
    EXPECT_STREQ(inet_ntop(AF_INET, &v4, fits, sizeof fits), "1.2.3.4");
}

}  // namespace
