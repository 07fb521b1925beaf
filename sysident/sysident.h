// The sysident addon's script functions, as one exports object.
#pragma once

#include <node_api.h>

namespace winsys::sysident {

// GetHddId, GetBiosId, GetMacAddress, GetSerial, GetUuid and MacAddressExists, in that order.
// Called once for every context that loads the binary; nullptr when the engine refused.
napi_value CreateExports(napi_env env);

}  // namespace winsys::sysident
