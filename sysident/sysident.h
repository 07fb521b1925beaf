// The sysident addon's script functions, as one exports object.
#pragma once

#include <napi.h>

namespace winsys::sysident {

// GetHddId, GetBiosId, GetMacAddress, GetSerial, GetUuid and MacAddressExists, in that order.
// Called once for every context that loads the binary.
Napi::Object CreateExports(Napi::Env env);

}  // namespace winsys::sysident
