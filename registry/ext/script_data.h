// The script side of registry/ext: its arguments read strictly (a value of the wrong kind is a
// TypeError, one out of range a RangeError, both before the registry is touched) and its results
// and errors made. Each reader gives nothing when it threw, or when a script's own exception (a
// throwing getter of the options) is pending.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/ext/platform.h"
#include "registry/ext/typed_data.h"

namespace winsys::registry::ext {

// A string argument without conversion; `what` names it in the TypeError ("path").
std::optional<std::u16string> ReadString(napi_env env, napi_value value, const char* what);

// A value's name: a string without NUL ("" is the key's default value).
std::optional<std::u16string> ReadValueName(napi_env env, napi_value value);

// The last argument: undefined, or an object whose `view` is '32', '64' or undefined and whose
// named flags are booleans or undefined.
struct Options {
  View view = View::kDefault;
  bool expand = false;
  bool recursive = false;
  bool subtree = false;
};
enum class OptionFlag { kExpand, kRecursive, kSubtree };
std::optional<Options> ReadOptions(napi_env env, napi_value value,
                                   std::initializer_list<OptionFlag> flags = {});

// The key at a path that the script gave to `function`. A path that is not a full one throws a
// RegistryError ERR_REG_INVALID_PATH, as `call` would have failed with it.
std::optional<KeyPath> ReadKeyPath(napi_env env, std::string_view function,
                                   const std::u16string& path, View view, const char* call);

// A type by its Win32 name ("REG_SZ") or by its number.
std::optional<uint32_t> ReadType(napi_env env, napi_value value);

// The data of the kind of `type`.
std::optional<Data> ReadData(napi_env env, uint32_t type, napi_value value);

// Results: a type as its Win32 name (its number when Win32 names none), data as DecodeData
// gives it. A value is { type, data }, and a listing three columns [names, types, data], which
// lib/registry_ext_error.js makes objects of: for a hundred values a script makes them several
// times faster than Node-API's property calls do.
napi_value NewScriptType(napi_env env, uint32_t type);
napi_value NewScriptData(napi_env env, const Data& data);
napi_value NewScriptTypedData(napi_env env, uint32_t type, const Data& data);
napi_value NewScriptValueColumns(napi_env env, const std::vector<platform::Value>& values);

// Throws the error of a failed call: an Error named RegistryError with code, errno, syscall,
// path, valueName (when a value was named), and file and line (when the store names them),
// which lib/registry_ext_error.js makes a RegistryError. Reported under NODE_DEBUG=winsys.
// Returns nullptr, for the callback to return.
napi_value ThrowRegistryError(napi_env env, std::string_view function,
                              const platform::Status& status, std::u16string_view path,
                              const std::optional<std::u16string>& name);
// The same error, not thrown; nullptr when the engine refused.
napi_value NewRegistryError(napi_env env, std::string_view function, const platform::Status& status,
                            std::u16string_view path, const std::optional<std::u16string>& name);

}  // namespace winsys::registry::ext
