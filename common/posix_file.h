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

#include "common/posix_raii.h"

namespace winsys::posix {

// Bytes asked of each read(); sysfs hands out at most one page per attribute anyway.
inline constexpr size_t kReadChunkSize = 4096;

// The whole content of the regular file at `path`, or nullopt when the path is missing, is no
// regular file (a FIFO, a device, a socket, a folder), cannot be read to its end, or holds more
// than `max_size` bytes. sysfs and procfs attributes are regular files whose st_size says
// nothing of their content, so the size is learnt by reading.
inline std::optional<std::string> ReadRegularFile(const std::string& path, size_t max_size) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  std::string content;
  std::array<char, kReadChunkSize> chunk;
  for (;;) {
    const ssize_t count = read(fd.get(), chunk.data(), chunk.size());
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (static_cast<size_t>(count) > max_size - content.size()) return std::nullopt;
    content.append(chunk.data(), static_cast<size_t>(count));
  }
}

}  // namespace winsys::posix
