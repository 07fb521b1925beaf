#include "common/script_values.h"

#include <limits>

#include "common/text.h"

namespace winsys {

std::string ReadTextArgument(const Napi::CallbackInfo& info, size_t index) {
  // A missing argument reads as undefined, whose string form is "undefined".
  std::string utf8 = info[index].ToString().Utf8Value();
  utf8.resize(CutAtFirstNul(utf8).size());
  return utf8;
}

std::u16string ReadWideTextArgument(const Napi::CallbackInfo& info, size_t index) {
  std::u16string text = info[index].ToString().Utf16Value();
  text.resize(CutAtFirstNul(text).size());
  ReplaceLoneSurrogates(text);
  return text;
}

int32_t ReadNumberArgument(const Napi::CallbackInfo& info, size_t index) {
  try {
    return info[index].ToNumber().Int32Value();
  } catch (const Napi::Error&) {
    // Catching it took the script's exception off the engine, so the call goes on with 0.
    return 0;
  }
}

namespace {

// A text beyond the engine's string limit becomes a script RangeError.
void RequireScriptStringLength(Napi::Env env, size_t length) {
  if (length > static_cast<size_t>(std::numeric_limits<int>::max())) {
    throw Napi::RangeError::New(env, "the result text is too long for a script string");
  }
}

}  // namespace

Napi::String NewScriptString(Napi::Env env, std::string_view utf8) {
  RequireScriptStringLength(env, utf8.size());
  return Napi::String::New(env, utf8.data(), utf8.size());
}

Napi::String NewScriptString(Napi::Env env, std::u16string utf16) {
  RequireScriptStringLength(env, utf16.size());
  ReplaceLoneSurrogates(utf16);
  return Napi::String::New(env, utf16.data(), utf16.size());
}

}  // namespace winsys
