// The sysident addon: machine identifiers for scripts.
#include <nan.h>

#ifdef _WIN32
#include <objbase.h>
#endif

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/script_values.h"
#include "sysident/bios_serial.h"
#include "sysident/disk_serial.h"
#include "sysident/mac_address.h"

namespace winsys::sysident {
namespace {

NAN_METHOD(GetHddId) {
  RunCallback([&] {
    const auto buffer = std::make_unique<SerialBuffer>();
    const char* text = ReadSystemDiskSerial(*buffer) ? buffer->data() : "";
    info.GetReturnValue().Set(Nan::New(text).ToLocalChecked());
  });
}

NAN_METHOD(GetBiosId) {
  RunCallback([&] { ReturnScriptString(info, ReadBiosId()); });
}

NAN_METHOD(GetMacAddress) {
  RunCallback([&] { ReturnScriptString(info, ReadFirstMacAddress()); });
}

// GetSerial and GetUuid: kept for callers that probe for them; they have never had a value.
NAN_METHOD(ReturnUndefined) { info.GetReturnValue().SetUndefined(); }

NAN_METHOD(MacAddressExists) {
  RunCallback([&] {
    std::optional<std::string> address = ReadTextArgument(info, 0);
    if (!address) return;
    info.GetReturnValue().Set(HasMacAddress(std::move(*address)));
  });
}

}  // namespace

// The host also passes the module object and private data; neither is needed.
void InitModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, void*) {
  ExportFunction(exports, "GetHddId", GetHddId);
#ifdef _WIN32
  // Firmware queries go through WMI on this thread, the one that all later calls arrive on.
  CoInitialize(nullptr);
#endif
  ExportFunction(exports, "GetBiosId", GetBiosId);
  ExportFunction(exports, "GetMacAddress", GetMacAddress);
  ExportFunction(exports, "GetSerial", ReturnUndefined);
  ExportFunction(exports, "GetUuid", ReturnUndefined);
  ExportFunction(exports, "MacAddressExists", MacAddressExists);
}

}  // namespace winsys::sysident

NODE_MODULE(sysident, winsys::sysident::InitModule)
