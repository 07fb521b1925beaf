// The parses of the store's hive files that a thread keeps, each with what it was parsed from.
//
// Each thread keeps its own: the addons run in worker threads too, and nothing is shared between
// threads, so no lock is taken on a read. The file's identity keeps every thread's parse current.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <memory>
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

// Keeps `hive`, parsed from or written as `text`, as this thread's parse of the root's file at
// `path` with `identity`.
void RememberParse(RootKey root, const std::string& path, const FileIdentity& identity,
                   std::shared_ptr<hive::Key> hive, std::string text);

// This thread's parse of the file at `path` while it has `identity`, or null.
std::shared_ptr<const hive::Key> RecallParse(RootKey root, const std::string& path,
                                             const FileIdentity& identity);

// A parse of exactly these bytes for a writer to change, or null. A writer relies on the bytes
// rather than on the file's identity, which a quick succession of replacements can repeat (a
// freed inode number comes back, with the same size, within one tick of the clock), and a write
// based on a stale parse would lose the updates in between. The kept parse itself is handed over
// when no reader holds it, and is no longer kept until the writer remembers what it wrote;
// otherwise the writer gets a copy, which still costs a fraction of a parse.
std::shared_ptr<hive::Key> TakeParseForChange(RootKey root, const std::string& path,
                                              const std::string& text);

// True while `hive` is this thread's kept parse of the root.
bool IsKeptParse(RootKey root, const hive::Key* hive);

}  // namespace winsys::registry::store
