#include "common/script_values.h"

#include <limits>

#include "common/text.h"

namespace winsys {

std::optional<std::string> ReadTextArgument(const CallbackInfo& info, int index) {
  v8::Local<v8::String> text;
  if (!Nan::To<v8::String>(info[index]).ToLocal(&text)) return std::nullopt;
  v8::String::Utf8Value utf8(info.GetIsolate(), text);
  if (*utf8 == nullptr) return std::string();
  return std::string(CutAtFirstNul(std::string_view(*utf8, static_cast<size_t>(utf8.length()))));
}

int32_t ReadNumberArgument(const CallbackInfo& info, int index) {
  Nan::TryCatch conversion_failure;
  return Nan::To<int32_t>(info[index]).FromMaybe(0);
}

Nan::MaybeLocal<v8::String> NewScriptString(std::string_view utf8) {
  if (utf8.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return Nan::MaybeLocal<v8::String>();
  }
  return Nan::New<v8::String>(utf8.data(), static_cast<int>(utf8.size()));
}

void ReturnScriptString(const CallbackInfo& info, std::string_view utf8) {
  v8::Local<v8::String> result;
  if (NewScriptString(utf8).ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  } else {
    Nan::ThrowRangeError("the result text is too long for a script string");
  }
}

void ExportFunction(v8::Local<v8::Object> exports, const char* name, Nan::FunctionCallback callback) {
  v8::Local<v8::Function> function =
      Nan::GetFunction(Nan::New<v8::FunctionTemplate>(callback)).ToLocalChecked();
  Nan::Set(exports, Nan::New(name).ToLocalChecked(), function);
}

}  // namespace winsys
