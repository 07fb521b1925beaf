// Full paths of registry/ext: every root alias in any case, and what is refused.
#include "registry/ext/key_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/text.h"

namespace winsys::registry::ext {
namespace {

struct PathCase {
  std::u16string path;
  Root root;
  std::u16string subkey;
};

TEST(KeyPath, EachRootByEitherNameInAnyCaseWithTheSubkeyAsWritten) {
  const PathCase cases[] = {
      {u"HKEY_CURRENT_USER\\Software\\A b", Root::kCurrentUser, u"Software\\A b"},
      {u"hkcu\\Software", Root::kCurrentUser, u"Software"},
      {u"HkEy_LoCaL_mAcHiNe\\SOFTWARE\\x", Root::kLocalMachine, u"SOFTWARE\\x"},
      {u"HKLM\\SOFTWARE", Root::kLocalMachine, u"SOFTWARE"},
      {u"HKEY_CLASSES_ROOT\\.txt", Root::kClassesRoot, u".txt"},
      {u"hkcr\\CLSID", Root::kClassesRoot, u"CLSID"},
      {u"HKEY_USERS\\.DEFAULT", Root::kUsers, u".DEFAULT"},
      {u"HKU\\S-1-5-18", Root::kUsers, u"S-1-5-18"},
      {u"HKEY_CURRENT_CONFIG\\System", Root::kCurrentConfig, u"System"},
      {u"hkcc\\Software", Root::kCurrentConfig, u"Software"},
      // The root alone names the root key, with or without its backslash.
      {u"HKCU", Root::kCurrentUser, u""},
      {u"HKEY_LOCAL_MACHINE\\", Root::kLocalMachine, u""},
      // One trailing backslash is dropped; forward slashes are part of a name.
      {u"HKCU\\Software\\", Root::kCurrentUser, u"Software"},
      {u"HKCU\\a/b\\c", Root::kCurrentUser, u"a/b\\c"},
      {u"HKCU\\日本語 😀", Root::kCurrentUser, u"日本語 😀"},
  };
  for (const PathCase& entry : cases) {
    const std::optional<KeyPath> key = ParseKeyPath(entry.path, View::k32);
    ASSERT_TRUE(key) << WideToUtf8(entry.path);
    EXPECT_EQ(key->root, entry.root) << WideToUtf8(entry.path);
    EXPECT_EQ(key->subkey, entry.subkey) << WideToUtf8(entry.path);
    EXPECT_EQ(key->view, View::k32);
  }
}

TEST(KeyPath, RelativePathsUnknownRootsAndEmptyNamesAreRefused) {
  const std::u16string refused[] = {
      u"",
      u"Software\\Example",              // relative: no fallback
      u"\\HKCU\\Software",               // a leading backslash
      u"HKCU_\\Software",                // not a root
      u"HKEY_CURRENT\\Software",         // a prefix of a root's name
      u"HKCUSoftware",                   // no separator
      u"HKEY_PERFORMANCE_DATA\\x",       // a root that registry/ext does not open
      u"HKCU\\\\Software",               // an empty name
      u"HKCU\\Software\\\\",             // an empty name before the trailing backslash
      u"HKCU\\\\",                       // the same at the root
      u"HKCU\\a\\\\b",                   // an empty name inside
      std::u16string(u"HKCU\\a\0b", 9),  // a NUL
      u"HKÇU\\Software",                 // only ASCII letters fold
  };
  for (const std::u16string& path : refused) {
    EXPECT_FALSE(ParseKeyPath(path, View::kDefault)) << WideToUtf8(path);
  }
}

TEST(KeyPath, RootNamesAreTheFullNames) {
  EXPECT_EQ(RootName(Root::kCurrentUser), u"HKEY_CURRENT_USER");
  EXPECT_EQ(RootName(Root::kCurrentConfig), u"HKEY_CURRENT_CONFIG");
  EXPECT_EQ(RootName(Root::kUsers), u"HKEY_USERS");
}

}  // namespace
}  // namespace winsys::registry::ext
