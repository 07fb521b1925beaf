#include "common/own_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace winsys {
namespace {

struct OwnThreads {
  std::mutex mutex;
  std::condition_variable work_arrived;
  std::deque<std::function<void()>> queue;
  size_t started = 0;
  size_t idle = 0;
};

OwnThreads& Threads() {
  // Never destroyed: its threads may still run while the process exits.
  static auto* const threads = new OwnThreads;
  return *threads;
}

void Serve() {
  OwnThreads& threads = Threads();
  std::unique_lock<std::mutex> guard(threads.mutex);
  while (true) {
    ++threads.idle;
    threads.work_arrived.wait(guard, [&threads] { return !threads.queue.empty(); });
    --threads.idle;
    std::function<void()> task = std::move(threads.queue.front());
    threads.queue.pop_front();
    guard.unlock();
    task();
    task = nullptr;  // what it holds goes before the next task, not at the next one's end
    guard.lock();
  }
}

}  // namespace

bool PostToOwnThreads(std::function<void()>&& task) noexcept {
  OwnThreads& threads = Threads();
  const std::lock_guard<std::mutex> guard(threads.mutex);
  if (threads.idle <= threads.queue.size() && threads.started < kOwnThreadCount) {
    try {
      std::thread(Serve).detach();
      ++threads.started;
    } catch (const std::system_error&) {  // no thread to be had now; those running will do
    }
  }
  if (threads.started == 0) return false;
  try {
    threads.queue.push_back(std::move(task));  // leaves `task` as it was if it throws
  } catch (const std::bad_alloc&) {
    return false;
  }
  threads.work_arrived.notify_one();
  return true;
}

}  // namespace winsys
