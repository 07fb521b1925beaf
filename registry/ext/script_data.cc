#include "registry/ext/script_data.h"

#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "common/debug_log.h"
#include "common/script_values.h"
#include "common/text.h"
#include "registry/ext/errors.h"
#include "registry/ext/key_path.h"

namespace winsys::registry::ext {
namespace {

constexpr const char* kInvalidType = "ERR_INVALID_ARG_TYPE";
constexpr const char* kInvalidValue = "ERR_INVALID_ARG_VALUE";
constexpr const char* kOutOfRange = "ERR_OUT_OF_RANGE";

std::nullopt_t ThrowTypeError(napi_env env, const std::string& message) {
  napi_throw_type_error(env, kInvalidType, message.c_str());
  return std::nullopt;
}

std::nullopt_t ThrowRangeError(napi_env env, const char* code, const std::string& message) {
  napi_throw_range_error(env, code, message.c_str());
  return std::nullopt;
}

std::optional<napi_valuetype> TypeOf(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok) return std::nullopt;
  return type;
}

// The text of a script string as it is; lone surrogates become U+FFFD, as everywhere else.
std::optional<std::u16string> StringValue(napi_env env, napi_value value) {
  size_t length = 0;
  if (napi_get_value_string_utf16(env, value, nullptr, 0, &length) != napi_ok) return std::nullopt;
  std::u16string text(length, u'\0');
  if (napi_get_value_string_utf16(env, value, text.data(), length + 1, &length) != napi_ok) {
    return std::nullopt;
  }
  ReplaceLoneSurrogates(text);
  return text;
}

std::optional<napi_value> Property(napi_env env, napi_value object, const char* name) {
  napi_value value;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) return std::nullopt;
  return value;
}

// undefined as false, a boolean as itself.
std::optional<bool> ReadFlag(napi_env env, napi_value options, const char* name) {
  const std::optional<napi_value> value = Property(env, options, name);
  if (!value) return std::nullopt;
  const std::optional<napi_valuetype> type = TypeOf(env, *value);
  if (!type) return std::nullopt;
  if (*type == napi_undefined) return false;
  bool flag = false;
  if (*type != napi_boolean || napi_get_value_bool(env, *value, &flag) != napi_ok) {
    return ThrowTypeError(env,
                          std::string("The \"options.") + name + "\" property must be a boolean");
  }
  return flag;
}

std::optional<View> ReadView(napi_env env, napi_value options) {
  const std::optional<napi_value> value = Property(env, options, "view");
  if (!value) return std::nullopt;
  const std::optional<napi_valuetype> type = TypeOf(env, *value);
  if (!type) return std::nullopt;
  if (*type == napi_undefined) return View::kDefault;
  if (*type != napi_string) {
    return ThrowTypeError(env, "The \"options.view\" property must be '32' or '64'");
  }
  const std::optional<std::u16string> text = StringValue(env, *value);
  if (!text) return std::nullopt;
  if (*text == u"32") return View::k32;
  if (*text == u"64") return View::k64;
  return ThrowRangeError(env, kInvalidValue, "The \"options.view\" property must be '32' or '64'");
}

const char* FlagName(OptionFlag flag) {
  switch (flag) {
    case OptionFlag::kExpand:
      return "expand";
    case OptionFlag::kRecursive:
      return "recursive";
    case OptionFlag::kSubtree:
      return "subtree";
  }
  return "";
}

bool& FlagOf(Options& options, OptionFlag flag) {
  switch (flag) {
    case OptionFlag::kExpand:
      return options.expand;
    case OptionFlag::kRecursive:
      return options.recursive;
    case OptionFlag::kSubtree:
      break;
  }
  return options.subtree;
}

std::optional<TextList> ReadTextList(napi_env env, napi_value value) {
  bool is_array = false;
  if (napi_is_array(env, value, &is_array) != napi_ok) return std::nullopt;
  if (!is_array) return ThrowTypeError(env, "REG_MULTI_SZ data must be an array of strings");
  uint32_t length = 0;
  if (napi_get_array_length(env, value, &length) != napi_ok) return std::nullopt;
  TextList texts;
  texts.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element;
    if (napi_get_element(env, value, i, &element) != napi_ok) return std::nullopt;
    const std::optional<napi_valuetype> type = TypeOf(env, element);
    if (!type) return std::nullopt;
    if (*type != napi_string) {
      return ThrowTypeError(env, "REG_MULTI_SZ data must be an array of strings");
    }
    std::optional<std::u16string> text = StringValue(env, element);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  if (const char* refusal = TextListRefusal(texts)) {
    return ThrowRangeError(env, kInvalidValue, std::string("REG_MULTI_SZ data: ") + refusal);
  }
  return texts;
}

// The bytes of one element of a typed array.
size_t ElementSize(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array:
      return 1;
    case napi_int16_array:
    case napi_uint16_array:
      return 2;
    case napi_int32_array:
    case napi_uint32_array:
    case napi_float32_array:
      return 4;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array:
      return 8;
    default:  // napi_float16_array, in the headers that have it
      return 2;
  }
}

// The bytes of a Buffer, any other typed array or DataView, or an ArrayBuffer.
std::optional<Bytes> ReadBytes(napi_env env, napi_value value, uint32_t type) {
  bool is_typed_array = false;
  bool is_data_view = false;
  bool is_array_buffer = false;
  if (napi_is_typedarray(env, value, &is_typed_array) != napi_ok ||
      napi_is_dataview(env, value, &is_data_view) != napi_ok ||
      napi_is_arraybuffer(env, value, &is_array_buffer) != napi_ok) {
    return std::nullopt;
  }
  void* data = nullptr;
  size_t byte_count = 0;
  napi_status status = napi_invalid_arg;
  if (is_typed_array) {
    napi_typedarray_type element_type;
    size_t element_count = 0;
    status = napi_get_typedarray_info(env, value, &element_type, &element_count, &data, nullptr,
                                      nullptr);
    byte_count = element_count * ElementSize(element_type);
  } else if (is_data_view) {
    status = napi_get_dataview_info(env, value, &byte_count, &data, nullptr, nullptr);
  } else if (is_array_buffer) {
    status = napi_get_arraybuffer_info(env, value, &data, &byte_count);
  } else {
    const std::string name(TypeName(type).empty() ? "this type's" : std::string(TypeName(type)));
    return ThrowTypeError(env, name +
                                   " data must be a Buffer, a Uint8Array or another view of "
                                   "bytes");
  }
  if (status != napi_ok) return std::nullopt;
  const auto* first = static_cast<const uint8_t*>(data);
  return Bytes(first, first + byte_count);
}

// A script string of the text, made straight from it unless it holds a lone surrogate, which
// becomes U+FFFD as everywhere else.
napi_value NewScriptText(napi_env env, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xd800 && unit <= 0xdbff;
    const bool low = unit >= 0xdc00 && unit <= 0xdfff;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
      ++i;
    } else if (high || low) {
      return NewScriptString(env, std::u16string(text));
    }
  }
  napi_value result = nullptr;
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return NewScriptString(env, std::u16string(text));  // its RangeError
  }
  napi_create_string_utf16(env, text.data(), text.size(), &result);
  return result;
}

napi_value NewScriptTextList(napi_env env, const TextList& texts) {
  napi_value array;
  if (napi_create_array_with_length(env, texts.size(), &array) != napi_ok) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    const napi_value text = NewScriptText(env, texts[i]);
    if (text == nullptr ||
        napi_set_element(env, array, static_cast<uint32_t>(i), text) != napi_ok) {
      return nullptr;
    }
  }
  return array;
}

}  // namespace

std::optional<std::u16string> ReadString(napi_env env, napi_value value, const char* what) {
  const std::optional<napi_valuetype> type = TypeOf(env, value);
  if (!type) return std::nullopt;
  if (*type != napi_string) {
    return ThrowTypeError(env, std::string("The \"") + what + "\" argument must be a string");
  }
  return StringValue(env, value);
}

std::optional<std::u16string> ReadValueName(napi_env env, napi_value value) {
  std::optional<std::u16string> name = ReadString(env, value, "name");
  if (name && name->find(u'\0') != std::u16string::npos) {
    return ThrowRangeError(env, kInvalidValue, "A value's name cannot hold a NUL");
  }
  return name;
}

std::optional<Options> ReadOptions(napi_env env, napi_value value,
                                   std::initializer_list<OptionFlag> flags) {
  const std::optional<napi_valuetype> type = TypeOf(env, value);
  if (!type) return std::nullopt;
  Options options;
  if (*type == napi_undefined) return options;
  if (*type != napi_object)
    return ThrowTypeError(env, "The \"options\" argument must be an object");
  const std::optional<View> view = ReadView(env, value);
  if (!view) return std::nullopt;
  options.view = *view;
  for (const OptionFlag flag : flags) {
    const std::optional<bool> set = ReadFlag(env, value, FlagName(flag));
    if (!set) return std::nullopt;
    FlagOf(options, flag) = *set;
  }
  return options;
}

std::optional<KeyPath> ReadKeyPath(napi_env env, std::string_view function,
                                   const std::u16string& path, View view, const char* call) {
  std::optional<KeyPath> key = ParseKeyPath(path, view);
  if (!key) ThrowRegistryError(env, function, InvalidPathStatus(call), path, std::nullopt);
  return key;
}

std::optional<uint32_t> ReadType(napi_env env, napi_value value) {
  const std::optional<napi_valuetype> type = TypeOf(env, value);
  if (!type) return std::nullopt;
  if (*type == napi_string) {
    const std::optional<std::u16string> name = StringValue(env, value);
    if (!name) return std::nullopt;
    const std::optional<uint32_t> known = TypeByName(WideToUtf8(*name));
    if (!known) {
      return ThrowRangeError(env, kInvalidValue,
                             "The \"type\" argument must be a registry type such as 'REG_SZ'");
    }
    return known;
  }
  if (*type == napi_number) {
    double number = 0;
    if (napi_get_value_double(env, value, &number) != napi_ok) return std::nullopt;
    const std::optional<uint32_t> code = Number32FromScript(number);
    if (!code) {
      return ThrowRangeError(env, kOutOfRange,
                             "A numeric \"type\" must be an integer from 0 to 4294967295");
    }
    return code;
  }
  return ThrowTypeError(env, "The \"type\" argument must be a type name or number");
}

std::optional<Data> ReadData(napi_env env, uint32_t type, napi_value value) {
  const DataKind kind = KindOfType(type);
  if (kind == DataKind::kTextList) return ReadTextList(env, value);
  if (kind == DataKind::kBytes) return ReadBytes(env, value, type);
  const std::optional<napi_valuetype> script_type = TypeOf(env, value);
  if (!script_type) return std::nullopt;
  const std::string type_name(TypeName(type));
  switch (kind) {
    case DataKind::kText: {
      if (*script_type != napi_string)
        return ThrowTypeError(env, type_name + " data must be a string");
      return StringValue(env, value);
    }
    case DataKind::kNumber32: {
      double number = 0;
      if (*script_type != napi_number)
        return ThrowTypeError(env, type_name + " data must be a number");
      if (napi_get_value_double(env, value, &number) != napi_ok) return std::nullopt;
      const std::optional<uint32_t> bits = Number32FromScript(number);
      if (!bits) {
        return ThrowRangeError(env, kOutOfRange,
                               type_name + " data must be an integer from 0 to 4294967295");
      }
      return *bits;
    }
    case DataKind::kNumber64: {
      if (*script_type != napi_bigint)
        return ThrowTypeError(env, type_name + " data must be a bigint");
      uint64_t number = 0;
      bool lossless = false;
      if (napi_get_value_bigint_uint64(env, value, &number, &lossless) != napi_ok) {
        return std::nullopt;
      }
      if (!lossless) {
        return ThrowRangeError(env, kOutOfRange,
                               type_name + " data must be a bigint from 0n to 2n ** 64n - 1n");
      }
      return number;
    }
    case DataKind::kTextList:
    case DataKind::kBytes:
      break;
  }
  return std::nullopt;
}

napi_value NewScriptType(napi_env env, uint32_t type) {
  const std::string_view name = TypeName(type);
  if (name.empty()) return NewScriptNumber(env, type);
  return NewScriptString(env, name);
}

napi_value NewScriptData(napi_env env, const Data& data) {
  struct Maker {
    napi_env env;
    napi_value operator()(const std::u16string& text) const { return NewScriptText(env, text); }
    napi_value operator()(const TextList& texts) const { return NewScriptTextList(env, texts); }
    napi_value operator()(uint32_t number) const { return NewScriptNumber(env, number); }
    napi_value operator()(uint64_t number) const {
      napi_value result = nullptr;
      napi_create_bigint_uint64(env, number, &result);
      return result;
    }
    napi_value operator()(const Bytes& bytes) const {
      napi_value result = nullptr;
      napi_create_buffer_copy(env, bytes.size(), bytes.data(), nullptr, &result);
      return result;
    }
  };
  return std::visit(Maker{env}, data);
}

napi_value NewScriptTypedData(napi_env env, uint32_t type, const Data& data) {
  napi_value object;
  if (napi_create_object(env, &object) != napi_ok) return nullptr;
  const bool complete = SetProperties(
      env, object, {{"type", NewScriptType(env, type)}, {"data", NewScriptData(env, data)}});
  return complete ? object : nullptr;
}

napi_value NewScriptValueColumns(napi_env env, const std::vector<platform::Value>& values) {
  napi_value columns[3];
  for (napi_value& column : columns) {
    if (napi_create_array_with_length(env, values.size(), &column) != napi_ok) return nullptr;
  }
  // A listing has few types, so each type's name is made once.
  std::vector<std::pair<uint32_t, napi_value>> type_names;
  for (size_t i = 0; i < values.size(); ++i) {
    const platform::Value& value = values[i];
    napi_value type = nullptr;
    for (const auto& [code, name] : type_names) {
      if (code == value.type) type = name;
    }
    if (type == nullptr) {
      type = NewScriptType(env, value.type);
      type_names.emplace_back(value.type, type);
    }
    const napi_value cells[3] = {NewScriptText(env, value.name), type,
                                 NewScriptData(env, DecodeData(value.type, value.data))};
    for (size_t column = 0; column < 3; ++column) {
      if (cells[column] == nullptr ||
          napi_set_element(env, columns[column], static_cast<uint32_t>(i), cells[column]) !=
              napi_ok) {
        return nullptr;
      }
    }
  }
  napi_value result;
  if (napi_create_array_with_length(env, 3, &result) != napi_ok) return nullptr;
  for (uint32_t column = 0; column < 3; ++column) {
    if (napi_set_element(env, result, column, columns[column]) != napi_ok) return nullptr;
  }
  return result;
}

napi_value NewRegistryError(napi_env env, std::string_view function, const platform::Status& status,
                            std::u16string_view path, const std::optional<std::u16string>& name) {
  const std::string message = ErrorMessage(status, path, name);
  if (debug::Enabled()) {
    // The path and name quoted, so that nothing in them can pose as the report's own words.
    std::string where = debug::Quote(path);
    if (name) where += " value " + debug::Quote(*name);
    std::string reason = std::string(status.call) + ": Win32 error " + std::to_string(status.error);
    if (!status.file.empty()) {
      reason += " in " + debug::Quote(status.file) + " at line " + std::to_string(status.line);
    }
    debug::Print(debug::Line({function, where, ErrorCode(status.error), reason}));
  }
  const napi_value code = NewScriptString(env, ErrorCode(status.error));
  const napi_value text = NewScriptString(env, message);
  napi_value error = nullptr;
  if (code == nullptr || text == nullptr || napi_create_error(env, code, text, &error) != napi_ok ||
      !SetProperties(env, error,
                     {{"name", NewScriptString(env, "RegistryError")},
                      {"errno", NewScriptNumber(env, status.error)},
                      {"syscall", NewScriptString(env, status.call)},
                      {"path", NewScriptString(env, std::u16string(path))}})) {
    return nullptr;
  }
  if (name && !SetProperties(env, error, {{"valueName", NewScriptString(env, *name)}})) {
    return nullptr;
  }
  if (!status.file.empty() && !SetProperties(env, error,
                                             {{"file", NewScriptString(env, status.file)},
                                              {"line", NewScriptNumber(env, status.line)}})) {
    return nullptr;
  }
  return error;
}

napi_value ThrowRegistryError(napi_env env, std::string_view function,
                              const platform::Status& status, std::u16string_view path,
                              const std::optional<std::u16string>& name) {
  const napi_value error = NewRegistryError(env, function, status, path, name);
  if (error != nullptr) napi_throw(env, error);
  return nullptr;
}

}  // namespace winsys::registry::ext
