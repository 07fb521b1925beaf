// A key with a class name longer than its path: the value count is read without the class, so
// the key's values are listed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/text.h"
#include "registry/enumerate.h"
#include "registry/platform.h"
#include "registry/platform/scratch_key.h"

namespace winsys::registry {
namespace {

TEST(EnumerateClassName, KeyWithLongClassNameListsItsValues) {
  fixtures::ScratchKey scratch(u"enumerate-class");
  const std::u16string path = scratch.subkey() + u"\\Classy";
  std::u16string class_name(300, u'k');

  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(path.c_str()), 0,
                            reinterpret_cast<wchar_t*>(class_name.data()), REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_SET_VALUE, nullptr, &created, nullptr),
            ERROR_SUCCESS);
  // Owned as the seam owns its keys; the value is set through a second open, by the seam.
  const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)> created_key(
      created, &RegCloseKey);
  platform::KeyHandle key;
  ASSERT_EQ(platform::OpenKey(RootKey::kCurrentUser, path, platform::kKeySetValue, key),
            platform::kSuccess);
  const std::vector<uint8_t> data = {'v', 0, 0, 0};
  ASSERT_EQ(platform::SetValue(key, u"value", platform::kRegSz, data.data(), 4),
            platform::kSuccess);

  // The class really is there, and longer than the path.
  wchar_t class_buffer[512];
  DWORD class_length = 512;
  ASSERT_EQ(RegQueryInfoKeyW(created, class_buffer, &class_length, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(class_length, class_name.size());
  ASSERT_GT(class_length, path.size());

  std::vector<std::string> names;
  std::vector<std::string> values;
  enumKeyValues(WideToUtf8(path), names, values);
  EXPECT_EQ(names, std::vector<std::string>{"value"});
  EXPECT_EQ(values, std::vector<std::string>{"v"});
}

}  // namespace
}  // namespace winsys::registry
