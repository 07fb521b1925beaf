#include "registry/ext/key_path.h"

#include <array>
#include <string>

#include "common/ascii.h"

namespace winsys::registry::ext {
namespace {

struct RootAlias {
  std::u16string_view full_name;
  std::u16string_view short_name;
  Root root;
};

constexpr std::array<RootAlias, 5> kRootAliases = {{
    {u"HKEY_CLASSES_ROOT", u"HKCR", Root::kClassesRoot},
    {u"HKEY_CURRENT_USER", u"HKCU", Root::kCurrentUser},
    {u"HKEY_LOCAL_MACHINE", u"HKLM", Root::kLocalMachine},
    {u"HKEY_USERS", u"HKU", Root::kUsers},
    {u"HKEY_CURRENT_CONFIG", u"HKCC", Root::kCurrentConfig},
}};

std::optional<Root> RootByName(std::u16string_view name) {
  for (const RootAlias& alias : kRootAliases) {
    if (EqualIgnoringAsciiCase(name, alias.full_name) ||
        EqualIgnoringAsciiCase(name, alias.short_name)) {
      return alias.root;
    }
  }
  return std::nullopt;
}

bool HasEmptyName(std::u16string_view subkey) {
  return !subkey.empty() && (subkey.front() == u'\\' || subkey.back() == u'\\' ||
                             subkey.find(u"\\\\") != std::u16string_view::npos);
}

}  // namespace

std::optional<KeyPath> ParseKeyPath(std::u16string_view path, View view) {
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  const size_t separator = path.find(u'\\');
  const std::optional<Root> root = RootByName(path.substr(0, separator));
  if (!root) return std::nullopt;
  std::u16string_view subkey =
      separator == std::u16string_view::npos ? std::u16string_view() : path.substr(separator + 1);
  if (!subkey.empty() && subkey.back() == u'\\') {
    subkey.remove_suffix(1);
    if (subkey.empty()) return std::nullopt;  // "HKCU\\"
  }
  if (HasEmptyName(subkey)) return std::nullopt;
  return KeyPath{*root, std::u16string(subkey), view};
}

std::u16string_view RootName(Root root) {
  for (const RootAlias& alias : kRootAliases) {
    if (alias.root == root) return alias.full_name;
  }
  return {};
}

}  // namespace winsys::registry::ext
