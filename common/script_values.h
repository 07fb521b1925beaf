// The boundary between script values and native text, shared by both addons' callbacks.
#pragma once

#include <nan.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace winsys {

using CallbackInfo = Nan::FunctionCallbackInfo<v8::Value>;

// Argument `index` (undefined when missing) by ECMAScript ToString, as UTF-8 cut at the first
// NUL. Empty when the script's own conversion threw: that exception stays pending, and the
// callback returns at once so that the script sees it.
std::optional<std::string> ReadTextArgument(const CallbackInfo& info, int index);

// Argument `index` by ECMAScript ToInt32. A value that cannot be converted (a symbol, a BigInt,
// an object whose conversion throws) counts as 0, and its exception is not left pending.
int32_t ReadNumberArgument(const CallbackInfo& info, int index);

// A script string from UTF-8 bytes with their explicit count. Empty only for a text beyond the
// engine's string limit, which the caller reports as an exception.
Nan::MaybeLocal<v8::String> NewScriptString(std::string_view utf8);

// Sets the callback's result to `utf8`, or throws a RangeError when the engine cannot hold it.
void ReturnScriptString(const CallbackInfo& info, std::string_view utf8);

// Installs `callback` on `exports` as a function named `name`.
void ExportFunction(v8::Local<v8::Object> exports, const char* name, Nan::FunctionCallback callback);

// Runs a callback's body so that no native exception crosses into the engine: an allocation that
// fails becomes a script RangeError.
template <typename Body>
void RunCallback(Body&& body) noexcept {
  try {
    body();
  } catch (const std::bad_alloc&) {
    Nan::ThrowRangeError("out of memory");
  } catch (...) {
    Nan::ThrowError("unexpected native failure");
  }
}

}  // namespace winsys
