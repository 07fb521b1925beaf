#include <gtest/gtest.h>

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

TEST(WineAdapters, LoopbackComesFirstWithoutAddressAndOthersAreFound) {
  const std::vector<AdapterRecord> records = QueryWithLargeBlock();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front().physical_address_length, 0u);
  EXPECT_EQ(ReadFirstMacAddress(), "");

  int six_byte_adapters = 0;
  for (const AdapterRecord& record : records) {
    if (record.physical_address_length != 6) continue;
    ++six_byte_adapters;
    const std::string address = Ascii(platform::FormatHardwareAddress(record.physical_address));
    EXPECT_TRUE(HasMacAddress(address)) << address;
  }
  EXPECT_GT(six_byte_adapters, 0);
  EXPECT_FALSE(HasMacAddress(""));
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
