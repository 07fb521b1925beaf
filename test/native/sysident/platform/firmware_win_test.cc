#include <gtest/gtest.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

#include "sysident/bios_serial.h"
#include "sysident/platform_win.h"

namespace winsys::sysident {
namespace {

// The addon initialises COM when it loads; these tests stand in for that.
class ComApartment : public ::testing::Environment {
 public:
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }
};
const auto* const kComApartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

std::vector<std::optional<std::u16string>> CollectWhileConnected() {
  std::vector<std::optional<std::u16string>> serials;
  win32::ComPtr<IWbemServices> services;
  EXPECT_TRUE(platform::ConnectWmi(services));
  if (!services) return serials;
  EXPECT_TRUE(platform::CollectBiosSerials(*services.get(),
                                           [&](const auto& serial) { serials.push_back(serial); }));
  return serials;
}

std::string TrimmedAscii(const std::u16string& text) {
  std::string ascii(text.begin(), text.end());
  const size_t first = ascii.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return ascii.substr(first, ascii.find_last_not_of(" \t") - first + 1);
}

TEST(WineFirmware, Win32BiosAnswersWithOneSerial) {
  const std::vector<std::optional<std::u16string>> serials = CollectWhileConnected();
  ASSERT_EQ(serials.size(), 1u);
  ASSERT_TRUE(serials[0].has_value());
  EXPECT_EQ(ReadBiosId(), TrimmedAscii(*serials[0]));
}

TEST(WineFirmware, EveryQueryConnectsAnew) {
  const std::string first = ReadBiosId();
  EXPECT_EQ(ReadBiosId(), first);

  // A failure inside the collection still ends the query, and the next one connects again.
  EXPECT_THROW(
      platform::EnumerateFirmwareSerialNumbers([](const auto&) { throw std::bad_alloc(); }),
      std::bad_alloc);
  EXPECT_EQ(ReadBiosId(), first);
}

TEST(SerialNumberValue, NullHasNoTextAndOtherTypesConvert) {
  win32::UniqueVariant null_value;
  V_VT(null_value.get()) = VT_NULL;
  EXPECT_EQ(platform::SerialNumberText(*null_value.get()), std::nullopt);

  win32::UniqueVariant number;
  V_VT(number.get()) = VT_I4;
  V_I4(number.get()) = -42;
  EXPECT_EQ(platform::SerialNumberText(*number.get()), u"-42");
  EXPECT_EQ(V_VT(number.get()), VT_BSTR);  // converted in place; cleared by its owner

  win32::UniqueVariant empty;
  EXPECT_EQ(platform::SerialNumberText(*empty.get()), u"");

  win32::UniqueVariant error;
  V_VT(error.get()) = VT_ERROR;
  V_ERROR(error.get()) = DISP_E_PARAMNOTFOUND;
  EXPECT_EQ(platform::SerialNumberText(*error.get()), std::nullopt);
}

TEST(SerialNumberValue, StringKeepsItsWholeLength) {
  win32::UniqueVariant text;
  V_VT(text.get()) = VT_BSTR;
  V_BSTR(text.get()) = SysAllocStringLen(L" A\0B", 4);
  ASSERT_NE(V_BSTR(text.get()), nullptr);
  EXPECT_EQ(platform::SerialNumberText(*text.get()), std::u16string(u" A\0B", 4));
  // The text logic then ends it at the NUL and trims it.
}

}  // namespace
}  // namespace winsys::sysident
