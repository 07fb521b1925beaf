// The registry seam over the Win32 registry and environment calls, with the arguments as given.
#include <windows.h>
// The seam's own ExpandEnvironmentStrings is no alias of the Win32 one.
#undef ExpandEnvironmentStrings

#include <memory>
#include <utility>

#include "common/debug_log.h"
#include "registry/platform.h"

namespace winsys::registry::platform {

struct NativeKey {
  HKEY key = nullptr;
};

namespace {

// The seam's constants are passed to and compared with the Win32 ones unchanged.
static_assert(kSuccess == ERROR_SUCCESS && kFileNotFound == ERROR_FILE_NOT_FOUND &&
              kAccessDenied == ERROR_ACCESS_DENIED && kInvalidHandle == ERROR_INVALID_HANDLE &&
              kInvalidParameter == ERROR_INVALID_PARAMETER && kMoreData == ERROR_MORE_DATA &&
              kNoMoreItems == ERROR_NO_MORE_ITEMS && kBadDatabase == ERROR_BADDB &&
              kWriteFault == ERROR_WRITE_FAULT);
static_assert(kKeyQueryValue == KEY_QUERY_VALUE && kKeySetValue == KEY_SET_VALUE &&
              kKeyWow64_64Key == KEY_WOW64_64KEY && kKeyRead == KEY_READ);
static_assert(kRegNone == REG_NONE && kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ &&
              kRegBinary == REG_BINARY && kRegDword == REG_DWORD &&
              kRegDwordBigEndian == REG_DWORD_BIG_ENDIAN && kRegMultiSz == REG_MULTI_SZ &&
              kRegQword == REG_QWORD);

HKEY ToHkey(RootKey root) {
  switch (root) {
    case RootKey::kCurrentUser:
      return HKEY_CURRENT_USER;
    case RootKey::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RootKey::kClassesRoot:
      return HKEY_CLASSES_ROOT;
  }
  return nullptr;
}

HKEY Native(const KeyHandle& key) { return key ? key.native()->key : nullptr; }

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

void KeyHandle::Close() {
  const std::unique_ptr<NativeKey> native(std::exchange(native_, nullptr));
  if (native && native->key != nullptr) RegCloseKey(native->key);
}

// The holder exists before the call, so that an opened key always has its owner.
Status OpenKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key) {
  auto opened = std::make_unique<NativeKey>();
  const LSTATUS status = RegOpenKeyExW(ToHkey(root), Wide(subkey), 0, access, &opened->key);
  if (status == ERROR_SUCCESS) key.Adopt(opened.release());
  return status;
}

Status CreateKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key) {
  auto created = std::make_unique<NativeKey>();
  const LSTATUS status =
      RegCreateKeyExW(ToHkey(root), Wide(subkey), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                      nullptr, &created->key, nullptr);
  if (status == ERROR_SUCCESS) key.Adopt(created.release());
  return status;
}

Status QueryValue(const KeyHandle& key, const std::u16string& name, uint32_t& type, uint8_t* data,
                  uint32_t& byte_count) {
  DWORD value_type = REG_NONE;
  DWORD count = byte_count;
  const LSTATUS status =
      RegQueryValueExW(Native(key), Wide(name), nullptr, &value_type, data, &count);
  type = value_type;
  byte_count = count;
  return status;
}

Status SetValue(const KeyHandle& key, const std::u16string& name, uint32_t type,
                const uint8_t* data, uint32_t byte_count) {
  return RegSetValueExW(Native(key), Wide(name), 0, type, data, byte_count);
}

Status QueryValueCount(const KeyHandle& key, uint32_t& value_count) {
  DWORD count = 0;
  const LSTATUS status = RegQueryInfoKeyW(Native(key), nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, &count, nullptr, nullptr, nullptr, nullptr);
  value_count = count;
  return status;
}

Status EnumValue(const KeyHandle& key, uint32_t index, char16_t* name, uint32_t& name_length,
                 uint32_t& type, uint8_t* data, uint32_t& data_size) {
  DWORD length = name_length;
  DWORD value_type = REG_NONE;
  DWORD size = data_size;
  const LSTATUS status = RegEnumValueW(Native(key), index, reinterpret_cast<wchar_t*>(name),
                                       &length, nullptr, &value_type, data, &size);
  name_length = length;
  type = value_type;
  data_size = size;
  return status;
}

uint32_t ExpandEnvironmentStrings(const std::u16string& source, char16_t* area, uint32_t capacity) {
  return ::ExpandEnvironmentStringsW(Wide(source), reinterpret_cast<wchar_t*>(area), capacity);
}

// The registry's statuses are the system's error codes, and its message says all it knows.
std::string DescribeStatus(RootKey, Status status) { return debug::DescribeSystemError(status); }

}  // namespace winsys::registry::platform
