#include <windows.h>

#include <string>

#include "common/text.h"
#include "registry/platform/scratch_key.h"

namespace winsys::registry::fixtures {
namespace {

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

ScratchKey::ScratchKey(std::u16string_view name) {
  subkey_ = Utf8ToWide("Software\\winsys-test-" + std::to_string(GetCurrentProcessId()) + "-") +
            std::u16string(name);
  RegDeleteTreeW(HKEY_CURRENT_USER, Wide(subkey_));  // left by an earlier process of the same id
}

ScratchKey::~ScratchKey() {
  RegDeleteTreeW(HKEY_CURRENT_USER, Wide(subkey_));
  for (const std::u16string& name : root_values_) RegDeleteValueW(HKEY_CURRENT_USER, Wide(name));
}

void SetProcessVariable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

}  // namespace winsys::registry::fixtures
