// The registry addon's script functions, as one exports object.
#pragma once

#include <napi.h>

namespace winsys::registry {

// getString, getKeyValues, getUInt32, setUInt32 and setString, in that order. Called once for
// every context that loads the binary.
Napi::Object CreateExports(Napi::Env env);

}  // namespace winsys::registry
