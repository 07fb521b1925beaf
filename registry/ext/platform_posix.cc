// PLACEHOLDER on this branch only, until the store's implementation of the seam is merged:
// every call fails, so that the addon links and loads on Linux.
#include "registry/ext/platform.h"

namespace winsys::registry::ext::platform {
namespace {
constexpr int32_t kNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED
Status NotYet(const char* call) { return Status::Failed(kNotImplemented, call); }
}  // namespace

Status GetValue(const KeyPath&, const std::u16string&, Value&) { return NotYet("RegQueryValueExW"); }
Status SetValue(const KeyPath&, const std::u16string&, uint32_t, const std::vector<uint8_t>&) {
  return NotYet("RegSetValueExW");
}
Status DeleteValue(const KeyPath&, const std::u16string&) { return NotYet("RegDeleteValueW"); }
Status CreateKey(const KeyPath&, bool&) { return NotYet("RegCreateKeyExW"); }
Status DeleteKey(const KeyPath&, bool) { return NotYet("RegDeleteKeyExW"); }
Status ListKeys(const KeyPath&, std::vector<std::u16string>&) { return NotYet("RegEnumKeyExW"); }
Status ListValues(const KeyPath&, std::vector<Value>&) { return NotYet("RegEnumValueW"); }
Status QueryKeyInfo(const KeyPath&, KeyInfo&) { return NotYet("RegQueryInfoKeyW"); }
Status Watch::Start(const KeyPath&, bool, Callback, std::unique_ptr<Watch>&) {
  return NotYet("RegNotifyChangeKeyValue");
}

}  // namespace winsys::registry::ext::platform
