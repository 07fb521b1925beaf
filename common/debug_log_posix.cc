#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "common/debug_log.h"

namespace winsys::debug {
namespace {

// strerror_r comes in two shapes; each overload takes what its shape returns.
[[maybe_unused]] const char* MessageFrom(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* MessageFrom(const char* result, const char*) { return result; }

// How long a report waits for a stderr pipe that is full (Node may have made it non-blocking)
// before the rest of its line is dropped: a reader that has stopped must not stop the caller.
constexpr int kFullPipeWaitMilliseconds = 1000;

}  // namespace

std::string SystemMessage(int32_t code) {
  std::array<char, 256> buffer{};  // longer than any message of glibc or musl
  return MessageFrom(strerror_r(code, buffer.data(), buffer.size()), buffer.data());
}

std::string DescribeSystemError(int32_t code) {
  return "errno " + std::to_string(code) + " (" + SystemMessage(code) + ")";
}

// A line within PIPE_BUF goes to a pipe in one piece, whether the pipe blocks or not.
static_assert(kMaxLineBytes <= PIPE_BUF);

void WriteToStandardError(std::string_view text) {
  const int saved_errno = errno;  // a caller may still look at the failure it reports
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written >= 0) {
      text.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    pollfd writable{STDERR_FILENO, POLLOUT, 0};
    if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
        poll(&writable, 1, kFullPipeWaitMilliseconds) <= 0) {
      break;
    }
  }
  errno = saved_errno;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace winsys::debug
