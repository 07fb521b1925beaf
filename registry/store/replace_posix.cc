#include "registry/store/replace_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/posix_raii.h"
#include "registry/store/status_posix.h"

namespace winsys::registry::store {
namespace {

constexpr mode_t kFileMode = 0600;

// A writer's temporary file: the hive's name, this tag, random hex digits, ".tmp". Only names of
// exactly this form are ever removed as stale.
constexpr std::string_view kTemporaryTag = ".winsys-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryRandomBytes = 8;
constexpr int kTemporaryNameAttempts = 8;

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

bool InGroup(gid_t group) {
  if (group == getegid()) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int filled = getgroups(count, groups.data());
  return filled > 0 &&
         std::find(groups.begin(), groups.begin() + filled, group) != groups.begin() + filled;
}

constexpr size_t kPasswdBufferSize = 16 * 1024;

// Whether the user `user` is a member of `group`, by the user database; false for a user it does
// not know.
bool UserInGroup(uid_t user, gid_t group) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBufferSize);
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  if (found->pw_gid == group) return true;
  std::vector<gid_t> groups(32);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    if (static_cast<size_t>(count) <= groups.size()) return false;
    groups.resize(static_cast<size_t>(count));
  }
  return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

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

}  // namespace

std::optional<Ownership> OwnershipFor(int folder_fd, const FileIdentity* previous) {
  if (previous) return Ownership{previous->owner, previous->group};
  struct stat folder;
  if (geteuid() == 0 && fstat(folder_fd, &folder) == 0) {
    return Ownership{folder.st_uid, folder.st_gid};
  }
  return std::nullopt;
}

bool CanKeepOwnership(const struct stat& info) {
  return geteuid() == 0 || (info.st_uid == geteuid() && InGroup(info.st_gid));
}

bool OwnerMayReplaceIn(int folder_fd, uid_t owner) {
  if (geteuid() != 0 || owner == 0) return true;
  struct stat folder;
  if (fstat(folder_fd, &folder) != 0) return false;
  constexpr mode_t kChange = S_IWOTH | S_IXOTH;  // write and search, as the other users' bits
  const int shift = owner == folder.st_uid ? 6 : UserInGroup(owner, folder.st_gid) ? 3 : 0;
  return ((folder.st_mode >> shift) & kChange) == kChange;
}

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

Status ReplaceHiveFile(int folder_fd, const std::string& name, int sync_fd, std::string_view text,
                       const FileIdentity* previous, const std::optional<Ownership>& ownership,
                       FileIdentity& identity) {
  TemporaryFile temporary(folder_fd);
  if (const Status status = temporary.Create(name); status != kSuccess) return status;
  struct stat info;
  if (fstat(temporary.fd(), &info) != 0) return kWriteFault;
  if (ownership && (info.st_uid != ownership->owner || info.st_gid != ownership->group) &&
      fchown(temporary.fd(), ownership->owner, ownership->group) != 0) {
    return kAccessDenied;
  }
  const mode_t mode = previous ? previous->mode & 07777 : kFileMode;
  const bool written = fchmod(temporary.fd(), mode) == 0 && WriteAll(temporary.fd(), text) &&
                       (!previous || StampPast(temporary.fd(), previous->modified)) &&
                       fsync(temporary.fd()) == 0 && fstat(temporary.fd(), &info) == 0;
  const int error = errno;
  if (!temporary.Close() || !written) return StatusFromErrno(written ? errno : error, kWriteFault);
  if (!temporary.RenameOver(name)) return StatusFromErrno(errno, kWriteFault);
  // The rename may change the file's change time; what readers will see is what is kept.
  struct stat renamed;
  const bool same_file = fstatat(folder_fd, name.c_str(), &renamed, AT_SYMLINK_NOFOLLOW) == 0 &&
                         renamed.st_ino == info.st_ino && renamed.st_dev == info.st_dev;
  identity = FileIdentity::Of(same_file ? renamed : info);
  // The new file is in place and readers see it; a folder that cannot be synced only makes the
  // rename less durable across a crash, so it is not reported as a failed write.
  fsync(sync_fd);
  return kSuccess;
}

}  // namespace winsys::registry::store
