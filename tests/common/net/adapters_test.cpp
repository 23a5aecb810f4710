/*
 * Runs the adapter functions against network configurations built in memory, so the results do not
 * depend on the interfaces of the machine. A test builds a NetConfiguration, mostly from
 * adapter(), and hands it to use(), which installs it as the source the functions read. That has
 * to happen before the first call under test. The expected values cover list order, skipping of
 * adapters without an address, what the outputs hold after a failure, and the choice of a factory
 * test interface. TearDown removes the source again after each test.
 */
#include "common/net/adapters.h"
#include "common/net/factorytest.h"

#include "platform/win/netsource.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::NetAdapter;
using platform::NetConfiguration;

NetAdapter adapter(const std::string& name, uint32_t index, uint8_t macLast, std::vector<platform::NetIpv4> ipv4,
                   const std::string& gateway = std::string(), const std::string& alias = std::string()) {
    NetAdapter a;
    a.name = name;
    a.friendlyName = alias;
    a.index = index;
    a.type = 6;
    // Only the last byte differs between adapters, so a hardware address in a result tells which
    // adapter it came from.
    a.hardwareAddress = {0x02, 0x00, 0x00, 0x00, 0x00, macLast};
    a.ipv4 = std::move(ipv4);
    a.gateway = gateway;
    return a;
}

// The adapters come from a fixed configuration instead of the machine.
class Adapters : public ::testing::Test {
protected:
    // The source is set through a free function and not held by the fixture, so it has to be taken
    // out here or it could reach the next test.
    void TearDown() override { platform::testhooks::SetNetSource(nullptr); }
    void use(const NetConfiguration& config) {
        // The lambda keeps its own copy, so a temporary such as the result of threeAdapters() may
        // be passed.
        platform::testhooks::SetNetSource([config] { return config; });
    }

    // An adapter whose address text is empty, one with two addresses and a
    // gateway, one without any address (listed as 0.0.0.0).
    static NetConfiguration threeAdapters() {
        NetConfiguration c;
        c.adapters.push_back(adapter("eth0", 2, 0x01, {{"", ""}}));
        c.adapters.push_back(adapter("enp3s0", 3, 0x02,
                                     {{"192.168.7.20", "255.255.255.0"}, {"10.1.2.3", "255.0.0.0"}}, "192.168.7.1"));
        c.adapters.push_back(adapter("wlan0", 5, 0x03, {}));
        c.dnsServers = {"192.168.7.1", "8.8.8.8"};
        return c;
    }
};

TEST_F(Adapters, WalkInListOrderAndStop) {
    use(threeAdapters());
    std::vector<std::string> seen;
    EXPECT_TRUE(kyr::forEachAdapter([&](const IP_ADAPTER_INFO* a) {
        seen.push_back(a->AdapterName);
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"eth0", "enp3s0", "wlan0"}));

    seen.clear();
    // Returning false ends the walk: on the second adapter two names are stored and 2 < 2 fails.
    // The walk itself still returns true, because stopping early is no failure.
    EXPECT_TRUE(kyr::forEachAdapter([&](const IP_ADAPTER_INFO* a) {
        seen.push_back(a->AdapterName);
        return seen.size() < 2;
    }));
    EXPECT_EQ(seen.size(), 2u);
}

// Many adapters and addresses do not fit the first block: the walk asks
// again with the size the list needs.
TEST_F(Adapters, LargeListsTakeASecondBlock) {
    NetConfiguration c;
    for (uint32_t i = 0; i < 40; ++i)
        c.adapters.push_back(adapter("if" + std::to_string(i), i + 1, static_cast<uint8_t>(i),
                                     {{"10.0." + std::to_string(i) + ".1", "255.255.255.0"},
                                      {"10.1." + std::to_string(i) + ".1", "255.255.0.0"},
                                      {"10.2." + std::to_string(i) + ".1", "255.0.0.0"}}));
    use(c);
    std::vector<std::string> all;
    EXPECT_TRUE(kyr::getAdapterIpList(all, false));
    // Addresses are listed adapter by adapter, so address k of adapter i stands at 3 * i + k; the
    // last one is 3 * 39 + 2 = 119.
    ASSERT_EQ(all.size(), 120u);
    EXPECT_EQ(all[0], "10.0.0.1");
    EXPECT_EQ(all[2], "10.2.0.1");
    EXPECT_EQ(all[119], "10.2.39.1");
}

TEST_F(Adapters, Lookups) {
    use(threeAdapters());
    std::string ip;
    // The address text of eth0 is empty, so the search goes on to enp3s0 and takes the first of
    // its two addresses.
    EXPECT_TRUE(kyr::getAdapterIp(ip));
    EXPECT_EQ(ip, "192.168.7.20");

    uint8_t mac[6] = {};
    EXPECT_TRUE(kyr::getAdapterMac(mac));
    EXPECT_EQ(mac[5], 0x01) << "the first adapter's address, with or without IP";

    // Address, mask, gateway and hardware address all belong to the adapter that was found, here
    // the second. The DNS server is the first entry of the configuration's own list.
    std::string m, i, mask, gw, dns;
    EXPECT_TRUE(kyr::getAdapterNetworkInfo(m, i, mask, gw, dns));
    EXPECT_EQ(m, "02:00:00:00:00:02");
    EXPECT_EQ(i, "192.168.7.20");
    EXPECT_EQ(mask, "255.255.255.0");
    EXPECT_EQ(gw, "192.168.7.1");
    EXPECT_EQ(dns, "192.168.7.1");

    std::vector<std::string> list = {"kept"};
    EXPECT_TRUE(kyr::getAdapterIpList(list, true));
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "", "192.168.7.20", "10.1.2.3", "0.0.0.0"}));
    list.clear();
    EXPECT_TRUE(kyr::getAdapterIpList(list, false));
    EXPECT_EQ(list, (std::vector<std::string>{"192.168.7.20", "10.1.2.3"}));
}

// No adapter with an address: nothing is found and the outputs hold the
// last adapter's values.
TEST_F(Adapters, NoAddressAnywhere) {
    NetConfiguration c;
    c.adapters.push_back(adapter("a", 1, 0x0A, {{"", ""}}, "10.0.0.1"));
    c.adapters.push_back(adapter("b", 2, 0x0B, {{"", ""}}));
    c.dnsServers = {"9.9.9.9"};
    use(c);
    std::string m, i, mask, gw, dns = "unchanged";
    EXPECT_FALSE(kyr::getAdapterNetworkInfo(m, i, mask, gw, dns));
    EXPECT_EQ(m, "02:00:00:00:00:0B");
    EXPECT_EQ(i, "");
    EXPECT_EQ(gw, "0.0.0.0");
    EXPECT_EQ(dns, "unchanged");
    std::string ip;
    EXPECT_FALSE(kyr::getAdapterIp(ip));
}

TEST_F(Adapters, WithoutAdapters) {
    use(NetConfiguration());
    bool called = false;
    // An empty list gives false, unlike a walk that the callback stopped.
    EXPECT_FALSE(kyr::forEachAdapter([&](const IP_ADAPTER_INFO*) { return called = true; }));
    EXPECT_FALSE(called);
    // The nonzero start shows that a failed lookup leaves the buffer alone.
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(kyr::getAdapterMac(mac));
    EXPECT_EQ(mac[0], 1);
    std::string ip = "x";
    EXPECT_FALSE(kyr::getAdapterIp(ip));
    std::vector<std::string> list;
    EXPECT_FALSE(kyr::getAdapterIpList(list, true));
    EXPECT_TRUE(list.empty());
    std::string m, i, mask, gw, dns;
    EXPECT_FALSE(kyr::getAdapterNetworkInfo(m, i, mask, gw, dns));
    EXPECT_EQ(kyr::findFactoryTestInterface(), -2);
}

TEST_F(Adapters, FactoryTestInterface) {
    // The result is 0 for exactly one match, -1 for several and -2 for none. A match is a friendly
    // name that starts with "factest" in any case, so "Fac Test", "FacTes" and "MyFacTest" do not
    // count, while any text may follow the prefix, even bytes outside ASCII.
    struct Case {
        std::vector<std::pair<std::string, std::string>> interfaces;  // name, alias
        int expected;
    } cases[] = {
        {{{"eth0", "factest 1"}, {"eth1", "FacTest 2"}}, -1},
        {{{"eth0", "FACTEST-line3"}, {"eth1", ""}}, 0},
        {{{"factest0", ""}}, 0},  // without an alias the name is the friendly name
        {{{"eth0", "Fac Test"}, {"eth1", "FacTes"}, {"eth2", "MyFacTest"}}, -2},
        {{{"eth0", "FacTest\xc3\xa4 lab"}}, 0},
        {{{"a", "factest"}, {"b", "FacTestB"}, {"c", "x"}}, -1},
        {{}, -2},
    };
    for (const auto& c : cases) {
        NetConfiguration config;
        uint32_t index = 1;
        for (const auto& i : c.interfaces) config.adapters.push_back(adapter(i.first, index++, 1, {}, "", i.second));
        use(config);
        EXPECT_EQ(kyr::findFactoryTestInterface(), c.expected) << c.interfaces.size() << " interfaces";
    }
}

}  // namespace
