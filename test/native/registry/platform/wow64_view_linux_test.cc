// The store's 32-bit view: what the WOW64 redirector of 64-bit Windows redirects goes to its
// Wow6432Node copy, what it shares stays where it is.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "registry/store/wow64_view.h"

namespace winsys::registry::store {
namespace {

TEST(Wow64View, MapsWhatTheRedirectorRedirectsAndLeavesWhatItShares) {
  struct Case {
    RootKey root;
    std::u16string path;
    std::u16string in_32_bit_view;
  };
  const Case cases[] = {
      // HKEY_LOCAL_MACHINE\SOFTWARE and all below it is redirected...
      {RootKey::kLocalMachine, u"SOFTWARE", u"SOFTWARE\\WOW6432Node"},
      {RootKey::kLocalMachine, u"Software\\Vendor\\App", u"Software\\WOW6432Node\\Vendor\\App"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
       u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
       u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"},
      // ...but for the shared keys, by whole names in any ASCII case.
      {RootKey::kLocalMachine, u"SOFTWARE\\Policies\\Vendor", u"SOFTWARE\\Policies\\Vendor"},
      {RootKey::kLocalMachine, u"software\\clients", u"software\\clients"},
      {RootKey::kLocalMachine, u"SOFTWARE\\RegisteredApplications",
       u"SOFTWARE\\RegisteredApplications"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\UTC",
       u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\UTC"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
       u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"},
      {RootKey::kLocalMachine, u"SOFTWARE\\PoliciesMore", u"SOFTWARE\\WOW6432Node\\PoliciesMore"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
       u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion"},
      // Classes is shared, but for its class registrations.
      {RootKey::kLocalMachine, u"SOFTWARE\\Classes", u"SOFTWARE\\Classes"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Classes\\.txt", u"SOFTWARE\\Classes\\.txt"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Classes\\AppID\\{1}", u"SOFTWARE\\Classes\\AppID\\{1}"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Classes\\CLSID\\{1}\\InprocServer32",
       u"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}\\InprocServer32"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Classes\\interface",
       u"SOFTWARE\\Classes\\Wow6432Node\\interface"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Classes\\Media Type\\x",
       u"SOFTWARE\\Classes\\Wow6432Node\\Media Type\\x"},
      // A path that names the 32-bit copy already stays.
      {RootKey::kLocalMachine, u"SOFTWARE\\WOW6432Node\\Vendor", u"SOFTWARE\\WOW6432Node\\Vendor"},
      {RootKey::kLocalMachine, u"SOFTWARE\\wow6432node", u"SOFTWARE\\wow6432node"},
      {RootKey::kLocalMachine, u"SOFTWARE\\Classes\\Wow6432Node\\CLSID",
       u"SOFTWARE\\Classes\\Wow6432Node\\CLSID"},
      // Nothing else of the machine.
      {RootKey::kLocalMachine, u"", u""},
      {RootKey::kLocalMachine, u"SYSTEM\\CurrentControlSet", u"SYSTEM\\CurrentControlSet"},
      {RootKey::kLocalMachine, u"SOFTWAREX\\a", u"SOFTWAREX\\a"},
      // The user's classes, and HKEY_CLASSES_ROOT.
      {RootKey::kCurrentUser, u"Software\\Classes\\CLSID\\{2}",
       u"Software\\Classes\\Wow6432Node\\CLSID\\{2}"},
      {RootKey::kCurrentUser, u"Software\\Classes\\.txt", u"Software\\Classes\\.txt"},
      {RootKey::kCurrentUser, u"Software\\Vendor", u"Software\\Vendor"},
      {RootKey::kCurrentUser, u"", u""},
      {RootKey::kClassesRoot, u"CLSID\\{3}", u"Wow6432Node\\CLSID\\{3}"},
      {RootKey::kClassesRoot, u"DirectShow", u"Wow6432Node\\DirectShow"},
      {RootKey::kClassesRoot, u"MediaFoundation\\x", u"Wow6432Node\\MediaFoundation\\x"},
      {RootKey::kClassesRoot, u"CLSIDs", u"CLSIDs"},
      {RootKey::kClassesRoot, u"txtfile\\shell", u"txtfile\\shell"},
      {RootKey::kClassesRoot, u"", u""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(WideToUtf8(test.path));
    EXPECT_EQ(WideToUtf8(PathIn32BitView(test.root, test.path)), WideToUtf8(test.in_32_bit_view));
  }
}

TEST(Wow64View, EveryListedSharedKeyIsSharedWithAllBelowIt) {
  for (const std::u16string_view shared : kSharedSoftwareKeys) {
    const std::u16string path = u"SOFTWARE\\" + std::u16string(shared) + u"\\Below";
    SCOPED_TRACE(WideToUtf8(path));
    if (shared == u"Classes") continue;  // shared but for its registrations, above
    EXPECT_EQ(PathIn32BitView(RootKey::kLocalMachine, path), path);
  }
}

}  // namespace
}  // namespace winsys::registry::store
