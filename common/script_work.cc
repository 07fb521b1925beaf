#include "common/script_work.h"

#include <functional>
#include <mutex>
#include <utility>

#include "common/own_threads.h"
#include "common/script_values.h"

namespace winsys {
namespace {

// --- Node's pool -------------------------------------------------------------------------------

struct PoolCall {
  std::shared_ptr<CallWork> work;
  std::unique_ptr<CallCompletion> completion;
  napi_async_work handle = nullptr;
};

void ExecuteOnPool(napi_env, void* data) noexcept { static_cast<PoolCall*>(data)->work->Run(); }

// Also when the thread's scripts are being stopped, whatever became of the work.
void CompleteFromPool(napi_env env, napi_status, void* data) noexcept {
  const std::unique_ptr<PoolCall> call(static_cast<PoolCall*>(data));
  napi_delete_async_work(env, call->handle);
  call->completion->Complete(env);
}

bool QueueOnNodePool(napi_env env, std::shared_ptr<CallWork> work,
                     std::unique_ptr<CallCompletion>& completion) {
  auto call = std::make_unique<PoolCall>();
  const napi_value resource_name = NewScriptString(env, "winsys");
  if (resource_name == nullptr ||
      napi_create_async_work(env, nullptr, resource_name, ExecuteOnPool, CompleteFromPool,
                             call.get(), &call->handle) != napi_ok) {
    return false;
  }
  // Both before the work is queued: a thread of the pool may take it up at once.
  call->work = std::move(work);
  call->completion = std::move(completion);
  if (napi_queue_async_work(env, call->handle) != napi_ok) {
    napi_delete_async_work(env, call->handle);
    completion = std::move(call->completion);
    return false;
  }
  static_cast<void>(call.release());  // CompleteFromPool owns it now
  return true;
}

// --- The package's own threads -------------------------------------------------------------------

// The way from the own thread back to the calling thread: a thread-safe function of the call's
// own, which the calling thread closes when its scripts stop. The own thread uses it only while
// it stands, under the mutex that its closing takes.
struct WayBack {
  std::mutex mutex;
  napi_threadsafe_function function = nullptr;
  bool closed = false;
};

// The thread-safe function's context, on the calling thread.
struct OwnThreadCall {
  std::unique_ptr<CallCompletion> completion;
  std::shared_ptr<WayBack> way_back;
};

// On the calling thread, once the own thread has called back. No environment: the function is
// being deleted with the thread's scripts, and with it the context.
void CompleteFromOwnThread(napi_env env, napi_value, void* context, void*) noexcept {
  if (env == nullptr) return;
  auto& call = *static_cast<OwnThreadCall*>(context);
  if (call.completion) call.completion->Complete(env);
  call.completion.reset();
}

// On the calling thread, when the function goes: after the call back, or when its scripts stop.
void FinalizeOwnThreadCall(napi_env, void* data, void*) noexcept {
  const std::unique_ptr<OwnThreadCall> call(static_cast<OwnThreadCall*>(data));
  const std::lock_guard<std::mutex> guard(call->way_back->mutex);
  call->way_back->closed = true;
}

void RunAndCallBack(CallWork& work, WayBack& way_back) noexcept {
  work.Run();
  const std::lock_guard<std::mutex> guard(way_back.mutex);
  if (way_back.closed) return;
  // napi_closing: the scripts are stopping, and the function no longer counts this thread.
  if (napi_call_threadsafe_function(way_back.function, nullptr, napi_tsfn_nonblocking) == napi_ok) {
    napi_release_threadsafe_function(way_back.function, napi_tsfn_release);
  }
}

bool QueueOnOwnThreads(napi_env env, std::shared_ptr<CallWork> work,
                       std::unique_ptr<CallCompletion>& completion) {
  auto way_back = std::make_shared<WayBack>();
  auto call = std::make_unique<OwnThreadCall>();
  call->way_back = way_back;
  std::function<void()> task = [work = std::move(work), way_back]() noexcept {
    RunAndCallBack(*work, *way_back);
  };
  const napi_value resource_name = NewScriptString(env, "winsys");
  if (resource_name == nullptr ||
      napi_create_threadsafe_function(env, nullptr, nullptr, resource_name, 0, 1, call.get(),
                                      FinalizeOwnThreadCall, call.get(), CompleteFromOwnThread,
                                      &way_back->function) != napi_ok) {
    return false;
  }
  OwnThreadCall* const owned = call.release();  // FinalizeOwnThreadCall deletes it
  if (!PostToOwnThreads(std::move(task))) {
    napi_release_threadsafe_function(way_back->function, napi_tsfn_release);
    return false;
  }
  // The call back runs on this thread, so not before this returns.
  owned->completion = std::move(completion);
  return true;
}

}  // namespace

bool QueueCallWork(napi_env env, WorkThreads threads, std::shared_ptr<CallWork> work,
                   std::unique_ptr<CallCompletion>& completion) {
  return threads == WorkThreads::kOwnThreads ? QueueOnOwnThreads(env, std::move(work), completion)
                                             : QueueOnNodePool(env, std::move(work), completion);
}

}  // namespace winsys
