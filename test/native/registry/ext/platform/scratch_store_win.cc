#include <windows.h>

#include "common/text.h"
#include "registry/ext/platform/scratch_store.h"

namespace winsys::registry::ext::fixtures {

void UseScratchStore() {}

std::u16string ScratchSubkey(const std::string& name) {
  return Utf8ToWide("Software\\winsys-ext-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    name);
}

}  // namespace winsys::registry::ext::fixtures
