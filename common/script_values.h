// The boundary between script values and native data, shared by both addons' callbacks. Written
// on the plain Node-API C interface, so one binary serves every Node.js and Electron. Every status
// is checked, and a failure ends the callback with nullptr: a script's own exception then reaches
// the script as it is, and a worker's termination simply ends the call. No C++ exception crosses
// into the engine. Error objects of our own are made only for what no script value caused: a
// RangeError when memory runs out or a result text is too long for a script string, and an Error
// for an unexpected native failure (RunCallback, and the Promise form's rejection).
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winsys {

// The first N arguments of a call; those not passed are undefined.
template <size_t N>
using Arguments = std::array<napi_value, N>;

template <size_t N>
std::optional<Arguments<N>> GetArguments(napi_env env, napi_callback_info info) {
  Arguments<N> arguments{};
  size_t count = N;
  if (napi_get_cb_info(env, info, &count, arguments.data(), nullptr, nullptr) != napi_ok) {
    return std::nullopt;
  }
  return arguments;
}

// A value by ECMAScript ToString, as UTF-8 cut at the first NUL. Nothing when the conversion did
// not finish: the script's own exception is then left pending, for the script to receive.
std::optional<std::string> ReadTextArgument(napi_env env, napi_value value);
// The same text as UTF-16, taken from the engine without the trip through UTF-8; each lone
// surrogate becomes U+FFFD, as the UTF-8 form would have it.
std::optional<std::u16string> ReadWideTextArgument(napi_env env, napi_value value);

// A value by ECMAScript ToInt32. A value that the script cannot convert (a symbol, a BigInt, an
// object whose conversion throws) counts as 0, and its exception is dropped. Nothing only when the
// conversion was cut short because this thread's scripts are being stopped.
std::optional<int32_t> ReadNumberArgument(napi_env env, napi_value value);

// Script values; nullptr when the engine refused, with whatever it raised left pending. A text
// beyond the engine's string limit becomes a script RangeError.
napi_value NewScriptString(napi_env env, std::string_view utf8);
// The same from UTF-16, each lone surrogate made U+FFFD as the UTF-8 form would have it.
napi_value NewScriptString(napi_env env, std::u16string utf16);
napi_value NewScriptStringArray(napi_env env, const std::vector<std::string>& utf8_texts);
napi_value NewScriptBoolean(napi_env env, bool value);
napi_value NewScriptNumber(napi_env env, double value);
napi_value ScriptUndefined(napi_env env);
napi_value ScriptNull(napi_env env);

enum class ScriptErrorKind { kError, kRangeError };
napi_value NewScriptError(napi_env env, ScriptErrorKind kind, const char* message);

// The exception pending on the engine, taken off it; nullptr when there is none.
napi_value TakePendingException(napi_env env);

// Sets the named properties of `object` in the order given; false at the first that fails.
bool SetProperties(napi_env env, napi_value object,
                   std::initializer_list<std::pair<const char*, napi_value>> properties);

// A plain object holding one function per entry, in the order given. The function objects stay
// unnamed, as scripts have always seen them. nullptr when the engine refused.
napi_value NewFunctionsObject(napi_env env,
                              std::initializer_list<std::pair<const char*, napi_callback>> entries);

// Runs a callback's body so that no C++ exception crosses into the engine: an allocation that
// fails becomes a script RangeError, anything else a script Error.
template <typename Body>
napi_value RunCallback(napi_env env, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    napi_throw_range_error(env, nullptr, "out of memory");
  } catch (...) {
    napi_throw_error(env, nullptr, "unexpected native failure");
  }
  return nullptr;
}

}  // namespace winsys
