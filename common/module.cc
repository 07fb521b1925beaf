// The one binary of the package: each addon's functions under the addon's name, and on Linux the
// store checker's as well. Context-aware, so every thread and every reload gets objects of its own.
#include <napi.h>

#include "registry/registry.h"
#include "sysident/sysident.h"
#ifndef _WIN32
#include "registry/storecheck.h"
#endif

namespace winsys {
namespace {

Napi::Object InitModule(Napi::Env env, Napi::Object exports) {
  exports.Set("sysident", sysident::CreateExports(env));
  exports.Set("registry", registry::CreateExports(env));
#ifndef _WIN32
  exports.Set("storecheck", registry::CreateStoreCheckExports(env));
#endif
  return exports;
}

}  // namespace
}  // namespace winsys

// The registration macro names its wrapper after the function, so it needs a plain name.
using winsys::InitModule;
NODE_API_MODULE(winsys, InitModule)
