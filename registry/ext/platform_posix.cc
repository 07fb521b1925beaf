// The registry/ext seam answered by the store of .reg files (registry/store/): each call is one
// read of a hive, or one update of it under the folder's lock.
//
// The store holds HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT, one file each.
// HKEY_CURRENT_CONFIG is what Windows makes it, a view of the key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Hardware Profiles\Current. HKEY_USERS, the profiles
// of every user by their security identifiers, has no counterpart: its keys are absent, and writing
// there is refused. The 64-bit view and the default one are the store's single tree; the 32-bit
// view maps keys as the WOW64 redirector does (store/wow64_view.h).
#include <memory>
#include <string>
#include <utility>

#include "registry/ext/platform.h"
#include "registry/hive/hive.h"
#include "registry/store/check_posix.h"
#include "registry/store/keys_posix.h"
#include "registry/store/status_posix.h"
#include "registry/store/store_posix.h"
#include "registry/store/watcher_posix.h"
#include "registry/store/wow64_view.h"

namespace winsys::registry::ext::platform {
namespace {

constexpr std::u16string_view kCurrentConfigInMachine =
    u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current";

// Where a key lies in the store: its root's file and its path in that file.
struct StoreKey {
  RootKey root = RootKey::kCurrentUser;
  std::u16string path;
};

// False for a key that the store has no file for (HKEY_USERS).
bool Locate(const KeyPath& key, StoreKey& found) {
  switch (key.root) {
    case Root::kCurrentUser:
      found = {RootKey::kCurrentUser, key.subkey};
      break;
    case Root::kLocalMachine:
      found = {RootKey::kLocalMachine, key.subkey};
      break;
    case Root::kClassesRoot:
      found = {RootKey::kClassesRoot, key.subkey};
      break;
    case Root::kCurrentConfig:
      found = {RootKey::kLocalMachine, std::u16string(kCurrentConfigInMachine)};
      if (!key.subkey.empty()) found.path += u'\\' + key.subkey;
      break;
    case Root::kUsers:
      return false;
  }
  if (key.view == View::k32) found.path = store::PathIn32BitView(found.root, found.path);
  return true;
}

// The seam's status for the store's: for a hive that cannot be parsed, with the file and the
// line that `winsys check` names.
Status From(int32_t error, const char* call, RootKey root) {
  Status status = Status::Failed(error, call);
  if (error == kBadDatabase) {
    const HiveFileCheck check = CheckHiveFile(root);
    status.file = check.path;
    status.line = static_cast<uint32_t>(check.line);
  }
  return status;
}

Status Ok() { return Status{}; }

// A read of a key that HKEY_USERS would hold finds nothing; a write there is refused.
Status Unstored(bool write, const char* call) {
  return Status::Failed(write ? kAccessDenied : kFileNotFound, call);
}

// Reads the key; on success `read.key` is set.
Status ReadKey(const KeyPath& key, const char* call, store::KeyRead& read) {
  StoreKey at;
  if (!Locate(key, at)) return Unstored(false, call);
  const int32_t error = store::ReadStoreKey(at.root, at.path, read);
  return error == kSuccess ? Ok() : From(error, call, at.root);
}

Value ToValue(const hive::Value& value) { return Value{value.name, value.type, value.data}; }

// A watch of the store, which ends its store watch when it goes.
class StoreWatch : public Watch {
 public:
  explicit StoreWatch(std::unique_ptr<store::KeyWatch> watch) : watch_(std::move(watch)) {}

 private:
  std::unique_ptr<store::KeyWatch> watch_;
};

}  // namespace

Status GetValue(const KeyPath& key, const std::u16string& name, Value& value) {
  store::KeyRead read;
  if (Status status = ReadKey(key, "RegOpenKeyExW", read); !status.ok()) return status;
  const hive::Value* found = read.key->FindValue(name);
  if (!found) return Status::Failed(kFileNotFound, "RegQueryValueExW");
  value = ToValue(*found);
  return Ok();
}

Status SetValue(const KeyPath& key, const std::u16string& name, uint32_t type,
                const std::vector<uint8_t>& data) {
  constexpr const char* kCall = "RegSetValueExW";
  StoreKey at;
  if (!Locate(key, at)) return Unstored(true, kCall);
  const int32_t error = store::SetStoreValue(at.root, at.path, name, type, data);
  return error == kSuccess ? Ok() : From(error, kCall, at.root);
}

Status DeleteValue(const KeyPath& key, const std::u16string& name) {
  constexpr const char* kCall = "RegDeleteValueW";
  StoreKey at;
  if (!Locate(key, at)) return Unstored(false, kCall);
  const int32_t error = store::DeleteStoreValue(at.root, at.path, name);
  return error == kSuccess ? Ok() : From(error, kCall, at.root);
}

Status CreateKey(const KeyPath& key, bool& created) {
  constexpr const char* kCall = "RegCreateKeyExW";
  created = false;
  StoreKey at;
  if (!Locate(key, at)) return Unstored(true, kCall);
  const int32_t error = store::CreateStoreKey(at.root, at.path, created);
  return error == kSuccess ? Ok() : From(error, kCall, at.root);
}

Status DeleteKey(const KeyPath& key, bool recursive) {
  const char* call = recursive ? "RegDeleteTreeW" : "RegDeleteKeyExW";
  StoreKey at;
  if (!Locate(key, at)) return Unstored(false, call);
  // A root is refused as the registry refuses it, HKEY_CURRENT_CONFIG's too, which the store
  // keeps below another key.
  if (key.subkey.empty()) return Status::Failed(kAccessDenied, call);
  const int32_t error = store::DeleteStoreKey(at.root, at.path, recursive);
  return error == kSuccess ? Ok() : From(error, call, at.root);
}

Status ListKeys(const KeyPath& key, std::vector<std::u16string>& names) {
  store::KeyRead read;
  if (Status status = ReadKey(key, "RegEnumKeyExW", read); !status.ok()) return status;
  names.clear();
  names.reserve(read.key->subkeys.size());
  for (const hive::Key& subkey : read.key->subkeys) names.push_back(subkey.name);
  return Ok();
}

Status ListValues(const KeyPath& key, std::vector<Value>& values) {
  store::KeyRead read;
  if (Status status = ReadKey(key, "RegEnumValueW", read); !status.ok()) return status;
  values.clear();
  values.reserve(read.key->values.size());
  for (const hive::Value& value : read.key->values) values.push_back(ToValue(value));
  return Ok();
}

Status QueryKeyInfo(const KeyPath& key, KeyInfo& info) {
  store::KeyRead read;
  if (Status status = ReadKey(key, "RegQueryInfoKeyW", read); !status.ok()) return status;
  info.subkeys = static_cast<uint32_t>(read.key->subkeys.size());
  info.values = static_cast<uint32_t>(read.key->values.size());
  info.last_write_time.reset();  // the store keeps no time per key
  return Ok();
}

Status Watch::Start(const KeyPath& key, bool subtree, Callback on_change,
                    std::unique_ptr<Watch>& watch) {
  constexpr const char* kCall = "RegNotifyChangeKeyValue";
  StoreKey at;
  if (!Locate(key, at)) return Unstored(false, kCall);
  std::unique_ptr<store::KeyWatch> store_watch;
  const RootKey root = at.root;
  const int32_t error = store::KeyWatch::Start(
      store::CurrentPaths(), root, std::move(at.path), subtree,
      [on_change = std::move(on_change)](int32_t status) {
        on_change(status == kSuccess ? Status{} : Status::Failed(status, kCall));
      },
      store_watch);
  if (error != kSuccess) return From(error, kCall, root);
  watch = std::make_unique<StoreWatch>(std::move(store_watch));
  return Ok();
}

}  // namespace winsys::registry::ext::platform
