// What the Windows layer tells the report under NODE_DEBUG: the WMI step that failed with its
// HRESULT, each instance without a serial, and the device of the disk query.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/win32_raii.h"
#include "sysident/platform/fake_wmi_win.h"
#include "sysident/platform_win.h"

namespace winsys::sysident {
namespace {

using fake_wmi::Enumerator;
using fake_wmi::Instance;
using fake_wmi::Locator;
using fake_wmi::LocatorRegistration;
using fake_wmi::Services;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr HRESULT kFailed = static_cast<HRESULT>(WBEM_E_FAILED);

class WmiReport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(WmiReport, NamesEachInstanceWithoutASerialAndTheStepThatFailed) {
  Instance null(fake_wmi::Null()), unreadable(fake_wmi::GetFails(kFailed)),
      serial(fake_wmi::Text(u"A1"));
  Enumerator enumerator({{S_OK, &null}, {S_OK, &unreadable}, {S_OK, &serial}, {kFailed, nullptr}});
  Services services(S_OK, &enumerator);
  std::string detail;
  EXPECT_FALSE(platform::CollectBiosSerials(
      services, [](const auto&) {}, &detail));
  // The system's message, where it has one for a code, follows it in parentheses.
  EXPECT_THAT(detail, StartsWith("instance 1: SerialNumber is null; instance 2: "
                                 "IWbemClassObject::Get(SerialNumber): HRESULT 0x80041001"));
  EXPECT_THAT(detail, HasSubstr("; Win32_BIOS: IEnumWbemClassObject::Next: HRESULT 0x80041001"));
}

TEST_F(WmiReport, NamesTheNamespaceAndTheRefusedConnectionStep) {
  const struct {
    HRESULT connect_status;
    HRESULT blanket_status;
    const char* detail;
  } cases[] = {
      {static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE), S_OK,
       "root\\cimv2: IWbemLocator::ConnectServer: HRESULT 0x8004100E"},
      {S_OK, E_ACCESSDENIED, "root\\cimv2: CoSetProxyBlanket: HRESULT 0x80070005"},
  };
  for (const auto& c : cases) {
    Enumerator enumerator({});
    Services services(S_OK, &enumerator, c.blanket_status);
    Locator locator(c.connect_status, &services);
    LocatorRegistration registration(locator);
    ASSERT_TRUE(SUCCEEDED(registration.status()));
    win32::ComPtr<IWbemServices> connection;
    std::string detail;
    EXPECT_FALSE(platform::ConnectWmi(connection, &detail));
    EXPECT_THAT(detail, StartsWith(c.detail));
  }
}

TEST(DiskReport, NamesTheVolumeDeviceOfTheSystemDrive) {
  platform::DescriptorBuffer descriptor{};
  std::string detail;
  ASSERT_TRUE(platform::QuerySystemDiskDescriptor(descriptor, &detail));
  EXPECT_EQ(detail, R"("\\\\.\\C:")");  // quoted as a JSON string: \\.\C: with each \ doubled
}

}  // namespace
}  // namespace winsys::sysident
