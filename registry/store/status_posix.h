// The statuses of the store's calls, as the Win32 registry calls they stand in for give them.
#pragma once

#include <cerrno>

#include "registry/platform.h"

namespace winsys::registry::store {

// The Win32 statuses that the store's units give, by their short names in all of them.
using platform::kAccessDenied;
using platform::kBadDatabase;
using platform::kFileNotFound;
using platform::kSuccess;
using platform::kWriteFault;
using platform::Status;

inline constexpr platform::Status kReadFault = 30;  // ERROR_READ_FAULT
inline constexpr platform::Status kTimeout = 1460;  // ERROR_TIMEOUT: another writer kept the lock
inline constexpr platform::Status kNoSystemResources = 1450;  // ERROR_NO_SYSTEM_RESOURCES
inline constexpr platform::Status kKeyDeleted = 1018;         // ERROR_KEY_DELETED: the key is gone

// A refusal by the system is access denied, as the registry's own would be; anything else that
// fails is `otherwise`.
inline platform::Status StatusFromErrno(int error, platform::Status otherwise) {
  return (error == EACCES || error == EPERM || error == EROFS) ? platform::kAccessDenied
                                                               : otherwise;
}

}  // namespace winsys::registry::store
