#include "registry/hive_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/posix_file.h"
#include "registry/paths.h"
#include "registry/store_posix.h"

namespace winsys::registry {
namespace {

// Why the file at `path` is no hive that the store would read, or empty when it is one. The
// store's own rules: a regular file of at most kMaxHiveBytes, read without blocking.
std::string RefusalOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "the file cannot be read: Is a directory";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file (a FIFO, a device or a socket)";
  if (static_cast<uint64_t>(info.st_size) > store::kMaxHiveBytes) {
    return "it is larger than the store reads (256 MiB)";
  }
  return {};
}

}  // namespace

HiveFileCheck CheckHiveFile(RootKey root) {
  HiveFileCheck check;
  check.path = store::HivePath(root);
  if (check.path.empty()) {
    check.reason = "there is no home folder to hold the store";
    return check;
  }
  struct stat info {};
  if (stat(check.path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      check.ok = true;
    } else {
      check.exists = true;
      check.reason = std::string("the file cannot be read: ") + std::strerror(errno);
    }
    return check;
  }
  check.exists = true;
  if (check.reason = RefusalOf(info); !check.reason.empty()) return check;
  const std::optional<std::string> text = posix::ReadRegularFile(check.path, store::kMaxHiveBytes);
  if (!text) {
    check.reason = std::string("the file cannot be read: ") + std::strerror(errno);
    return check;
  }
  hive::Key parsed;
  hive::ParseError error;
  check.ok = hive::ParseHive(*text, RootName(root), parsed, error);
  if (check.ok) {
    check.counts = hive::CountEntries(parsed);
  } else {
    check.line = error.line;
    check.reason = std::move(error.reason);
  }
  return check;
}

}  // namespace winsys::registry
