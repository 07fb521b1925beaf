#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sysident/mac_address.h"
#include "sysident/platform.h"
#include "sysident/platform_win.h"

namespace winsys::sysident {
namespace {

using platform::AdapterQueryStatus;
using platform::AdapterRecord;

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// An interface as the Linux kernel beneath Wine reports it. Wine passes the host's interfaces
// through, so sysfs gives the expected addresses and their order without the IP helper or the
// formatter. A real Windows machine has adapters that no host describes; only it can show an
// address list that Wine does not invent from the kernel's, so this file covers Wine only.
struct HostInterface {
  int index;
  std::string address;  // as the kernel writes it: lower-case, colon-separated
  int address_length;
  bool loopback;
};

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// In the kernel's index order.
std::vector<HostInterface> HostInterfaces() {
  constexpr int kArphrdLoopback = 772;
  std::vector<HostInterface> interfaces;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("Z:/sys/class/net", error)) {
    const std::string index = FirstLine(entry.path() / "ifindex");
    const std::string length = FirstLine(entry.path() / "addr_len");
    const std::string type = FirstLine(entry.path() / "type");
    if (index.empty() || length.empty() || type.empty()) continue;
    interfaces.push_back({std::stoi(index), FirstLine(entry.path() / "address"), std::stoi(length),
                          std::stoi(type) == kArphrdLoopback});
  }
  std::sort(interfaces.begin(), interfaces.end(),
            [](const HostInterface& a, const HostInterface& b) { return a.index < b.index; });
  return interfaces;
}

// What an adapter's record should give as text: the loopback has no address under Wine, and
// only 6-byte addresses are formatted.
std::string ExpectedText(const HostInterface& host) {
  return !host.loopback && host.address_length == 6 ? host.address : "";
}

// The 6-byte addresses that the host's non-loopback interfaces have, sorted.
std::vector<std::string> HostHardwareAddresses(const std::vector<HostInterface>& interfaces) {
  std::vector<std::string> addresses;
  for (const HostInterface& host : interfaces) {
    if (!ExpectedText(host).empty()) addresses.push_back(host.address);
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

std::vector<AdapterRecord> QueryWithLargeBlock() {
  uint32_t size = 1 << 20;
  std::vector<AdapterRecord> records;
  EXPECT_EQ(platform::QueryAdapterAddresses(size, records), AdapterQueryStatus::kOk);
  return records;
}

TEST(AddressFormat, FormatMessageWritesTwoLowerCaseDigitsPerByte) {
  const struct {
    std::array<uint8_t, 8> bytes;
    const char* text;
  } cases[] = {
      {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x99, 0x99}, "00:1a:2b:3c:4d:5e"},
      {{0xff, 0xf0, 0x0f, 0x09, 0xa0, 0x01}, "ff:f0:0f:09:a0:01"},
      {{}, "00:00:00:00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ascii(platform::FormatHardwareAddress(c.bytes)), c.text);
}

TEST(AddressFormat, InsertsAreTakenAsPointerSizedIntegers) {
  // A value above 32 bits shows that each insert is read whole, and the next one after it.
  EXPECT_EQ(Ascii(platform::FormatMessageString(L"%1!I64x!-%2!u!", DWORD_PTR{0x123456789a},
                                                DWORD_PTR{7})),
            "123456789a-7");
}

// Wine keeps the kernel's index order, with the loopback first (Wine 8) or last (Wine 10, as
// Windows places its loopback pseudo-interface).
TEST(WineAdapters, ListsTheHostsInterfacesInIndexOrderWithTheKernelsAddresses) {
  const std::vector<HostInterface> host = HostInterfaces();
  ASSERT_FALSE(host.empty()) << "Z:/sys/class/net cannot be read";
  std::vector<std::string> loopback_first;
  std::vector<std::string> others;
  for (const HostInterface& host_interface : host) {
    (host_interface.loopback ? loopback_first : others).push_back(ExpectedText(host_interface));
  }
  std::vector<std::string> loopback_last = others;
  loopback_last.insert(loopback_last.end(), loopback_first.begin(), loopback_first.end());
  loopback_first.insert(loopback_first.end(), others.begin(), others.end());

  std::vector<std::string> listed;
  for (const AdapterRecord& record : QueryWithLargeBlock()) {
    listed.push_back(record.physical_address_length == 6
                         ? Ascii(platform::FormatHardwareAddress(record.physical_address))
                         : "");
  }
  const bool loopback_listed_first = listed == loopback_first;
  EXPECT_TRUE(loopback_listed_first || listed == loopback_last)
      << "listed: " << testing::PrintToString(listed)
      << "\nhost, loopback first: " << testing::PrintToString(loopback_first)
      << "\nhost, loopback last: " << testing::PrintToString(loopback_last);
  // Only the first adapter counts, whatever the later ones hold.
  EXPECT_EQ(ReadFirstMacAddress(),
            loopback_listed_first ? loopback_first.front() : loopback_last.front());
}

TEST(WineAdapters, NeitherTheLoopbacksZerosNorTheEmptyTextMatch) {
  // The kernel gives the loopback an address of zeros; Wine gives it none, so the zeros match
  // nothing unless a real interface has them.
  const std::vector<std::string> expected = HostHardwareAddresses(HostInterfaces());
  if (!std::binary_search(expected.begin(), expected.end(), "00:00:00:00:00:00")) {
    EXPECT_FALSE(HasMacAddress("00:00:00:00:00:00"));
  }
  EXPECT_FALSE(HasMacAddress(""));
}

TEST(WineAdapters, AddressesAreFoundByTheKernelsTextExactly) {
  const std::vector<std::string> expected = HostHardwareAddresses(HostInterfaces());
  if (expected.empty()) GTEST_SKIP() << "the host has no interface with a hardware address";
  for (const std::string& address : expected) {
    EXPECT_TRUE(HasMacAddress(address)) << address;
    std::string upper = address;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper != address) {
      EXPECT_FALSE(HasMacAddress(upper)) << upper;
    }
  }
}

TEST(WineAdapters, SmallBlockReportsTheSizeNeeded) {
  uint32_t size = 100;
  std::vector<AdapterRecord> records;
  ASSERT_EQ(platform::QueryAdapterAddresses(size, records), AdapterQueryStatus::kBufferTooSmall);
  EXPECT_GT(size, 100u);
  EXPECT_TRUE(records.empty());
  ASSERT_EQ(platform::QueryAdapterAddresses(size, records), AdapterQueryStatus::kOk);
  EXPECT_EQ(records.size(), QueryWithLargeBlock().size());
}

}  // namespace
}  // namespace winsys::sysident
