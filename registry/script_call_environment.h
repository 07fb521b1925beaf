// The registry calls' environment for scripts: every function of the registry entries runs in
// its caller's environment (registry/call_environment.h), captured at the call on the calling
// thread. Shared by registry/ and registry/ext/.
#pragma once

#include <node_api.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/script_calls.h"
#include "common/script_environment.h"
#include "registry/call_environment.h"
#include "registry/platform.h"
#include "registry/values.h"

namespace winsys::registry {

// A write may wait up to 2 s for the Linux store's folder lock, so its Promise form runs on the
// package's own threads. The registry's own writes do not wait: on Windows they stay on Node's
// pool and never queue behind a GetBiosId that WMI keeps waiting.
#ifdef _WIN32
struct MayWaitForStoreLock {};
#else
using MayWaitForStoreLock = MayWait;
#endif

// The caller's environment as the backend reads it, at the call and on the calling thread. A call
// that runs there reads each variable when the backend first asks for it, so that it reads only
// what it needs; one that runs on the thread pool takes along what every call reads, and leaves
// the expansion of a value, whose names are known only once it is read, to the calling thread.
// (A full copy of process.env at each call would cost far more than the read itself.)
inline CallEnvironment ReadAsAsked(napi_env env) {
  return CallEnvironment({}, [env](const std::string& name, std::optional<std::string>& value) {
    return ReadScriptEnvironmentVariable(env, name, value);
  });
}

template <typename Form>
std::optional<CallEnvironment> CaptureEnvironment(napi_env env) {
  if constexpr (std::is_same_v<Form, Synchronously>) {
    return ReadAsAsked(env);
  } else {
    std::optional<ScriptEnvironmentVariables> captured =
        ReadScriptEnvironment(env, platform::kCallEnvironmentNames);
    if (!captured) return std::nullopt;
    return CallEnvironment::ForThreadPool(std::move(*captured));
  }
}

// `Operation` in the caller's environment: captured after the arguments, the backend's while the
// operation runs, on whichever thread that is, and the calling thread's for an expansion left to
// it. It runs where the operation would (a write that may wait, on the package's own threads).
template <typename Operation, typename Form>
struct InCallEnvironment : MarksOf<Operation> {
  static constexpr size_t kArgumentCount = Operation::kArgumentCount;
  struct Input {
    typename Operation::Input arguments;
    CallEnvironment environment;
  };
  struct Output {
    typename Operation::Output result;
    bool expansion_deferred;
  };
  static std::optional<Input> Read(napi_env env, const Arguments<kArgumentCount>& arguments) {
    std::optional<typename Operation::Input> read = Operation::Read(env, arguments);
    if (!read) return std::nullopt;
    std::optional<CallEnvironment> environment = CaptureEnvironment<Form>(env);
    if (!environment) return std::nullopt;
    return Input{std::move(*read), std::move(*environment)};
  }
  static Output Run(const Input& input) {
    const CallEnvironmentScope scope(input.environment);
    typename Operation::Output result = Operation::Run(input.arguments);
    return {std::move(result), input.environment.ExpansionDeferred()};
  }
  static napi_value Make(napi_env env, Output output) {
    if constexpr (Operation::kExpandsVariables) {
      if (output.expansion_deferred) {
        // A getter of process.env that throws leaves its exception pending, for the script.
        const CallEnvironment environment = ReadAsAsked(env);
        const CallEnvironmentScope scope(environment);
        std::u16string expanded;
        if (ExpandEnvironmentText(output.result, expanded)) output.result = std::move(expanded);
      }
    }
    return Operation::Make(env, std::move(output.result));
  }
};

}  // namespace winsys::registry
