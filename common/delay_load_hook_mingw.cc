// Lets a MinGW-built addon load into any host that exports Node-API, whatever its executable is
// called (electron.exe, an application's own name): the import library names node.exe, and this
// hook answers that name with the module that really exports Node-API. node-gyp's MSVC builds
// carry the same hook.
#include <windows.h>
// clang-format off
#include <delayimp.h>  // needs windows.h first
// clang-format on

#include <cstring>

namespace {

// Any one export stands for all of Node-API: hosts export it whole or not at all.
constexpr char kNodeApiExport[] = "napi_module_register";

bool ExportsNodeApi(HMODULE module) {
  return module != nullptr && GetProcAddress(module, kNodeApiExport) != nullptr;
}

// The running executable, which is Node.js or links it in (node.exe, electron.exe, renamed or
// not), or else libnode.dll, through which an embedding application may export Node-API. Null
// when neither does.
HMODULE NodeApiModule() {
  if (const HMODULE host = GetModuleHandleW(nullptr); ExportsNodeApi(host)) return host;
  if (const HMODULE libnode = GetModuleHandleW(L"libnode.dll"); ExportsNodeApi(libnode)) {
    return libnode;
  }
  return nullptr;
}

FARPROC WINAPI LoadHostModule(unsigned notification, PDelayLoadInfo info) {
  if (notification == dliNotePreLoadLibrary && _stricmp(info->szDll, "node.exe") == 0) {
    return reinterpret_cast<FARPROC>(NodeApiModule());
  }
  return nullptr;
}

}  // namespace

// Declared with C linkage by delayimp.h.
PfnDliHook __pfnDliNotifyHook2 = LoadHostModule;

// Node-API is bound only at the addon's first call, where a failure is an exception that no one
// catches. So the addon refuses to load where no module exports it, and the host's require
// reports that instead of the process ending.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  return reason != DLL_PROCESS_ATTACH || NodeApiModule() != nullptr;
}
