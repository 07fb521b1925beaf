// process.env as this thread's scripts see it (in a worker, the worker's own copy), read through
// Node-API on this thread. Node guards the environment behind process.env; getenv on another
// thread races with the setenv that process.env's setter calls, so native code reads the
// environment here, on the calling thread, and hands on what it read.
#pragma once

#include <node_api.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace winsys {

// Variables by name; nullopt for one that is unset. Only a string counts as a value, as only
// strings are ever stored in Node's own process.env.
using ScriptEnvironmentVariables = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The variables `names`, in their order; nothing when reading failed (what the engine raised,
// such as a throwing getter of a replaced process.env, is then pending).
template <typename Names>
std::optional<ScriptEnvironmentVariables> ReadScriptEnvironment(napi_env env, const Names& names);

// One variable: true with `value` set, or left empty when it is unset; false when reading failed
// (what the engine raised is then pending).
bool ReadScriptEnvironmentVariable(napi_env env, const std::string& name,
                                   std::optional<std::string>& value);

// process.env of this thread, or nullptr (with what the engine raised pending).
napi_value ScriptEnvironmentObject(napi_env env);

// The variable `name` (a script string) of `environment`: true with `value` set, or left empty
// when it is unset; false when reading failed.
bool ReadScriptEnvironmentValue(napi_env env, napi_value environment, napi_value name,
                                std::optional<std::string>& value);

template <typename Names>
std::optional<ScriptEnvironmentVariables> ReadScriptEnvironment(napi_env env, const Names& names) {
  ScriptEnvironmentVariables variables;
  if (std::size(names) == 0) return variables;
  const napi_value environment = ScriptEnvironmentObject(env);
  if (environment == nullptr) return std::nullopt;
  variables.reserve(std::size(names));
  for (const char* name : names) {
    napi_value key;
    std::optional<std::string> value;
    if (napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &key) != napi_ok ||
        !ReadScriptEnvironmentValue(env, environment, key, value)) {
      return std::nullopt;
    }
    variables.emplace_back(name, std::move(value));
  }
  return variables;
}

}  // namespace winsys
