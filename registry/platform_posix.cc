// The registry seam answered by the persistent store of .reg files (store_posix.h), with the
// statuses and buffer rules of the Win32 calls it stands in for. There is one view only, so
// KEY_WOW64_64KEY changes nothing.
//
// A handle keeps the hive as its open (or its last look at the file) found it, and answers from
// that while it is still the thread's latest read of the root: a read primitive, or a listing,
// looks at the file once, however many calls it makes on the handle. On Windows too another
// writer may change a key between two calls, so no caller can tell. A write, and any later read
// by the thread, make the handle look again.

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/debug_log.h"
#include "common/text.h"
#include "registry/call_environment.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_text.h"
#include "registry/platform.h"
#include "registry/store/check_posix.h"
#include "registry/store/status_posix.h"
#include "registry/store/store_posix.h"

namespace winsys::registry::platform {

// What a store handle names: the key by its path, so that every look at the file finds it anew.
struct NativeKey {
  RootKey root;
  std::u16string path;  // as SplitSubkey gives it
  uint32_t access;
  // The hive at the handle's last look, and the key in it (null when it was not there).
  std::shared_ptr<const hive::HiveText> hive;
  const hive::Key* key = nullptr;
};

namespace {

constexpr Status kBadPathname = 161;  // ERROR_BAD_PATHNAME: a subkey that starts with '\'

// The path of a subkey, read as RegOpenKeyExW reads it: up to its first NUL, "" for the root
// itself, one trailing backslash ignored; `depth` is the number of its names. A leading
// backslash, an empty name between two backslashes and a name longer than the registry allows
// are refused, as the registry refuses them.
Status SplitSubkey(const std::u16string& subkey, std::u16string& path, size_t& depth) {
  std::u16string_view rest = CutAtFirstNul(subkey);
  if (!rest.empty() && rest.front() == u'\\') return kBadPathname;
  if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
  depth = 0;
  const bool valid = hive::ForEachName(rest, [&depth](std::u16string_view name) {
    ++depth;
    return !name.empty() && name.size() <= hive::kMaxKeyNameLength;
  });
  if (!valid) return kInvalidParameter;
  path.assign(rest);
  return kSuccess;
}

void AdoptStoreKey(KeyHandle& key, RootKey root, std::u16string path, uint32_t access,
                   std::shared_ptr<const hive::HiveText> hive, const hive::Key* key_in_hive) {
  key.Adopt(new NativeKey{root, std::move(path), access, std::move(hive), key_in_hive});
}

// The key behind `key`, for a call that needs `access`: from the hive that the handle holds
// while it is current, else from the file as it is now.
Status ReadOpenKey(const KeyHandle& key, uint32_t access, const hive::Key*& found) {
  NativeKey* open = key.native();
  if (!open) return kInvalidHandle;
  if ((open->access & access) != access) return kAccessDenied;
  if (!store::IsCurrentHive(open->root, open->hive.get())) {
    open->key = nullptr;
    open->hive.reset();
    std::shared_ptr<const hive::HiveText> hive;
    if (const Status status = store::ReadHive(open->root, hive); status != kSuccess) {
      return status;
    }
    open->key = hive->FindKey(open->path);
    open->hive = std::move(hive);
  }
  found = open->key;
  return found ? kSuccess : store::kKeyDeleted;
}

// RegQueryValueExW's rule for the data: the type and the size always; the bytes only into a
// buffer that holds them all, otherwise kMoreData.
Status CopyValueData(const hive::Value& value, uint32_t& type, uint8_t* data,
                     uint32_t& byte_count) {
  type = value.type;
  const uint32_t capacity = byte_count;
  byte_count = static_cast<uint32_t>(value.data.size());
  if (!data) return kSuccess;
  if (value.data.size() > capacity) return kMoreData;
  std::copy(value.data.begin(), value.data.end(), data);
  return kSuccess;
}

}  // namespace

void KeyHandle::Close() { delete std::exchange(native_, nullptr); }

Status OpenKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key) {
  std::u16string path;
  size_t depth = 0;
  if (const Status status = SplitSubkey(subkey, path, depth); status != kSuccess) return status;
  std::shared_ptr<const hive::HiveText> hive;
  if (const Status status = store::ReadHive(root, hive); status != kSuccess) return status;
  const hive::Key* found = hive->FindKey(path);
  if (!found) return kFileNotFound;
  AdoptStoreKey(key, root, std::move(path), access, std::move(hive), found);
  return kSuccess;
}

Status CreateKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key) {
  std::u16string path;
  size_t depth = 0;
  if (const Status status = SplitSubkey(subkey, path, depth); status != kSuccess) return status;
  if (depth > hive::kMaxKeyDepth || !hive::ForEachName(path, hive::IsStorableKeyName)) {
    return kInvalidParameter;
  }
  // Most calls name a key that is there already: a read answers them, and only a missing key
  // takes the lock to be written.
  std::shared_ptr<const hive::HiveText> hive;
  if (store::ReadWritableHive(root, hive) == kSuccess) {
    if (const hive::Key* found = hive->FindKey(path)) {
      AdoptStoreKey(key, root, std::move(path), access, std::move(hive), found);
      return kSuccess;
    }
  }
  hive.reset();  // so that the writer may change the parse in place
  const Status status = store::UpdateHive(root, path, [&path](hive::Key& root_key, bool& changed) {
    hive::Key* key_in_hive = &root_key;
    hive::ForEachName(path, [&](std::u16string_view name) {
      bool created = false;
      key_in_hive = &key_in_hive->FindOrAddSubkey(name, created);
      changed = changed || created;
      return true;
    });
    return kSuccess;
  });
  if (status != kSuccess) return status;
  AdoptStoreKey(key, root, std::move(path), access, nullptr, nullptr);
  return kSuccess;
}

Status QueryValue(const KeyHandle& key, const std::u16string& name, uint32_t& type, uint8_t* data,
                  uint32_t& byte_count) {
  const hive::Key* found = nullptr;
  if (const Status status = ReadOpenKey(key, kKeyQueryValue, found); status != kSuccess) {
    return status;
  }
  const hive::Value* value = found->FindValue(CutAtFirstNul(name));
  if (!value) return kFileNotFound;
  return CopyValueData(*value, type, data, byte_count);
}

Status SetValue(const KeyHandle& key, const std::u16string& name, uint32_t type,
                const uint8_t* data, uint32_t byte_count) {
  NativeKey* store_key = key.native();
  if (!store_key) return kInvalidHandle;
  if ((store_key->access & kKeySetValue) != kKeySetValue) return kAccessDenied;
  const std::u16string_view value_name = CutAtFirstNul(name);
  // A name with a line break or a lone surrogate has no lossless text form in the file.
  if (value_name.size() > hive::kMaxValueNameLength || !hive::IsStorableName(value_name) ||
      (!data && byte_count > 0)) {
    return kInvalidParameter;
  }
  // Every form takes at least a byte of text for two bytes of data; refused before any copy.
  if (byte_count / 2 > store::kMaxHiveBytes) return store::kHiveTooLarge;
  std::vector<uint8_t> bytes(data, data + byte_count);
  // The write reads the file under its lock; the parse that the handle held may then be changed
  // in place rather than copied.
  store_key->key = nullptr;
  store_key->hive.reset();
  return store::UpdateHive(store_key->root, store_key->path,
                           [&](hive::Key& root_key, bool& changed) {
                             hive::Key* key_in_hive = hive::FindKey(root_key, store_key->path);
                             if (!key_in_hive) return store::kKeyDeleted;
                             key_in_hive->SetValue(value_name, type, std::move(bytes));
                             changed = true;
                             return kSuccess;
                           });
}

Status QueryValueCount(const KeyHandle& key, uint32_t& value_count) {
  const hive::Key* found = nullptr;
  if (const Status status = ReadOpenKey(key, kKeyQueryValue, found); status != kSuccess) {
    return status;
  }
  value_count = static_cast<uint32_t>(found->values.size());
  return kSuccess;
}

Status EnumValue(const KeyHandle& key, uint32_t index, char16_t* name, uint32_t& name_length,
                 uint32_t& type, uint8_t* data, uint32_t& data_size) {
  if (!name) return kInvalidParameter;
  const hive::Key* found = nullptr;
  if (const Status status = ReadOpenKey(key, kKeyQueryValue, found); status != kSuccess) {
    return status;
  }
  if (index >= found->values.size()) return kNoMoreItems;
  const hive::Value& value = found->values[index];
  // The capacity counts the terminator; a name that does not fit leaves `name_length` as it was.
  if (value.name.size() >= name_length) {
    type = value.type;
    data_size = static_cast<uint32_t>(value.data.size());
    return kMoreData;
  }
  std::copy(value.name.begin(), value.name.end(), name);
  name[value.name.size()] = u'\0';
  name_length = static_cast<uint32_t>(value.name.size());
  return CopyValueData(value, type, data, data_size);
}

namespace {

// The statuses that speak of the hive file or its folder, not of a key or value in it.
bool IsStoreFault(Status status) {
  return status == kAccessDenied || status == kBadDatabase || status == store::kReadFault ||
         status == kWriteFault || status == store::kTimeout || status == store::kHiveTooLarge;
}

// What is wrong with the root's file or its folder: the fault that `winsys check` finds in the
// file, else why the store's own checks refuse a write there. Looks at the file again, as it is
// now.
std::string StoreFault(RootKey root, Status status) {
  const HiveFileCheck check = CheckHiveFile(root);
  if (!check.ok) {
    return check.line == 0 ? check.reason
                           : "line " + std::to_string(check.line) + ": " + check.reason;
  }
  if (status == store::kTimeout) return "another writer holds the lock";
  return store::WhyNotWritable(root);
}

}  // namespace

// The store answers with the Win32 codes, so a report gives them with Windows' own message, the
// hive file, and for a fault of the file or folder what is wrong there.
std::string DescribeStatus(RootKey root, Status status) {
  struct Message {
    Status status;
    const char* text;
  };
  static constexpr Message kMessages[] = {
      {kFileNotFound, "The system cannot find the file specified."},
      {kAccessDenied, "Access is denied."},
      {kInvalidHandle, "The handle is invalid."},
      {kWriteFault, "The system cannot write to the specified device."},
      {store::kReadFault, "The system cannot read from the specified device."},
      {kInvalidParameter, "The parameter is incorrect."},
      {kBadPathname, "The specified path is invalid."},
      {kMoreData, "More data is available."},
      {kNoMoreItems, "No more data is available."},
      {kBadDatabase, "The configuration registry database is corrupt."},
      {store::kKeyDeleted,
       "Illegal operation attempted on a registry key that has been marked for deletion."},
      {store::kHiveTooLarge,
       "Insufficient system resources exist to complete the requested service."},
      {store::kTimeout, "This operation returned because the timeout period expired."},
  };
  std::string text = "error " + std::to_string(status);
  for (const Message& message : kMessages) {
    if (message.status == status) text += " (" + std::string(message.text) + ")";
  }
  const std::string hive_path = store::HivePath(root);
  if (hive_path.empty()) return text + ": there is no home folder to hold the store";
  text += " in " + debug::Quote(hive_path);
  if (!IsStoreFault(status)) return text;
  const std::string fault = StoreFault(root, status);
  return fault.empty() ? text : text + ": " + fault;
}

uint32_t ExpandEnvironmentStrings(const std::u16string& source, char16_t* area, uint32_t capacity) {
  const std::u16string_view text = CutAtFirstNul(source);
  const CallEnvironment& environment = CurrentCallEnvironment();
  std::u16string expanded;
  size_t position = 0;
  if (environment.DefersExpansion()) {
    // Off the calling thread: the calling thread expands the text once the call has run.
    environment.NoteExpansionDeferred();
    position = text.size();
    expanded = text;
  }
  while (position < text.size()) {
    if (text[position] != u'%') {
      expanded += text[position++];
      continue;
    }
    const size_t close = text.find(u'%', position + 1);
    if (close == std::u16string_view::npos) {
      expanded += text.substr(position);  // a lone '%' stays as written
      break;
    }
    const std::u16string_view variable = text.substr(position + 1, close - position - 1);
    const std::optional<std::string> value =
        variable.empty() ? std::nullopt : environment.Find(WideToUtf8(variable));
    // An unknown name stays as written, both '%' included, and the scan goes on after it.
    if (value) {
      expanded += Utf8ToWide(*value);
    } else {
      expanded += text.substr(position, close - position + 1);
    }
    position = close + 1;
  }
  if (expanded.size() >= std::numeric_limits<uint32_t>::max()) return 0;
  const uint32_t needed = static_cast<uint32_t>(expanded.size() + 1);
  if (area && needed <= capacity) {
    std::copy(expanded.begin(), expanded.end(), area);
    area[expanded.size()] = u'\0';
  }
  return needed;
}

}  // namespace winsys::registry::platform
