// The package's own threads: every task posted runs, on at most kOwnThreadCount threads however
// many tasks wait.
#include "common/own_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace winsys {
namespace {

using std::chrono::seconds;

// Tasks that each wait until they are let go, counting how many run at once.
class BlockedTasks {
 public:
  std::function<void()> Task(int number) {
    return [this, number] {
      std::unique_lock<std::mutex> guard(mutex_);
      started_.push_back(number);
      most_at_once_ = std::max(most_at_once_, ++running_);
      changed_.notify_all();
      changed_.wait(guard, [this] { return let_go_; });
      --running_;
      ++finished_;
      changed_.notify_all();
    };
  }
  // Waits until `count` tasks have started; false after 20 s.
  bool AwaitStarted(size_t count) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, seconds(20), [&] { return started_.size() >= count; });
  }
  bool AwaitFinished(int count) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, seconds(20), [&] { return finished_ >= count; });
  }
  void LetGo() {
    const std::lock_guard<std::mutex> guard(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  std::vector<int> started() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return started_;
  }
  int most_at_once() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return most_at_once_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> started_;
  int running_ = 0;
  int most_at_once_ = 0;
  int finished_ = 0;
  bool let_go_ = false;
};

TEST(OwnThreads, WaitingTasksHoldAtMostTheirThreadsAndTheRestRunAfter) {
  BlockedTasks tasks;
  constexpr int kTasks = 3 * static_cast<int>(kOwnThreadCount);
  for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(PostToOwnThreads(tasks.Task(i)));
  ASSERT_TRUE(tasks.AwaitStarted(kOwnThreadCount));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tasks.started().size(), kOwnThreadCount) << "more tasks ran than there are threads";

  tasks.LetGo();
  ASSERT_TRUE(tasks.AwaitFinished(kTasks));
  EXPECT_EQ(tasks.most_at_once(), static_cast<int>(kOwnThreadCount));
}

}  // namespace
}  // namespace winsys
