// The registry seam answered by the persistent store of .reg files (store_posix.h), with the
// statuses and buffer rules of the Win32 calls it stands in for. There is one view only, so
// KEY_WOW64_64KEY changes nothing.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/text.h"
#include "registry/hive.h"
#include "registry/platform.h"
#include "registry/store_posix.h"

namespace winsys::registry::platform {
namespace {

constexpr Status kBadPathname = 161;  // ERROR_BAD_PATHNAME: a subkey that starts with '\'
constexpr Status kKeyDeleted = 1018;  // ERROR_KEY_DELETED: the open key is gone from the file

// The registry's own limits, in UTF-16 units. Beyond them Wine's registry answers
// ERROR_INVALID_PARAMETER (and accepts one unit more for a key name than Windows documents).
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// What a store handle names: the key by its path, so that every call sees the file as it is.
struct OpenStoreKey {
  RootKey root;
  std::vector<std::u16string> path;
  uint32_t access;
};

// The key names of a subkey, read as RegOpenKeyExW reads it: up to its first NUL, "" for the
// root itself, one trailing backslash ignored. A leading backslash, an empty name between two
// backslashes and a name longer than the registry allows are refused, as the registry refuses
// them.
Status SplitSubkey(const std::u16string& subkey, std::vector<std::u16string>& names) {
  std::u16string_view rest = CutAtFirstNul(subkey);
  if (!rest.empty() && rest.front() == u'\\') return kBadPathname;
  if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
  names.clear();
  if (rest.empty()) return kSuccess;
  while (true) {
    const size_t separator = rest.find(u'\\');
    const std::u16string_view name = rest.substr(0, separator);
    if (name.empty() || name.size() > kMaxKeyNameLength) return kInvalidParameter;
    names.emplace_back(name);
    if (separator == std::u16string_view::npos) return kSuccess;
    rest.remove_prefix(separator + 1);
  }
}

template <typename KeyType>
KeyType* FindKey(KeyType& root, const std::vector<std::u16string>& path) {
  KeyType* key = &root;
  for (const std::u16string& name : path) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return key;
}

void AdoptStoreKey(KeyHandle& key, RootKey root, std::vector<std::u16string> path,
                   uint32_t access) {
  key.Adopt(std::make_unique<OpenStoreKey>(OpenStoreKey{root, std::move(path), access}).release());
}

const OpenStoreKey* StoreKeyOf(const KeyHandle& key) {
  return static_cast<const OpenStoreKey*>(key.native());
}

// The current state of the key behind `key`, for a call that needs `access`. `hive` keeps
// `found` alive.
Status ReadOpenKey(const KeyHandle& key, uint32_t access, std::shared_ptr<const hive::Key>& hive,
                   const hive::Key*& found) {
  const OpenStoreKey* store_key = StoreKeyOf(key);
  if (!store_key) return kInvalidHandle;
  if ((store_key->access & access) != access) return kAccessDenied;
  if (const Status status = store::ReadHive(store_key->root, hive); status != kSuccess) {
    return status;
  }
  found = FindKey(*hive, store_key->path);
  return found ? kSuccess : kKeyDeleted;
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

void KeyHandle::Close() {
  delete static_cast<OpenStoreKey*>(native_);
  native_ = nullptr;
}

Status OpenKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key) {
  std::vector<std::u16string> path;
  if (const Status status = SplitSubkey(subkey, path); status != kSuccess) return status;
  std::shared_ptr<const hive::Key> hive;
  if (const Status status = store::ReadHive(root, hive); status != kSuccess) return status;
  if (!FindKey(*hive, path)) return kFileNotFound;
  AdoptStoreKey(key, root, std::move(path), access);
  return kSuccess;
}

Status CreateKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key) {
  std::vector<std::u16string> path;
  if (const Status status = SplitSubkey(subkey, path); status != kSuccess) return status;
  if (path.size() > hive::kMaxKeyDepth) return kInvalidParameter;
  for (const std::u16string& name : path) {
    if (!hive::IsStorableKeyName(name)) return kInvalidParameter;
  }
  // Most calls name a key that is there already: a read answers them, and only a missing key
  // takes the lock to be written.
  std::shared_ptr<const hive::Key> hive;
  if (store::ReadWritableHive(root, hive) == kSuccess && FindKey(*hive, path)) {
    AdoptStoreKey(key, root, std::move(path), access);
    return kSuccess;
  }
  const Status status = store::UpdateHive(root, [&path](hive::Key& root_key, bool& changed) {
    hive::Key* key_in_hive = &root_key;
    for (const std::u16string& name : path) {
      bool created = false;
      key_in_hive = &key_in_hive->FindOrAddSubkey(name, created);
      changed = changed || created;
    }
    return kSuccess;
  });
  if (status != kSuccess) return status;
  AdoptStoreKey(key, root, std::move(path), access);
  return kSuccess;
}

Status QueryValue(const KeyHandle& key, const std::u16string& name, uint32_t& type, uint8_t* data,
                  uint32_t& byte_count) {
  std::shared_ptr<const hive::Key> hive;
  const hive::Key* found = nullptr;
  if (const Status status = ReadOpenKey(key, kKeyQueryValue, hive, found); status != kSuccess) {
    return status;
  }
  const hive::Value* value = found->FindValue(CutAtFirstNul(name));
  if (!value) return kFileNotFound;
  return CopyValueData(*value, type, data, byte_count);
}

Status SetValue(const KeyHandle& key, const std::u16string& name, uint32_t type,
                const uint8_t* data, uint32_t byte_count) {
  const OpenStoreKey* store_key = StoreKeyOf(key);
  if (!store_key) return kInvalidHandle;
  if ((store_key->access & kKeySetValue) != kKeySetValue) return kAccessDenied;
  const std::u16string_view value_name = CutAtFirstNul(name);
  // A name with a line break or a lone surrogate has no lossless text form in the file.
  if (value_name.size() > kMaxValueNameLength || !hive::IsStorableName(value_name) ||
      (!data && byte_count > 0)) {
    return kInvalidParameter;
  }
  // Every form takes at least a byte of text for two bytes of data; refused before any copy.
  if (byte_count / 2 > store::kMaxHiveBytes) return store::kHiveTooLarge;
  std::vector<uint8_t> bytes(data, data + byte_count);
  return store::UpdateHive(store_key->root, [&](hive::Key& root_key, bool& changed) {
    hive::Key* key_in_hive = FindKey(root_key, store_key->path);
    if (!key_in_hive) return kKeyDeleted;
    key_in_hive->SetValue(value_name, type, std::move(bytes));
    changed = true;
    return kSuccess;
  });
}

Status QueryValueCount(const KeyHandle& key, uint32_t& value_count) {
  std::shared_ptr<const hive::Key> hive;
  const hive::Key* found = nullptr;
  if (const Status status = ReadOpenKey(key, kKeyQueryValue, hive, found); status != kSuccess) {
    return status;
  }
  value_count = static_cast<uint32_t>(found->values.size());
  return kSuccess;
}

Status EnumValue(const KeyHandle& key, uint32_t index, char16_t* name, uint32_t& name_length,
                 uint32_t& type, uint8_t* data, uint32_t& data_size) {
  if (!name) return kInvalidParameter;
  std::shared_ptr<const hive::Key> hive;
  const hive::Key* found = nullptr;
  if (const Status status = ReadOpenKey(key, kKeyQueryValue, hive, found); status != kSuccess) {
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

uint32_t ExpandEnvironmentStrings(const std::u16string& source, char16_t* area, uint32_t capacity) {
  const std::u16string_view text = CutAtFirstNul(source);
  std::u16string expanded;
  size_t position = 0;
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
    const char* value = variable.empty() ? nullptr : std::getenv(WideToUtf8(variable).c_str());
    // An unknown name stays as written, both '%' included, and the scan goes on after it.
    if (value) {
      expanded += Utf8ToWide(value);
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
