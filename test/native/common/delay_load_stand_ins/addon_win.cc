// An addon linked as the real ones are, Node-API delay-imported from node.exe behind the hook,
// and reduced to one Node-API call.
#include <node_api.h>

extern "C" __declspec(dllexport) void CallNodeApi() { napi_module_register(nullptr); }
