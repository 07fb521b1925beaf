// What the registry/ext functions ask of the system, as plain data in and out. Windows answers
// with the real registry (platform_win.cc), elsewhere the store of .reg files answers
// (platform_posix.cc). Every call opens and closes what it uses; nothing open outlives a call but
// a Watch, which owns what it holds.
//
// Absence is a status like any other here (kFileNotFound); the logic above turns it into
// `undefined` or `false`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry/platform.h"

namespace winsys::registry::ext {

// The five predefined keys that a full path may start with.
enum class Root { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kCurrentConfig };

// Which of the two registry views a call sees: the process's own (no flag), KEY_WOW64_32KEY or
// KEY_WOW64_64KEY. A backend with one view maps k32 as the registry redirector does.
enum class View { kDefault, k32, k64 };

// A key: its root, the path below it (names joined by single backslashes, no leading or trailing
// one; empty for the root itself) and the view.
struct KeyPath {
  Root root = Root::kCurrentUser;
  std::u16string subkey;
  View view = View::kDefault;
};

namespace platform {

// Win32 error codes, which every backend reports; those that the five functions' seam names
// are its own.
using registry::platform::kAccessDenied;             // ERROR_ACCESS_DENIED
using registry::platform::kBadDatabase;              // ERROR_BADDB: a hive that cannot be parsed
using registry::platform::kFileNotFound;             // ERROR_FILE_NOT_FOUND: key or value absent
using registry::platform::kInvalidParameter;         // ERROR_INVALID_PARAMETER
using registry::platform::kSuccess;                  // ERROR_SUCCESS
inline constexpr int32_t kDirNotEmpty = 145;         // ERROR_DIR_NOT_EMPTY: DeleteKey, subkeys
inline constexpr int32_t kBadPathname = 161;         // ERROR_BAD_PATHNAME
inline constexpr int32_t kKeyDeleted = 1018;         // ERROR_KEY_DELETED: a watched key went
inline constexpr int32_t kNoSystemResources = 1450;  // ERROR_NO_SYSTEM_RESOURCES
inline constexpr int32_t kTimeout = 1460;            // ERROR_TIMEOUT: the store's lock wait ran out

// Value types, as Win32 numbers them; the five functions' seam names the common ones.
using registry::platform::kRegBinary;
using registry::platform::kRegDword;
using registry::platform::kRegDwordBigEndian;
using registry::platform::kRegExpandSz;
using registry::platform::kRegMultiSz;
using registry::platform::kRegNone;
using registry::platform::kRegQword;
using registry::platform::kRegSz;
inline constexpr uint32_t kRegLink = 6;
inline constexpr uint32_t kRegResourceList = 8;
inline constexpr uint32_t kRegFullResourceDescriptor = 9;
inline constexpr uint32_t kRegResourceRequirementsList = 10;

// How a call ended. On failure `call` names the Win32 function that failed, as Windows names it
// ("RegOpenKeyExW"); the store names the call it stands in for.
struct Status {
  int32_t error = kSuccess;
  const char* call = "";
  // For kBadDatabase from the store: the hive file and the line that cannot be parsed (0 when
  // the fault is not on one line). Empty elsewhere.
  std::string file;
  uint32_t line = 0;

  bool ok() const { return error == kSuccess; }
  static Status Failed(int32_t error, const char* call) { return Status{error, call, {}, 0}; }
};

// A value as the registry holds it: the type, and the data's bytes exactly (a string with or
// without its terminator, as it was written).
struct Value {
  std::u16string name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

struct KeyInfo {
  uint32_t subkeys = 0;
  uint32_t values = 0;
  // The last write time as a FILETIME (100 ns units since 1601-01-01 UTC); none where the
  // backend keeps no time.
  std::optional<uint64_t> last_write_time;
};

// The value `name` ("" is the default value) of the key. kFileNotFound when the key or the value
// is absent.
Status GetValue(const KeyPath& key, const std::u16string& name, Value& value);

// Stores exactly `data` as the value's bytes with `type`, creating the key and any missing
// parents first.
Status SetValue(const KeyPath& key, const std::u16string& name, uint32_t type,
                const std::vector<uint8_t>& data);

// kFileNotFound when the key or the value is absent.
Status DeleteValue(const KeyPath& key, const std::u16string& name);

// Creates the key and any missing parents; `created` tells whether the key itself was new.
Status CreateKey(const KeyPath& key, bool& created);

// Deletes the key, a non-empty subkey only. Without `recursive`, a key with subkeys is refused
// with kDirNotEmpty and left as it is; with it, the key and everything below go (on the store in
// one replace). kFileNotFound when the key is absent.
Status DeleteKey(const KeyPath& key, bool recursive);

// The names of the key's subkeys, in the backend's enumeration order. kFileNotFound when absent.
Status ListKeys(const KeyPath& key, std::vector<std::u16string>& names);

// Every value of the key with its type and data, in enumeration order. kFileNotFound when absent.
Status ListValues(const KeyPath& key, std::vector<Value>& values);

// The key's counts and last write time. kFileNotFound when absent.
Status QueryKeyInfo(const KeyPath& key, KeyInfo& info);

// Watches a key for changes by any process: of its values, and with `subtree` of its subkeys
// and their values too. Each change leads to one call of `on_change` with an ok status, on a
// thread that is not the script's, not necessarily the same each time; changes close together may
// come as one call. When watching cannot go on (the key was deleted, re-arming failed) it is
// called once with that failure and never again. `on_change` must not destroy its Watch.
class Watch {
 public:
  using Callback = std::function<void(const Status& status)>;

  // Starts watching; on success `watch` holds the watch. kFileNotFound when the key is absent.
  static Status Start(const KeyPath& key, bool subtree, Callback on_change,
                      std::unique_ptr<Watch>& watch);

  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // Stops watching: when it returns, `on_change` is not running and will not be called again,
  // and everything the watch held is released. May be called on any thread but a callback's.
  virtual ~Watch() = default;
};

}  // namespace platform
}  // namespace winsys::registry::ext
