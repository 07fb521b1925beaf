// What a registry/ext watch reported, for a test to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "registry/ext/platform.h"

namespace winsys::testing_support {

class WatchReports {
 public:
  registry::ext::platform::Watch::Callback Callback() {
    return [this](const registry::ext::platform::Status& status) {
      const std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(status.error);
      arrived_.notify_all();
    };
  }
  // Waits until there are more than `seen` reports, or the time is up; gives the count.
  size_t WaitBeyond(size_t seen, std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, time, [&] { return errors_.size() > seen; });
    return errors_.size();
  }
  std::vector<int32_t> errors() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<int32_t> errors_;
};

}  // namespace winsys::testing_support
