// A libnode.dll, as an application that embeds Node.js as a shared library ships it: it exports
// Node-API (one function here) and counts the calls that reach it.
#include <windows.h>

namespace {
int calls = 0;
}  // namespace

extern "C" __declspec(dllexport) void napi_module_register(void*) { ++calls; }
extern "C" __declspec(dllexport) int StandInCalls() { return calls; }
