// The parts that the sysident functions' operations (common/script_calls.h) share.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <optional>
#include <string>

#include "common/script_values.h"

namespace winsys::sysident {

// The functions that read no argument; any passed are ignored.
struct NoArguments {
  static constexpr size_t kArgumentCount = 0;
  struct Input {};
  static std::optional<Input> Read(napi_env, const Arguments<0>&) { return Input{}; }
};

struct TextResult {
  using Output = std::string;
  static napi_value Make(napi_env env, const std::string& text) {
    return NewScriptString(env, text);
  }
};

}  // namespace winsys::sysident
