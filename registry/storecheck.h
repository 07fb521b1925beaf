// The store checker behind `winsys check`, for the Linux store of .reg files only.
#pragma once

#include <node_api.h>

namespace winsys::registry {

// { checkStore }. Called once for every context that loads the binary; nullptr when the engine
// refused.
napi_value CreateStoreCheckExports(napi_env env);

}  // namespace winsys::registry
