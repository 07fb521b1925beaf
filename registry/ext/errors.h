// What a script's RegistryError says of a failed call: a code of our own for each kind of
// failure that a program may want to tell apart, and a message with the Win32 function, the
// error and the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "registry/ext/platform.h"

namespace winsys::registry::ext {

// The code for a Win32 error: ERR_REG_ACCESS_DENIED, ERR_REG_INVALID_PATH, ERR_REG_NOT_EMPTY,
// ERR_REG_BUSY, ERR_REG_STORE_CORRUPT, ERR_REG_KEY_DELETED, ERR_REG_NO_RESOURCES, ERR_REG_IO,
// ERR_REG_INVALID_ARGUMENT, ERR_REG_NOT_FOUND, or ERR_REG_FAILED for any other.
std::string_view ErrorCode(int32_t error);

// "RegCreateKeyExW failed for HKEY_LOCAL_MACHINE\SOFTWARE\x, value "v": access denied (Win32
// error 5)", with the store's file and line for a corrupt hive. The path as the script gave it.
std::string ErrorMessage(const platform::Status& status, std::u16string_view path,
                         const std::optional<std::u16string>& name);

// The status of a path that ParseKeyPath refused, as the call would have failed with it.
platform::Status InvalidPathStatus(const char* call);

}  // namespace winsys::registry::ext
