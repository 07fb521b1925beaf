// Reads and updates of the store's hive files: readers never wait for a writer, and share one
// parse while the file stays the same; a writer locks the folder, reads the file anew, applies its
// change and replaces the file whole.
#include "registry/store/store_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "common/call_start.h"
#include "common/debug_log.h"
#include "common/posix_file.h"
#include "common/posix_raii.h"
#include "registry/hive/parser.h"
#include "registry/hive/splice.h"
#include "registry/hive/writer.h"
#include "registry/paths.h"
#include "registry/store/cache_posix.h"
#include "registry/store/lock_posix.h"
#include "registry/store/replace_posix.h"
#include "registry/store/status_posix.h"

namespace winsys::registry::store {
namespace {

hive::Key EmptyHive(RootKey root) { return hive::Key{std::u16string(RootName(root)), {}, {}}; }

// The reading of a root without a file: an empty hive, as the registry's root is always there.
std::shared_ptr<const hive::HiveText> EmptyText(RootKey root) {
  hive::ParseError error;
  return hive::HiveText::Read({}, RootName(root), error);
}

// The root's file as a reader or writer found it.
struct HiveFile {
  bool exists = false;
  FileIdentity identity;  // when it exists
  std::string text;       // its bytes, unless a kept reading stood for them

  void FoundWith(const struct stat& info) {
    exists = true;
    identity = FileIdentity::Of(info);
  }
};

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

// Reads the hive file that `held` holds (posix::HoldWithoutOpening of `name` in `folder`), whose
// status is `info`: only a regular file is then opened, and only when a `cached` reading that
// matches its identity does not stand for its text (`cached` is then set).
HivePathLook ReadHeldHiveFile(int held, const struct stat& info, int folder, const char* name,
                              RootKey root, const std::string& path, HiveFile& file,
                              std::shared_ptr<const hive::HiveText>* cached, int flags = 0) {
  HivePathLook look{StateOfFile(info), {}, 0};
  if (look.state != HivePathState::kHiveFile) {
    look.where = path;
    return look;
  }
  file.FoundWith(info);
  if (cached && (*cached = RecallText(root, path, file.identity))) return look;
  const posix::UniqueFd fd = posix::OpenHeldFile(held, folder, name, flags);
  if (!fd) return {HivePathState::kCannotRead, path, errno};
  look.state = ReadContent(fd.get(), static_cast<size_t>(info.st_size), file.text, look.error);
  if (look.state != HivePathState::kHiveFile) look.where = path;
  return look;
}

// Reads the root's file, through symlinks, as readers do; a missing file or folder is no file. A
// warm read with a matching parse costs one stat() and opens nothing. Otherwise the file is held
// and judged by its descriptor before it is opened, so that what replaces it after the stat(), a
// FIFO or a device, is never opened.
HivePathLook ReadHiveFile(const StorePaths& paths, RootKey root, HiveFile& file,
                          std::shared_ptr<const hive::HiveText>* cached) {
  const std::string& path = paths.hives[static_cast<size_t>(root)];
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    HivePathLook look = LookWhyMissing(paths, root, errno, info);
    if (look.state != HivePathState::kHiveFile) return look;
  }
  if (const HivePathState state = StateOfFile(info); state != HivePathState::kHiveFile) {
    return {state, path, 0};
  }
  if (cached && (*cached = RecallText(root, path, FileIdentity::Of(info)))) {
    file.FoundWith(info);
    return {HivePathState::kHiveFile, {}, 0};
  }
  const posix::UniqueFd held = posix::HoldWithoutOpening(AT_FDCWD, path.c_str());
  if (!held) {
    HivePathLook look = LookWhyMissing(paths, root, errno, info);
    // Gone and back between the stat() and the open: as good as unreadable this time.
    if (look.state == HivePathState::kHiveFile) return {HivePathState::kCannotRead, path, EAGAIN};
    return look;
  }
  if (fstat(held.get(), &info) != 0) return {HivePathState::kCannotRead, path, errno};
  return ReadHeldHiveFile(held.get(), info, AT_FDCWD, path.c_str(), root, path, file, cached);
}

// The checks that a write makes of the folder and the file, before it changes anything. The
// access checks say nothing for root, for whom the symlink rule (MayWriteThrough) is the guard.
// With `why`, a refusal also says what refused it, in the words of a report: the reason comes
// from the decision itself, not from a second look that root's access checks would pass.
Status CheckWritable(const WriteTarget& target, const std::string& hive_path, std::string* why) {
  const auto refuse = [why](Status status, const std::string& reason) {
    if (why) *why = reason;
    return status;
  };
  const auto system_error = [](int error) { return debug::DescribeSystemError(error); };
  const std::string hive = debug::Quote(hive_path);
  const int folder = target.folder.get();
  if (faccessat(folder, ".", R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
    const int error = errno;
    const std::string where = target.link_owner
                                  ? "the folder of the file that " + hive + " names"
                                  : debug::Quote(hive_path.substr(0, hive_path.rfind('/')));
    return refuse(StatusFromErrno(error, kWriteFault),
                  where + " may not be written: " + system_error(error));
  }
  struct stat info;
  if (fstatat(folder, target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error != ENOENT) return refuse(kWriteFault, hive + ": " + system_error(error));
    // A symlinked hive names a file that is there: none is made through a link.
    return target.link_owner
               ? refuse(kBadDatabase, hive +
                                          " is a symlink to nothing, and no file is made "
                                          "through a link")
               : kSuccess;
  }
  if (!MayWriteThrough(target, info)) {
    return refuse(kAccessDenied, hive + " is a symlink of uid " +
                                     std::to_string(*target.link_owner) + " to a file of uid " +
                                     std::to_string(info.st_uid) +
                                     ", which the link's owner could not have written");
  }
  if (faccessat(folder, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    return refuse(StatusFromErrno(error, kWriteFault),
                  hive + " may not be written: " + system_error(error));
  }
  if (!CanKeepOwnership(info)) {
    return refuse(kAccessDenied, hive + " belongs to uid " + std::to_string(info.st_uid) +
                                     " and gid " + std::to_string(info.st_gid) +
                                     ", which this writer cannot give its replacement");
  }
  if (!OwnerMayReplaceIn(folder, info.st_uid)) {
    return refuse(kAccessDenied, "the file of " + hive + " belongs to uid " +
                                     std::to_string(info.st_uid) +
                                     ", who may not write the folder it would be replaced in");
  }
  return kSuccess;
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
  // folder; kTimeout when that takes longer than kLockWait from the call.
  Status Acquire(const StorePaths& paths, RootKey root) {
    const auto deadline = CallStartedAt() + kLockWait;
    std::chrono::microseconds retry = kFirstLockRetry;  // before another try on a moved folder
    while (true) {
      if (const Status status = FindWriteTarget(paths, root, Walk::kWrite, target_);
          status != kSuccess) {
        return status;
      }
      fd_.Reset(openat(target_.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd_) return StatusFromErrno(errno, kWriteFault);
      if (const Status status = LockExclusively(fd_.get(), deadline); status != kSuccess) {
        return status;
      }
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

Status ReadHiveAt(const StorePaths& paths, RootKey root,
                  std::shared_ptr<const hive::HiveText>& hive) {
  HiveFile file;
  std::shared_ptr<const hive::HiveText> cached;
  if (const Status status = StatusOf(ReadHiveFile(paths, root, file, &cached), kReadFault);
      status != kSuccess) {
    return status;
  }
  if (!file.exists) {
    hive = EmptyText(root);
    return kSuccess;
  }
  if (cached) {
    hive = std::move(cached);
    return kSuccess;
  }
  // One thread at a time reads the root's file for the process; one that waited for another's
  // reading of the same file takes that.
  const std::string& path = paths.hives[static_cast<size_t>(root)];
  const std::unique_lock<std::mutex> turn = TakeParseTurn(root);
  if ((cached = RecallText(root, path, file.identity))) {
    hive = std::move(cached);
    return kSuccess;
  }
  hive::ParseError error;
  std::shared_ptr<const hive::HiveText> text =
      hive::HiveText::Read(std::move(file.text), RootName(root), error);
  if (!text) return kBadDatabase;
  RememberText(root, path, file.identity, text);
  hive = std::move(text);
  return kSuccess;
}

// Replaces the root's file, locked by `lock` and read as `file`, with `written`: spliced into the
// text `before`, or (without) written whole as `tree`. Keeps what was written for the process's
// readers, and `tree` for the next write.
Status ReplaceHive(const FolderLock& lock, RootKey root, const std::string& path,
                   const HiveFile& file, hive::SplicedHive written,
                   std::shared_ptr<const hive::HiveText> before, std::shared_ptr<hive::Key> tree) {
  const WriteTarget& target = lock.target();
  const std::string& text = written.bytes;
  // A file that the store would not read back must not replace one that it does.
  if (text.size() > kMaxHiveBytes) return kHiveTooLarge;
  // Only a write that goes ahead clears up after earlier ones.
  const FileIdentity* previous = file.exists ? &file.identity : nullptr;
  const std::optional<Ownership> ownership = OwnershipFor(target.folder.get(), previous);
  RemoveStaleTemporaryFiles(target.folder.get(), target.name,
                            ownership ? ownership->owner : geteuid());
  FileIdentity identity;
  const Status status = ReplaceHiveFile(target.folder.get(), target.name, lock.folder_fd(), text,
                                        previous, ownership, identity);
  // After a failed write the hive holds a change that the file does not, and is dropped. After
  // one that went ahead, the process's readers read what was written, without reading the file.
  if (status == kSuccess) {
    // The text keeps the bytes themselves, unless they are UTF-16 and it keeps them converted.
    std::string converted_bytes;
    if (std::string_view(text).substr(0, hive::kUtf16ByteOrderMark.size()) ==
        hive::kUtf16ByteOrderMark) {
      converted_bytes = text;
    }
    std::shared_ptr<const hive::HiveText> written_text =
        before ? hive::IndexOfSpliced(*before, std::move(written), RootName(root))
               : hive::HiveText::OfWritten(std::move(written.bytes), RootName(root));
    before.reset();  // the text it replaces, let go of unless readers hold it
    RememberParse(root, path, identity, std::move(tree), std::move(converted_bytes),
                  std::move(written_text));
  }
  return status;
}

}  // namespace

std::string HivePath(RootKey root) { return CurrentPaths().hives[static_cast<size_t>(root)]; }

HivePathLook ReadHiveFileBytes(RootKey root, std::string& bytes) {
  const StorePaths& paths = CurrentPaths();
  if (paths.folder.empty()) return {HivePathState::kCannotRead, {}, ENOENT};
  HiveFile file;
  HivePathLook look = ReadHiveFile(paths, root, file, nullptr);
  bytes = std::move(file.text);
  return look;
}

Status ReadHive(RootKey root, std::shared_ptr<const hive::HiveText>& hive) {
  return ReadHiveIn(CurrentPaths(), root, hive);
}

Status ReadHiveIn(const StorePaths& paths, RootKey root,
                  std::shared_ptr<const hive::HiveText>& hive) {
  if (paths.folder.empty()) return kAccessDenied;
  return ReadHiveAt(paths, root, hive);
}

bool IsCurrentHive(RootKey root, const hive::HiveText* hive) { return IsKeptText(root, hive); }

std::string WhyNotWritable(RootKey root) {
  const StorePaths& paths = CurrentPaths();
  if (paths.folder.empty()) return {};
  WriteTarget target;
  if (FindWriteTarget(paths, root, Walk::kWriteCheck, target) != kSuccess) return {};
  std::string why;
  CheckWritable(target, paths.hives[static_cast<size_t>(root)], &why);
  return why;
}

Status ReadWritableHive(RootKey root, std::shared_ptr<const hive::HiveText>& hive) {
  const StorePaths& paths = CurrentPaths();
  if (paths.folder.empty()) return kAccessDenied;
  // The checks of UpdateHive, short of the lock itself, so that any refusal is also met here.
  WriteTarget target;
  if (const Status status = FindWriteTarget(paths, root, Walk::kWriteCheck, target);
      status != kSuccess) {
    return status;
  }
  if (const Status status = CheckWritable(target, paths.hives[static_cast<size_t>(root)], nullptr);
      status != kSuccess) {
    return status;
  }
  // A missing file fails here too: writing it first is the update's work.
  struct stat info;
  if (fstatat(target.folder.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return kWriteFault;
  }
  return ReadHiveAt(paths, root, hive);
}

Status UpdateHive(RootKey root, std::u16string_view key_path, const HiveChange& change) {
  const StorePaths& paths = CurrentPaths();
  if (paths.folder.empty()) return kAccessDenied;
  const std::string& path = paths.hives[static_cast<size_t>(root)];

  FolderLock lock;
  if (const Status status = lock.Acquire(paths, root); status != kSuccess) return status;
  const WriteTarget& target = lock.target();
  if (const Status status = CheckWritable(target, path, nullptr); status != kSuccess) {
    return status;
  }

  HiveFile file;
  {
    const posix::UniqueFd held =
        posix::HoldWithoutOpening(target.folder.get(), target.name.c_str(), O_NOFOLLOW);
    struct stat info;
    if (held) {
      if (fstat(held.get(), &info) != 0) return kReadFault;
      // The name became a symlink since the walk.
      if (S_ISLNK(info.st_mode)) return kBadDatabase;
      if (!MayWriteThrough(target, info)) return kAccessDenied;
      const HivePathLook look =
          ReadHeldHiveFile(held.get(), info, target.folder.get(), target.name.c_str(), root, path,
                           file, nullptr, O_NOFOLLOW);
      if (const Status status = StatusOf(look, kReadFault); status != kSuccess) return status;
    } else if (errno != ENOENT || target.link_owner) {
      // ELOOP: the name became a symlink; ENOENT through a symlink: its file went.
      return (errno == ELOOP || errno == ENOENT) ? kBadDatabase
                                                 : StatusFromErrno(errno, kReadFault);
    }
  }

  // The text of these bytes, for a write that keeps all of it but what changes: the reading that
  // the process keeps, or one made now. A tree that the last write kept of them is used instead,
  // as the file was written whole then.
  std::shared_ptr<const hive::HiveText> before;
  std::shared_ptr<hive::Key> updated;
  if (file.exists) {
    before = RecallTextOfBytes(root, path, file.text);
    if (!before) updated = TakeParseForChange(root, path, file.text);
    if (!before && !updated) {
      hive::ParseError error;
      before = hive::HiveText::Read(file.text, RootName(root), error);
      if (!before) return kBadDatabase;
    }
  }
  if (std::unique_ptr<hive::Key> along =
          before ? hive::KeysAlong(*before, key_path, RootName(root)) : nullptr) {
    std::string().swap(file.text);  // the text holds the same bytes
    bool changed = false;
    if (const Status status = change(*along, changed); status != kSuccess || !changed) {
      return status;
    }
    std::optional<hive::SplicedHive> spliced =
        hive::SpliceHive(*before, std::move(along), key_path);
    // A change beyond the keys on its way, which no caller makes; nothing is written.
    if (!spliced) return kWriteFault;
    return ReplaceHive(lock, root, path, file, std::move(*spliced), before, nullptr);
  }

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
      RememberParse(root, path, file.identity, std::move(updated), std::move(file.text));
    }
    return status;
  }
  const size_t previous_size = file.text.size();
  std::string().swap(file.text);  // no longer needed, and as large as the hive
  hive::SplicedHive whole{hive::SerializeHive(*updated, RootName(root), previous_size), false, {}};
  return ReplaceHive(lock, root, path, file, std::move(whole), nullptr, std::move(updated));
}

}  // namespace winsys::registry::store
