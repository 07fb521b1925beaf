#include "sysident/adapter_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace winsys::sysident {
namespace {

TEST(AdapterAddressText, EveryByteAsALowerCasePair) {
  const struct {
    std::vector<uint8_t> address;
    std::string text;
  } cases[] = {
      {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "00:1a:2b:3c:4d:5e"},
      {{0xff, 0xf0, 0x0f, 0x09, 0xa0, 0x01, 0x02, 0x03}, "ff:f0:0f:09:a0:01:02:03"},
      {{0x0a}, "0a"},
      {{}, ""},
      {{0, 0, 0, 0, 0, 0}, ""},  // Linux's loopback
      {{0, 0, 0, 0, 0, 1}, "00:00:00:00:00:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(AdapterAddressText(c.address), c.text) << c.text;
  EXPECT_EQ(AdapterAddressText(std::vector<uint8_t>(20, 0xab)).size(), 20u * 3 - 1);
}

TEST(DescribeAdapters, KeepsTheSystemsOrderAndFlags) {
  const std::vector<ext_platform::AdapterEntry> entries = {
      {"eth1", {2, 0, 0, 0, 0, 7}, true, false},
      {"lo", {0, 0, 0, 0, 0, 0}, false, true},
      {"Ethernet 2", {}, false, false},
  };
  const std::vector<AdapterDescription> adapters = DescribeAdapters(entries);
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].name, "eth1");
  EXPECT_EQ(adapters[0].mac, "02:00:00:00:00:07");
  EXPECT_TRUE(adapters[0].physical);
  EXPECT_FALSE(adapters[0].up);
  EXPECT_EQ(adapters[1].name, "lo");
  EXPECT_EQ(adapters[1].mac, "");
  EXPECT_FALSE(adapters[1].physical);
  EXPECT_TRUE(adapters[1].up);
  EXPECT_EQ(adapters[2].name, "Ethernet 2");
  EXPECT_EQ(adapters[2].mac, "");
}

}  // namespace
}  // namespace winsys::sysident
