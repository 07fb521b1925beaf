// Reading small system files (sysfs attributes, udev entries, /proc tables) without trusting what
// sits at the path: a FIFO must not block, a device must not stream for good, and a failed read
// must not throw.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

#include "common/debug_log.h"
#include "common/posix_raii.h"

namespace winsys::posix {

// Bytes asked of each read(); sysfs hands out at most one page per attribute anyway.
inline constexpr size_t kReadChunkSize = 4096;

// The whole content of the regular file at `path`, or nullopt when the path is missing, is no
// regular file (a FIFO, a device, a socket, a folder), cannot be read to its end, or holds more
// than `max_size` bytes. sysfs and procfs attributes are regular files whose st_size says
// nothing of their content, so the size is learnt by reading. `failure`, when given, receives
// why there is no content, as a report shows it: the step and errno, or the rule.
inline std::optional<std::string> ReadRegularFile(const std::string& path, size_t max_size,
                                                  std::string* failure = nullptr) {
  const auto fail = [failure](const char* step) -> std::optional<std::string> {
    if (failure) *failure = std::string(step) + ": " + debug::DescribeSystemError(errno);
    return std::nullopt;
  };
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fail("open");
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return fail("fstat");
  if (!S_ISREG(info.st_mode)) {
    if (failure) *failure = "not a regular file";
    return std::nullopt;
  }

  std::string content;
  std::array<char, kReadChunkSize> chunk;
  for (;;) {
    const ssize_t count = read(fd.get(), chunk.data(), chunk.size());
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail("read");
    }
    if (static_cast<size_t>(count) > max_size - content.size()) {
      if (failure) *failure = "more than " + std::to_string(max_size) + " bytes";
      return std::nullopt;
    }
    content.append(chunk.data(), static_cast<size_t>(count));
  }
}

// What stands at `name` in `folder` (AT_FDCWD for a path), held without being opened: O_PATH
// opens no FIFO, device or socket, so fstat() can judge it first. `flags` may add O_NOFOLLOW, which
// then holds a symlink itself.
inline UniqueFd HoldWithoutOpening(int folder, const char* name, int flags = 0) {
#ifdef O_PATH
  return UniqueFd(openat(folder, name, O_PATH | O_CLOEXEC | flags));
#else
  return UniqueFd(openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
#endif
}

// Opens for reading the regular file that `held` holds (HoldWithoutOpening, checked to be a
// regular file): through /proc/self/fd, so that what is opened is the file that was judged,
// whatever stands at its name by now. O_NONBLOCK, so that a lease cannot make the open wait.
// Without /proc, the name is opened again and must still be that file; -1 with errno otherwise.
inline UniqueFd OpenHeldFile(int held, int folder, const char* name, int flags = 0) {
  constexpr int kReading = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd opened;
#ifdef O_PATH
  const std::string link = "/proc/self/fd/" + std::to_string(held);
  opened.Reset(open(link.c_str(), kReading));
  if (opened || errno != ENOENT) return opened;
#endif
  opened.Reset(openat(folder, name, kReading | flags));
  struct stat judged {};
  struct stat now {};
  if (opened && (fstat(held, &judged) != 0 || fstat(opened.get(), &now) != 0 ||
                 judged.st_dev != now.st_dev || judged.st_ino != now.st_ino)) {
    opened.Reset(-1);
    errno = EAGAIN;
  }
  return opened;
}

}  // namespace winsys::posix
