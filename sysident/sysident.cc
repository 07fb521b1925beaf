// The sysident addon: machine identifiers for scripts.
#include "sysident/sysident.h"

#include <napi.h>

#ifdef _WIN32
#include <objbase.h>
#endif

#include <memory>
#include <string>

#include "common/script_values.h"
#include "sysident/bios_serial.h"
#include "sysident/disk_serial.h"
#include "sysident/mac_address.h"

namespace winsys::sysident {
namespace {

Napi::Value GetHddId(const Napi::CallbackInfo& info) {
  return RunCallback(info, [&]() -> Napi::Value {
    const auto buffer = std::make_unique<SerialBuffer>();
    const char* text = ReadSystemDiskSerial(*buffer) ? buffer->data() : "";
    return Napi::String::New(info.Env(), text);
  });
}

Napi::Value GetBiosId(const Napi::CallbackInfo& info) {
  return RunCallback(info,
                     [&]() -> Napi::Value { return NewScriptString(info.Env(), ReadBiosId()); });
}

Napi::Value GetMacAddress(const Napi::CallbackInfo& info) {
  return RunCallback(
      info, [&]() -> Napi::Value { return NewScriptString(info.Env(), ReadFirstMacAddress()); });
}

// GetSerial and GetUuid: kept for callers that probe for them; they have never had a value.
Napi::Value ReturnUndefined(const Napi::CallbackInfo& info) { return info.Env().Undefined(); }

Napi::Value MacAddressExists(const Napi::CallbackInfo& info) {
  return RunCallback(info, [&]() -> Napi::Value {
    return Napi::Boolean::New(info.Env(), HasMacAddress(ReadTextArgument(info, 0)));
  });
}

}  // namespace

Napi::Object CreateExports(Napi::Env env) {
  Napi::Object exports = Napi::Object::New(env);
  ExportFunction<GetHddId>(env, exports, "GetHddId");
#ifdef _WIN32
  // COM is initialised per thread, and the firmware queries of this context all arrive on the
  // thread that loads it. It stays initialised for the thread's life.
  CoInitialize(nullptr);
#endif
  ExportFunction<GetBiosId>(env, exports, "GetBiosId");
  ExportFunction<GetMacAddress>(env, exports, "GetMacAddress");
  ExportFunction<ReturnUndefined>(env, exports, "GetSerial");
  ExportFunction<ReturnUndefined>(env, exports, "GetUuid");
  ExportFunction<MacAddressExists>(env, exports, "MacAddressExists");
  return exports;
}

}  // namespace winsys::sysident
