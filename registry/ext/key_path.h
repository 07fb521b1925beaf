// Full key paths of registry/ext: a root, by its full name or its short one in any ASCII case,
// and the subkey below it. Unlike the five functions' paths there is no fallback: a relative path
// or an unknown root is refused.
#pragma once

#include <optional>
#include <string_view>

#include "registry/ext/platform.h"

namespace winsys::registry::ext {

// "HKCU\Software\Example" and "hkey_current_user\Software\Example" alike. The root alone
// ("HKLM", "HKLM\") names the root key. One trailing backslash is dropped; an empty name inside
// (two backslashes in a row, a leading one) or a NUL makes the path invalid. Nothing when the
// path is invalid.
std::optional<KeyPath> ParseKeyPath(std::u16string_view path, View view);

// The root's full name, as regedit writes it: "HKEY_CURRENT_USER".
std::u16string_view RootName(Root root);

}  // namespace winsys::registry::ext
