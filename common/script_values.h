// The boundary between script values and native text, shared by both addons' callbacks. Built on
// Node-API (node-addon-api with C++ exceptions), so one binary serves every Node.js and Electron.
#pragma once

#include <napi.h>

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace winsys {

// Argument `index` (undefined when missing) by ECMAScript ToString, as UTF-8 cut at the first
// NUL. When the script's own conversion throws, that exception is thrown on as a Napi::Error and
// reaches the script unchanged.
std::string ReadTextArgument(const Napi::CallbackInfo& info, size_t index);
// The same text as UTF-16, taken from the engine without the trip through UTF-8.
std::u16string ReadWideTextArgument(const Napi::CallbackInfo& info, size_t index);

// Argument `index` by ECMAScript ToInt32. A value that cannot be converted (a symbol, a BigInt,
// an object whose conversion throws) counts as 0, and its exception is not left pending.
int32_t ReadNumberArgument(const Napi::CallbackInfo& info, size_t index);

// A script string from UTF-8 bytes with their explicit count. A text beyond the engine's string
// limit becomes a script RangeError.
Napi::String NewScriptString(Napi::Env env, std::string_view utf8);
// The same from UTF-16, each lone surrogate made U+FFFD as the UTF-8 form would have it.
Napi::String NewScriptString(Napi::Env env, std::u16string utf16);

// Installs `callback` on `exports` as a function of that name. The function object itself stays
// unnamed, as scripts have always seen it. The callback is a template argument, so that a call
// reaches it directly, with no per-function data.
template <Napi::Function::Callback callback>
void ExportFunction(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New<callback>(env));
}

// Runs a callback's body so that no native exception other than a script exception crosses into
// the engine: an allocation that fails becomes a script RangeError.
template <typename Body>
Napi::Value RunCallback(const Napi::CallbackInfo& info, Body&& body) {
  try {
    return body();
  } catch (const Napi::Error&) {
    throw;  // a script exception, which node-addon-api hands to the script
  } catch (const std::bad_alloc&) {
    throw Napi::RangeError::New(info.Env(), "out of memory");
  } catch (...) {
    throw Napi::Error::New(info.Env(), "unexpected native failure");
  }
}

}  // namespace winsys
