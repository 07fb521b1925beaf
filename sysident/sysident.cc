// The sysident addon: machine identifiers for scripts.
#include "sysident/sysident.h"

#ifdef _WIN32
#include <objbase.h>

#include "common/com_initialization_win.h"
#endif

#include <memory>
#include <optional>
#include <string>

#include "common/script_calls.h"
#include "common/script_values.h"
#include "sysident/bios_serial.h"
#include "sysident/disk_serial.h"
#include "sysident/mac_address.h"
#include "sysident/script_operations.h"

namespace winsys::sysident {
namespace {

struct GetHddId : NoArguments, TextResult {
  static std::string Run(Input) {
    const auto buffer = std::make_unique<SerialBuffer>();
    // The serial ends at its NUL.
    return ReadSystemDiskSerial(*buffer) ? std::string(buffer->data()) : std::string();
  }
};

// The firmware query goes through WMI, which needs COM on the calling thread, and waits for as
// long as WMI takes to answer.
struct GetBiosId : NoArguments, TextResult, UsesCom, MayWait {
  static std::string Run(Input) { return ReadBiosId(); }
};

struct GetMacAddress : NoArguments, TextResult {
  static std::string Run(Input) { return ReadFirstMacAddress(); }
};

// GetSerial and GetUuid: kept for callers that probe for them; they have never had a value.
struct ReturnUndefined : NoArguments {
  struct Output {};
  static Output Run(Input) { return {}; }
  static napi_value Make(napi_env env, Output) { return ScriptUndefined(env); }
};

struct MacAddressExists {
  static constexpr size_t kArgumentCount = 1;
  using Input = std::string;
  using Output = bool;
  static std::optional<std::string> Read(napi_env env, const Arguments<1>& arguments) {
    return ReadTextArgument(env, arguments[0]);
  }
  static bool Run(const std::string& address) { return HasMacAddress(address); }
  static napi_value Make(napi_env env, bool exists) { return NewScriptBoolean(env, exists); }
};

#ifdef _WIN32
// COM is initialised per thread, and the firmware queries of this context all arrive on the
// thread that loads it. It stays initialised until the context is cleaned up (a worker ending, a
// renderer closing), and is balanced there, on that same thread.
void InitializeComForContext(napi_env env) {
  auto com = std::make_unique<win32::ComInitialization>(CoInitialize(nullptr));
  if (FAILED(com->result())) return;  // nothing to balance
  const napi_cleanup_hook uninitialize = [](void* owner) {
    delete static_cast<win32::ComInitialization*>(owner);
  };
  // The hook owns it from here. Should the engine refuse the hook, COM stays for the thread's
  // life, as before: this context's queries still need it.
  napi_add_env_cleanup_hook(env, uninitialize, com.release());
}
#endif

// The six functions in their order, in the given form.
template <typename Form>
napi_value NewFunctions(napi_env env) {
  return NewFunctionsObject(env, {
                                     {"GetHddId", Form::template Call<GetHddId>},
                                     {"GetBiosId", Form::template Call<GetBiosId>},
                                     {"GetMacAddress", Form::template Call<GetMacAddress>},
                                     {"GetSerial", Form::template Call<ReturnUndefined>},
                                     {"GetUuid", Form::template Call<ReturnUndefined>},
                                     {"MacAddressExists", Form::template Call<MacAddressExists>},
                                 });
}

}  // namespace

napi_value CreateExports(napi_env env) {
#ifdef _WIN32
  InitializeComForContext(env);
#endif
  return NewFunctions<Synchronously>(env);
}

napi_value CreatePromiseExports(napi_env env) { return NewFunctions<AsPromises>(env); }

}  // namespace winsys::sysident
