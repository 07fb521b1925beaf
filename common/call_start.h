// When the script made the call that this thread runs now, so that a wait inside a call counts
// from there: a Promise call that waited for a thread has spent that much of its wait already.
#pragma once

#include <chrono>
#include <optional>

namespace winsys {

// The start of the call that this thread runs: that of the innermost CallStartScope, or now when
// there is none (a synchronous call runs as it is made).
std::chrono::steady_clock::time_point CallStartedAt();

// Says, for the calls that this thread makes while it lasts, when the script made them.
class CallStartScope {
 public:
  explicit CallStartScope(std::chrono::steady_clock::time_point started);
  CallStartScope(const CallStartScope&) = delete;
  CallStartScope& operator=(const CallStartScope&) = delete;
  ~CallStartScope();

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

}  // namespace winsys
