#include "registry/platform/scratch_key.h"

#include <gtest/gtest.h>

namespace winsys::registry::fixtures {

platform::KeyHandle ScratchKey::Create(std::u16string_view relative) const {
  std::u16string path = subkey_;
  if (!relative.empty()) path += u'\\' + std::u16string(relative);
  platform::KeyHandle key;
  const platform::Status status = platform::CreateKey(
      RootKey::kCurrentUser, path, platform::kKeyRead | platform::kKeySetValue, key);
  EXPECT_EQ(status, platform::kSuccess);
  return key;
}

}  // namespace winsys::registry::fixtures
