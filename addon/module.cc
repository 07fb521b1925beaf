// The one binary of the package: each addon's functions under the addon's name, their Promise
// forms beside them, and on Linux the store checker's as well. Node-API modules are context-aware:
// every thread and every reload gets objects of its own.
#include <node_api.h>

#include <optional>
#include <string>

#include "common/debug_log.h"
#include "common/script_environment.h"
#include "common/script_values.h"
#include "registry/ext/ext.h"
#include "registry/registry.h"
#include "sysident/ext.h"
#include "sysident/sysident.h"
#ifndef _WIN32
#include "registry/storecheck.h"
#endif

namespace winsys {
namespace {

// A worker stopped while it loads the binary makes the engine refuse; the exports then stay as
// far as they came, and the worker ends anyway.
napi_value InitModule(napi_env env, napi_value exports) {
  return RunCallback(env, [&]() -> napi_value {
    std::optional<std::string> node_debug;
    if (!ReadScriptEnvironmentVariable(env, "NODE_DEBUG", node_debug)) return nullptr;
    debug::TakeNodeDebugSetting(node_debug);
    const bool complete =
        SetProperties(env, exports,
                      {
                          {"sysident", sysident::CreateExports(env)},
                          {"registry", registry::CreateExports(env)},
                          {"sysidentPromises", sysident::CreatePromiseExports(env)},
                          {"registryPromises", registry::CreatePromiseExports(env)},
                          {"registryExt", registry::ext::CreateExports(env)},
                          {"registryExtPromises", registry::ext::CreatePromiseExports(env)},
                          {"sysidentExt", sysident::CreateExtExports(env)},
                          {"sysidentExtPromises", sysident::CreateExtPromiseExports(env)},
#ifndef _WIN32
                          {"storecheck", registry::CreateStoreCheckExports(env)},
#endif
                      });
    return complete ? exports : nullptr;
  });
}

}  // namespace
}  // namespace winsys

NAPI_MODULE(NODE_GYP_MODULE_NAME, winsys::InitModule)
