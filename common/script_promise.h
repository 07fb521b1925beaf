// A promise of the engine's own, settled later on the thread that made it.
//
// Two things rule out the obvious ways. A promise made with a Promise constructor taken from
// script (the global, or a prototype's `constructor`) is whatever the script put there, and
// that script can keep the executor that it is handed and call it after the call is over. And
// Node-API's deferred is freed only by settling it, which a call that completes after its
// thread began to stop (a worker terminated with calls pending) can no longer do, so each such
// call would leak it.
//
// So the promise is Node-API's own (napi_create_promise), and its deferred is settled at once,
// with a thenable that no script ever sees. The engine then hands that thenable's `then` the
// promise's own resolving functions, in a job of its own, and the call settles through them
// later. What a call keeps is references, which are deleted without running script.
#pragma once

#include <node_api.h>

#include <memory>

namespace winsys {

class ScriptPromise {
 public:
  explicit ScriptPromise(napi_env env) : env_(env) {}
  ScriptPromise(const ScriptPromise&) = delete;
  ScriptPromise& operator=(const ScriptPromise&) = delete;
  ~ScriptPromise() = default;

  // The new promise, or nullptr when the engine refused.
  napi_value Create();
  // Each settles the promise if script can still run, and leaves nothing pending either way.
  void Resolve(napi_value value) { Settle(value, false); }
  void Reject(napi_value error) { Settle(error, true); }

  // Shared by the call and by the function that receives the resolving functions, whichever of
  // the two goes first; defined with the functions that use it.
  struct Settlement;

 private:
  void Settle(napi_value outcome, bool rejected);

  napi_env env_;
  std::shared_ptr<Settlement> settlement_;
};

}  // namespace winsys
