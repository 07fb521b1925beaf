// The files behind the registry seam where there is no registry: one hive file per root,
// $XDG_CONFIG_HOME/winsys/registry/HKEY_CURRENT_USER.reg and so on (store/paths_posix.h), read
// and updated as one root's hive each. The units below this one: where the files are
// (paths_posix), the way to them and the links a writer follows (folder_posix), the
// parses the process keeps (cache_posix), the writers' lock (lock_posix) and the atomic
// replacement of a file with its owner (replace_posix).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "registry/hive/hive.h"
#include "registry/hive/hive_text.h"
#include "registry/platform.h"
#include "registry/store/folder_posix.h"
#include "registry/store/status_posix.h"

namespace winsys::registry::store {

// The write would make the hive larger than kMaxHiveBytes.
inline constexpr platform::Status kHiveTooLarge = kNoSystemResources;

// The path of the root's hive file, from the environment at the time of the call; empty when no
// home folder can be found.
std::string HivePath(RootKey root);

// The bytes of the root's hive file, read as ReadHive reads them but without its parse cache,
// and what stands at the hive path: kHiveFile with `bytes` set, or why there is no hive to read.
// A fault here is the fault that makes ReadHive and UpdateHive fail.
HivePathLook ReadHiveFileBytes(RootKey root, std::string& bytes);

// The root's hive as its file holds it now, through symlinks; an empty hive when there is no
// file. kAccessDenied when the file or its folder may not be read; kBadDatabase when the file
// cannot be parsed, is larger than kMaxHiveBytes, is not a regular file (a FIFO, a device, a
// socket, a folder) or is a symlink to nothing or to itself. Never waits for a writer. The
// file's text is kept with its index (hive::HiveText), one for the whole process, while the file's
// identity, size and modification time stay the same; threads that read a file at once read it
// once, and a key's values are parsed when it is first asked for. A file, or a symlink to nothing,
// where a folder on the way should be is a bad file too.
platform::Status ReadHive(RootKey root, std::shared_ptr<const hive::HiveText>& hive);

// ReadHive in the store at `paths`, for a thread that may not look at the environment.
platform::Status ReadHiveIn(const StorePaths& paths, RootKey root,
                            std::shared_ptr<const hive::HiveText>& hive);

// True while `hive` is the reading of the root that the process keeps, which no read of a changed
// file and no write, in any thread, has replaced since: a caller that holds it may take it for
// the file as the process last saw it, without looking at the file again.
bool IsCurrentHive(RootKey root, const hive::HiveText* hive);

// Why UpdateHive would refuse to write the root's hive now, for a report: the reason that its own
// checks of the folder and the file give, which hold for root too (a symlink it may not follow,
// an owner it cannot keep). Empty when they pass, and when the way to the folder stops a write
// first.
std::string WhyNotWritable(RootKey root);

// ReadHive for a caller that writes only when the hive lacks something: kSuccess only when the
// file exists and UpdateHive would pass its own checks of the folder and the file now.
// Any other status says nothing but "ask UpdateHive", which gives the status that counts.
platform::Status ReadWritableHive(RootKey root, std::shared_ptr<const hive::HiveText>& hive);

// Applies `change` to the root's hive as one update among all processes and threads. It runs on
// the file as read under an exclusive lock; when it reports a change, the new hive replaces the
// file at once (a temporary file of this writer's own, fsync, rename), so readers see the old
// file or the new one, whole. Missing folders are made (mode 0700). A symlink, at the hive or at a
// folder below the one that the environment names (folder_posix.h), is followed only where its
// owner could have written what it names: the link is the writer's own, or what it names belongs
// to the link's owner. A symlinked hive is thus written through: the file it finally names is
// replaced in its own folder, when the file's owner may write that folder, and the symlink
// stays. The replacement keeps the file's mode, owner and group; what a
// root writer creates, folder or file, takes the owner and group of the folder it is made in.
// kAccessDenied when the folder or file may not be written, a symlink may not be followed, the
// owner cannot be kept or may not write the folder of the file, kBadDatabase as for ReadHive (the
// file is then left as it is, and so are the temporary files of earlier writers), kHiveTooLarge,
// ERROR_TIMEOUT when another writer holds the lock for longer than two seconds (nothing is changed
// then), or the status that `change` returns. A change that reports no change must have made none.
// `change` may set and remove values of the key at `key_path` (as hive::ForEachName reads it) and
// of its parents, add subkeys to them and remove the key's subkeys or the key, and must look at no
// other key: it may be given only those keys, the key's subkeys by name and each parent with the
// next key on the way only (hive::KeysAlong), and then only they are written anew in the file,
// whose other bytes stay as they are.
using HiveChange = std::function<platform::Status(hive::Key& root, bool& changed)>;
platform::Status UpdateHive(RootKey root, std::u16string_view key_path, const HiveChange& change);

}  // namespace winsys::registry::store
