#include "common/call_start.h"

namespace winsys {
namespace {

thread_local std::optional<std::chrono::steady_clock::time_point> call_started;

}  // namespace

std::chrono::steady_clock::time_point CallStartedAt() {
  return call_started ? *call_started : std::chrono::steady_clock::now();
}

CallStartScope::CallStartScope(std::chrono::steady_clock::time_point started)
    : outer_(call_started) {
  call_started = started;
}

CallStartScope::~CallStartScope() { call_started = outer_; }

}  // namespace winsys
