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
// through, so sysfs gives the expected addresses without the IP helper or the formatter.
struct HostInterface {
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

std::vector<HostInterface> HostInterfaces() {
  constexpr int kArphrdLoopback = 772;
  std::vector<HostInterface> interfaces;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("Z:/sys/class/net", error)) {
    const std::string length = FirstLine(entry.path() / "addr_len");
    const std::string type = FirstLine(entry.path() / "type");
    if (length.empty() || type.empty()) continue;
    interfaces.push_back({FirstLine(entry.path() / "address"), std::stoi(length),
                          std::stoi(type) == kArphrdLoopback});
  }
  return interfaces;
}

// The 6-byte addresses that the host's non-loopback interfaces have, sorted.
std::vector<std::string> HostHardwareAddresses(const std::vector<HostInterface>& interfaces) {
  std::vector<std::string> addresses;
  for (const HostInterface& host : interfaces) {
    if (!host.loopback && host.address_length == 6) addresses.push_back(host.address);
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

TEST(WineAdapters, ListsTheHostsInterfacesWithTheKernelsAddresses) {
  const std::vector<HostInterface> host = HostInterfaces();
  ASSERT_FALSE(host.empty()) << "Z:/sys/class/net cannot be read";
  const std::vector<AdapterRecord> records = QueryWithLargeBlock();
  EXPECT_EQ(records.size(), host.size());

  std::vector<std::string> formatted;
  for (const AdapterRecord& record : records) {
    if (record.physical_address_length == 6) {
      formatted.push_back(Ascii(platform::FormatHardwareAddress(record.physical_address)));
    }
  }
  std::sort(formatted.begin(), formatted.end());
  const std::vector<std::string> expected = HostHardwareAddresses(host);
  if (expected.empty()) GTEST_SKIP() << "the host has no interface with a hardware address";
  EXPECT_EQ(formatted, expected);
}

TEST(WineAdapters, LoopbackComesFirstWithoutAnAddress) {
  const std::vector<HostInterface> host = HostInterfaces();
  ASSERT_TRUE(
      std::any_of(host.begin(), host.end(), [](const HostInterface& i) { return i.loopback; }));
  // The kernel gives the loopback an address of zeros; Wine lists it first with none, so the
  // first adapter gives no text and the zeros match nothing.
  EXPECT_EQ(QueryWithLargeBlock().front().physical_address_length, 0u);
  EXPECT_EQ(ReadFirstMacAddress(), "");
  const std::vector<std::string> expected = HostHardwareAddresses(host);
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
