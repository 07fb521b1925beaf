#include "registry/store/lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/posix_raii.h"
#include "registry/store/status_posix.h"

namespace winsys::registry::store {
namespace {

using Clock = std::chrono::steady_clock;

// The way to the lock when no thread can wait for it: unfair, but it keeps the deadline.
Status PollForLock(int fd, Clock::time_point deadline) {
  std::chrono::microseconds retry = kFirstLockRetry;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return kWriteFault;
    if (!PauseBeforeRetry(deadline, retry)) return kTimeout;
  }
  return kSuccess;
}

// A folder as every descriptor of it knows it.
using FolderId = std::pair<dev_t, ino_t>;

// One blocking flock in a thread of its own, and what became of it.
struct BlockingLockWait {
  bool finished = false;
  bool locked = false;
  bool abandoned = false;  // its caller gave up: the lock goes again as soon as it is had
};

// The process's blocking flocks, one per folder at most, each from its start until its flock
// ends, and the signal that one ended.
struct BlockingLockWaits {
  std::mutex mutex;
  std::condition_variable ended;
  std::map<FolderId, std::shared_ptr<BlockingLockWait>> by_folder;
  // When this process last took each folder's lock, for the folders taken within kLockWait.
  std::map<FolderId, Clock::time_point> last_taken;
};

BlockingLockWaits& Waits() {
  // Never destroyed: a blocked flock may end while the process exits.
  static auto* const waits = new BlockingLockWaits;
  return *waits;
}

// When a writer gives up: at its deadline, or kLockWait after this process last took the
// folder's lock, whichever is later. A lock that changes hands here is not stuck, so the writers
// queued behind this process's own go on; one that nobody here has taken for kLockWait makes
// each give up at its deadline. Called with the waits' mutex held.
Clock::time_point GiveUpTime(const BlockingLockWaits& waits, FolderId folder,
                             Clock::time_point deadline) {
  const auto found = waits.last_taken.find(folder);
  return found == waits.last_taken.end() ? deadline : std::max(deadline, found->second + kLockWait);
}

// Notes that this process took the folder's lock now. Called with the waits' mutex held.
void NoteTaken(BlockingLockWaits& waits, FolderId folder) {
  const Clock::time_point now = Clock::now();
  // Only the recent ones count, so a process that writes to many stores keeps few.
  constexpr size_t kPruneAbove = 64;
  if (waits.last_taken.size() > kPruneAbove) {
    for (auto entry = waits.last_taken.begin(); entry != waits.last_taken.end();) {
      entry = entry->second + kLockWait < now ? waits.last_taken.erase(entry) : std::next(entry);
    }
  }
  waits.last_taken[folder] = now;
}

// Waits, with the waits' mutex held by `guard`, until `wait` ends (true) or the writer gives up.
bool AwaitEnd(std::unique_lock<std::mutex>& guard, const BlockingLockWait& wait, FolderId folder,
              Clock::time_point deadline) {
  BlockingLockWaits& waits = Waits();
  while (!wait.finished) {
    const Clock::time_point give_up = GiveUpTime(waits, folder, deadline);
    if (Clock::now() >= give_up) return false;
    waits.ended.wait_until(guard, give_up);
  }
  return true;
}

// The blocking flock on `duplicate`, in the thread that runs this.
void BlockInFlock(const std::shared_ptr<BlockingLockWait>& wait, FolderId folder,
                  posix::UniqueFd duplicate) {
  int result;
  while ((result = flock(duplicate.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  BlockingLockWaits& waits = Waits();
  const std::lock_guard<std::mutex> guard(waits.mutex);
  wait->finished = true;
  wait->locked = result == 0;
  if (wait->abandoned && wait->locked) flock(duplicate.get(), LOCK_UN);
  const auto found = waits.by_folder.find(folder);
  if (found != waits.by_folder.end() && found->second == wait) waits.by_folder.erase(found);
  waits.ended.notify_all();
}

// Starts the folder's blocking flock on a duplicate of `fd` and waits for it until `deadline`.
// Called, and returns, with `guard` holding the waits' mutex.
Status WaitInBlockingFlock(int fd, FolderId folder, Clock::time_point deadline,
                           std::unique_lock<std::mutex>& guard) {
  BlockingLockWaits& waits = Waits();
  posix::UniqueFd duplicate(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!duplicate) {
    guard.unlock();
    const Status status = PollForLock(fd, deadline);
    guard.lock();
    return status;
  }
  auto wait = std::make_shared<BlockingLockWait>();
  try {
    std::thread(BlockInFlock, wait, folder, std::move(duplicate)).detach();
  } catch (const std::system_error&) {  // no thread to be had
    guard.unlock();
    const Status status = PollForLock(fd, deadline);
    guard.lock();
    return status;
  }
  waits.by_folder[folder] = wait;
  if (AwaitEnd(guard, *wait, folder, deadline)) {
    if (!wait->locked) return kWriteFault;
    NoteTaken(waits, folder);
    return kSuccess;
  }
  wait->abandoned = true;
  return kTimeout;
}

}  // namespace

bool PauseBeforeRetry(Clock::time_point deadline, std::chrono::microseconds& retry) {
  const auto now = Clock::now();
  if (now >= deadline) return false;
  std::this_thread::sleep_for(std::min<Clock::duration>(retry, deadline - now));
  retry = std::min(retry * 2, kLongestLockRetry);
  return true;
}

Status LockExclusively(int fd, Clock::time_point deadline) {
  struct stat info;
  if (fstat(fd, &info) != 0) return kWriteFault;
  const FolderId folder{info.st_dev, info.st_ino};
  BlockingLockWaits& waits = Waits();
  while (true) {
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!taken && errno != EWOULDBLOCK && errno != EINTR) return kWriteFault;
    std::unique_lock<std::mutex> guard(waits.mutex);
    if (taken) {
      NoteTaken(waits, folder);
      return kSuccess;
    }
    const auto found = waits.by_folder.find(folder);
    if (found == waits.by_folder.end()) {
      // Past its time, a writer makes its one more try without starting a flock to abandon.
      if (Clock::now() >= GiveUpTime(waits, folder, deadline)) return kTimeout;
      return WaitInBlockingFlock(fd, folder, deadline, guard);
    }
    // Another writer's flock, or one given up on, waits for this folder: once it ends, the
    // lock was free for a moment, and this writer tries again.
    const std::shared_ptr<BlockingLockWait> other = found->second;
    if (!AwaitEnd(guard, *other, folder, deadline)) return kTimeout;
  }
}

}  // namespace winsys::registry::store
