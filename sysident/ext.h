// The identity functions beyond the specified six, for winsys-native/sysident/ext: the machine
// id's line, the firmware's system UUID and the adapter list. The script layer (lib/) derives
// the hashed and scoped machine ids from the line.
#pragma once

#include <node_api.h>

namespace winsys::sysident {

// machineId, systemUuid and adapters, in that order; nullptr when the engine refused.
napi_value CreateExtExports(napi_env env);

// The same functions as Promises of what the synchronous forms return; the work runs on Node's
// thread pool.
napi_value CreateExtPromiseExports(napi_env env);

}  // namespace winsys::sysident
