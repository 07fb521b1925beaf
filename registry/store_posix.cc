#include "registry/store_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/posix_raii.h"
#include "common/text.h"
#include "registry/hive_parser.h"
#include "registry/hive_writer.h"
#include "registry/paths.h"

namespace winsys::registry::store {
namespace {

using posix::UniqueFd;

using platform::kAccessDenied;
using platform::kBadDatabase;
using platform::kFileNotFound;
using platform::kSuccess;
using platform::kWriteFault;
using platform::Status;

constexpr Status kReadFault = 30;  // ERROR_READ_FAULT
constexpr Status kTimeout = 1460;  // ERROR_TIMEOUT: another writer kept the lock
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr size_t kPasswdBufferSize = 16 * 1024;

// The folders of the store below the config home, outermost first.
constexpr std::array<const char*, 2> kStoreFolders = {"winsys", "registry"};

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

// A write holds the lock for one read, one serialization and one fsync of the hive: a few
// milliseconds for a hive of ordinary size, under a second at the size limit. Two seconds is
// many such writes, so a waiter gives up only on a holder that is stopped or hung, and the
// script thread that waits (the calls are synchronous) freezes no longer than that.
constexpr std::chrono::milliseconds kLockWait(2000);
// The pace of a writer that polls for the lock (see LockBefore), quick at first.
constexpr std::chrono::microseconds kFirstLockRetry(50);
constexpr std::chrono::microseconds kLongestLockRetry(1000);

// A writer's temporary file: the hive's name, this tag, random hex digits, ".tmp". Only names of
// exactly this form are ever removed as stale.
constexpr std::string_view kTemporaryTag = ".winsys-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryRandomBytes = 8;
constexpr int kTemporaryNameAttempts = 8;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a cached parse is checked against. The change time is part of it because an edit in place
// may put the modification time back, which no one can do to the change time. The mode and owner
// are part of it so that a file whose access has changed is opened again, and refused if it may
// no longer be read.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;

  static FileIdentity Of(const struct stat& info) {
    return {info.st_dev,  info.st_ino,  info.st_size, info.st_mtim,
            info.st_ctim, info.st_mode, info.st_uid,  info.st_gid};
  }
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed) &&
           mode == other.mode && owner == other.owner && group == other.group;
  }
};

struct CachedHive {
  std::string path;
  FileIdentity identity;
  // Readers get it as const; a writer may take it over once no reader holds it any more.
  std::shared_ptr<hive::Key> hive;
  std::string text;  // the file's bytes that `hive` was parsed from or written as
};

// Each thread keeps its own parses: the addon runs in worker threads too, and nothing is shared
// between threads. The file's identity keeps every thread's parse current.
thread_local std::array<CachedHive, 3> thread_cache;  // by RootKey

CachedHive& CacheOf(RootKey root) { return thread_cache[static_cast<size_t>(root)]; }

void Remember(RootKey root, const std::string& path, const FileIdentity& identity,
              std::shared_ptr<hive::Key> hive, std::string text) {
  CacheOf(root) = {path, identity, std::move(hive), std::move(text)};
}

std::shared_ptr<const hive::Key> Recall(RootKey root, const std::string& path,
                                        const FileIdentity& identity) {
  const CachedHive& cached = CacheOf(root);
  if (cached.hive && cached.path == path && cached.identity == identity) return cached.hive;
  return nullptr;
}

// A parse of exactly these bytes for a writer to change, or null. A writer relies on the bytes
// rather than on the file's identity, which a quick succession of replacements can repeat (a
// freed inode number comes back, with the same size, within one tick of the clock), and a write
// based on a stale parse would lose the updates in between. The cached parse itself is handed
// over when no reader holds it, and leaves the cache until the writer puts back what it wrote;
// otherwise the writer gets a copy, which still costs a fraction of a parse.
std::shared_ptr<hive::Key> TakeForChange(RootKey root, const std::string& path,
                                         const std::string& text) {
  CachedHive& cached = CacheOf(root);
  if (!cached.hive || cached.path != path || cached.text != text) return nullptr;
  // Only this thread's cache hands out references, so a count of one stays one.
  if (cached.hive.use_count() == 1) {
    cached.text.clear();
    return std::move(cached.hive);
  }
  return std::make_shared<hive::Key>(*cached.hive);
}

Status StatusFromErrno(int error, Status otherwise) {
  return (error == EACCES || error == EPERM || error == EROFS) ? kAccessDenied : otherwise;
}

// The status of a walk or read that stopped at `look`.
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

bool Stop(HivePathLook& look, HivePathState state, std::string where, int error = 0) {
  look = {state, std::move(where), error};
  return false;
}

std::string HomeFolder(const char* home) {
  if (home && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBufferSize);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

const std::string& HiveName(RootKey root) {
  static const std::array<std::string, 3> kNames = {
      WideToUtf8(RootName(RootKey::kCurrentUser)) + ".reg",
      WideToUtf8(RootName(RootKey::kLocalMachine)) + ".reg",
      WideToUtf8(RootName(RootKey::kClassesRoot)) + ".reg"};
  return kNames[static_cast<size_t>(root)];
}

// The folder, and the paths of the hives in it, for one state of the environment.
struct StorePaths {
  std::string config_home;           // $XDG_CONFIG_HOME or ~/.config; empty without a home
  std::string folder;                // config_home/winsys/registry, or empty
  std::array<std::string, 3> hives;  // by RootKey
};

std::string ConfigHomeFrom(const char* config_home, const char* home);

// The paths as the environment gives them now. They are worked out again only when what they
// come from changes, so that a read does not build them anew each time.
const StorePaths& CurrentPaths() {
  // Each source is read only when the folder depends on it: HOME when XDG_CONFIG_HOME is no
  // absolute path, the user id when neither is.
  struct Source {
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::optional<uid_t> user;
  };
  thread_local std::optional<Source> known_source;
  thread_local StorePaths paths;
  const auto is_absolute = [](const char* path) { return path && path[0] == '/'; };
  const auto same = [](const std::optional<std::string>& known, const char* now) {
    return known ? (now && *known == now) : now == nullptr;
  };
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const char* home = is_absolute(config_home) ? nullptr : std::getenv("HOME");
  const bool from_user_database = !is_absolute(config_home) && !is_absolute(home);
  if (known_source && same(known_source->config_home, config_home) &&
      same(known_source->home, home) && known_source->user.has_value() == from_user_database &&
      (!from_user_database || *known_source->user == getuid())) {
    return paths;
  }
  Source source;
  if (config_home) source.config_home = config_home;
  if (home) source.home = home;
  if (from_user_database) source.user = getuid();
  paths.config_home = ConfigHomeFrom(config_home, home);
  paths.folder.clear();
  if (!paths.config_home.empty()) {
    paths.folder = paths.config_home;
    for (const char* name : kStoreFolders) paths.folder.append("/").append(name);
  }
  for (const RootKey root :
       {RootKey::kCurrentUser, RootKey::kLocalMachine, RootKey::kClassesRoot}) {
    paths.hives[static_cast<size_t>(root)] =
        paths.folder.empty() ? std::string() : paths.folder + '/' + HiveName(root);
  }
  known_source = std::move(source);
  return paths;
}

hive::Key EmptyHive(RootKey root) { return hive::Key{std::u16string(RootName(root)), {}, {}}; }

// ---- The walk to the store's folder ----

// How a walk takes what it finds on the way.
enum class Walk : uint8_t {
  kRead,        // follows every symlink and makes nothing
  kWriteCheck,  // follows only the symlinks that a write may follow, and makes nothing
  kWrite,       // the same, and makes each missing folder
};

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

// Opens the config home, which the environment names (symlinks on its path are the
// environment's choice); a write makes what is missing of it, folder by folder from the nearest
// folder that is there.
bool OpenConfigHome(const std::string& config_home, Walk walk, posix::UniqueFd& opened,
                    HivePathLook& look) {
  opened.Reset(open(config_home.c_str(), kLookUpOnly | O_DIRECTORY | O_CLOEXEC));
  if (opened) return true;
  if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
    return Stop(look, HivePathState::kCannotRead, config_home, errno);
  }
  size_t end = config_home.size();
  std::string base;
  do {
    end = config_home.rfind('/', end - 1);
    base = end == 0 ? std::string("/") : config_home.substr(0, end);
    opened.Reset(open(base.c_str(), kLookUpOnly | O_DIRECTORY | O_CLOEXEC));
    if (!opened && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      return Stop(look, HivePathState::kCannotRead, base, errno);
    }
  } while (!opened && end > 0);
  if (!opened) return Stop(look, HivePathState::kCannotRead, base, errno);
  for (size_t start = end + 1; start < config_home.size();) {
    const size_t slash = std::min(config_home.find('/', start), config_home.size());
    const std::string name = config_home.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    posix::UniqueFd next;
    if (!EnterFolder(opened.get(), base, name.c_str(), walk, next, look)) return false;
    opened = std::move(next);
    base = config_home.substr(0, slash);
  }
  return true;
}

// Walks from the config home to the store's folder and opens it (for looking up only). False
// with `look` saying where and why the walk stopped: kMissing where a folder is not there yet.
bool WalkToStoreFolder(const StorePaths& paths, Walk walk, posix::UniqueFd& folder,
                       HivePathLook& look) {
  posix::UniqueFd current;
  if (!OpenConfigHome(paths.config_home, walk, current, look)) return false;
  std::string path = paths.config_home;
  for (const char* name : kStoreFolders) {
    posix::UniqueFd next;
    if (!EnterFolder(current.get(), path, name, walk, next, look)) return false;
    current = std::move(next);
    path.append("/").append(name);
  }
  folder = std::move(current);
  return true;
}

// ---- Reading a hive file ----

HivePathState StateOfFile(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return HivePathState::kFolder;
  if (!S_ISREG(info.st_mode)) return HivePathState::kNotRegular;
  if (static_cast<uintmax_t>(info.st_size) > kMaxHiveBytes) return HivePathState::kTooLarge;
  return HivePathState::kHiveFile;
}

// Why stat() of the root's hive path failed with `error`: nothing there yet is a missing file,
// but a symlink to nothing, or to itself, at the file or at a folder on its way, and a file where
// a folder should be are bad files. `info` is set when the file turns out to be there after all.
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

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

struct HiveFile {
  bool exists = false;
  FileIdentity identity;
  mode_t mode = kFileMode;
  std::string text;
};

void Describe(const struct stat& info, HiveFile& file) {
  file.exists = true;
  file.identity = FileIdentity::Of(info);
  file.mode = info.st_mode & 07777;
}

// Reads to the end, never more than kMaxHiveBytes: the file may have grown since fstat().
HivePathState ReadContent(int fd, size_t expected_size, std::string& text, int& error) {
  // One byte more than expected, so that the end is seen without growing the text.
  text.resize(std::min(expected_size, kMaxHiveBytes) + 1);
  size_t filled = 0;
  while (true) {
    if (filled == text.size()) {
      if (text.size() > kMaxHiveBytes) return HivePathState::kTooLarge;
      text.resize(std::min(text.size() * 2, kMaxHiveBytes + 1));
    }
    const ssize_t count = read(fd, text.data() + filled, text.size() - filled);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return HivePathState::kCannotRead;
    }
    filled += static_cast<size_t>(count);
  }
  text.resize(filled);
  return HivePathState::kHiveFile;
}

// Reads the hive file open at `fd`, whose status is `info`; with a `cached` parse that matches
// its identity, the text is not read and `cached` is set.
HivePathLook ReadOpenHiveFile(int fd, const struct stat& info, RootKey root,
                              const std::string& path, HiveFile& file,
                              std::shared_ptr<const hive::Key>* cached) {
  HivePathLook look{StateOfFile(info), {}, 0};
  if (look.state != HivePathState::kHiveFile) {
    look.where = path;
    return look;
  }
  Describe(info, file);
  if (cached && (*cached = Recall(root, path, file.identity))) return look;
  look.state = ReadContent(fd, static_cast<size_t>(info.st_size), file.text, look.error);
  if (look.state != HivePathState::kHiveFile) look.where = path;
  return look;
}

// Reads the root's file, through symlinks, as readers do; a missing file or folder is no file. A
// warm read with a matching parse costs one stat(). The open is O_NONBLOCK, so that what
// replaces the file between the stat() and the open cannot block either.
HivePathLook ReadHiveFile(const StorePaths& paths, RootKey root, HiveFile& file,
                          std::shared_ptr<const hive::Key>* cached) {
  const std::string& path = paths.hives[static_cast<size_t>(root)];
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    const HivePathLook look = LookWhyMissing(paths, root, errno, info);
    if (look.state != HivePathState::kHiveFile) return look;
  }
  if (const HivePathState state = StateOfFile(info); state != HivePathState::kHiveFile) {
    return {state, path, 0};
  }
  if (cached && (*cached = Recall(root, path, FileIdentity::Of(info)))) {
    Describe(info, file);
    return {HivePathState::kHiveFile, {}, 0};
  }
  posix::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const HivePathLook look = LookWhyMissing(paths, root, errno, info);
    // Gone and back between the stat() and the open: as good as unreadable this time.
    if (look.state == HivePathState::kHiveFile) return {HivePathState::kCannotRead, path, EAGAIN};
    return look;
  }
  if (fstat(fd.get(), &info) != 0) return {HivePathState::kCannotRead, path, errno};
  return ReadOpenHiveFile(fd.get(), info, root, path, file, cached);
}

bool IsLaterThan(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Readers elsewhere keep a parse while the file's identity holds, and within one tick of a
// coarse file clock a freed inode number can come back with the same size. Each version is
// therefore stamped past its predecessor, so no two versions share an identity.
bool StampPast(int fd, const timespec& predecessor) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (IsLaterThan(info.st_mtim, predecessor)) return true;
  timespec next = predecessor;
  if (++next.tv_nsec == 1000000000) {
    next.tv_nsec = 0;
    ++next.tv_sec;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, next};
  return futimens(fd, times) == 0;
}

// ---- Where a write goes ----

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
    const std::string& path = paths.hives[static_cast<size_t>(root)];
    const posix::UniqueMallocBlock<char> resolved(realpath(path.c_str(), nullptr));
    if (!resolved) return errno == ENOMEM ? kWriteFault : kBadDatabase;  // dangling or looping
    const std::string final_path = resolved.get();
    const size_t slash = final_path.rfind('/');
    const std::string folder = slash == 0 ? "/" : final_path.substr(0, slash);
    target.folder.Reset(open(folder.c_str(), kLookUpOnly | O_DIRECTORY | O_CLOEXEC));
    if (!target.folder) return StatusFromErrno(errno, kWriteFault);
    target.name = final_path.substr(slash + 1);
    target.link_owner = link.st_uid;
  }
  struct stat folder_info;
  if (fstat(target.folder.get(), &folder_info) != 0) return kWriteFault;
  target.device = folder_info.st_dev;
  target.inode = folder_info.st_ino;
  return kSuccess;
}

// Whether a write may replace `file`, which the target's name holds: through a symlink, only
// where the link's owner could have written it.
bool MayWriteThrough(const WriteTarget& target, const struct stat& file) {
  return !target.link_owner || MayFollow(*target.link_owner, file.st_uid);
}

bool InGroup(gid_t group) {
  if (group == getegid()) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int filled = getgroups(count, groups.data());
  return filled > 0 &&
         std::find(groups.begin(), groups.begin() + filled, group) != groups.begin() + filled;
}

// The replacement of a file keeps its owner and group (root writing a user's hive, as sudo -E
// does). A writer that may not give a file away refuses to take it over.
bool CanKeepOwnership(const struct stat& info) {
  return geteuid() == 0 || (info.st_uid == geteuid() && InGroup(info.st_gid));
}

// The checks that a write makes of the folder and the file, before it changes anything. The
// access checks say nothing for root, for whom the symlink rule (MayWriteThrough) is the guard.
Status CheckWritable(const WriteTarget& target) {
  const int folder = target.folder.get();
  if (faccessat(folder, ".", R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
    return StatusFromErrno(errno, kWriteFault);
  }
  struct stat info;
  if (fstatat(folder, target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return kWriteFault;
    // A symlinked hive names a file that is there: none is made through a link.
    return target.link_owner ? kBadDatabase : kSuccess;
  }
  if (!MayWriteThrough(target, info)) return kAccessDenied;
  if (faccessat(folder, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return StatusFromErrno(errno, kWriteFault);
  }
  return CanKeepOwnership(info) ? kSuccess : kAccessDenied;
}

// Walks to the store's folder as `walk` allows and resolves the root's write target there.
Status FindWriteTarget(const StorePaths& paths, RootKey root, Walk walk, WriteTarget& target) {
  posix::UniqueFd store_folder;
  HivePathLook look;
  if (!WalkToStoreFolder(paths, walk, store_folder, look)) {
    return look.state == HivePathState::kMissing ? kFileNotFound : StatusOf(look, kWriteFault);
  }
  return ResolveWriteTarget(paths, root, std::move(store_folder), target);
}

// ---- The writers' lock ----

// Sleeps before the next attempt, a little longer each time; false once the deadline is past.
bool PauseBeforeRetry(std::chrono::steady_clock::time_point deadline,
                      std::chrono::microseconds& retry) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return false;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(retry, deadline - now));
  retry = std::min(retry * 2, kLongestLockRetry);
  return true;
}

Status PollForLock(int fd, std::chrono::steady_clock::time_point deadline) {
  std::chrono::microseconds retry = kFirstLockRetry;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return kWriteFault;
    if (!PauseBeforeRetry(deadline, retry)) return kTimeout;
  }
  return kSuccess;
}

// One blocking flock in a thread of its own, and what became of it.
struct BlockingLockWait {
  std::mutex mutex;
  std::condition_variable finished_signal;
  bool finished = false;
  bool locked = false;
  bool abandoned = false;  // its caller gave up: the lock goes again as soon as it is had
};

// A wait that this thread gave up on and whose flock still blocks (its holder is stopped, say).
// Until it ends, this thread's writes poll rather than leave one blocked thread each.
thread_local std::shared_ptr<BlockingLockWait> abandoned_wait;

bool StillBlocked(const std::shared_ptr<BlockingLockWait>& wait) {
  if (!wait) return false;
  std::lock_guard<std::mutex> guard(wait->mutex);
  return !wait->finished;
}

// Takes the exclusive flock on `fd`, or gives kTimeout at `deadline`. flock has no timeout of its
// own, and a timer signal would reach the host's handlers. Polling is unfair: a writer that
// writes in a loop takes the lock again within microseconds of releasing it, while the pollers
// sleep. So a writer that finds the lock taken waits in a blocking flock, which the kernel ends
// the moment the lock is free, in a thread of its own that it stops waiting for at the deadline.
// That thread locks a duplicate of `fd`: the lock belongs to the open folder, which both share.
Status LockBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return kSuccess;
  if (errno != EWOULDBLOCK && errno != EINTR) return kWriteFault;
  if (StillBlocked(abandoned_wait)) return PollForLock(fd, deadline);
  abandoned_wait.reset();
  const int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return PollForLock(fd, deadline);
  const auto wait = std::make_shared<BlockingLockWait>();
  try {
    std::thread([wait, duplicate] {
      const UniqueFd owned(duplicate);
      int result;
      while ((result = flock(owned.get(), LOCK_EX)) != 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> guard(wait->mutex);
      wait->finished = true;
      wait->locked = result == 0;
      if (wait->abandoned && wait->locked) flock(owned.get(), LOCK_UN);
      wait->finished_signal.notify_one();
    }).detach();
  } catch (const std::system_error&) {  // no thread to be had
    close(duplicate);
    return PollForLock(fd, deadline);
  }
  std::unique_lock<std::mutex> guard(wait->mutex);
  if (wait->finished_signal.wait_until(guard, deadline, [&wait] { return wait->finished; })) {
    return wait->locked ? kSuccess : kWriteFault;
  }
  wait->abandoned = true;
  abandoned_wait = wait;
  return kTimeout;
}

// The writers' lock is an flock on the folder that holds the hive file. A lock file can be
// deleted, and a new one made and locked, under a writer that holds the old one; a folder with
// the hive in it cannot be deleted. It is also the folder whose names a write changes (the hive
// and its temporary files). The roots that share a folder share the lock. Held until the object
// goes.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Walks to the root's write target (making the folders that are missing) and locks its
  // folder; kTimeout when that takes longer than kLockWait.
  Status Acquire(const StorePaths& paths, RootKey root) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    std::chrono::microseconds retry = kFirstLockRetry;  // before another try on a moved folder
    while (true) {
      if (const Status status = FindWriteTarget(paths, root, Walk::kWrite, target_);
          status != kSuccess) {
        return status;
      }
      fd_.Reset(openat(target_.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd_) return StatusFromErrno(errno, kWriteFault);
      if (const Status status = LockBefore(fd_.get(), deadline); status != kSuccess) return status;
      // While this writer waited, a symlink may have been pointed elsewhere or a folder moved:
      // then the lock guards the wrong folder, and it starts again.
      WriteTarget now;
      const Status status = FindWriteTarget(paths, root, Walk::kWriteCheck, now);
      if (status == kSuccess && now.SameAs(target_)) return kSuccess;
      if (status != kSuccess && status != kFileNotFound) return status;
      fd_.Reset(-1);
      if (!PauseBeforeRetry(deadline, retry)) return kTimeout;
    }
  }
  const WriteTarget& target() const { return target_; }
  // The locked folder, open for reading, as fsync needs.
  int folder_fd() const { return fd_.get(); }

 private:
  WriteTarget target_;
  posix::UniqueFd fd_;
};

// ---- The replacement of the file ----

bool IsTemporaryNameOf(std::string_view entry, std::string_view hive_name) {
  constexpr size_t kDigits = 2 * kTemporaryRandomBytes;
  if (entry.size() != hive_name.size() + kTemporaryTag.size() + kDigits + kTemporarySuffix.size() ||
      entry.substr(0, hive_name.size()) != hive_name ||
      entry.substr(hive_name.size(), kTemporaryTag.size()) != kTemporaryTag ||
      entry.substr(entry.size() - kTemporarySuffix.size()) != kTemporarySuffix) {
    return false;
  }
  const std::string_view digits = entry.substr(hive_name.size() + kTemporaryTag.size(), kDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Only the holder of the lock makes temporary files in the folder, so those that the holder
// finds are left by writers that died before their rename. They belong to the writer or to the
// hive's owner (to whom a root writer gives its file); a name of another owner's is left alone.
// unlinkat removes the name only: what a link names stays as it is.
void RemoveStaleTemporaryFiles(int folder_fd, const std::string& hive_name, uid_t hive_owner) {
  const int listing_fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  const posix::UniqueDirectory listing(fdopendir(listing_fd));
  if (!listing) {
    close(listing_fd);
    return;
  }
  while (const dirent* entry = readdir(listing.get())) {
    if (!IsTemporaryNameOf(entry->d_name, hive_name)) continue;
    struct stat info;
    if (fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (info.st_uid == geteuid() || info.st_uid == hive_owner)) {
      unlinkat(folder_fd, entry->d_name, 0);
    }
  }
}

std::string RandomHex() {
  std::array<uint8_t, kTemporaryRandomBytes> bytes{};
  if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) != static_cast<ssize_t>(bytes.size())) {
    // O_EXCL keeps any name safe; this only makes a clash with a stale file unlikely.
    const auto mix =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(mix >> (8 * i));
  }
  std::string hex;
  for (uint8_t byte : bytes) {
    hex += kLowerHexDigits[byte >> 4];
    hex += kLowerHexDigits[byte & 0xF];
  }
  return hex;
}

// A writer's temporary file beside the hive, made by this writer alone (O_EXCL, so nothing that
// is already there, a link included, is ever opened) and removed unless it was renamed.
class TemporaryFile {
 public:
  explicit TemporaryFile(int folder_fd) : folder_fd_(folder_fd) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) unlinkat(folder_fd_, name_.c_str(), 0);
  }

  Status Create(const std::string& hive_name) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      std::string name = hive_name;
      name.append(kTemporaryTag).append(RandomHex()).append(kTemporarySuffix);
      const int fd = openat(folder_fd_, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
      if (fd >= 0) {
        file_.emplace(fd);
        name_ = std::move(name);
        return kSuccess;
      }
      if (errno != EEXIST) return StatusFromErrno(errno, kWriteFault);
    }
    return kWriteFault;
  }
  int fd() const { return file_->get(); }
  // Closes now, so that a failed close (a write that did not land) can be seen.
  bool Close() { return file_->Close() == 0; }
  bool RenameOver(const std::string& hive_name) {
    if (renameat(folder_fd_, name_.c_str(), folder_fd_, hive_name.c_str()) != 0) return false;
    name_.clear();
    return true;
  }

 private:
  int folder_fd_;
  std::optional<posix::UniqueFd> file_;
  std::string name_;
};

// The owner and group that the new version of the hive is given: the old file's, or, for a file
// that root makes, the folder's.
struct Ownership {
  uid_t owner;
  gid_t group;
};

std::optional<Ownership> OwnershipToKeep(const WriteTarget& target, const HiveFile& previous) {
  if (previous.exists) return Ownership{previous.identity.owner, previous.identity.group};
  struct stat folder;
  if (geteuid() == 0 && fstat(target.folder.get(), &folder) == 0) {
    return Ownership{folder.st_uid, folder.st_gid};
  }
  return std::nullopt;
}

// Replaces the file `target.name` of the locked folder with `text` in one step: a temporary file
// beside it with the old file's mode, owner and group, fsync, rename, then fsync of the folder
// so that the rename itself lasts.
Status ReplaceHiveFile(const WriteTarget& target, int locked_folder, std::string_view text,
                       const HiveFile& previous, const std::optional<Ownership>& ownership,
                       FileIdentity& identity) {
  const int folder = target.folder.get();
  TemporaryFile temporary(folder);
  if (const Status status = temporary.Create(target.name); status != kSuccess) return status;
  struct stat info;
  if (fstat(temporary.fd(), &info) != 0) return kWriteFault;
  if (ownership && (info.st_uid != ownership->owner || info.st_gid != ownership->group) &&
      fchown(temporary.fd(), ownership->owner, ownership->group) != 0) {
    return kAccessDenied;
  }
  const bool written =
      fchmod(temporary.fd(), previous.mode) == 0 && WriteAll(temporary.fd(), text) &&
      (!previous.exists || StampPast(temporary.fd(), previous.identity.modified)) &&
      fsync(temporary.fd()) == 0 && fstat(temporary.fd(), &info) == 0;
  const int error = errno;
  if (!temporary.Close() || !written) return StatusFromErrno(written ? errno : error, kWriteFault);
  if (!temporary.RenameOver(target.name)) return StatusFromErrno(errno, kWriteFault);
  // The rename may change the file's change time; what readers will see is what is kept.
  struct stat renamed;
  const bool same_file = fstatat(folder, target.name.c_str(), &renamed, AT_SYMLINK_NOFOLLOW) == 0 &&
                         renamed.st_ino == info.st_ino && renamed.st_dev == info.st_dev;
  identity = FileIdentity::Of(same_file ? renamed : info);
  // The new file is in place and readers see it; a folder that cannot be synced only makes the
  // rename less durable across a crash, so it is not reported as a failed write.
  fsync(locked_folder);
  return kSuccess;
}

Status ReadHiveAt(const StorePaths& paths, RootKey root, std::shared_ptr<const hive::Key>& hive) {
  HiveFile file;
  std::shared_ptr<const hive::Key> cached;
  if (const Status status = StatusOf(ReadHiveFile(paths, root, file, &cached), kReadFault);
      status != kSuccess) {
    return status;
  }
  if (!file.exists) {
    hive = std::make_shared<const hive::Key>(EmptyHive(root));
    return kSuccess;
  }
  if (cached) {
    hive = std::move(cached);
    return kSuccess;
  }
  auto parsed = std::make_shared<hive::Key>();
  hive::ParseError error;
  if (!hive::ParseHive(file.text, RootName(root), *parsed, error)) return kBadDatabase;
  Remember(root, paths.hives[static_cast<size_t>(root)], file.identity, parsed,
           std::move(file.text));
  hive = std::move(parsed);
  return kSuccess;
}

std::string ConfigHomeFrom(const char* config_home, const char* home) {
  std::string base;
  if (config_home && config_home[0] == '/') {
    base = config_home;
  } else {
    const std::string home_folder = HomeFolder(home);
    if (home_folder.empty()) return {};
    base = home_folder + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::string RegistryFolder() { return CurrentPaths().folder; }

std::string HivePath(RootKey root) { return CurrentPaths().hives[static_cast<size_t>(root)]; }

HivePathLook ReadHiveFileBytes(RootKey root, std::string& bytes) {
  const StorePaths& paths = CurrentPaths();
  if (paths.folder.empty()) return {HivePathState::kCannotRead, {}, ENOENT};
  HiveFile file;
  HivePathLook look = ReadHiveFile(paths, root, file, nullptr);
  bytes = std::move(file.text);
  return look;
}

Status ReadHive(RootKey root, std::shared_ptr<const hive::Key>& hive) {
  const StorePaths& paths = CurrentPaths();
  if (paths.folder.empty()) return kAccessDenied;
  return ReadHiveAt(paths, root, hive);
}

bool IsCurrentHive(RootKey root, const hive::Key* hive) {
  return hive != nullptr && CacheOf(root).hive.get() == hive;
}

Status ReadWritableHive(RootKey root, std::shared_ptr<const hive::Key>& hive) {
  const StorePaths& paths = CurrentPaths();
  if (paths.folder.empty()) return kAccessDenied;
  // The checks of UpdateHive, short of the lock itself, so that any refusal is also met here.
  WriteTarget target;
  if (const Status status = FindWriteTarget(paths, root, Walk::kWriteCheck, target);
      status != kSuccess) {
    return status;
  }
  if (const Status status = CheckWritable(target); status != kSuccess) return status;
  // A missing file fails here too: writing it first is the update's work.
  struct stat info;
  if (fstatat(target.folder.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return kWriteFault;
  }
  return ReadHiveAt(paths, root, hive);
}

Status UpdateHive(RootKey root, const HiveChange& change) {
  const StorePaths& paths = CurrentPaths();
  if (paths.folder.empty()) return kAccessDenied;
  const std::string& path = paths.hives[static_cast<size_t>(root)];

  FolderLock lock;
  if (const Status status = lock.Acquire(paths, root); status != kSuccess) return status;
  const WriteTarget& target = lock.target();
  if (const Status status = CheckWritable(target); status != kSuccess) return status;

  HiveFile file;
  {
    posix::UniqueFd fd(openat(target.folder.get(), target.name.c_str(),
                              O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (fd) {
      if (fstat(fd.get(), &info) != 0) return kReadFault;
      if (!MayWriteThrough(target, info)) return kAccessDenied;
      const HivePathLook look = ReadOpenHiveFile(fd.get(), info, root, path, file, nullptr);
      if (const Status status = StatusOf(look, kReadFault); status != kSuccess) return status;
    } else if (errno != ENOENT || target.link_owner) {
      // ELOOP: the name became a symlink; ENOENT through a symlink: its file went.
      return (errno == ELOOP || errno == ENOENT) ? kBadDatabase
                                                 : StatusFromErrno(errno, kReadFault);
    }
  }

  std::shared_ptr<hive::Key> updated = file.exists ? TakeForChange(root, path, file.text) : nullptr;
  if (!updated) {
    updated = std::make_shared<hive::Key>(EmptyHive(root));
    hive::ParseError error;
    if (file.exists && !hive::ParseHive(file.text, RootName(root), *updated, error)) {
      return kBadDatabase;
    }
  }
  bool changed = false;
  if (const Status status = change(*updated, changed); status != kSuccess || !changed) {
    // A change that failed may have been half applied; one that changed nothing still matches
    // the file.
    if (status == kSuccess && file.exists) {
      Remember(root, path, file.identity, std::move(updated), std::move(file.text));
    }
    return status;
  }
  const size_t previous_size = file.text.size();
  std::string().swap(file.text);  // no longer needed, and as large as the hive
  std::string text = hive::SerializeHive(*updated, RootName(root), previous_size);
  // A file that the store would not read back must not replace one that it does.
  if (text.size() > kMaxHiveBytes) return kHiveTooLarge;
  // Only a write that goes ahead clears up after earlier ones.
  const std::optional<Ownership> ownership = OwnershipToKeep(target, file);
  RemoveStaleTemporaryFiles(target.folder.get(), target.name,
                            ownership ? ownership->owner : geteuid());
  FileIdentity identity;
  const Status status = ReplaceHiveFile(target, lock.folder_fd(), text, file, ownership, identity);
  // After a failed write the hive holds a change that the file does not, and is dropped.
  if (status == kSuccess) Remember(root, path, identity, std::move(updated), std::move(text));
  return status;
}

}  // namespace winsys::registry::store
