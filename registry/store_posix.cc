#include "registry/store_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/posix_raii.h"
#include "common/text.h"

namespace winsys::registry::store {
namespace {

using posix::UniqueFd;

using platform::kAccessDenied;
using platform::kBadDatabase;
using platform::kSuccess;
using platform::kWriteFault;
using platform::Status;

constexpr Status kReadFault = 30;  // ERROR_READ_FAULT
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kPasswdBufferSize = 16 * 1024;

// What a cached parse is checked against. The mode and owner are part of it so that a file whose
// access has changed is opened again, and refused if it may no longer be read.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;

  static FileIdentity Of(const struct stat& info) {
    return {info.st_dev,  info.st_ino, info.st_size, info.st_mtim,
            info.st_mode, info.st_uid, info.st_gid};
  }
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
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

std::mutex g_cache_mutex;
std::array<CachedHive, 3> g_cache;  // by RootKey

CachedHive& CacheOf(RootKey root) { return g_cache[static_cast<size_t>(root)]; }

void Remember(RootKey root, const std::string& path, const FileIdentity& identity,
              std::shared_ptr<hive::Key> hive, std::string text) {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  CacheOf(root) = {path, identity, std::move(hive), std::move(text)};
}

std::shared_ptr<const hive::Key> Recall(RootKey root, const std::string& path,
                                        const FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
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
  std::shared_ptr<hive::Key> shared;
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    CachedHive& cached = CacheOf(root);
    if (!cached.hive || cached.path != path || cached.text != text) return nullptr;
    // Only the cache hands out references, under this mutex, so a count of one stays one.
    if (cached.hive.use_count() == 1) {
      cached.text.clear();
      return std::move(cached.hive);
    }
    shared = cached.hive;
  }
  return std::make_shared<hive::Key>(*shared);
}

Status StatusFromErrno(int error, Status otherwise) {
  return (error == EACCES || error == EPERM || error == EROFS) ? kAccessDenied : otherwise;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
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

std::string HivePath(const std::string& folder, RootKey root) {
  return folder + '/' + WideToUtf8(RootName(root)) + ".reg";
}

hive::Key EmptyHive(RootKey root) { return hive::Key{RootName(root), {}, {}}; }

// Creates each missing folder of `folder` with mode 0700, whatever the umask.
Status EnsureFolder(const std::string& folder) {
  struct stat folder_info;
  if (stat(folder.c_str(), &folder_info) == 0) return kSuccess;  // the usual case, in one call
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string prefix = folder.substr(0, end);
    struct stat info;
    if (stat(prefix.c_str(), &info) != 0) {
      if (errno != ENOENT) return StatusFromErrno(errno, kWriteFault);
      if (mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return StatusFromErrno(errno, kWriteFault);
      }
      if (chmod(prefix.c_str(), kFolderMode) != 0) return StatusFromErrno(errno, kWriteFault);
    }
    if (end == std::string::npos) return kSuccess;
  }
}

bool ReadAll(int fd, std::string& text) {
  std::vector<char> chunk(kReadChunk);
  while (true) {
    const ssize_t count = read(fd, chunk.data(), chunk.size());
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(chunk.data(), static_cast<size_t>(count));
  }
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

// Reads the file at `path`; a missing file or folder is no file. With a `cached` parse that
// matches the file's identity, the text is not read and `cached` is set: then one stat() is
// the whole cost of a warm read.
Status ReadHiveFile(RootKey root, const std::string& path, HiveFile& file,
                    std::shared_ptr<const hive::Key>* cached) {
  if (cached) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      const FileIdentity identity = FileIdentity::Of(info);
      if ((*cached = Recall(root, path, identity))) {
        file.exists = true;
        file.identity = identity;
        file.mode = info.st_mode & 07777;
        return kSuccess;
      }
    }
    // Anything else, a missing file included, is answered by the open below.
  }
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return (errno == ENOENT || errno == ENOTDIR) ? kSuccess : StatusFromErrno(errno, kReadFault);
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return kReadFault;
  file.exists = true;
  file.identity = FileIdentity::Of(info);
  file.mode = info.st_mode & 07777;
  if (cached && (*cached = Recall(root, path, file.identity))) return kSuccess;
  if (!ReadAll(fd.get(), file.text)) return StatusFromErrno(errno, kReadFault);
  return kSuccess;
}

// Replaces the file at `path` with `text` in one step: a temporary file beside it, fsync,
// rename, then fsync of the folder so that the rename itself lasts.
bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Readers elsewhere keep a parse while the file's identity holds, and within one tick of a
// coarse file clock a freed inode number can come back with the same size. Each version is
// therefore stamped past its predecessor, so no two versions share an identity.
bool StampPast(int fd, const timespec& predecessor) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (Later(info.st_mtim, predecessor)) return true;
  timespec next = predecessor;
  if (++next.tv_nsec == 1000000000) {
    next.tv_nsec = 0;
    ++next.tv_sec;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, next};
  return futimens(fd, times) == 0;
}

Status ReplaceHiveFile(const std::string& folder, const std::string& path, std::string_view text,
                       mode_t mode, const std::optional<timespec>& predecessor,
                       FileIdentity& identity) {
  // Only the holder of the lock writes here, so one fixed name is enough and a writer that
  // died leaves nothing behind that the next one does not overwrite.
  const std::string temporary_path = path + ".tmp";
  UniqueFd temporary(open(temporary_path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode));
  if (!temporary) return StatusFromErrno(errno, kWriteFault);
  struct stat info;
  const bool written = fchmod(temporary.get(), mode) == 0 && WriteAll(temporary.get(), text) &&
                       (!predecessor || StampPast(temporary.get(), *predecessor)) &&
                       fsync(temporary.get()) == 0 && fstat(temporary.get(), &info) == 0;
  const int error = errno;
  if (temporary.Close() != 0 || !written || rename(temporary_path.c_str(), path.c_str()) != 0) {
    const int failure = written ? errno : error;
    unlink(temporary_path.c_str());
    return StatusFromErrno(failure, kWriteFault);
  }
  identity = FileIdentity::Of(info);
  // The new file is in place and readers see it; a folder that cannot be synced only makes the
  // rename less durable across a crash, so it is not reported as a failed write.
  UniqueFd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) fsync(directory.get());
  return kSuccess;
}

Status ReadHiveAt(RootKey root, const std::string& path, std::shared_ptr<const hive::Key>& hive) {
  HiveFile file;
  std::shared_ptr<const hive::Key> cached;
  if (const Status status = ReadHiveFile(root, path, file, &cached); status != kSuccess) {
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
  Remember(root, path, file.identity, parsed, std::move(file.text));
  hive = std::move(parsed);
  return kSuccess;
}

// The lock lives in a file of its own: the hive file is replaced on every write, and a lock
// on a replaced file would no longer exclude anyone.
int OpenLockFile(const std::string& path) {
  return open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
}

}  // namespace

std::u16string RootName(RootKey root) {
  switch (root) {
    case RootKey::kCurrentUser:
      return u"HKEY_CURRENT_USER";
    case RootKey::kLocalMachine:
      return u"HKEY_LOCAL_MACHINE";
    case RootKey::kClassesRoot:
      return u"HKEY_CLASSES_ROOT";
  }
  return {};
}

std::string RegistryFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    base = home + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/winsys/registry";
}

Status ReadHive(RootKey root, std::shared_ptr<const hive::Key>& hive) {
  const std::string folder = RegistryFolder();
  if (folder.empty()) return kAccessDenied;
  return ReadHiveAt(root, HivePath(folder, root), hive);
}

Status ReadWritableHive(RootKey root, std::shared_ptr<const hive::Key>& hive) {
  const std::string folder = RegistryFolder();
  if (folder.empty()) return kAccessDenied;
  const std::string path = HivePath(folder, root);
  // The checks of UpdateHive, short of the lock itself, so that any refusal is also met here.
  UniqueFd lock(OpenLockFile(path));
  if (!lock) return StatusFromErrno(errno, kWriteFault);
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return StatusFromErrno(errno, kWriteFault);
  }
  if (const Status status = ReadHiveAt(root, path, hive); status != kSuccess) return status;
  // A missing file fails here too: writing it first is the update's work.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return StatusFromErrno(errno, kWriteFault);
  }
  return kSuccess;
}

Status UpdateHive(RootKey root, const HiveChange& change) {
  const std::string folder = RegistryFolder();
  if (folder.empty()) return kAccessDenied;
  if (const Status status = EnsureFolder(folder); status != kSuccess) return status;
  const std::string path = HivePath(folder, root);

  UniqueFd lock(OpenLockFile(path));
  if (!lock) return StatusFromErrno(errno, kWriteFault);
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return kWriteFault;
  }
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return StatusFromErrno(errno, kWriteFault);
  }

  HiveFile file;
  if (const Status status = ReadHiveFile(root, path, file, nullptr); status != kSuccess) {
    return status;
  }
  if (file.exists && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return StatusFromErrno(errno, kWriteFault);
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
  FileIdentity identity;
  std::string text = hive::SerializeHive(*updated, RootName(root));
  const Status status = ReplaceHiveFile(
      folder, path, text, file.mode,
      file.exists ? std::optional<timespec>(file.identity.modified) : std::nullopt, identity);
  // After a failed write the hive holds a change that the file does not, and is dropped.
  if (status == kSuccess) Remember(root, path, identity, std::move(updated), std::move(text));
  return status;
}

}  // namespace winsys::registry::store
