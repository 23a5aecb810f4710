// The adapter functions on this machine, against what the kernel reports to
// Python (tests/tools/netinfo.py). A machine with only loopback has no
// adapter, which the functions must report as such.
#include "common/net/adapters.h"
#include "common/net/factorytest.h"
#include "common/net/mactext.h"

#include "tests/support/command.h"
#include "tests/support/hex.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One adapter as the Python tool reports it. The mac holds plain hex digits without separators and
// is empty when the tool prints "-"; an empty gateway means none was reported.
struct OracleAdapter {
    uint32_t index = 0;
    std::string name, mac, friendly, gateway;
    // Address and mask, in the order reported.
    std::vector<std::pair<std::string, std::string>> ipv4;
};

struct Oracle {
    std::vector<OracleAdapter> adapters;
    std::vector<std::string> dns;
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    // Empty fields in the middle are kept, but getline yields nothing after a final tab, so a line
    // with an empty last field comes out one field short.
    std::istringstream in(line);
    std::string f;
    while (std::getline(in, f, '\t')) fields.push_back(f);
    return fields;
}

Oracle readOracle() {
    int rc = 0;
    const std::string out = testsupport::RunPython({testsupport::TestTool("netinfo.py")}, &rc);
    // ASSERT_EQ needs a function returning void, so a failed run is recorded here and reading goes
    // on with whatever was printed.
    EXPECT_EQ(rc, 0) << out;
    Oracle o;
    std::istringstream lines(out);
    std::string line;
    // The pointer leads into a vector that may move when it grows, so it is used at once and not
    // kept across lines.
    auto byName = [&o](const std::string& name) -> OracleAdapter* {
        for (auto& a : o.adapters)
            if (a.name == name) return &a;
        return nullptr;
    };
    while (std::getline(lines, line)) {
        auto f = splitTabs(line);
        // The field count is tested first, which keeps f[0] from being read on an empty line.
        // Address and gateway lines count only when their adapter is already known, so its own
        // line has to come before them.
        if (f.size() == 5 && f[0] == "adapter") {
            OracleAdapter a;
            a.index = static_cast<uint32_t>(std::stoul(f[1]));
            a.name = f[2];
            a.mac = f[3] == "-" ? "" : f[3];
            a.friendly = f[4];
            o.adapters.push_back(a);
        } else if (f.size() == 4 && f[0] == "ipv4" && byName(f[1])) {
            byName(f[1])->ipv4.emplace_back(f[2], f[3]);
        } else if (f.size() == 3 && f[0] == "gateway" && byName(f[1])) {
            byName(f[1])->gateway = f[2];
        } else if (f.size() == 2 && f[0] == "dns") {
            o.dns.push_back(f[1]);
        }
    }
    return o;
}

TEST(AdaptersOnThisMachine, MatchTheKernel) {
    const Oracle oracle = readOracle();
    size_t i = 0;
    bool read = kyr::forEachAdapter([&](const IP_ADAPTER_INFO* a) {
        EXPECT_LT(i, oracle.adapters.size());
        // EXPECT_LT does not stop the callback, so this return keeps the index below within the
        // list.
        if (i >= oracle.adapters.size()) return false;
        const OracleAdapter& o = oracle.adapters[i++];
        EXPECT_EQ(a->AdapterName, o.name);
        EXPECT_EQ(a->Index, o.index) << o.name;
        EXPECT_EQ(testsupport::Hex(a->Address, a->AddressLength), o.mac) << o.name;
        std::vector<std::pair<std::string, std::string>> listed;
        for (const IP_ADDR_STRING* e = &a->IpAddressList; e; e = e->Next)
            listed.emplace_back(e->IpAddress.String, e->IpMask.String);
        auto expected = o.ipv4;
        if (expected.empty()) expected.emplace_back("0.0.0.0", "0.0.0.0");
        EXPECT_EQ(listed, expected) << o.name;
        EXPECT_STREQ(a->GatewayList.IpAddress.String, o.gateway.empty() ? "0.0.0.0" : o.gateway.c_str()) << o.name;
        return true;
    });
    EXPECT_EQ(read, !oracle.adapters.empty());
    // Catches a walk that ends before the tool's last adapter.
    EXPECT_EQ(i, oracle.adapters.size());
}

TEST(AdaptersOnThisMachine, Lookups) {
    const Oracle oracle = readOracle();
    const bool any = !oracle.adapters.empty();

    std::vector<std::string> all, expectedAll, expectedUsed;
    for (const auto& a : oracle.adapters) {
        if (a.ipv4.empty()) expectedAll.push_back("0.0.0.0");
        for (const auto& ip : a.ipv4) {
            expectedAll.push_back(ip.first);
            if (ip.first != "0.0.0.0") expectedUsed.push_back(ip.first);
        }
    }
    EXPECT_EQ(kyr::getAdapterIpList(all, true), any);
    EXPECT_EQ(all, expectedAll);
    std::vector<std::string> used;
    // Success depends on there being an adapter, not on what was listed: if none has an address,
    // the call returns true with an empty list.
    EXPECT_EQ(kyr::getAdapterIpList(used, false), any);
    EXPECT_EQ(used, expectedUsed);

    // Every listed adapter has an address text (0.0.0.0 at least), so the
    // first adapter answers.
    std::string mac, ip, mask, gateway, dns;
    EXPECT_EQ(kyr::getAdapterNetworkInfo(mac, ip, mask, gateway, dns), any);
    std::string firstIp;
    EXPECT_EQ(kyr::getAdapterIp(firstIp), any);
    uint8_t macBytes[6] = {};
    EXPECT_EQ(kyr::getAdapterMac(macBytes), any);
    // Without adapters front() would be undefined, so only the return values above are checked
    // then.
    if (any) {
        const OracleAdapter& first = oracle.adapters.front();
        const std::string firstAddress = first.ipv4.empty() ? "0.0.0.0" : first.ipv4.front().first;
        EXPECT_EQ(ip, firstAddress);
        EXPECT_EQ(firstIp, firstAddress);
        EXPECT_EQ(gateway, first.gateway.empty() ? "0.0.0.0" : first.gateway);
        EXPECT_EQ(dns, oracle.dns.empty() ? "" : oracle.dns.front());
        // Twelve hex digits are the six bytes the functions return; adapters with a shorter
        // hardware address are not compared.
        if (first.mac.size() >= 12) {
            EXPECT_EQ(testsupport::Hex(macBytes, 6), first.mac.substr(0, 12));
            std::string upper = first.mac.substr(0, 12);
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            // The digits are read as one number with the first byte highest, so "020000000002"
            // stands for 02:00:00:00:00:02.
            EXPECT_EQ(mac, kyr::macValueToString(std::stoull(upper, nullptr, 16), ':', false));
        }
    }
}

TEST(AdaptersOnThisMachine, FactoryTestInterface) {
    const Oracle oracle = readOracle();
    int matches = 0;
    for (const auto& a : oracle.adapters) {
        // A name shorter than seven characters comes back whole and so cannot equal "factest".
        std::string start = a.friendly.substr(0, 7);
        std::transform(start.begin(), start.end(), start.begin(), ::tolower);
        if (start == "factest") ++matches;
    }
    // One match gives 0, several give -1 and none gives -2.
    EXPECT_EQ(kyr::findFactoryTestInterface(), matches == 1 ? 0 : matches > 1 ? -1 : -2);
}

}  // namespace
