#include "registry/paths.h"

#include "common/ascii.h"
#include "common/text.h"
#include "registry/values.h"

namespace winsys::registry {
namespace {

// Callers have always written root names in any case; other letters must match exactly.
bool StartsWithPrefix(std::u16string_view path, std::u16string_view prefix) {
  return path.size() >= prefix.size() &&
         EqualIgnoringAsciiCase(path.substr(0, prefix.size()), prefix);
}

constexpr std::array<RootKey, 3> kStringFallbackRoots = {
    RootKey::kCurrentUser, RootKey::kLocalMachine, RootKey::kClassesRoot};
// 32-bit values have never been looked up under HKEY_CLASSES_ROOT.
constexpr std::array<RootKey, 2> kDwordFallbackRoots = {RootKey::kCurrentUser,
                                                        RootKey::kLocalMachine};

static_assert(kRootPrefixes[0].prefix.size() == 18 && kRootPrefixes[1].prefix.size() == 19 &&
              kRootPrefixes[2].prefix.size() == 18);

}  // namespace

std::optional<ResolvedPath> MatchRootPrefix(std::u16string_view path) {
  for (const RootPrefix& entry : kRootPrefixes) {
    if (StartsWithPrefix(path, entry.prefix)) {
      return ResolvedPath{entry.root, std::u16string(path.substr(entry.prefix.size()))};
    }
  }
  return std::nullopt;
}

std::u16string readStringByPath(const std::u16string& path, const std::u16string& name,
                                const std::u16string& default_text) {
  std::u16string text;
  if (const auto resolved = MatchRootPrefix(path)) {
    if (readStringValue(resolved->root, resolved->subkey, name, text)) return text;
  } else {
    for (RootKey root : kStringFallbackRoots) {
      if (readStringValue(root, path, name, text)) return text;
    }
  }
  return std::u16string(CutAtFirstNul(default_text));
}

uint32_t readDwordByPath(const std::u16string& path, const std::u16string& name,
                         uint32_t default_value) {
  uint32_t value = 0;
  if (const auto resolved = MatchRootPrefix(path)) {
    if (readDwordValue(resolved->root, resolved->subkey, name, value)) return value;
  } else {
    for (RootKey root : kDwordFallbackRoots) {
      if (readDwordValue(root, path, name, value)) return value;
    }
  }
  return default_value;
}

bool writeDwordByPath(const std::u16string& path, const std::u16string& name, uint32_t value) {
  const auto resolved = MatchRootPrefix(path);
  return resolved && writeDwordValue(resolved->root, resolved->subkey, name, value);
}

bool writeStringByPath(const std::u16string& path, const std::u16string& name,
                       const std::u16string& text) {
  const auto resolved = MatchRootPrefix(path);
  return resolved && writeStringValue(resolved->root, resolved->subkey, name, text);
}

}  // namespace winsys::registry
