// The sysident addon's script functions, as one exports object, and their Promise forms.
#pragma once

#include <node_api.h>

namespace winsys::sysident {

// GetHddId, GetBiosId, GetMacAddress, GetSerial, GetUuid and MacAddressExists, in that order.
// Called once for every context that loads the binary; nullptr when the engine refused.
napi_value CreateExports(napi_env env);

// The same functions, in the same order, each returning a Promise of what its synchronous form
// returns for the same arguments. The arguments are read at the call; the work runs on Node's
// thread pool.
napi_value CreatePromiseExports(napi_env env);

}  // namespace winsys::sysident
