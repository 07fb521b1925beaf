#include "registry/call_environment.h"

namespace winsys::registry {
namespace {

thread_local const CallEnvironment* current_environment = nullptr;

}  // namespace

CallEnvironment CallEnvironment::ForThreadPool(EnvironmentVariables captured) {
  CallEnvironment environment(std::move(captured));
  environment.defers_expansion_ = true;
  return environment;
}

std::optional<std::string> CallEnvironment::Find(std::string_view name) const {
  for (const auto& [captured_name, value] : captured_) {
    if (captured_name == name) return value;
  }
  if (!lookup_) return std::nullopt;
  std::optional<std::string> value;
  if (!lookup_(std::string(name), value)) read_failed_ = true;
  return value;
}

CallEnvironmentScope::CallEnvironmentScope(const CallEnvironment& environment)
    : outer_(current_environment) {
  current_environment = &environment;
}

CallEnvironmentScope::~CallEnvironmentScope() { current_environment = outer_; }

const CallEnvironment& CurrentCallEnvironment() {
  static const CallEnvironment kNone;
  return current_environment ? *current_environment : kNone;
}

}  // namespace winsys::registry
