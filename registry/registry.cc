// The registry addon: values of the registry by full path, for scripts.
#include "registry/registry.h"

#include <napi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/script_values.h"
#include "registry/enumerate.h"
#include "registry/paths.h"

namespace winsys::registry {
namespace {

// Text arguments 0 to N - 1 as wide text, read in order before the registry is touched. A
// conversion that throws ends the callback there, and the script sees its own exception.
template <size_t N>
std::array<std::u16string, N> ReadWideArguments(const Napi::CallbackInfo& info) {
  std::array<std::u16string, N> texts;
  for (size_t i = 0; i < N; ++i) texts[i] = ReadWideTextArgument(info, i);
  return texts;
}

Napi::Value getString(const Napi::CallbackInfo& info) {
  return RunCallback(info, [&]() -> Napi::Value {
    const auto [path, name, default_text] = ReadWideArguments<3>(info);
    return NewScriptString(info.Env(), readStringByPath(path, name, default_text));
  });
}

Napi::Array NewStringArray(Napi::Env env, const std::vector<std::string>& texts) {
  Napi::Array array = Napi::Array::New(env, texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // As a plain napi_value: Set would otherwise copy a Napi::String back out into UTF-8.
    array.Set(static_cast<uint32_t>(i), static_cast<napi_value>(NewScriptString(env, texts[i])));
  }
  return array;
}

Napi::Value getKeyValues(const Napi::CallbackInfo& info) {
  return RunCallback(info, [&]() -> Napi::Value {
    const std::string path = ReadTextArgument(info, 0);
    std::vector<std::string> names;
    std::vector<std::string> data;
    enumKeyValues(path, names, data);

    const Napi::Env env = info.Env();
    Napi::Array result = Napi::Array::New(env, 2);
    result.Set(uint32_t{0}, NewStringArray(env, names));
    result.Set(uint32_t{1}, NewStringArray(env, data));
    return result;
  });
}

Napi::Value getUInt32(const Napi::CallbackInfo& info) {
  return RunCallback(info, [&]() -> Napi::Value {
    const auto [path, name] = ReadWideArguments<2>(info);
    const uint32_t default_value = static_cast<uint32_t>(ReadNumberArgument(info, 2));
    const uint32_t value = readDwordByPath(path, name, default_value);
    // Scripts have always seen the 32 bits as a signed number.
    return Napi::Number::New(info.Env(), static_cast<int32_t>(value));
  });
}

Napi::Value setUInt32(const Napi::CallbackInfo& info) {
  return RunCallback(info, [&]() -> Napi::Value {
    const auto [path, name] = ReadWideArguments<2>(info);
    const uint32_t value = static_cast<uint32_t>(ReadNumberArgument(info, 2));
    return Napi::Boolean::New(info.Env(), writeDwordByPath(path, name, value));
  });
}

Napi::Value setString(const Napi::CallbackInfo& info) {
  return RunCallback(info, [&]() -> Napi::Value {
    const auto [path, name, value] = ReadWideArguments<3>(info);
    return Napi::Boolean::New(info.Env(), writeStringByPath(path, name, value));
  });
}

}  // namespace

Napi::Object CreateExports(Napi::Env env) {
  Napi::Object exports = Napi::Object::New(env);
  ExportFunction<getString>(env, exports, "getString");
  ExportFunction<getKeyValues>(env, exports, "getKeyValues");
  ExportFunction<getUInt32>(env, exports, "getUInt32");
  ExportFunction<setUInt32>(env, exports, "setUInt32");
  ExportFunction<setString>(env, exports, "setString");
  return exports;
}

}  // namespace winsys::registry
