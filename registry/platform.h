// The registry operations that the value primitives and the listing need, shaped like the Win32
// calls behind them. Windows answers with the real registry (platform_win.cc); elsewhere a
// persistent store of .reg files answers (platform_posix.cc).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace winsys::registry {

enum class RootKey { kCurrentUser, kLocalMachine, kClassesRoot };

namespace platform {

// Win32 error codes, which every backend reports.
using Status = int32_t;
inline constexpr Status kSuccess = 0;            // ERROR_SUCCESS
inline constexpr Status kFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr Status kAccessDenied = 5;       // ERROR_ACCESS_DENIED
inline constexpr Status kInvalidHandle = 6;      // ERROR_INVALID_HANDLE
inline constexpr Status kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr Status kMoreData = 234;         // ERROR_MORE_DATA
inline constexpr Status kNoMoreItems = 259;      // ERROR_NO_MORE_ITEMS
inline constexpr Status kBadDatabase = 1009;     // ERROR_BADDB: a hive that cannot be parsed
inline constexpr Status kWriteFault = 29;        // ERROR_WRITE_FAULT

// What each call reads of its caller's environment (registry/call_environment.h): the store finds
// its folder from XDG_CONFIG_HOME or HOME and expands %NAME% from the call's variables; Windows'
// calls read the process's own environment, which its environment calls guard themselves.
#ifdef _WIN32
inline constexpr std::array<const char*, 0> kCallEnvironmentNames{};
inline constexpr bool kExpansionReadsCallEnvironment = false;
#else
inline constexpr std::array<const char*, 2> kCallEnvironmentNames = {"XDG_CONFIG_HOME", "HOME"};
inline constexpr bool kExpansionReadsCallEnvironment = true;
#endif

// Access rights.
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr uint32_t kKeyRead = 0x20019;

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegDwordBigEndian = 5;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// What an open key is to its backend, defined by each backend alone: the HKEY on Windows, the
// store's view of the key elsewhere.
struct NativeKey;

// An open key, closed when the handle goes or Close() is called.
class KeyHandle {
 public:
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  KeyHandle(KeyHandle&& other) noexcept : native_(std::exchange(other.native_, nullptr)) {}
  KeyHandle& operator=(KeyHandle&& other) noexcept {
    if (this != &other) Adopt(std::exchange(other.native_, nullptr));
    return *this;
  }
  ~KeyHandle() { Close(); }

  void Close();
  explicit operator bool() const { return native_ != nullptr; }
  NativeKey* native() const { return native_; }
  // Takes ownership of a key that the backend opened.
  void Adopt(NativeKey* native) {
    Close();
    native_ = native;
  }

 private:
  NativeKey* native_ = nullptr;
};

// RegOpenKeyExW(root, subkey, 0, access, &key).
Status OpenKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key);

// RegCreateKeyExW(root, subkey, 0, null, REG_OPTION_NON_VOLATILE, access, null, &key, null):
// opens the key, creating it and any missing parents.
Status CreateKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key);

// RegQueryValueExW(key, name, null, &type, data, &byte_count). On kMoreData the data did not fit.
Status QueryValue(const KeyHandle& key, const std::u16string& name, uint32_t& type, uint8_t* data,
                  uint32_t& byte_count);

// RegSetValueExW(key, name, 0, type, data, byte_count): the value then holds exactly these bytes.
Status SetValue(const KeyHandle& key, const std::u16string& name, uint32_t type,
                const uint8_t* data, uint32_t byte_count);

// RegQueryInfoKeyW with no class buffer: the number of values of the key.
Status QueryValueCount(const KeyHandle& key, uint32_t& value_count);

// RegEnumValueW(key, index, name, &name_length, null, &type, data, &data_size). `name_length` is
// the capacity in units, terminator included, `data_size` the capacity in bytes. Success means
// that both fitted: the name, NUL-terminated, is then shorter than its capacity and
// `name_length` is its length without the terminator; `data_size` is the data's byte count.
// A name or data that does not fit gives kMoreData.
Status EnumValue(const KeyHandle& key, uint32_t index, char16_t* name, uint32_t& name_length,
                 uint32_t& type, uint8_t* data, uint32_t& data_size);

// ExpandEnvironmentStringsW(source, area, capacity): 0 on failure, otherwise the units that the
// expansion needs with its terminator. The area holds the text only when that fits `capacity`.
// The store expands from the call's environment (CurrentCallEnvironment).
uint32_t ExpandEnvironmentStrings(const std::u16string& source, char16_t* area, uint32_t capacity);

// What a failed call's status means, for a report under NODE_DEBUG: the code and the system's
// message, and what the backend knows beyond the code (the store's file, its errno, the line and
// reason of a parse error). Called after a call on `root` failed, and only while reports are on,
// so it may look at the system again.
std::string DescribeStatus(RootKey root, Status status);

}  // namespace platform
}  // namespace winsys::registry
