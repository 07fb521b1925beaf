// The registry/ext functions for scripts: typed values, keys and their listings, key
// information and change notification, by full path in either view.
#pragma once

#include <node_api.h>

namespace winsys::registry::ext {

// getValue, setValue, deleteValue, createKey, deleteKey, listKeys, listValues, keyInfo and
// watchKey, in that order. nullptr when the engine refused.
napi_value CreateExports(napi_env env);

// The same but watchKey, each returning a Promise of what its synchronous form returns or
// throws.
napi_value CreatePromiseExports(napi_env env);

}  // namespace winsys::registry::ext
