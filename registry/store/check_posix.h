// What `winsys check` says of each root's file in the Linux store: whether it parses, and where
// and why it does not.
#pragma once

#include <cstddef>
#include <string>

#include "registry/hive/hive.h"
#include "registry/platform.h"

namespace winsys::registry {

struct HiveFileCheck {
  std::string path;
  bool exists = false;  // a missing file is an empty hive, and fine
  bool ok = false;
  hive::EntryCounts counts;
  size_t line = 0;     // of the first fault; 0 when the file as a whole is at fault
  std::string reason;  // when not ok
};

HiveFileCheck CheckHiveFile(RootKey root);

}  // namespace winsys::registry
