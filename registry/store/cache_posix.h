// What the process keeps of the store's hive files, each with what it was read from: for readers
// the file's text and its index (hive::HiveText), for a writer the tree it last wrote.
//
// One of each per root for the whole process, shared by every thread: the addons run in the
// pool's threads and in workers too, and one per thread multiplied the memory by the threads
// that read. What is kept is never changed while it is kept: a newer file replaces it, and it
// goes when the last reader that holds it lets go. The file's identity, which every read looks at
// first anyway, keeps it current; a short lock guards the table, never a parse or a system call.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "registry/hive/hive.h"
#include "registry/hive/hive_text.h"
#include "registry/platform.h"

namespace winsys::registry::store {

inline bool SameTime(const timespec& a, const timespec& b) {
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

// A text that no read has asked for in this long is no longer kept (the readers that hold it
// keep it until they let go), nor is a writer's tree; the next read reads the file again.
inline constexpr std::chrono::seconds kIdleParseRelease{30};

// Keeps `text` as the process's reading of the root's file at `path` with `identity`, in place of
// what was kept before (a writer's tree of the same file stays).
void RememberText(RootKey root, const std::string& path, const FileIdentity& identity,
                  std::shared_ptr<const hive::HiveText> text);

// Keeps `hive`, which a writer wrote as `bytes` or found as them, as the tree that the root's next
// write at `path` may start from; the file has `identity`. With `text`, the writer's reading of
// the same bytes, that is kept for readers too (and holds the bytes, where it keeps them as they
// are); without, what readers keep of the same file stays. All else that was kept goes.
void RememberParse(RootKey root, const std::string& path, const FileIdentity& identity,
                   std::shared_ptr<hive::Key> hive, std::string bytes,
                   std::shared_ptr<const hive::HiveText> text = nullptr);

// The process's reading of the file at `path` while it has `identity`, or null. What is kept of
// that path with another identity is let go at once: the file has changed.
std::shared_ptr<const hive::HiveText> RecallText(RootKey root, const std::string& path,
                                                 const FileIdentity& identity);

// Held by the thread that reads the root's file for the cache: the others that would read it at
// the same time wait, then take that reading (RecallText), so that threads that start at once
// read and index a file once and never hold a copy each.
std::unique_lock<std::mutex> TakeParseTurn(RootKey root);

// The tree of exactly these bytes for a writer to change, or null; it is no longer kept. A
// writer relies on the bytes rather than on the file's identity, which a quick succession of
// replacements can repeat (a freed inode number comes back, with the same size, within one tick
// of the clock), and a write based on a stale tree would lose the updates in between.
std::shared_ptr<hive::Key> TakeParseForChange(RootKey root, const std::string& path,
                                              const std::string& bytes);

// The process's reading of exactly these bytes of the file at `path`, for a writer that keeps
// the rest of the file as it stands (hive/splice.h); null when it keeps none, or keeps them
// converted (UTF-16, REGEDIT4). Found by the bytes, as TakeParseForChange finds a tree.
std::shared_ptr<const hive::HiveText> RecallTextOfBytes(RootKey root, const std::string& path,
                                                        std::string_view bytes);

// True while `text` is the process's kept reading of the root.
bool IsKeptText(RootKey root, const hive::HiveText* text);

// Lets go of every kept reading and tree that no read has asked for since `since`, as a read does
// with those idle for kIdleParseRelease.
void ReleaseParsesIdleSince(std::chrono::steady_clock::time_point since);

}  // namespace winsys::registry::store
