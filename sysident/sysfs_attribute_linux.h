// sysfs attributes as the Linux stand-ins read them: bounded regular files whose one trailing
// newline is not part of the value.
#pragma once

#include <optional>
#include <string>

#include "common/posix_file.h"

namespace winsys::sysident::linux_sources {

// A sysfs text attribute is at most one page.
inline constexpr size_t kSysfsAttributeMaxSize = 4096;

inline std::string WithoutTrailingNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

inline std::optional<std::string> ReadAttribute(const std::string& path,
                                                std::string* failure = nullptr) {
  std::optional<std::string> value = posix::ReadRegularFile(path, kSysfsAttributeMaxSize, failure);
  if (value) *value = WithoutTrailingNewline(std::move(*value));
  return value;
}

}  // namespace winsys::sysident::linux_sources
