#include "common/script_environment.h"

#include <array>

#include "common/script_values.h"

namespace winsys {
namespace {

constexpr size_t kShortValueBytes = 512;

}  // namespace

napi_value ScriptEnvironmentObject(napi_env env) {
  napi_value global;
  napi_value process;
  napi_value environment;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "process", &process) != napi_ok ||
      napi_get_named_property(env, process, "env", &environment) != napi_ok) {
    return nullptr;
  }
  return environment;
}

bool ReadScriptEnvironmentValue(napi_env env, napi_value environment, napi_value name,
                                std::optional<std::string>& value) {
  napi_value found;
  napi_valuetype type;
  if (napi_get_property(env, environment, name, &found) != napi_ok ||
      napi_typeof(env, found, &type) != napi_ok) {
    return false;
  }
  value.reset();
  if (type != napi_string) return true;
  // Most values fit the buffer, which saves asking for the length first.
  std::array<char, kShortValueBytes> buffer;
  size_t length = 0;
  if (napi_get_value_string_utf8(env, found, buffer.data(), buffer.size(), &length) != napi_ok) {
    return false;
  }
  if (length + 1 < buffer.size()) {
    value.emplace(buffer.data(), length);
    return true;
  }
  if (napi_get_value_string_utf8(env, found, nullptr, 0, &length) != napi_ok) return false;
  std::string text(length, '\0');
  if (napi_get_value_string_utf8(env, found, text.data(), length + 1, &length) != napi_ok) {
    return false;
  }
  text.resize(length);
  value = std::move(text);
  return true;
}

bool ReadScriptEnvironmentVariable(napi_env env, const std::string& name,
                                   std::optional<std::string>& value) {
  const napi_value environment = ScriptEnvironmentObject(env);
  napi_value key;
  return environment != nullptr &&
         napi_create_string_utf8(env, name.data(), name.size(), &key) == napi_ok &&
         ReadScriptEnvironmentValue(env, environment, key, value);
}

}  // namespace winsys
