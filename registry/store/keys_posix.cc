#include "registry/store/keys_posix.h"

#include <utility>

#include "registry/store/status_posix.h"
#include "registry/store/store_posix.h"

namespace winsys::registry::store {
namespace {

using platform::kInvalidParameter;

// A path that a read may look for: every name non-empty and within the registry's limit.
bool IsReadablePath(std::u16string_view path) {
  return hive::ForEachName(path, [](std::u16string_view name) {
    return !name.empty() && name.size() <= hive::kMaxKeyNameLength;
  });
}

// A path that a write may make: readable, no deeper than the registry allows, and every name one
// that the file holds losslessly.
bool IsWritablePath(std::u16string_view path) {
  size_t depth = 0;
  return IsReadablePath(path) && hive::ForEachName(path, [&depth](std::u16string_view name) {
           return ++depth <= hive::kMaxKeyDepth && hive::IsStorableKeyName(name);
         });
}

// The key at `path`, made with its missing parents; `created` is set when any of them was new.
hive::Key& FindOrAddKey(hive::Key& root, std::u16string_view path, bool& created) {
  hive::Key* key = &root;
  hive::ForEachName(path, [&](std::u16string_view name) {
    bool made = false;
    key = &key->FindOrAddSubkey(name, made);
    created = created || made;
    return true;
  });
  return *key;
}

// The path of the key's parent, and the key's own name.
std::pair<std::u16string_view, std::u16string_view> SplitLastName(std::u16string_view path) {
  const size_t separator = path.rfind(u'\\');
  if (separator == std::u16string_view::npos) return {{}, path};
  return {path.substr(0, separator), path.substr(separator + 1)};
}

}  // namespace

Status ReadStoreKey(RootKey root, std::u16string_view path, KeyRead& read) {
  if (!IsReadablePath(path)) return kInvalidParameter;
  std::shared_ptr<const hive::HiveText> hive;
  if (const Status status = ReadHive(root, hive); status != kSuccess) return status;
  const hive::Key* key = hive->FindKey(path);
  if (!key) return kFileNotFound;
  read = {std::move(hive), key};
  return kSuccess;
}

Status CreateStoreKey(RootKey root, std::u16string_view path, bool& created) {
  created = false;
  if (!IsWritablePath(path)) return kInvalidParameter;
  // The root is always there, as it is in the registry, whether or not its file is.
  if (path.empty()) {
    KeyRead read;
    return ReadStoreKey(root, path, read);
  }
  {
    // Most keys asked for are there already: a read answers, and only a missing key takes the
    // lock. The read counts only where a write would have been allowed, so that a key that is
    // there is refused as a write would refuse it.
    std::shared_ptr<const hive::HiveText> hive;
    if (ReadWritableHive(root, hive) == kSuccess && hive->FindKey(path)) return kSuccess;
  }
  return UpdateHive(root, path, [&](hive::Key& root_key, bool& changed) {
    FindOrAddKey(root_key, path, changed);
    created = changed;
    return kSuccess;
  });
}

Status SetStoreValue(RootKey root, std::u16string_view path, std::u16string_view name,
                     uint32_t type, std::vector<uint8_t> data) {
  if (!IsWritablePath(path) || name.size() > hive::kMaxValueNameLength ||
      !hive::IsStorableName(name)) {
    return kInvalidParameter;
  }
  // Every form takes at least a byte of text for two bytes of data.
  if (data.size() / 2 > kMaxHiveBytes) return kHiveTooLarge;
  return UpdateHive(root, path, [&](hive::Key& root_key, bool& changed) {
    bool created = false;
    FindOrAddKey(root_key, path, created).SetValue(name, type, std::move(data));
    changed = true;
    return kSuccess;
  });
}

Status DeleteStoreValue(RootKey root, std::u16string_view path, std::u16string_view name) {
  // What a read does not find, the update would not find either; and a store that is not there
  // yet stays so.
  KeyRead read;
  if (const Status status = ReadStoreKey(root, path, read); status != kSuccess) return status;
  if (!read.key->FindValue(name)) return kFileNotFound;
  read = {};  // so that the update may change the parse in place
  return UpdateHive(root, path, [&](hive::Key& root_key, bool& changed) {
    hive::Key* key = hive::FindKey(root_key, path);
    if (!key) return kFileNotFound;
    changed = key->RemoveValue(name);
    return changed ? kSuccess : kFileNotFound;
  });
}

Status DeleteStoreKey(RootKey root, std::u16string_view path, bool recursive) {
  if (path.empty()) return kAccessDenied;
  {
    KeyRead read;
    if (const Status status = ReadStoreKey(root, path, read); status != kSuccess) return status;
  }
  const auto [parent_path, name] = SplitLastName(path);
  return UpdateHive(
      root, path, [&, parent_path = parent_path, name = name](hive::Key& root_key, bool& changed) {
        hive::Key* parent = hive::FindKey(root_key, parent_path);
        const hive::Key* key = parent ? parent->FindSubkey(name) : nullptr;
        if (!key) return kFileNotFound;
        if (!recursive && !key->subkeys.empty()) return kDirNotEmpty;
        changed = parent->RemoveSubkey(name);
        return kSuccess;
      });
}

}  // namespace winsys::registry::store
