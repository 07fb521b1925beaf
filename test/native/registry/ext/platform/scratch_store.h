// Where the seam's suite may write: on Linux a fresh store folder for the process, chosen before
// the first call and removed at exit; on Windows the registry itself, below keys of the suite's
// own that each case deletes.
#pragma once

#include <string>

namespace winsys::registry::ext::fixtures {

void UseScratchStore();

// "Software\winsys-ext-test-<process id>-<name>": a subkey that nothing else uses.
std::u16string ScratchSubkey(const std::string& name);

}  // namespace winsys::registry::ext::fixtures
