// Whole keys and single values of the store, for the calls that the registry seam's handles do
// not cover: each is one read, which never waits, or one update under the folder's lock
// (UpdateHive), so that every call is atomic among all processes and threads.
//
// A key is named by its root and its path below it: names joined by single backslashes, "" for
// the root itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/hive/hive.h"
#include "registry/hive/hive_text.h"
#include "registry/platform.h"

namespace winsys::registry::store {

// ERROR_DIR_NOT_EMPTY: a key with subkeys, deleted without its subkeys.
inline constexpr platform::Status kDirNotEmpty = 145;

// A key as one read of its hive found it; `hive` keeps `key` alive.
struct KeyRead {
  std::shared_ptr<const hive::HiveText> hive;
  const hive::Key* key = nullptr;
};

// The key as the file holds it now. kFileNotFound when it is not there, kInvalidParameter for a
// path with an empty name or one longer than the registry allows, or a status of ReadHive.
platform::Status ReadStoreKey(RootKey root, std::u16string_view path, KeyRead& read);

// Creates the key and its missing parents; `created` tells whether the key itself was new. A
// key that is there already is found by a read, without the lock. kInvalidParameter for a path
// that the file cannot hold (see IsStorableKeyName) or deeper than kMaxKeyDepth.
platform::Status CreateStoreKey(RootKey root, std::u16string_view path, bool& created);

// Sets the value to exactly these bytes, creating the key and its parents in the same update.
// kInvalidParameter for a value name longer than the registry allows or one that the file cannot
// hold, and for a path as CreateStoreKey refuses it.
platform::Status SetStoreValue(RootKey root, std::u16string_view path, std::u16string_view name,
                               uint32_t type, std::vector<uint8_t> data);

// kFileNotFound when the key or the value is not there; the file is then left as it is.
platform::Status DeleteStoreValue(RootKey root, std::u16string_view path, std::u16string_view name);

// Deletes the key: with `recursive` together with everything below it, in one replacement of
// the file; without it a key with subkeys is refused with kDirNotEmpty. The root itself is
// always refused (kAccessDenied), as the registry refuses it. kFileNotFound when it is not there.
platform::Status DeleteStoreKey(RootKey root, std::u16string_view path, bool recursive);

}  // namespace winsys::registry::store
