// Full registry paths: a root prefix selects one root, tried once; a path without one is looked
// up below fixed fallback roots when read, and refused when written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "registry/platform.h"

namespace winsys::registry {

struct RootPrefix {
  std::u16string_view prefix;  // the root's full name and one backslash
  RootKey root;
};

inline constexpr std::array<RootPrefix, 3> kRootPrefixes = {{
    {u"HKEY_CURRENT_USER\\", RootKey::kCurrentUser},
    {u"HKEY_LOCAL_MACHINE\\", RootKey::kLocalMachine},
    {u"HKEY_CLASSES_ROOT\\", RootKey::kClassesRoot},
}};

// The root's full name, as regedit writes it: its prefix without the backslash.
constexpr std::u16string_view RootName(RootKey root) {
  for (const RootPrefix& entry : kRootPrefixes) {
    if (entry.root == root) return entry.prefix.substr(0, entry.prefix.size() - 1);
  }
  return {};
}

struct ResolvedPath {
  RootKey root;
  std::u16string subkey;  // the path behind the prefix; empty for the root key itself
};

// The root whose prefix begins `path`, compared without regard to ASCII case only, and the rest
// of the path. Nothing for a relative path.
std::optional<ResolvedPath> MatchRootPrefix(std::u16string_view path);

// The stored string, else `default_text` up to its first NUL. Relative paths try
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT.
std::u16string readStringByPath(const std::u16string& path, const std::u16string& name,
                                const std::u16string& default_text = {});

// The stored 32-bit value, else `default_value`. Relative paths try HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE only.
uint32_t readDwordByPath(const std::u16string& path, const std::u16string& name,
                         uint32_t default_value);

// True when stored. A relative path gives false without touching the registry.
bool writeDwordByPath(const std::u16string& path, const std::u16string& name, uint32_t value);
bool writeStringByPath(const std::u16string& path, const std::u16string& name,
                       const std::u16string& text);

}  // namespace winsys::registry
