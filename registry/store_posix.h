// The files behind the registry seam where there is no registry: one hive file per root,
// $XDG_CONFIG_HOME/winsys/registry/HKEY_CURRENT_USER.reg and so on (~/.config when the variable
// is unset, empty or not an absolute path).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "registry/hive.h"
#include "registry/platform.h"

namespace winsys::registry::store {

// "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" or "HKEY_CLASSES_ROOT".
std::u16string RootName(RootKey root);

// The folder of the hive files, from the environment at the time of the call; empty when no
// home folder can be found.
std::string RegistryFolder();

// The root's hive as its file holds it now; an empty hive when there is no file. kAccessDenied
// when the file or its folder may not be read, kBadDatabase when the file cannot be parsed.
// The parse is kept while the file's identity, size and modification time stay the same.
platform::Status ReadHive(RootKey root, std::shared_ptr<const hive::Key>& hive);

// ReadHive for a caller that writes only when the hive lacks something: kSuccess only when the
// file exists and UpdateHive would pass its own checks of the folder, file and lock file now.
// Any other status says nothing but "ask UpdateHive", which gives the status that counts.
platform::Status ReadWritableHive(RootKey root, std::shared_ptr<const hive::Key>& hive);

// Applies `change` to the root's hive as one update among all processes. It runs on the file as
// read under an exclusive lock; when it reports a change, the new hive replaces the file at
// once (temporary file, fsync, rename), so readers see the old file or the new one, whole.
// kAccessDenied when the folder or file may not be written, kBadDatabase when the file cannot be
// parsed (it is then left as it is), or the status that `change` returns. A change that reports
// no change must have made none.
using HiveChange = std::function<platform::Status(hive::Key& root, bool& changed)>;
platform::Status UpdateHive(RootKey root, const HiveChange& change);

}  // namespace winsys::registry::store
