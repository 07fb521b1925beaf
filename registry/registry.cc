// The registry addon: values of the registry by full path, for scripts.
#include <nan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/script_values.h"
#include "common/text.h"
#include "registry/enumerate.h"
#include "registry/paths.h"

namespace winsys::registry {
namespace {

// Text arguments 0 to N - 1 as wide text, read in order before the registry is touched. Empty
// when a conversion threw: the callback then returns at once and the script sees its own
// exception.
template <size_t N>
std::optional<std::array<std::u16string, N>> ReadWideArguments(const CallbackInfo& info) {
  std::array<std::u16string, N> texts;
  for (size_t i = 0; i < N; ++i) {
    const std::optional<std::string> text = ReadTextArgument(info, static_cast<int>(i));
    if (!text) return std::nullopt;
    texts[i] = Utf8ToWide(*text);
  }
  return texts;
}

NAN_METHOD(getString) {
  RunCallback([&] {
    const auto arguments = ReadWideArguments<3>(info);
    if (!arguments) return;
    const auto& [path, name, default_text] = *arguments;
    ReturnScriptString(info, WideToUtf8(readStringByPath(path, name, default_text)));
  });
}

// A script array of the texts; empty only when a text is beyond the engine's string limit.
Nan::MaybeLocal<v8::Array> NewStringArray(const std::vector<std::string>& texts) {
  v8::Local<v8::Array> array = Nan::New<v8::Array>(static_cast<int>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    v8::Local<v8::String> text;
    if (!NewScriptString(texts[i]).ToLocal(&text)) return Nan::MaybeLocal<v8::Array>();
    Nan::Set(array, static_cast<uint32_t>(i), text);
  }
  return array;
}

NAN_METHOD(getKeyValues) {
  RunCallback([&] {
    const std::optional<std::string> path = ReadTextArgument(info, 0);
    if (!path) return;
    std::vector<std::string> names;
    std::vector<std::string> data;
    enumKeyValues(*path, names, data);

    v8::Local<v8::Array> name_array;
    v8::Local<v8::Array> data_array;
    if (!NewStringArray(names).ToLocal(&name_array) || !NewStringArray(data).ToLocal(&data_array)) {
      Nan::ThrowRangeError("a listed text is too long for a script string");
      return;
    }
    v8::Local<v8::Array> result = Nan::New<v8::Array>(2);
    Nan::Set(result, 0, name_array);
    Nan::Set(result, 1, data_array);
    info.GetReturnValue().Set(result);
  });
}

NAN_METHOD(getUInt32) {
  RunCallback([&] {
    const auto arguments = ReadWideArguments<2>(info);
    if (!arguments) return;
    const auto& [path, name] = *arguments;
    const uint32_t default_value = static_cast<uint32_t>(ReadNumberArgument(info, 2));
    const uint32_t value = readDwordByPath(path, name, default_value);
    // Scripts have always seen the 32 bits as a signed number.
    info.GetReturnValue().Set(Nan::New<v8::Integer>(static_cast<int32_t>(value)));
  });
}

NAN_METHOD(setUInt32) {
  RunCallback([&] {
    const auto arguments = ReadWideArguments<2>(info);
    if (!arguments) return;
    const auto& [path, name] = *arguments;
    const uint32_t value = static_cast<uint32_t>(ReadNumberArgument(info, 2));
    info.GetReturnValue().Set(writeDwordByPath(path, name, value));
  });
}

NAN_METHOD(setString) {
  RunCallback([&] {
    const auto arguments = ReadWideArguments<3>(info);
    if (!arguments) return;
    const auto& [path, name, value] = *arguments;
    info.GetReturnValue().Set(writeStringByPath(path, name, value));
  });
}

}  // namespace

// The host also passes the module object and private data; neither is needed.
void InitModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, void*) {
  ExportFunction(exports, "getString", getString);
  ExportFunction(exports, "getKeyValues", getKeyValues);
  ExportFunction(exports, "getUInt32", getUInt32);
  ExportFunction(exports, "setUInt32", setUInt32);
  ExportFunction(exports, "setString", setString);
}

}  // namespace winsys::registry

NODE_MODULE(registry, winsys::registry::InitModule)
