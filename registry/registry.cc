// The registry addon: values of the registry by full path, for scripts.
#include "registry/registry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/script_calls.h"
#include "common/script_environment.h"
#include "common/script_values.h"
#include "registry/call_environment.h"
#include "registry/enumerate.h"
#include "registry/paths.h"
#include "registry/script_call_environment.h"
#include "registry/values.h"

namespace winsys::registry {
namespace {

// Text arguments 0 to N - 1 as wide text, read in order before the registry is touched. A
// conversion that throws ends the call there, and the script sees its own exception.
template <size_t N, size_t Count>
std::optional<std::array<std::u16string, N>> ReadWideArguments(napi_env env,
                                                               const Arguments<Count>& arguments) {
  static_assert(N <= Count);
  std::array<std::u16string, N> texts;
  for (size_t i = 0; i < N; ++i) {
    std::optional<std::u16string> text = ReadWideTextArgument(env, arguments[i]);
    if (!text) return std::nullopt;
    texts[i] = std::move(*text);
  }
  return texts;
}

// A path and a name, then a number: the arguments of getUInt32 and setUInt32.
struct PathNameNumber {
  std::u16string path;
  std::u16string name;
  uint32_t number;  // the bits of the script's signed 32-bit integer
};

std::optional<PathNameNumber> ReadPathNameNumber(napi_env env, const Arguments<3>& arguments) {
  std::optional<std::array<std::u16string, 2>> texts = ReadWideArguments<2>(env, arguments);
  if (!texts) return std::nullopt;
  const std::optional<int32_t> number = ReadNumberArgument(env, arguments[2]);
  if (!number) return std::nullopt;
  return PathNameNumber{std::move((*texts)[0]), std::move((*texts)[1]),
                        static_cast<uint32_t>(*number)};
}

struct WriteResult : MayWaitForStoreLock {
  using Output = bool;
  static napi_value Make(napi_env env, bool written) { return NewScriptBoolean(env, written); }
};

struct getString {
  static constexpr size_t kArgumentCount = 3;
  static constexpr bool kExpandsVariables = true;  // a REG_EXPAND_SZ value
  using Input = std::array<std::u16string, 3>;
  using Output = std::u16string;
  static std::optional<Input> Read(napi_env env, const Arguments<3>& arguments) {
    return ReadWideArguments<3>(env, arguments);
  }
  static std::u16string Run(const Input& input) {
    const auto& [path, name, default_text] = input;
    return readStringByPath(path, name, default_text);
  }
  static napi_value Make(napi_env env, std::u16string text) {
    return NewScriptString(env, std::move(text));
  }
};

struct getKeyValues {
  static constexpr bool kExpandsVariables = false;
  static constexpr size_t kArgumentCount = 1;
  using Input = std::string;
  struct Output {
    std::vector<std::string> names;
    std::vector<std::string> data;
  };
  static std::optional<Input> Read(napi_env env, const Arguments<1>& arguments) {
    return ReadTextArgument(env, arguments[0]);
  }
  static Output Run(const std::string& path) {
    Output listing;
    enumKeyValues(path, listing.names, listing.data);
    return listing;
  }
  static napi_value Make(napi_env env, const Output& listing) {
    napi_value result;
    if (napi_create_array_with_length(env, 2, &result) != napi_ok) return nullptr;
    const napi_value names = NewScriptStringArray(env, listing.names);
    const napi_value data = names ? NewScriptStringArray(env, listing.data) : nullptr;
    if (data == nullptr || napi_set_element(env, result, 0, names) != napi_ok ||
        napi_set_element(env, result, 1, data) != napi_ok) {
      return nullptr;
    }
    return result;
  }
};

struct getUInt32 {
  static constexpr bool kExpandsVariables = false;
  static constexpr size_t kArgumentCount = 3;
  using Input = PathNameNumber;
  using Output = uint32_t;
  static std::optional<Input> Read(napi_env env, const Arguments<3>& arguments) {
    return ReadPathNameNumber(env, arguments);
  }
  static uint32_t Run(const Input& input) {
    return readDwordByPath(input.path, input.name, input.number);
  }
  // Scripts have always seen the 32 bits as a signed number.
  static napi_value Make(napi_env env, uint32_t value) {
    return NewScriptNumber(env, static_cast<int32_t>(value));
  }
};

struct setUInt32 : WriteResult {
  static constexpr bool kExpandsVariables = false;
  static constexpr size_t kArgumentCount = 3;
  using Input = PathNameNumber;
  static std::optional<Input> Read(napi_env env, const Arguments<3>& arguments) {
    return ReadPathNameNumber(env, arguments);
  }
  static bool Run(const Input& input) {
    return writeDwordByPath(input.path, input.name, input.number);
  }
};

struct setString : WriteResult {
  static constexpr bool kExpandsVariables = false;
  static constexpr size_t kArgumentCount = 3;
  using Input = std::array<std::u16string, 3>;
  static std::optional<Input> Read(napi_env env, const Arguments<3>& arguments) {
    return ReadWideArguments<3>(env, arguments);
  }
  static bool Run(const Input& input) {
    const auto& [path, name, value] = input;
    return writeStringByPath(path, name, value);
  }
};

// The five functions in their order, in the given form.
template <typename Form>
napi_value NewFunctions(napi_env env) {
  const auto call = [](auto operation) {
    return Form::template Call<InCallEnvironment<decltype(operation), Form>>;
  };
  return NewFunctionsObject(env, {
                                     {"getString", call(getString{})},
                                     {"getKeyValues", call(getKeyValues{})},
                                     {"getUInt32", call(getUInt32{})},
                                     {"setUInt32", call(setUInt32{})},
                                     {"setString", call(setString{})},
                                 });
}

}  // namespace

napi_value CreateExports(napi_env env) { return NewFunctions<Synchronously>(env); }

napi_value CreatePromiseExports(napi_env env) { return NewFunctions<AsPromises>(env); }

}  // namespace winsys::registry
