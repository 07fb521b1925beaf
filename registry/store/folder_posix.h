// The way from the folder that the environment names to the store's folder and its hive files:
// what stands at a hive path, which symlinks a writer follows, and where a write finally goes.
//
// A write follows a symlink, at a hive or at a folder that the store walks or makes below the
// folder that the environment names ($XDG_CONFIG_HOME, or the home folder, so ~/.config too),
// only where the link's owner could have written what it names: the link is the writer's own, or
// what it names belongs to the link's owner. Root may write anything, so without the rule a
// user's link would lead root's writes anywhere; the rule is judged on descriptors, since access
// checks pass everything for root. The named folder itself is the environment's choice, followed
// as given.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/posix_raii.h"
#include "registry/platform.h"
#include "registry/store/paths_posix.h"

namespace winsys::registry::store {

// The largest hive file the store reads or writes. The deepest and longest keys that the
// registry's limits allow take about 100 MB in a file; a larger file is taken for a bad one
// rather than read into memory.
inline constexpr size_t kMaxHiveBytes = size_t{256} << 20;
// What stands at a root's hive path, as the store's reads and writes take it.
enum class HivePathState : uint8_t {
  kHiveFile,       // a regular file of at most kMaxHiveBytes
  kMissing,        // no file, or no folder on its way: an empty hive, which the first write makes
  kFolder,         // a folder where the file should be
  kNotRegular,     // a FIFO, a device or a socket
  kTooLarge,       // a file of more than kMaxHiveBytes
  kDanglingLink,   // a symlink to nothing, at the file or at a folder on its way
  kLoopingLink,    // a symlink that resolves to itself
  kNotAFolder,     // something other than a folder where a folder on its way should be
  kForbiddenLink,  // (writes only) a symlink that the writer may not follow
  kCannotRead,     // a failed call; `error` says why
};

struct HivePathLook {
  HivePathState state = HivePathState::kMissing;
  std::string where;  // the entry at fault: the hive path, or a folder on its way
  int error = 0;      // errno, for kCannotRead
};

// The store's own rule for a file found at a hive path (through symlinks): a regular file of at
// most kMaxHiveBytes is a hive; a FIFO, a device, a socket or a folder makes the root a bad file.
HivePathState StateOfFile(const struct stat& info);

// The status that a read or write that stopped at `look` gives.
platform::Status StatusOf(const HivePathLook& look, platform::Status otherwise);

// How a walk takes what it finds on the way.
enum class Walk : uint8_t {
  kRead,        // follows every symlink and makes nothing
  kWriteCheck,  // follows only the symlinks that a write may follow, and makes nothing
  kWrite,       // the same, and makes each missing folder (mode 0700) through descriptors only
};

// Why stat() of the root's hive path failed with `error`: nothing there yet is a missing file,
// but a symlink to nothing, or to itself, at the file or at a folder on its way, and a file where
// a folder should be are bad files. `info` is set when the file turns out to be there after all.
HivePathLook LookWhyMissing(const StorePaths& paths, RootKey root, int error, struct stat& info);

// Where a write puts the hive: the folder and name of the file that the hive path finally names.
// A symlinked hive is thus written through, and the symlink stays.
struct WriteTarget {
  posix::UniqueFd folder;  // for looking up names only
  std::string name;
  dev_t device = 0;  // the folder's identity
  ino_t inode = 0;
  std::optional<uid_t> link_owner;  // of the symlink at the hive path, when there is one

  bool SameAs(const WriteTarget& other) const {
    return device == other.device && inode == other.inode && name == other.name &&
           link_owner == other.link_owner;
  }
};

// Walks to the store's folder as `walk` allows and finds the root's write target there;
// kFileNotFound when a folder is not there yet and `walk` makes none.
platform::Status FindWriteTarget(const StorePaths& paths, RootKey root, Walk walk,
                                 WriteTarget& target);

// Whether a write may replace `file`, which the target's name holds: through a symlink, only where
// the link's owner could have written it.
bool MayWriteThrough(const WriteTarget& target, const struct stat& file);

}  // namespace winsys::registry::store
