// A promise that is settled through references to its resolving functions. Node-API's deferred
// is freed only by settling it, which a call that completes after its thread began to stop (a
// worker terminated with calls pending) can no longer do, so each such call would leak it; a
// reference is deleted without running script.
#pragma once

#include <node_api.h>

namespace winsys {

class ScriptPromise {
 public:
  // Once per context, before its first promise: keeps the engine's own Promise constructor, so
  // that a script that replaces the global Promise does not change what the calls return.
  static bool InitializeForContext(napi_env env);

  explicit ScriptPromise(napi_env env) : env_(env) {}
  ScriptPromise(const ScriptPromise&) = delete;
  ScriptPromise& operator=(const ScriptPromise&) = delete;
  ~ScriptPromise();

  // The new promise, or nullptr when the engine refused.
  napi_value Create();
  // Each settles the promise if script can still run, and leaves nothing pending either way.
  void Resolve(napi_value value) { Settle(resolve_, value); }
  void Reject(napi_value error) { Settle(reject_, error); }

 private:
  static napi_value KeepResolvingFunctions(napi_env env, napi_callback_info info);
  void Settle(napi_ref function, napi_value value);

  napi_env env_;
  napi_ref resolve_ = nullptr;
  napi_ref reject_ = nullptr;
};

}  // namespace winsys
