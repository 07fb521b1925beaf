// A script function as three steps, so that its synchronous form and its Promise form are one
// definition:
//   Read  on the calling thread: the arguments, converted as the function defines, or nothing
//         when a conversion did not finish (its exception is then pending);
//   Run   native work only, on any thread;
//   Make  on the calling thread: the script value of Run's result.
// An operation is a type with kArgumentCount, Input, Output and these three static functions.
#pragma once

#include <node_api.h>

#include <optional>
#include <utility>

#include "common/script_values.h"

namespace winsys {

template <typename Operation>
napi_value CallSynchronously(napi_env env, napi_callback_info info) {
  return RunCallback(env, [&]() -> napi_value {
    const auto arguments = GetArguments<Operation::kArgumentCount>(env, info);
    if (!arguments) return nullptr;
    std::optional<typename Operation::Input> input = Operation::Read(env, *arguments);
    if (!input) return nullptr;
    return Operation::Make(env, Operation::Run(std::move(*input)));
  });
}

}  // namespace winsys
