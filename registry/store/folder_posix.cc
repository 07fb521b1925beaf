#include "registry/store/folder_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/posix_file.h"
#include "registry/store/status_posix.h"

namespace winsys::registry::store {
namespace {

constexpr mode_t kFolderMode = 0700;

// The folders on the way to the store are walked with descriptors that serve only to look names
// up in them, so that a folder that may be searched but not listed is walked as a path would be.
#ifdef O_PATH
constexpr int kLookUpOnly = O_PATH;
#else
constexpr int kLookUpOnly = O_RDONLY;
#endif
// A name that is made and removed again by others while a walk makes it is given up on after
// this many tries.
constexpr int kFolderAttempts = 4;

bool Stop(HivePathLook& look, HivePathState state, std::string where, int error = 0) {
  look = {state, std::move(where), error};
  return false;
}

// A write follows a symlink only where the link's owner could have written what it names: the
// writer's own link, or one to something of the link owner's. Root may write anything, so
// without this rule a user's link would lead root's writes anywhere.
bool MayFollow(uid_t link_owner, uid_t target_owner) {
  return link_owner == geteuid() || target_owner == link_owner;
}

// What root makes takes the owner and group of the folder it is made in, so that a user's store
// stays the user's whoever writes first.
bool GiveOwnerOfFolder(int folder_fd, int fd) {
  struct stat folder;
  struct stat made;
  if (fstat(folder_fd, &folder) != 0 || fstat(fd, &made) != 0) return false;
  if (made.st_uid == folder.st_uid && made.st_gid == folder.st_gid) return true;
  return fchown(fd, folder.st_uid, folder.st_gid) == 0;
}

// Enters the folder that the symlink `name` in `parent` names, following it as `walk` allows.
bool FollowFolderLink(int parent, const char* name, const struct stat& link, Walk walk,
                      const std::string& path, posix::UniqueFd& entered, HivePathLook& look) {
  struct stat target;
  if (fstatat(parent, name, &target, 0) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Stop(look, HivePathState::kDanglingLink, path);
    if (errno == ELOOP) return Stop(look, HivePathState::kLoopingLink, path);
    return Stop(look, HivePathState::kCannotRead, path, errno);
  }
  const bool judged = walk != Walk::kRead;
  if (judged && !MayFollow(link.st_uid, target.st_uid)) {
    return Stop(look, HivePathState::kForbiddenLink, path);
  }
  if (!S_ISDIR(target.st_mode)) return Stop(look, HivePathState::kNotAFolder, path);
  entered.Reset(openat(parent, name, kLookUpOnly | O_DIRECTORY | O_CLOEXEC));
  if (!entered) return Stop(look, HivePathState::kCannotRead, path, errno);
  if (!judged) return true;
  // The folder entered and the link passed over must be the ones that were judged.
  struct stat opened;
  struct stat link_now;
  if (fstat(entered.get(), &opened) != 0 || opened.st_dev != target.st_dev ||
      opened.st_ino != target.st_ino ||
      fstatat(parent, name, &link_now, AT_SYMLINK_NOFOLLOW) != 0 ||
      link_now.st_ino != link.st_ino || link_now.st_uid != link.st_uid) {
    entered.Reset(-1);
    return Stop(look, HivePathState::kForbiddenLink, path);
  }
  return true;
}

// Enters the folder `name` of `parent` (whose path is `parent_path`), as `walk` allows; a folder
// that this writer makes is made and set through descriptors only, so that no symlink put in its
// place can turn the mode or owner onto something else.
bool EnterFolder(int parent, const std::string& parent_path, const char* name, Walk walk,
                 posix::UniqueFd& entered, HivePathLook& look) {
  const auto path = [&] { return parent_path + (parent_path == "/" ? "" : "/") + name; };
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    entered.Reset(openat(parent, name, kLookUpOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (entered) return true;
    if (errno == ENOTDIR) {  // a symlink, or no folder at all
      struct stat link;
      if (fstatat(parent, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return Stop(look, HivePathState::kCannotRead, path(), errno);
      }
      if (!S_ISLNK(link.st_mode)) return Stop(look, HivePathState::kNotAFolder, path());
      return FollowFolderLink(parent, name, link, walk, path(), entered, look);
    }
    if (errno != ENOENT) return Stop(look, HivePathState::kCannotRead, path(), errno);
    if (walk != Walk::kWrite) return Stop(look, HivePathState::kMissing, path());
    if (mkdirat(parent, name, kFolderMode) != 0) {
      if (errno == EEXIST) continue;  // made by another writer meanwhile
      return Stop(look, HivePathState::kCannotRead, path(), errno);
    }
    // What is at the name now may already be something else than the folder just made: it is
    // then looked at again, as anything found there is.
    posix::UniqueFd made(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) continue;
    if (fchmod(made.get(), kFolderMode) != 0 ||
        (geteuid() == 0 && !GiveOwnerOfFolder(parent, made.get()))) {
      const int error = errno;
      unlinkat(parent, name, AT_REMOVEDIR);
      return Stop(look, HivePathState::kCannotRead, path(), error);
    }
    entered = std::move(made);
    return true;
  }
  return Stop(look, HivePathState::kCannotRead, path(), EAGAIN);
}

// Opens the folder that the environment names (symlinks on its path are the environment's
// choice); a write makes what is missing of it, folder by folder from the nearest folder that is
// there.
bool OpenNamedFolder(const std::string& named, Walk walk, posix::UniqueFd& opened,
                     HivePathLook& look) {
  opened.Reset(open(named.c_str(), kLookUpOnly | O_DIRECTORY | O_CLOEXEC));
  if (opened) return true;
  if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
    return Stop(look, HivePathState::kCannotRead, named, errno);
  }
  size_t end = named.size();
  std::string base;
  do {
    end = named.rfind('/', end - 1);
    base = end == 0 ? std::string("/") : named.substr(0, end);
    opened.Reset(open(base.c_str(), kLookUpOnly | O_DIRECTORY | O_CLOEXEC));
    if (!opened && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      return Stop(look, HivePathState::kCannotRead, base, errno);
    }
  } while (!opened && end > 0);
  if (!opened) return Stop(look, HivePathState::kCannotRead, base, errno);
  for (size_t start = end + 1; start < named.size();) {
    const size_t slash = std::min(named.find('/', start), named.size());
    const std::string name = named.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    posix::UniqueFd next;
    if (!EnterFolder(opened.get(), base, name.c_str(), walk, next, look)) return false;
    opened = std::move(next);
    base = named.substr(0, slash);
  }
  return true;
}

// Walks from the folder that the environment names to the store's folder and opens it (for
// looking up only). False with `look` saying where and why the walk stopped: kMissing where a
// folder is not there yet. Below a home folder, ~/.config is walked as the store's own folders
// are: a link there is the user's, not the environment's choice.
bool WalkToStoreFolder(const StorePaths& paths, Walk walk, posix::UniqueFd& folder,
                       HivePathLook& look) {
  posix::UniqueFd current;
  if (!OpenNamedFolder(paths.named_folder, walk, current, look)) return false;
  std::string path = paths.named_folder;
  for (const std::string& name : paths.walked_folders) {
    posix::UniqueFd next;
    if (!EnterFolder(current.get(), path, name.c_str(), walk, next, look)) return false;
    current = std::move(next);
    path.append(path == "/" ? "" : "/").append(name);
  }
  folder = std::move(current);
  return true;
}

// The target of a write to the root's hive in the store's folder, open at `store_folder`.
Status ResolveWriteTarget(const StorePaths& paths, RootKey root, posix::UniqueFd store_folder,
                          WriteTarget& target) {
  const std::string& name = HiveName(root);
  struct stat link;
  const bool found = fstatat(store_folder.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0;
  if (!found && errno != ENOENT) return StatusFromErrno(errno, kWriteFault);
  if (!found || !S_ISLNK(link.st_mode)) {
    target.folder = std::move(store_folder);
    target.name = name;
    target.link_owner.reset();
  } else {
    // The file that the link names, found from the store's folder as the walk entered it, not
    // again through the path of the folders above, whose links may have been swapped since.
    const posix::UniqueFd named = posix::HoldWithoutOpening(store_folder.get(), name.c_str());
    if (!named) {
      return errno == ENOENT || errno == ENOTDIR || errno == ELOOP
                 ? kBadDatabase  // dangling or looping
                 : StatusFromErrno(errno, kWriteFault);
    }
    const std::string from_folder =
        "/proc/self/fd/" + std::to_string(store_folder.get()) + "/" + name;
    posix::UniqueMallocBlock<char> resolved(realpath(from_folder.c_str(), nullptr));
    if (!resolved && errno == ENOENT) {  // no /proc
      resolved.reset(realpath(paths.hives[static_cast<size_t>(root)].c_str(), nullptr));
    }
    if (!resolved) return errno == ENOMEM ? kWriteFault : kBadDatabase;
    const std::string final_path = resolved.get();
    const size_t slash = final_path.rfind('/');
    const std::string folder = slash == 0 ? "/" : final_path.substr(0, slash);
    target.folder.Reset(open(folder.c_str(), kLookUpOnly | O_DIRECTORY | O_CLOEXEC));
    if (!target.folder) return StatusFromErrno(errno, kWriteFault);
    target.name = final_path.substr(slash + 1);
    target.link_owner = link.st_uid;
    // The folder found by that path must hold the very file that the link named.
    struct stat held;
    struct stat there;
    if (fstat(named.get(), &held) != 0 ||
        fstatat(target.folder.get(), target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != there.st_dev || held.st_ino != there.st_ino) {
      return kWriteFault;
    }
  }
  struct stat folder_info;
  if (fstat(target.folder.get(), &folder_info) != 0) return kWriteFault;
  target.device = folder_info.st_dev;
  target.inode = folder_info.st_ino;
  return kSuccess;
}

}  // namespace

HivePathState StateOfFile(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return HivePathState::kFolder;
  if (!S_ISREG(info.st_mode)) return HivePathState::kNotRegular;
  if (static_cast<uintmax_t>(info.st_size) > kMaxHiveBytes) return HivePathState::kTooLarge;
  return HivePathState::kHiveFile;
}

Status StatusOf(const HivePathLook& look, Status otherwise) {
  switch (look.state) {
    case HivePathState::kHiveFile:
    case HivePathState::kMissing:
      return kSuccess;
    case HivePathState::kForbiddenLink:
      return kAccessDenied;
    case HivePathState::kCannotRead:
      return StatusFromErrno(look.error, otherwise);
    default:
      return kBadDatabase;
  }
}

HivePathLook LookWhyMissing(const StorePaths& paths, RootKey root, int error, struct stat& info) {
  const std::string& path = paths.hives[static_cast<size_t>(root)];
  HivePathLook look;
  if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
    Stop(look, HivePathState::kCannotRead, path, error);
    return look;
  }
  posix::UniqueFd folder;
  if (!WalkToStoreFolder(paths, Walk::kRead, folder, look)) return look;
  const char* name = HiveName(root).c_str();
  if (fstatat(folder.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      Stop(look, HivePathState::kMissing, path);
    } else {
      Stop(look, HivePathState::kCannotRead, path, errno);
    }
    return look;
  }
  if (S_ISLNK(info.st_mode) && fstatat(folder.get(), name, &info, 0) != 0) {
    Stop(look, errno == ELOOP ? HivePathState::kLoopingLink : HivePathState::kDanglingLink, path);
    return look;
  }
  // The file that a first write made just after the stat().
  look = {StateOfFile(info), path, 0};
  return look;
}

bool MayWriteThrough(const WriteTarget& target, const struct stat& file) {
  return !target.link_owner || MayFollow(*target.link_owner, file.st_uid);
}

Status FindWriteTarget(const StorePaths& paths, RootKey root, Walk walk, WriteTarget& target) {
  posix::UniqueFd store_folder;
  HivePathLook look;
  if (!WalkToStoreFolder(paths, walk, store_folder, look)) {
    return look.state == HivePathState::kMissing ? kFileNotFound : StatusOf(look, kWriteFault);
  }
  return ResolveWriteTarget(paths, root, std::move(store_folder), target);
}

}  // namespace winsys::registry::store
