#include "registry/store/lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/posix_raii.h"
#include "registry/store/status_posix.h"

namespace winsys::registry::store {
namespace {

Status PollForLock(int fd, std::chrono::steady_clock::time_point deadline) {
  std::chrono::microseconds retry = kFirstLockRetry;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return kWriteFault;
    if (!PauseBeforeRetry(deadline, retry)) return kTimeout;
  }
  return kSuccess;
}

// One blocking flock in a thread of its own, and what became of it.
struct BlockingLockWait {
  std::mutex mutex;
  std::condition_variable finished_signal;
  bool finished = false;
  bool locked = false;
  bool abandoned = false;  // its caller gave up: the lock goes again as soon as it is had
};

// A wait that this thread gave up on and whose flock still blocks (its holder is stopped, say).
// Until it ends, this thread's writes poll rather than leave one blocked thread each.
thread_local std::shared_ptr<BlockingLockWait> abandoned_wait;

bool StillBlocked(const std::shared_ptr<BlockingLockWait>& wait) {
  if (!wait) return false;
  std::lock_guard<std::mutex> guard(wait->mutex);
  return !wait->finished;
}

}  // namespace

bool PauseBeforeRetry(std::chrono::steady_clock::time_point deadline,
                      std::chrono::microseconds& retry) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return false;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(retry, deadline - now));
  retry = std::min(retry * 2, kLongestLockRetry);
  return true;
}

Status LockExclusively(int fd, std::chrono::steady_clock::time_point deadline) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return kSuccess;
  if (errno != EWOULDBLOCK && errno != EINTR) return kWriteFault;
  if (StillBlocked(abandoned_wait)) return PollForLock(fd, deadline);
  abandoned_wait.reset();
  const int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return PollForLock(fd, deadline);
  const auto wait = std::make_shared<BlockingLockWait>();
  try {
    std::thread([wait, duplicate] {
      const posix::UniqueFd owned(duplicate);
      int result;
      while ((result = flock(owned.get(), LOCK_EX)) != 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> guard(wait->mutex);
      wait->finished = true;
      wait->locked = result == 0;
      if (wait->abandoned && wait->locked) flock(owned.get(), LOCK_UN);
      wait->finished_signal.notify_one();
    }).detach();
  } catch (const std::system_error&) {  // no thread to be had
    close(duplicate);
    return PollForLock(fd, deadline);
  }
  std::unique_lock<std::mutex> guard(wait->mutex);
  if (wait->finished_signal.wait_until(guard, deadline, [&wait] { return wait->finished; })) {
    return wait->locked ? kSuccess : kWriteFault;
  }
  wait->abandoned = true;
  abandoned_wait = wait;
  return kTimeout;
}

}  // namespace winsys::registry::store
