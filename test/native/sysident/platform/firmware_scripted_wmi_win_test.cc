// The firmware query's Windows layer against scripted WMI objects: the statuses that Wine's own
// WMI never gives (a failing or positive Next, a refused enumeration, a refused connection or
// proxy security), the exact requests, and the release of every object handed out.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/win32_raii.h"
#include "sysident/bios_serial.h"
#include "sysident/platform/fake_wmi_win.h"
#include "sysident/platform_win.h"

namespace winsys::sysident {
namespace {

using fake_wmi::Enumerator;
using fake_wmi::Instance;
using fake_wmi::Locator;
using fake_wmi::LocatorRegistration;
using fake_wmi::Services;
using Serials = std::vector<std::optional<std::u16string>>;

constexpr HRESULT kFailed = static_cast<HRESULT>(WBEM_E_FAILED);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(WBEM_E_ACCESS_DENIED);

struct Collected {
  bool complete;
  Serials serials;
};

Collected Collect(IWbemServices& services) {
  Collected collected{false, {}};
  collected.complete = platform::CollectBiosSerials(
      services, [&](const auto& serial) { collected.serials.push_back(serial); });
  return collected;
}

// A connection left over from before, which a new connection attempt must release.
void HoldStale(win32::ComPtr<IWbemServices>& connection, Services& stale) {
  stale.AddRef();
  *connection.Receive() = &stale;
}

template <typename Object>
void ExpectAllReleased(std::initializer_list<const Object*> objects) {
  for (const Object* object : objects) EXPECT_EQ(object->references(), 0u);
}

// Each test runs in its own apartment, as the addon's thread does.
class ScriptedWmi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(ScriptedWmi, CollectsEveryWin32BiosInstanceForwardOnlyOneAtATime) {
  Instance padded(fake_wmi::Text(u" A1\t")), number(fake_wmi::Number(42)), null(fake_wmi::Null()),
      unreadable(fake_wmi::GetFails(kFailed));
  Enumerator enumerator({{S_OK, &padded},
                         {S_OK, &number},
                         {S_OK, &null},
                         {S_OK, &unreadable},
                         {WBEM_S_FALSE, nullptr}});
  Services services(S_OK, &enumerator);

  const Collected collected = Collect(services);
  EXPECT_TRUE(collected.complete);
  // A number becomes its text where it is read; null and unreadable values have none.
  EXPECT_EQ(collected.serials, (Serials{u" A1\t", u"42", std::nullopt, std::nullopt}));

  ASSERT_EQ(services.enumerate_calls.size(), 1u);
  EXPECT_EQ(services.enumerate_calls[0].class_name, u"Win32_BIOS");
  EXPECT_EQ(services.enumerate_calls[0].flags,
            WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY);
  EXPECT_EQ(services.enumerate_calls[0].context, nullptr);
  ASSERT_EQ(enumerator.next_calls.size(), 5u);
  for (const Enumerator::NextCall& call : enumerator.next_calls) {
    EXPECT_EQ(call.timeout, WBEM_INFINITE);
    EXPECT_EQ(call.count, 1u);
  }
  for (const Instance* instance : {&padded, &number, &null, &unreadable}) {
    EXPECT_EQ(instance->properties_read, std::vector<std::u16string>{u"SerialNumber"});
  }
  ExpectAllReleased<Instance>({&padded, &number, &null, &unreadable});
  EXPECT_EQ(enumerator.references(), 0u);
}

TEST_F(ScriptedWmi, ANegativeNextFailsTheWholeEnumeration) {
  Instance first(fake_wmi::Text(u"A1")), second(fake_wmi::Text(u"B2")),
      handed_with_failure(fake_wmi::Text(u"C3")), after(fake_wmi::Text(u"D4"));
  Enumerator enumerator(
      {{S_OK, &first}, {S_OK, &second}, {kFailed, &handed_with_failure}, {S_OK, &after}});
  Services services(S_OK, &enumerator);

  const Collected collected = Collect(services);
  EXPECT_FALSE(collected.complete);
  EXPECT_EQ(collected.serials, (Serials{u"A1", u"B2"}));  // already reported; the caller drops them
  EXPECT_EQ(enumerator.next_calls.size(), 3u);
  EXPECT_TRUE(handed_with_failure.properties_read.empty());
  ExpectAllReleased<Instance>({&first, &second, &handed_with_failure, &after});
  EXPECT_EQ(enumerator.references(), 0u);
}

TEST_F(ScriptedWmi, APositiveNextEndsTheList) {
  for (const HRESULT end :
       {static_cast<HRESULT>(WBEM_S_FALSE), static_cast<HRESULT>(WBEM_S_TIMEDOUT)}) {
    SCOPED_TRACE(end);
    Instance first(fake_wmi::Text(u"A1")), handed_with_end(fake_wmi::Text(u"B2")),
        after(fake_wmi::Text(u"C3"));
    Enumerator enumerator({{S_OK, &first}, {end, &handed_with_end}, {S_OK, &after}});
    Services services(S_OK, &enumerator);

    const Collected collected = Collect(services);
    EXPECT_TRUE(collected.complete);
    EXPECT_EQ(collected.serials, (Serials{u"A1"}));
    EXPECT_EQ(enumerator.next_calls.size(), 2u);
    EXPECT_TRUE(handed_with_end.properties_read.empty());
    ExpectAllReleased<Instance>({&first, &handed_with_end, &after});
    EXPECT_EQ(enumerator.references(), 0u);
  }
}

TEST_F(ScriptedWmi, ARefusedEnumerationGivesNothing) {
  Instance instance(fake_wmi::Text(u"A1"));
  Enumerator handed_with_failure({{S_OK, &instance}});
  Services refusing(kAccessDenied, &handed_with_failure);
  const Collected refused = Collect(refusing);
  EXPECT_FALSE(refused.complete);
  EXPECT_TRUE(refused.serials.empty());
  EXPECT_TRUE(handed_with_failure.next_calls.empty());
  EXPECT_EQ(handed_with_failure.references(), 0u);

  Services without_enumerator(S_OK, nullptr);
  EXPECT_FALSE(Collect(without_enumerator).complete);
}

TEST_F(ScriptedWmi, ReadBiosIdConnectsEnumeratesAndReleasesEverything) {
  Instance second(fake_wmi::Text(u"B2")), number(fake_wmi::Number(42)),
      first(fake_wmi::Text(u" A1 "));
  Enumerator enumerator({{S_OK, &second}, {S_OK, &number}, {S_OK, &first}});
  Services services(S_OK, &enumerator);
  Locator locator(S_OK, &services);
  LocatorRegistration registration(locator);
  ASSERT_TRUE(SUCCEEDED(registration.status()));

  EXPECT_EQ(ReadBiosId(), "42A1B2");
  EXPECT_EQ(registration.locators_created(), 1);
  EXPECT_EQ(locator.namespaces, std::vector<std::u16string>{u"root\\cimv2"});
  ASSERT_EQ(services.blankets.size(), 1u);
  const fake_wmi::Blanket& blanket = services.blankets[0];
  EXPECT_EQ(blanket.authentication_service, static_cast<DWORD>(RPC_C_AUTHN_WINNT));
  EXPECT_EQ(blanket.authorization_service, static_cast<DWORD>(RPC_C_AUTHZ_NONE));
  EXPECT_EQ(blanket.server_principal, nullptr);
  EXPECT_EQ(blanket.authentication_level, static_cast<DWORD>(RPC_C_AUTHN_LEVEL_CALL));
  EXPECT_EQ(blanket.impersonation_level, static_cast<DWORD>(RPC_C_IMP_LEVEL_IMPERSONATE));
  EXPECT_EQ(blanket.authentication_info, nullptr);
  EXPECT_EQ(blanket.capabilities, static_cast<DWORD>(EOAC_NONE));
  // The connection ends with the query.
  EXPECT_EQ(services.references(), 0u);
  EXPECT_EQ(locator.references(), 0u);
  EXPECT_EQ(enumerator.references(), 0u);
}

TEST_F(ScriptedWmi, ReadBiosIdDropsTheSerialsOfAnEnumerationThatFailsPartWay) {
  Instance first(fake_wmi::Text(u"A1")), second(fake_wmi::Text(u"B2"));
  Enumerator enumerator({{S_OK, &first}, {S_OK, &second}, {kFailed, nullptr}});
  Services services(S_OK, &enumerator);
  Locator locator(S_OK, &services);
  LocatorRegistration registration(locator);
  ASSERT_TRUE(SUCCEEDED(registration.status()));

  EXPECT_EQ(ReadBiosId(), "");
  EXPECT_EQ(enumerator.next_calls.size(), 3u);  // both serials were reached before the failure
  EXPECT_EQ(services.references(), 0u);
}

TEST_F(ScriptedWmi, ARefusedConnectionOrProxySecurityLeavesNoConnection) {
  const struct {
    const char* step;
    HRESULT connect_status;
    HRESULT blanket_status;
    size_t blankets_set;
  } cases[] = {
      {"ConnectServer", static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE), S_OK, 0},
      {"CoSetProxyBlanket", S_OK, E_ACCESSDENIED, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Instance instance(fake_wmi::Text(u"A1"));
    Enumerator enumerator({{S_OK, &instance}});
    // The refused step still hands out the services, which must then be released.
    Services services(S_OK, &enumerator, c.blanket_status);
    Locator locator(c.connect_status, &services);
    LocatorRegistration registration(locator);
    ASSERT_TRUE(SUCCEEDED(registration.status()));

    Services stale(S_OK, nullptr);
    win32::ComPtr<IWbemServices> connection;
    HoldStale(connection, stale);
    EXPECT_FALSE(platform::ConnectWmi(connection));
    EXPECT_FALSE(connection);
    EXPECT_EQ(stale.references(), 0u);
    EXPECT_EQ(services.references(), 0u);
    EXPECT_EQ(locator.references(), 0u);
    EXPECT_EQ(services.blankets.size(), c.blankets_set);

    EXPECT_EQ(ReadBiosId(), "");
    EXPECT_TRUE(enumerator.next_calls.empty());
    EXPECT_EQ(services.references(), 0u);
  }
}

TEST_F(ScriptedWmi, WithoutALocatorThereIsNoConnection) {
  // A thread that has not initialised COM cannot create the locator.
  Services stale(S_OK, nullptr);
  win32::ComPtr<IWbemServices> connection;
  HoldStale(connection, stale);
  bool connected = true;
  std::string bios_id = "untouched";
  std::thread outside_com([&] {
    connected = platform::ConnectWmi(connection);
    bios_id = ReadBiosId();
  });
  outside_com.join();
  EXPECT_FALSE(connected);
  EXPECT_FALSE(connection);
  EXPECT_EQ(stale.references(), 0u);
  EXPECT_EQ(bios_id, "");
}

}  // namespace
}  // namespace winsys::sysident
