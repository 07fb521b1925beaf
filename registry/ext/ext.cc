// The registry/ext functions as operations of common/script_calls.h: read strictly, run over the
// seam, and made into the script's result or its RegistryError.
#include "registry/ext/ext.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/script_calls.h"
#include "common/script_values.h"
#include "registry/ext/operations.h"
#include "registry/ext/script_data.h"
#include "registry/ext/script_watch.h"
#include "registry/script_call_environment.h"
#include "registry/values.h"

namespace winsys::registry::ext {
namespace {

namespace p = platform;

// What every operation keeps for its error: the path as the script gave it, and the value's name
// where it names one.
struct Target {
  std::u16string path;
  std::optional<std::u16string> name;
  KeyPath key;
};

// The path (argument 0) and the options (argument `options_index`), with the given flags.
template <size_t Count>
std::optional<std::pair<Target, Options>> ReadTarget(napi_env env,
                                                     const Arguments<Count>& arguments,
                                                     std::string_view function, const char* call,
                                                     size_t options_index,
                                                     std::initializer_list<OptionFlag> flags = {}) {
  std::optional<std::u16string> path = ReadString(env, arguments[0], "path");
  if (!path) return std::nullopt;
  const std::optional<Options> options = ReadOptions(env, arguments[options_index], flags);
  if (!options) return std::nullopt;
  std::optional<KeyPath> key = ReadKeyPath(env, function, *path, options->view, call);
  if (!key) return std::nullopt;
  return std::pair<Target, Options>{Target{std::move(*path), std::nullopt, std::move(*key)},
                                    *options};
}

// The same with a value's name as argument 1.
template <size_t Count>
std::optional<std::pair<Target, Options>> ReadNamedTarget(
    napi_env env, const Arguments<Count>& arguments, std::string_view function, const char* call,
    size_t options_index, std::initializer_list<OptionFlag> flags = {}) {
  std::optional<std::u16string> name = ReadValueName(env, arguments[1]);
  if (!name) return std::nullopt;
  std::optional<std::pair<Target, Options>> target =
      ReadTarget(env, arguments, function, call, options_index, flags);
  if (target) target->first.name = std::move(*name);
  return target;
}

// The outcome of a run with its target, for Make.
template <typename Result>
struct Finished {
  Outcome<Result> outcome;
  Target target;
};

// The script's result of a finished call, by `make` from its result, null for absence, or its
// RegistryError thrown. Null, not undefined: undefined is what a call gives that the engine let
// neither return nor throw (a worker being terminated), which the entry must not take for
// absence or for a write done.
template <typename Result, typename MakeResult>
napi_value Settle(napi_env env, std::string_view function, const Finished<Result>& finished,
                  MakeResult make) {
  if (!finished.outcome.status.ok()) {
    return ThrowRegistryError(env, function, finished.outcome.status, finished.target.path,
                              finished.target.name);
  }
  if (!finished.outcome.result) return ScriptNull(env);
  return make(*finished.outcome.result);
}

// What every operation is: none expands in its run, so none leaves an expansion to the calling
// thread (getValue expands as it makes its result, there). The writes are also marked
// MayWaitForStoreLock.
struct Operation {
  static constexpr bool kExpandsVariables = false;
};

// An operation on a key alone, (path, options): the same read and run for each; `Self` names
// itself (kName) and the call that a bad path fails (kCall), and makes its result.
template <typename Self, typename Result, Outcome<Result> (*Operate)(const KeyPath&)>
struct OnKey : Operation {
  static constexpr size_t kArgumentCount = 2;
  using Input = Target;
  using Output = Finished<Result>;
  static std::optional<Input> Read(napi_env env, const Arguments<2>& arguments) {
    auto target = ReadTarget(env, arguments, Self::kName, Self::kCall, 1);
    if (!target) return std::nullopt;
    return std::move(target->first);
  }
  static Output Run(const Input& target) { return {Operate(target.key), target}; }
};

struct getValue : Operation {
  static constexpr const char* kName = "getValue";
  static constexpr size_t kArgumentCount = 3;
  struct Input {
    Target target;
    bool expand;
  };
  struct Output {
    Finished<p::Value> finished;
    bool expand;
  };
  static std::optional<Input> Read(napi_env env, const Arguments<3>& arguments) {
    auto target =
        ReadNamedTarget(env, arguments, kName, "RegQueryValueExW", 2, {OptionFlag::kExpand});
    if (!target) return std::nullopt;
    return Input{std::move(target->first), target->second.expand};
  }
  static Output Run(const Input& input) {
    return {{ReadValue(input.target.key, *input.target.name), input.target}, input.expand};
  }
  static napi_value Make(napi_env env, const Output& output) {
    return Settle(env, kName, output.finished, [&](const p::Value& value) {
      Data data = DecodeData(value.type, value.data);
      if (output.expand && value.type == p::kRegExpandSz) {
        // In the caller's environment, read on this thread as the expansion asks for names.
        const CallEnvironment environment = ReadAsAsked(env);
        const CallEnvironmentScope scope(environment);
        std::u16string expanded;
        if (ExpandEnvironmentText(std::get<std::u16string>(data), expanded)) {
          data = std::move(expanded);
        }
      }
      return NewScriptTypedData(env, value.type, data);
    });
  }
};

struct setValue : Operation, MayWaitForStoreLock {
  static constexpr const char* kName = "setValue";
  static constexpr size_t kArgumentCount = 5;
  struct Input {
    Target target;
    uint32_t type;
    Data data;
  };
  using Output = Finished<bool>;
  static std::optional<Input> Read(napi_env env, const Arguments<5>& arguments) {
    auto target = ReadNamedTarget(env, arguments, kName, "RegSetValueExW", 4);
    if (!target) return std::nullopt;
    const std::optional<uint32_t> type = ReadType(env, arguments[2]);
    if (!type) return std::nullopt;
    std::optional<Data> data = ReadData(env, *type, arguments[3]);
    if (!data) return std::nullopt;
    return Input{std::move(target->first), *type, std::move(*data)};
  }
  static Output Run(const Input& input) {
    p::Status status = WriteValue(input.target.key, *input.target.name, input.type, input.data);
    const bool ok = status.ok();
    return {{std::move(status), ok ? std::optional<bool>(true) : std::nullopt}, input.target};
  }
  static napi_value Make(napi_env env, const Output& output) {
    return Settle(env, kName, output, [&](bool) { return ScriptNull(env); });
  }
};

// The operations that give a boolean: whether something was removed or made.
template <typename Function>
napi_value MakeBoolean(napi_env env, const Finished<bool>& finished) {
  return Settle(env, Function::kName, finished,
                [&](bool done) { return NewScriptBoolean(env, done); });
}

struct deleteValue : Operation, MayWaitForStoreLock {
  static constexpr const char* kName = "deleteValue";
  static constexpr size_t kArgumentCount = 3;
  using Input = Target;
  using Output = Finished<bool>;
  static std::optional<Input> Read(napi_env env, const Arguments<3>& arguments) {
    auto target = ReadNamedTarget(env, arguments, kName, "RegDeleteValueW", 2);
    if (!target) return std::nullopt;
    return std::move(target->first);
  }
  static Output Run(const Input& target) { return {RemoveValue(target.key, *target.name), target}; }
  static napi_value Make(napi_env env, const Output& output) {
    return MakeBoolean<deleteValue>(env, output);
  }
};

struct createKey : OnKey<createKey, bool, MakeKey>, MayWaitForStoreLock {
  static constexpr const char* kName = "createKey";
  static constexpr const char* kCall = "RegCreateKeyExW";
  static napi_value Make(napi_env env, const Output& output) {
    return MakeBoolean<createKey>(env, output);
  }
};

struct deleteKey : Operation, MayWaitForStoreLock {
  static constexpr const char* kName = "deleteKey";
  static constexpr size_t kArgumentCount = 2;
  struct Input {
    Target target;
    bool recursive;
  };
  using Output = Finished<bool>;
  static std::optional<Input> Read(napi_env env, const Arguments<2>& arguments) {
    auto target = ReadTarget(env, arguments, kName, "RegDeleteKeyExW", 1, {OptionFlag::kRecursive});
    if (!target) return std::nullopt;
    return Input{std::move(target->first), target->second.recursive};
  }
  static Output Run(const Input& input) {
    return {RemoveKey(input.target.key, input.recursive), input.target};
  }
  static napi_value Make(napi_env env, const Output& output) {
    return MakeBoolean<deleteKey>(env, output);
  }
};

struct listKeys : OnKey<listKeys, std::vector<std::u16string>, SubkeyNames> {
  static constexpr const char* kName = "listKeys";
  static constexpr const char* kCall = "RegEnumKeyExW";
  static napi_value Make(napi_env env, const Output& output) {
    return Settle(env, kName, output, [&](const std::vector<std::u16string>& names) {
      return NewScriptData(env, Data(names));
    });
  }
};

struct listValues : OnKey<listValues, std::vector<p::Value>, KeyValues> {
  static constexpr const char* kName = "listValues";
  static constexpr const char* kCall = "RegEnumValueW";
  static napi_value Make(napi_env env, const Output& output) {
    return Settle(env, kName, output, [&](const std::vector<p::Value>& values) {
      return NewScriptValueColumns(env, values);
    });
  }
};

struct keyInfo : OnKey<keyInfo, p::KeyInfo, DescribeKey> {
  static constexpr const char* kName = "keyInfo";
  static constexpr const char* kCall = "RegQueryInfoKeyW";
  static napi_value Make(napi_env env, const Output& output) {
    return Settle(env, kName, output, [&](const p::KeyInfo& info) -> napi_value {
      napi_value object;
      napi_value last_write_time = nullptr;
      if (napi_create_object(env, &object) != napi_ok) return nullptr;
      if (info.last_write_time) {
        napi_create_date(env, EpochMillisecondsFromFiletime(*info.last_write_time),
                         &last_write_time);
      } else {
        napi_get_null(env, &last_write_time);
      }
      const bool complete = SetProperties(env, object,
                                          {{"subkeys", NewScriptNumber(env, info.subkeys)},
                                           {"values", NewScriptNumber(env, info.values)},
                                           {"lastWriteTime", last_write_time}});
      return complete ? object : nullptr;
    });
  }
};

// The functions of both forms, in their order.
template <typename Form>
napi_value NewFunctions(napi_env env) {
  const auto call = [](auto operation) {
    return Form::template Call<InCallEnvironment<decltype(operation), Form>>;
  };
  return NewFunctionsObject(env, {
                                     {"getValue", call(getValue{})},
                                     {"setValue", call(setValue{})},
                                     {"deleteValue", call(deleteValue{})},
                                     {"createKey", call(createKey{})},
                                     {"deleteKey", call(deleteKey{})},
                                     {"listKeys", call(listKeys{})},
                                     {"listValues", call(listValues{})},
                                     {"keyInfo", call(keyInfo{})},
                                 });
}

}  // namespace

napi_value CreateExports(napi_env env) {
  const napi_value functions = NewFunctions<Synchronously>(env);
  napi_value watch_key;
  if (functions == nullptr ||
      napi_create_function(env, nullptr, 0, WatchKey, nullptr, &watch_key) != napi_ok ||
      !SetProperties(env, functions, {{"watchKey", watch_key}})) {
    return nullptr;
  }
  return functions;
}

napi_value CreatePromiseExports(napi_env env) { return NewFunctions<AsPromises>(env); }

}  // namespace winsys::registry::ext
