#include "common/script_values.h"

#include <limits>

#include "common/text.h"

namespace winsys {
namespace {

// Whether this thread may still run script. Once its scripts are being stopped (worker.terminate,
// process.exit in a worker), Node-API refuses every call that could run script, and while a
// termination unwinds the engine refuses conversions. Converting undefined runs no script of its
// own, so it fails for those reasons alone.
bool CanRunScript(napi_env env) {
  napi_value undefined;
  napi_value number;
  return napi_get_undefined(env, &undefined) == napi_ok &&
         napi_coerce_to_number(env, undefined, &number) == napi_ok;
}

// After a conversion that did not finish: takes what it raised off the engine and returns it when
// the script's own code raised it. Nothing when the conversion was cut short by a termination,
// which then goes on unwinding by itself.
std::optional<napi_value> TakeScriptException(napi_env env) {
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok || !CanRunScript(env)) {
    return std::nullopt;
  }
  return exception;
}

// ToString of `value`, or nothing with the script's exception left pending.
std::optional<napi_value> ConvertToString(napi_env env, napi_value value) {
  napi_value text;
  if (napi_coerce_to_string(env, value, &text) == napi_ok) return text;
  if (const std::optional<napi_value> exception = TakeScriptException(env)) {
    napi_throw(env, *exception);
  }
  return std::nullopt;
}

bool FitsScriptString(napi_env env, size_t length) {
  if (length <= static_cast<size_t>(std::numeric_limits<int>::max())) return true;
  napi_throw_range_error(env, nullptr, "the result text is too long for a script string");
  return false;
}

}  // namespace

std::optional<std::string> ReadTextArgument(napi_env env, napi_value value) {
  // A missing argument reads as undefined, whose string form is "undefined".
  const std::optional<napi_value> text = ConvertToString(env, value);
  if (!text) return std::nullopt;
  size_t length = 0;
  if (napi_get_value_string_utf8(env, *text, nullptr, 0, &length) != napi_ok) return std::nullopt;
  std::string utf8(length, '\0');
  // The engine writes a terminator after the text, into the string's own.
  if (napi_get_value_string_utf8(env, *text, utf8.data(), length + 1, &length) != napi_ok) {
    return std::nullopt;
  }
  utf8.resize(CutAtFirstNul(std::string_view(utf8.data(), length)).size());
  return utf8;
}

std::optional<std::u16string> ReadWideTextArgument(napi_env env, napi_value value) {
  const std::optional<napi_value> text = ConvertToString(env, value);
  if (!text) return std::nullopt;
  size_t length = 0;
  if (napi_get_value_string_utf16(env, *text, nullptr, 0, &length) != napi_ok) return std::nullopt;
  std::u16string utf16(length, u'\0');
  if (napi_get_value_string_utf16(env, *text, utf16.data(), length + 1, &length) != napi_ok) {
    return std::nullopt;
  }
  utf16.resize(CutAtFirstNul(std::u16string_view(utf16.data(), length)).size());
  ReplaceLoneSurrogates(utf16);
  return utf16;
}

std::optional<int32_t> ReadNumberArgument(napi_env env, napi_value value) {
  napi_value number;
  int32_t result = 0;
  if (napi_coerce_to_number(env, value, &number) == napi_ok &&
      napi_get_value_int32(env, number, &result) == napi_ok) {
    return result;
  }
  // A conversion that the script refused counts as 0; one cut short ends the call.
  if (!TakeScriptException(env)) return std::nullopt;
  return 0;
}

napi_value NewScriptString(napi_env env, std::string_view utf8) {
  napi_value result = nullptr;
  if (FitsScriptString(env, utf8.size())) {
    napi_create_string_utf8(env, utf8.data(), utf8.size(), &result);
  }
  return result;
}

napi_value NewScriptString(napi_env env, std::u16string utf16) {
  napi_value result = nullptr;
  if (FitsScriptString(env, utf16.size())) {
    ReplaceLoneSurrogates(utf16);
    napi_create_string_utf16(env, utf16.data(), utf16.size(), &result);
  }
  return result;
}

napi_value NewScriptStringArray(napi_env env, const std::vector<std::string>& utf8_texts) {
  napi_value array;
  if (napi_create_array_with_length(env, utf8_texts.size(), &array) != napi_ok) return nullptr;
  for (size_t i = 0; i < utf8_texts.size(); ++i) {
    const napi_value text = NewScriptString(env, utf8_texts[i]);
    if (text == nullptr ||
        napi_set_element(env, array, static_cast<uint32_t>(i), text) != napi_ok) {
      return nullptr;
    }
  }
  return array;
}

napi_value NewScriptBoolean(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}

napi_value NewScriptNumber(napi_env env, double value) {
  napi_value result = nullptr;
  napi_create_double(env, value, &result);
  return result;
}

napi_value ScriptUndefined(napi_env env) {
  napi_value result = nullptr;
  napi_get_undefined(env, &result);
  return result;
}

napi_value ScriptNull(napi_env env) {
  napi_value result = nullptr;
  napi_get_null(env, &result);
  return result;
}

napi_value NewScriptError(napi_env env, ScriptErrorKind kind, const char* message) {
  const napi_value text = NewScriptString(env, message);
  napi_value error = nullptr;
  if (text == nullptr) return nullptr;
  if (kind == ScriptErrorKind::kRangeError) {
    napi_create_range_error(env, nullptr, text, &error);
  } else {
    napi_create_error(env, nullptr, text, &error);
  }
  return error;
}

napi_value TakePendingException(napi_env env) {
  bool pending = false;
  napi_value exception = nullptr;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending ||
      napi_get_and_clear_last_exception(env, &exception) != napi_ok) {
    return nullptr;
  }
  return exception;
}

bool SetProperties(napi_env env, napi_value object,
                   std::initializer_list<std::pair<const char*, napi_value>> properties) {
  for (const auto& [name, value] : properties) {
    if (value == nullptr || napi_set_named_property(env, object, name, value) != napi_ok) {
      return false;
    }
  }
  return true;
}

napi_value NewFunctionsObject(
    napi_env env, std::initializer_list<std::pair<const char*, napi_callback>> entries) {
  napi_value object;
  if (napi_create_object(env, &object) != napi_ok) return nullptr;
  for (const auto& [name, callback] : entries) {
    napi_value function;
    if (napi_create_function(env, nullptr, 0, callback, nullptr, &function) != napi_ok ||
        napi_set_named_property(env, object, name, function) != napi_ok) {
      return nullptr;
    }
  }
  return object;
}

}  // namespace winsys
