// The registry/ext seam over the Win32 registry. Each call opens the key it needs with the
// rights that call needs and the view's flag, and closes it before returning.
#include <windows.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "common/win32_raii.h"
#include "registry/ext/platform.h"

namespace winsys::registry::ext::platform {
namespace {

// The seam's constants are passed to and compared with the Win32 ones unchanged.
static_assert(kSuccess == ERROR_SUCCESS && kFileNotFound == ERROR_FILE_NOT_FOUND &&
              kAccessDenied == ERROR_ACCESS_DENIED &&
              kInvalidParameter == ERROR_INVALID_PARAMETER && kDirNotEmpty == ERROR_DIR_NOT_EMPTY &&
              kBadPathname == ERROR_BAD_PATHNAME && kBadDatabase == ERROR_BADDB &&
              kKeyDeleted == ERROR_KEY_DELETED && kNoSystemResources == ERROR_NO_SYSTEM_RESOURCES &&
              kTimeout == ERROR_TIMEOUT);
static_assert(kRegNone == REG_NONE && kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ &&
              kRegBinary == REG_BINARY && kRegDword == REG_DWORD &&
              kRegDwordBigEndian == REG_DWORD_BIG_ENDIAN && kRegLink == REG_LINK &&
              kRegMultiSz == REG_MULTI_SZ && kRegResourceList == REG_RESOURCE_LIST &&
              kRegFullResourceDescriptor == REG_FULL_RESOURCE_DESCRIPTOR &&
              kRegResourceRequirementsList == REG_RESOURCE_REQUIREMENTS_LIST &&
              kRegQword == REG_QWORD);

HKEY RootHandle(Root root) {
  switch (root) {
    case Root::kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case Root::kCurrentUser:
      return HKEY_CURRENT_USER;
    case Root::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case Root::kUsers:
      return HKEY_USERS;
    case Root::kCurrentConfig:
      return HKEY_CURRENT_CONFIG;
  }
  return nullptr;
}

REGSAM ViewFlag(View view) {
  switch (view) {
    case View::kDefault:
      break;
    case View::k32:
      return KEY_WOW64_32KEY;
    case View::k64:
      return KEY_WOW64_64KEY;
  }
  return 0;
}

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

Status Result(LSTATUS status, const char* call) {
  return status == ERROR_SUCCESS ? Status{} : Status::Failed(status, call);
}

Status Open(const KeyPath& path, REGSAM access, win32::UniqueRegistryKey& key) {
  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKeyExW(RootHandle(path.root), Wide(path.subkey), 0,
                                       access | ViewFlag(path.view), &opened);
  if (status == ERROR_SUCCESS) key.reset(opened);
  return Result(status, "RegOpenKeyExW");
}

Status Create(const KeyPath& path, REGSAM access, win32::UniqueRegistryKey& key,
              DWORD* disposition) {
  HKEY created = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(RootHandle(path.root), Wide(path.subkey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      access | ViewFlag(path.view), nullptr, &created, disposition);
  if (status == ERROR_SUCCESS) key.reset(created);
  return Result(status, "RegCreateKeyExW");
}

// The sizes that the enumerations start from; a value that grows meanwhile gives ERROR_MORE_DATA
// and a second look.
struct KeySizes {
  DWORD subkeys = 0;
  DWORD longest_subkey = 0;
  DWORD values = 0;
  DWORD longest_value_name = 0;
  DWORD largest_data = 0;
  FILETIME last_write_time{};
};

Status QuerySizes(HKEY key, KeySizes& sizes) {
  return Result(
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sizes.subkeys, &sizes.longest_subkey,
                       nullptr, &sizes.values, &sizes.longest_value_name, &sizes.largest_data,
                       nullptr, &sizes.last_write_time),
      "RegQueryInfoKeyW");
}

// The registry's own limits: a key name of 255 units, a value name of 16383.
constexpr DWORD kKeyNameCapacity = 256;
constexpr DWORD kValueNameCapacity = 16384;
constexpr size_t kFirstDataCapacity = 1024;

}  // namespace

Status GetValue(const KeyPath& path, const std::u16string& name, Value& value) {
  win32::UniqueRegistryKey key;
  if (Status status = Open(path, KEY_QUERY_VALUE, key); !status.ok()) return status;
  value.name = name;
  // Most values fit a first buffer, so that one query is enough.
  value.data.resize(kFirstDataCapacity);
  for (;;) {
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(value.data.size());
    const LSTATUS status =
        RegQueryValueExW(key.get(), Wide(name), nullptr, &type, value.data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      value.data.resize(size);
      continue;
    }
    if (status != ERROR_SUCCESS) return Status::Failed(status, "RegQueryValueExW");
    value.type = type;
    value.data.resize(size);
    return {};
  }
}

Status SetValue(const KeyPath& path, const std::u16string& name, uint32_t type,
                const std::vector<uint8_t>& data) {
  if (data.size() > std::numeric_limits<DWORD>::max()) {
    return Status::Failed(ERROR_INVALID_PARAMETER, "RegSetValueExW");
  }
  win32::UniqueRegistryKey key;
  if (Status status = Create(path, KEY_SET_VALUE, key, nullptr); !status.ok()) return status;
  // Wine stores a string's terminator when one follows the data in memory, so an unterminated
  // string is passed with other bytes behind it, and exactly its own bytes are stored.
  const bool string_type = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  const bool terminated = data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 1] == 0 &&
                          data[data.size() - 2] == 0;
  std::vector<uint8_t> padded;
  if (string_type && !data.empty() && !terminated) {
    padded = data;
    padded.insert(padded.end(), {'X', 'X', 'X', 'X'});
  }
  return Result(
      RegSetValueExW(key.get(), Wide(name), 0, type, padded.empty() ? data.data() : padded.data(),
                     static_cast<DWORD>(data.size())),
      "RegSetValueExW");
}

Status DeleteValue(const KeyPath& path, const std::u16string& name) {
  win32::UniqueRegistryKey key;
  if (Status status = Open(path, KEY_SET_VALUE, key); !status.ok()) return status;
  return Result(RegDeleteValueW(key.get(), Wide(name)), "RegDeleteValueW");
}

Status CreateKey(const KeyPath& path, bool& created) {
  win32::UniqueRegistryKey key;
  DWORD disposition = 0;
  Status status = Create(path, KEY_QUERY_VALUE, key, &disposition);
  created = status.ok() && disposition == REG_CREATED_NEW_KEY;
  return status;
}

Status DeleteKey(const KeyPath& path, bool recursive) {
  win32::UniqueRegistryKey key;
  // RegDeleteTreeW needs to enumerate, read and delete below the key.
  const REGSAM access = recursive
                            ? DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE
                            : KEY_QUERY_VALUE;
  if (Status status = Open(path, access, key); !status.ok()) return status;
  if (recursive) {
    if (Status status = Result(RegDeleteTreeW(key.get(), nullptr), "RegDeleteTreeW");
        !status.ok()) {
      return status;
    }
  } else {
    // RegDeleteKeyExW would refuse a key with subkeys as access denied, which says less.
    KeySizes sizes;
    if (Status status = QuerySizes(key.get(), sizes); !status.ok()) return status;
    if (sizes.subkeys > 0) return Status::Failed(ERROR_DIR_NOT_EMPTY, "RegDeleteKeyExW");
  }
  key.reset();
  return Result(RegDeleteKeyExW(RootHandle(path.root), Wide(path.subkey), ViewFlag(path.view), 0),
                "RegDeleteKeyExW");
}

Status ListKeys(const KeyPath& path, std::vector<std::u16string>& names) {
  win32::UniqueRegistryKey key;
  if (Status status = Open(path, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, key); !status.ok()) {
    return status;
  }
  std::u16string name(kKeyNameCapacity, u'\0');
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status = RegEnumKeyExW(key.get(), index, reinterpret_cast<wchar_t*>(name.data()),
                                         &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return {};
    if (status == ERROR_MORE_DATA) {
      name.resize(name.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) return Status::Failed(status, "RegEnumKeyExW");
    names.emplace_back(name.data(), length);
    ++index;
  }
}

Status ListValues(const KeyPath& path, std::vector<Value>& values) {
  win32::UniqueRegistryKey key;
  if (Status status = Open(path, KEY_QUERY_VALUE, key); !status.ok()) return status;
  KeySizes sizes;
  if (Status status = QuerySizes(key.get(), sizes); !status.ok()) return status;
  values.reserve(sizes.values);
  std::u16string name(std::max<DWORD>(sizes.longest_value_name + 1, 256), u'\0');
  std::vector<uint8_t> data(std::max<DWORD>(sizes.largest_data, 1));
  for (DWORD index = 0;;) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status = RegEnumValueW(key.get(), index, reinterpret_cast<wchar_t*>(name.data()),
                                         &name_length, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) return {};
    if (status == ERROR_MORE_DATA) {
      // The value grew since the sizes were taken: the name's capacity, or the data's.
      if (name.size() < kValueNameCapacity) name.resize(kValueNameCapacity);
      data.resize(std::max<size_t>(data.size() * 2, size));
      continue;
    }
    if (status != ERROR_SUCCESS) return Status::Failed(status, "RegEnumValueW");
    values.push_back(Value{std::u16string(name.data(), name_length), type,
                           std::vector<uint8_t>(data.begin(), data.begin() + size)});
    ++index;
  }
}

Status QueryKeyInfo(const KeyPath& path, KeyInfo& info) {
  win32::UniqueRegistryKey key;
  if (Status status = Open(path, KEY_QUERY_VALUE, key); !status.ok()) return status;
  KeySizes sizes;
  if (Status status = QuerySizes(key.get(), sizes); !status.ok()) return status;
  info.subkeys = sizes.subkeys;
  info.values = sizes.values;
  info.last_write_time = (static_cast<uint64_t>(sizes.last_write_time.dwHighDateTime) << 32) |
                         sizes.last_write_time.dwLowDateTime;
  return {};
}

namespace {

// RegNotifyChangeKeyValue on an event that a wait of the thread pool waits for. Each signal
// re-arms the notification before the callback, so that no change between the two is missed;
// the notification is thread-agnostic, as the pool's threads come and go.
class RegistryWatch final : public Watch {
 public:
  RegistryWatch(bool subtree, Callback on_change)
      : subtree_(subtree), on_change_(std::move(on_change)) {}
  ~RegistryWatch() override {
    wait_.reset();  // first: no callback runs after this
  }

  Status Start(const KeyPath& path) {
    if (Status status = Open(path, KEY_NOTIFY, key_); !status.ok()) return status;
    event_ = std::make_unique<win32::UniqueHandle>(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!*event_) return Status::Failed(static_cast<int32_t>(GetLastError()), "CreateEventW");
    if (Status status = Arm(); !status.ok()) return status;
    wait_ = std::make_unique<win32::UniqueThreadpoolWait>(
        CreateThreadpoolWait(&RegistryWatch::OnSignal, this, nullptr));
    if (!*wait_)
      return Status::Failed(static_cast<int32_t>(GetLastError()), "CreateThreadpoolWait");
    SetThreadpoolWait(wait_->get(), event_->get(), nullptr);
    return {};
  }

 private:
  static constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                   REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY |
                                   REG_NOTIFY_THREAD_AGNOSTIC;

  Status Arm() {
    return Result(
        RegNotifyChangeKeyValue(key_.get(), subtree_ ? TRUE : FALSE, kFilter, event_->get(), TRUE),
        "RegNotifyChangeKeyValue");
  }

  static void CALLBACK OnSignal(PTP_CALLBACK_INSTANCE, void* context, PTP_WAIT wait,
                                TP_WAIT_RESULT) {
    auto& self = *static_cast<RegistryWatch*>(context);
    // A deleted key signals too; arming it again then fails, which ends the watch.
    const Status armed = self.Arm();
    if (!armed.ok()) {
      self.on_change_(armed);
      return;
    }
    SetThreadpoolWait(wait, self.event_->get(), nullptr);
    self.on_change_(Status{});
  }

  const bool subtree_;
  const Callback on_change_;
  win32::UniqueRegistryKey key_;
  std::unique_ptr<win32::UniqueHandle> event_;
  std::unique_ptr<win32::UniqueThreadpoolWait> wait_;
};

}  // namespace

Status Watch::Start(const KeyPath& key, bool subtree, Callback on_change,
                    std::unique_ptr<Watch>& watch) {
  auto started = std::make_unique<RegistryWatch>(subtree, std::move(on_change));
  Status status = started->Start(key);
  if (status.ok()) watch = std::move(started);
  return status;
}

}  // namespace winsys::registry::ext::platform
