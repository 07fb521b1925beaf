// The store checker behind `winsys check`, for the Linux store of .reg files only.
#pragma once

#include <napi.h>

namespace winsys::registry {

// { checkStore }. Called once for every context that loads the binary.
Napi::Object CreateStoreCheckExports(Napi::Env env);

}  // namespace winsys::registry
