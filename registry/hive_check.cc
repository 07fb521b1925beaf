#include "registry/hive_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/posix_raii.h"
#include "common/text.h"
#include "registry/paths.h"
#include "registry/store_posix.h"

namespace winsys::registry {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// The file's bytes, or false with errno set.
bool ReadWholeFile(int fd, std::string& text) {
  char chunk[kReadChunk];
  while (true) {
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(chunk, static_cast<size_t>(count));
  }
}

}  // namespace

HiveFileCheck CheckHiveFile(RootKey root) {
  HiveFileCheck check;
  const std::string folder = store::RegistryFolder();
  if (folder.empty()) {
    check.reason = "there is no home folder to hold the store";
    return check;
  }
  check.path = folder + '/' + WideToUtf8(RootName(root)) + ".reg";
  posix::UniqueFd fd(open(check.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd && (errno == ENOENT || errno == ENOTDIR)) {
    check.ok = true;
    return check;
  }
  check.exists = true;
  std::string text;
  if (!fd || !ReadWholeFile(fd.get(), text)) {
    check.reason = std::string("the file cannot be read: ") + std::strerror(errno);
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
