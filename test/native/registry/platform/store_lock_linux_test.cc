// The store's writers' lock on its own: a waiter gets the lock once the holder lets go, a holder
// that never does (a stopped process) makes the waiter give up at its deadline, and the waits
// given up on hold one thread and one descriptor between them, and no lock once it frees.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/posix_raii.h"
#include "registry/store/lock_posix.h"
#include "registry/store/status_posix.h"

namespace winsys::registry::store {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The threads of this process, as the kernel lists them.
size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class StoreLockTest : public ::testing::Test {
 protected:
  // Each test's folder stays until the suite ends: a folder made after another was deleted can
  // get its inode, and the process would take the new folder for one whose lock it had lately,
  // and wait longer on it.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "winsys-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    suite_folder_ = pattern;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(suite_folder_, ignored);
  }
  void SetUp() override {
    std::string pattern = (suite_folder_ / "XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }

  // The folder open for reading, as a writer opens it: an open of its own, so its lock is its own.
  posix::UniqueFd OpenFolder() const {
    return posix::UniqueFd(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Whether another open of the folder could take the lock now.
  bool IsFree() const {
    const posix::UniqueFd probe = OpenFolder();
    if (flock(probe.get(), LOCK_EX | LOCK_NB) != 0) return false;
    flock(probe.get(), LOCK_UN);
    return true;
  }

  // A child process that takes the lock and stops, as a writer stopped mid-write does.
  void StartStoppedHolder() {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    holder_ = fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      const int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
      const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
      if (write(ready[1], locked ? "1" : "0", 1) != 1) _exit(1);
      raise(SIGSTOP);
      _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, '1');
    int status = 0;
    ASSERT_EQ(waitpid(holder_, &status, WUNTRACED), holder_);
    ASSERT_TRUE(WIFSTOPPED(status));
  }

  void KillHolder() {
    kill(holder_, SIGKILL);
    waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

  static inline fs::path suite_folder_;
  fs::path folder_;
  pid_t holder_ = -1;
};

TEST_F(StoreLockTest, AWaiterHoldsTheLockOnceTheHolderLetsGo) {
  const posix::UniqueFd holder = OpenFolder();
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
  std::thread letting_go([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flock(holder.get(), LOCK_UN);
  });
  const posix::UniqueFd waiter = OpenFolder();
  const platform::Status status =
      LockExclusively(waiter.get(), Clock::now() + std::chrono::seconds(20));
  letting_go.join();
  EXPECT_EQ(status, platform::kSuccess);
  EXPECT_FALSE(IsFree()) << "the waiter holds the lock";
}

// A writer whose deadline passes while it queues behind a writer of this process that takes the
// lock, holds it and lets it go, waits on: the lock changes hands, so it is not stuck.
TEST_F(StoreLockTest, AWriterQueuedBehindThisProcessWaitsOnWhileTheLockChangesHands) {
  const posix::UniqueFd holder = OpenFolder();
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
  const posix::UniqueFd first = OpenFolder();
  std::thread first_writer([&first] {
    ASSERT_EQ(LockExclusively(first.get(), Clock::now() + std::chrono::seconds(20)),
              platform::kSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    flock(first.get(), LOCK_UN);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first writer waits first
  const Clock::time_point called = Clock::now();
  std::thread letting_go([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flock(holder.get(), LOCK_UN);
  });
  const posix::UniqueFd queued = OpenFolder();
  const platform::Status status =
      LockExclusively(queued.get(), called + std::chrono::milliseconds(300));
  const Clock::duration waited = Clock::now() - called;
  letting_go.join();
  first_writer.join();
  EXPECT_EQ(status, platform::kSuccess);
  EXPECT_GT(waited, std::chrono::milliseconds(300)) << "had the lock before the first let go";
}

TEST_F(StoreLockTest, AStoppedHolderMakesTheWaiterGiveUpAtItsDeadline) {
  StartStoppedHolder();
  const posix::UniqueFd waiter = OpenFolder();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(200);
  EXPECT_EQ(LockExclusively(waiter.get(), deadline), kTimeout);
  EXPECT_GE(Clock::now(), deadline) << "gave up before its deadline";

  KillHolder();
  const posix::UniqueFd next = OpenFolder();
  EXPECT_EQ(LockExclusively(next.get(), Clock::now() + std::chrono::seconds(20)),
            platform::kSuccess);
}

// The descriptors of this process.
size_t DescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A wait given up on still blocks in its thread until the holder goes. However many writers, on
// however many threads, give up on the same stuck lock, the process holds one blocked thread and
// one descriptor for it, and what the abandoned wait gets at last it lets go at once.
TEST_F(StoreLockTest, AbandonedWaitsLeaveOneThreadAndNoLockBehind) {
  StartStoppedHolder();
  const size_t threads_before = ThreadCount();
  const size_t descriptors_before = DescriptorCount();
  const posix::UniqueFd first = OpenFolder();
  ASSERT_EQ(LockExclusively(first.get(), Clock::now() + std::chrono::milliseconds(100)), kTimeout);
  EXPECT_EQ(ThreadCount(), threads_before + 1) << "one thread blocks in flock";
  std::vector<std::thread> writers;
  std::atomic<int> timeouts{0};
  for (int i = 0; i < 16; ++i) {
    writers.emplace_back([this, &timeouts] {
      const posix::UniqueFd own = OpenFolder();
      if (LockExclusively(own.get(), Clock::now() + std::chrono::milliseconds(100)) == kTimeout) {
        ++timeouts;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(timeouts.load(), 16);
  EXPECT_EQ(ThreadCount(), threads_before + 1) << "the later waits started no flock of their own";
  // `first` and the blocked flock's duplicate of it.
  EXPECT_EQ(DescriptorCount(), descriptors_before + 2);

  KillHolder();
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
  while (ThreadCount() > threads_before && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ThreadCount(), threads_before) << "the abandoned wait's thread ended";
  // `first` is still open, so a lock that its abandoned wait kept would still be held.
  EXPECT_TRUE(IsFree());
}

}  // namespace
}  // namespace winsys::registry::store
