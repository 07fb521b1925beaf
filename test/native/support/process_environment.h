// The environment of the registry calls that a native test or fuzzer makes. Such a program owns
// its process and its threads, so its calls read the process's environment with getenv, on the
// thread that makes them, as each call needs it: a test's setenv is then seen by its next call.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "registry/call_environment.h"

namespace winsys::testing_support {

inline registry::CallEnvironment ProcessEnvironment() {
  return registry::CallEnvironment({},
                                   [](const std::string& name, std::optional<std::string>& value) {
                                     const char* found = std::getenv(name.c_str());
                                     if (found) value = found;
                                     return true;
                                   });
}

// The process's environment for every call that this thread makes while the object lasts.
class UseProcessEnvironment {
 public:
  UseProcessEnvironment() : scope_(environment_) {}

 private:
  registry::CallEnvironment environment_ = ProcessEnvironment();
  registry::CallEnvironmentScope scope_;
};

}  // namespace winsys::testing_support
