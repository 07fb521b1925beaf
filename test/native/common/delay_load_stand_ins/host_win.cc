// A host executable that exports Node-API itself, as node.exe and electron.exe do. It loads the
// stand-in addon (after the stand-in libnode.dll when its argument is "with-libnode"), makes the
// addon's one Node-API call and exits with kReachedHost when that call came here.
#include <windows.h>

#include <cstring>

#include "common/delay_load_stand_ins/host_exit_codes.h"

namespace {
int calls = 0;
}  // namespace

extern "C" __declspec(dllexport) void napi_module_register(void*) { ++calls; }

int main(int argc, char** argv) {
  using namespace delay_load_stand_ins;
  const bool with_libnode = argc > 1 && std::strcmp(argv[1], "with-libnode") == 0;
  // Both stay loaded until the process ends.
  if (with_libnode && LoadLibraryW(L"libnode.dll") == nullptr) return kNoLibnode;
  const HMODULE addon = LoadLibraryW(L"stand_in_addon.node");
  if (addon == nullptr) return kAddonRefused;
  const auto call = reinterpret_cast<void (*)()>(GetProcAddress(addon, "CallNodeApi"));
  if (call == nullptr) return kNoCall;
  call();
  return calls == 1 ? kReachedHost : kReachedElsewhere;
}
