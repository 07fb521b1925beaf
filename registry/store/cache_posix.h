// The parses of the store's hive files that the process keeps, each with what it was parsed from.
//
// One parse per root for the whole process, shared by every thread that reads it: a parse is
// several times the size of its file, and one per thread multiplied that by the threads that
// read (the main thread, the pool, every worker). A kept parse is never changed while it is
// kept: a newer file replaces it, and it goes when the last reader that holds it lets go. The
// file's identity, which every read looks at first anyway, keeps the one parse current; a short
// lock guards the table, never a parse or a system call.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "registry/hive/hive.h"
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

// A parse that no read has asked for in this long is no longer kept (the readers that hold it
// keep it until they let go); the next read parses the file again.
inline constexpr std::chrono::seconds kIdleParseRelease{30};

// Keeps `hive`, parsed from or written as `text`, as the process's parse of the root's file at
// `path` with `identity`, in place of the one kept before.
void RememberParse(RootKey root, const std::string& path, const FileIdentity& identity,
                   std::shared_ptr<hive::Key> hive, std::string text);

// The process's parse of the file at `path` while it has `identity`, or null. A kept parse of
// that path with another identity is let go at once: the file has changed.
std::shared_ptr<const hive::Key> RecallParse(RootKey root, const std::string& path,
                                             const FileIdentity& identity);

// The kept parse of exactly `text`, the bytes of the file at `path`, or null: for a reader that
// waited its turn while another thread parsed the same bytes.
std::shared_ptr<const hive::Key> RecallParseOfText(RootKey root, const std::string& path,
                                                   const std::string& text);

// Held by the thread that parses the root's file for the cache: the others that would parse it
// at the same time wait, then take that parse (RecallParseOfText), so that threads that start
// at once parse a file once and never hold a parse each.
std::unique_lock<std::mutex> TakeParseTurn(RootKey root);

// A parse of exactly these bytes for a writer to change, or null. A writer relies on the bytes
// rather than on the file's identity, which a quick succession of replacements can repeat (a
// freed inode number comes back, with the same size, within one tick of the clock), and a write
// based on a stale parse would lose the updates in between. The kept parse itself is handed over
// when no reader in any thread holds it, and is no longer kept until the writer remembers what
// it wrote; otherwise the writer gets a copy, which still costs a fraction of a parse.
std::shared_ptr<hive::Key> TakeParseForChange(RootKey root, const std::string& path,
                                              const std::string& text);

// True while `hive` is the process's kept parse of the root.
bool IsKeptParse(RootKey root, const hive::Key* hive);

// Lets go of every kept parse that no read has asked for since `since`, as a read does with
// those idle for kIdleParseRelease.
void ReleaseParsesIdleSince(std::chrono::steady_clock::time_point since);

}  // namespace winsys::registry::store
