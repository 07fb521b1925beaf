// Lets a MinGW-built addon load into any host that exports Node-API, whatever its executable is
// called (electron.exe, an application's own name): the import library names node.exe, and this
// hook answers that name with the running executable. node-gyp's MSVC builds carry the same hook.
#include <windows.h>
// clang-format off
#include <delayimp.h>  // needs windows.h first
// clang-format on

#include <cstring>

namespace {

FARPROC WINAPI LoadHostModule(unsigned notification, PDelayLoadInfo info) {
  if (notification == dliNotePreLoadLibrary && _stricmp(info->szDll, "node.exe") == 0) {
    return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
  }
  return nullptr;
}

}  // namespace

// Declared with C linkage by delayimp.h.
PfnDliHook __pfnDliNotifyHook2 = LoadHostModule;
