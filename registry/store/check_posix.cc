#include "registry/store/check_posix.h"

#include <cerrno>
#include <string>

#include "common/debug_log.h"
#include "registry/hive/parser.h"
#include "registry/paths.h"
#include "registry/store/store_posix.h"

namespace winsys::registry {
namespace {

// Why the store takes no hive from what `look` found; `path` is the hive's own path. A folder on
// the way is named quoted, as a report names every path: it may hold any character.
std::string ReasonFor(const store::HivePathLook& look, const std::string& path) {
  const std::string subject =
      look.where.empty() || look.where == path ? "it" : debug::Quote(look.where);
  switch (look.state) {
    case store::HivePathState::kFolder:
      return "the file cannot be read: " + debug::SystemMessage(EISDIR);
    case store::HivePathState::kNotRegular:
      return "it is not a regular file (a FIFO, a device or a socket)";
    case store::HivePathState::kTooLarge:
      return "it is larger than the store reads (" + std::to_string(store::kMaxHiveBytes >> 20) +
             " MiB)";
    case store::HivePathState::kDanglingLink:
      return subject + " is a symlink to nothing";
    case store::HivePathState::kLoopingLink:
      return subject + " is a symlink that loops";
    case store::HivePathState::kNotAFolder:
      return subject + " is not a folder";
    case store::HivePathState::kForbiddenLink:
      return subject + " is a symlink that the store does not follow";
    default:
      return "the file cannot be read: " + debug::SystemMessage(look.error);
  }
}

}  // namespace

HiveFileCheck CheckHiveFile(RootKey root) {
  HiveFileCheck check;
  check.path = store::HivePath(root);
  if (check.path.empty()) {
    check.reason = "there is no home folder to hold the store";
    return check;
  }
  std::string text;
  const store::HivePathLook look = store::ReadHiveFileBytes(root, text);
  if (look.state == store::HivePathState::kMissing) {
    check.ok = true;
    return check;
  }
  check.exists = true;
  if (look.state != store::HivePathState::kHiveFile) {
    check.reason = ReasonFor(look, check.path);
    return check;
  }
  hive::Key parsed;
  hive::ParseError error;
  check.ok = hive::ParseHive(text, RootName(root), parsed, error);
  if (check.ok) {
    check.counts = hive::CountEntries(parsed);
  } else {
    check.line = error.line;
    check.reason = std::move(error.reason);
  }
  return check;
}

}  // namespace winsys::registry
