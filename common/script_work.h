// Where the work of a Promise call runs, and how its end comes back to the calling thread.
#pragma once

#include <node_api.h>

#include <memory>

namespace winsys {

// A call's native part: its arguments and its result, shared with the thread that runs it.
class CallWork {
 public:
  CallWork() = default;
  CallWork(const CallWork&) = delete;
  CallWork& operator=(const CallWork&) = delete;
  virtual ~CallWork() = default;
  // On the thread that runs it: native work only, no Node-API call.
  virtual void Run() noexcept = 0;
};

// A call's script part, on the calling thread.
class CallCompletion {
 public:
  CallCompletion() = default;
  CallCompletion(const CallCompletion&) = delete;
  CallCompletion& operator=(const CallCompletion&) = delete;
  virtual ~CallCompletion() = default;
  // Once the work has run, also while the thread's scripts are being stopped (settling then
  // fails quietly, as no script can see the promise any more).
  virtual void Complete(napi_env env) noexcept = 0;
};

enum class WorkThreads {
  kNodePool,    // Node's thread pool (Node-API async work): for work that never waits
  kOwnThreads,  // the package's own (own_threads.h): for work that may wait
};

// Runs `work` on those threads, then `completion` on the calling thread, which owns it from
// here. A completion whose thread's scripts stopped before the work ended may be deleted without
// being called. False when the work could not be queued: `completion` then stays the caller's.
bool QueueCallWork(napi_env env, WorkThreads threads, std::shared_ptr<CallWork> work,
                   std::unique_ptr<CallCompletion>& completion);

}  // namespace winsys
