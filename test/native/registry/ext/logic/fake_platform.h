// A scripted stand-in for registry/ext/platform.h: each call records itself and answers with
// the next scripted status (success when none is left) and the scripted results.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "registry/ext/platform.h"

namespace winsys::registry::ext::fake {

struct Platform {
  std::vector<std::string> calls;  // "GetValue HKCU Software\x 32" and so on
  std::deque<platform::Status> statuses;
  platform::Value value;
  bool created = false;
  std::vector<std::u16string> names;
  std::vector<platform::Value> values;
  platform::KeyInfo info;
  std::vector<uint8_t> stored;  // what SetValue was given
};

// Reset before each test.
Platform& State();

}  // namespace winsys::registry::ext::fake
