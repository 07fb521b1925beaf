// The atomic replacement of a hive file: a temporary file of the writer's own beside it, with the
// owner, group and mode that the file should have, fsync, rename, fsync of the folder. Only a
// writer that holds the folder's lock replaces a file or makes temporary files there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "registry/platform.h"
#include "registry/store/cache_posix.h"

namespace winsys::registry::store {

// The owner and group that a new version of a hive is given.
struct Ownership {
  uid_t owner;
  gid_t group;
};

// For the folder open at `folder_fd`: the owner and group of `previous`, the file that the new
// version replaces, or, for a file that root makes, the folder's (so that a user's store stays
// the user's whoever writes first); none where the writer's own will do.
std::optional<Ownership> OwnershipFor(int folder_fd, const FileIdentity* previous);

// The replacement of a file keeps its owner and group (root writing a user's hive, as sudo -E
// does). A writer that may not give a file away refuses to take it over.
bool CanKeepOwnership(const struct stat& info);

// Whether `owner` may make and rename entries in the folder open at `folder_fd` (by its mode, owner
// and group), as a replacement of the owner's file there does: root replaces a file only where its
// owner could have, so that a file of the user's in a folder of root's (a spool folder) does not
// lead root's writes there. For another writer, who replaces only files of its own, the system's
// access check of the folder says the same, and this is true.
bool OwnerMayReplaceIn(int folder_fd, uid_t owner);

// Removes the temporary files that writers which died before their rename left beside
// `hive_name` in the folder open at `folder_fd`: those of the writer's own or of `hive_owner`
// (to whom a root writer gives its file); a name of another owner's is left alone. Only names of
// the temporary files' exact form are touched, and only the names: what a link names stays.
void RemoveStaleTemporaryFiles(int folder_fd, const std::string& hive_name, uid_t hive_owner);

// Replaces the file `name` of the folder open at `folder_fd` (for looking up; `sync_fd` is the
// same folder open for reading) with `text` in one step: a temporary file beside it with
// `ownership` and the mode of `previous` (0600 for a new file), its modification time past that
// of `previous`, fsync, rename, then fsync of the folder so that the rename itself lasts.
// `identity` is then the new file's, as readers will see it.
platform::Status ReplaceHiveFile(int folder_fd, const std::string& name, int sync_fd,
                                 std::string_view text, const FileIdentity* previous,
                                 const std::optional<Ownership>& ownership, FileIdentity& identity);

}  // namespace winsys::registry::store
