#include "tools/chatd/address_key.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressKeyTest, AnIpv6ClientIsItsSlash64AndAMappedOneItsIpv4Address) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      // IPv4, and what is no IPv6 address, stay as they are.
      {"192.0.2.7", "192.0.2.7"},
      {"", ""},
      {"localhost", "localhost"},
      // Every address of one /64 has one key, however it is written.
      {"2001:db8:1:2::7", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:0DB8:0001:0002:0:0:0:1", "2001:db8:1:2::/64"},
      {"2001:db8::", "2001:db8:0:0::/64"},
      {"2001:db8:0:1::", "2001:db8:0:1::/64"},
      {"1:2:3:4:5:6:7::", "1:2:3:4::/64"},
      {"::2:3:4:5:6:7:8", "0:2:3:4::/64"},
      {"2001:db8:1:2::192.0.2.7", "2001:db8:1:2::/64"},
      {"::1", "0:0:0:0::/64"},
      {"::", "0:0:0:0::/64"},
      // An IPv4-mapped address is its IPv4 client; an IPv4-compatible
      // one (long out of use) is not mapped.
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::FFFF:c000:0207", "192.0.2.7"},
      {"0:0:0:0:0:ffff:10.0.0.1", "10.0.0.1"},
      {"::192.0.2.7", "0:0:0:0::/64"},
      // Malformed: its own key, so it shares nobody's caps.
      {"2001:db8::1::2", "2001:db8::1::2"},
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
      {"1:2:3:4:5:6:7:8::", "1:2:3:4:5:6:7:8::"},
      {"1:2:3:4:5:6:7", "1:2:3:4:5:6:7"},
      {"12345::", "12345::"},
      {":1::", ":1::"},
      {"1::2:", "1::2:"},
      {"::ffff:192.0.2.256", "::ffff:192.0.2.256"},
      {"::ffff:192.0.2", "::ffff:192.0.2"},
      {"192.0.2.7::", "192.0.2.7::"},
      {"fe80::1%eth0", "fe80::1%eth0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key, CapKeyOf(c.address)) << c.address;
}

}  // namespace
