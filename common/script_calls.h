// A script function as three steps, so that its synchronous form and its Promise form are one
// definition:
//   Read  on the calling thread: the arguments, converted as the function defines, or nothing
//         when a conversion did not finish (its exception is then pending);
//   Run   native work only, on any thread;
//   Make  on the calling thread: the script value of Run's result.
// An operation is a type with kArgumentCount, Input, Output and these three static functions.
// One whose Run uses COM also derives from UsesCom.
#pragma once

#include <node_api.h>

#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/script_promise.h"
#include "common/script_values.h"

#ifdef _WIN32
#include <objbase.h>

#include "common/com_initialization_win.h"
#endif

namespace winsys {

// Marks an operation whose Run needs COM on its thread. The script thread has it from the
// module's initialisation; a work thread initialises it for each call.
struct UsesCom {};

// The call's arguments as the operation reads them, on the calling thread; nothing when they
// could not be read or a conversion did not finish (what the engine raised is then pending).
template <typename Operation>
std::optional<typename Operation::Input> ReadInput(napi_env env, napi_callback_info info) {
  const auto arguments = GetArguments<Operation::kArgumentCount>(env, info);
  if (!arguments) return std::nullopt;
  return Operation::Read(env, *arguments);
}

// The functions as they have always been: each call runs to its end on the calling thread.
struct Synchronously {
  template <typename Operation>
  static napi_value Call(napi_env env, napi_callback_info info) {
    return RunCallback(env, [&]() -> napi_value {
      std::optional<typename Operation::Input> input = ReadInput<Operation>(env, info);
      if (!input) return nullptr;
      return Operation::Make(env, Operation::Run(std::move(*input)));
    });
  }
};

// The Promise forms: the arguments are read at the call, Run goes to Node's thread pool, and
// the promise settles on the calling thread with what the synchronous form would have returned.
// A conversion that throws rejects the promise with that exception.
struct AsPromises {
  template <typename Operation>
  static napi_value Call(napi_env env, napi_callback_info info) {
    return RunCallback(env, [&]() -> napi_value {
      std::optional<typename Operation::Input> input = ReadInput<Operation>(env, info);
      if (!input) return RejectedPromise(env);
      return PendingCall<Operation>::Start(env, std::move(*input));
    });
  }

 private:
  // Why a call settles without its result.
  enum class Failure { kNone, kOutOfMemory, kUnexpected };

  // One call in flight: created at the call, handed to the thread pool, and deleted by its
  // completion on the calling thread, whatever became of the work.
  template <typename Operation>
  class PendingCall {
   public:
    PendingCall(napi_env env, typename Operation::Input input)
        : input_(std::move(input)), promise_(env) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    // The promise of the call's result, or nullptr (with what the engine raised left pending)
    // when it could not be made.
    static napi_value Start(napi_env env, typename Operation::Input input) {
      auto call = std::make_unique<PendingCall>(env, std::move(input));
      const napi_value promise = call->promise_.Create();
      if (promise == nullptr) return nullptr;
      const napi_value resource_name = NewScriptString(env, "winsys");
      if (resource_name == nullptr ||
          napi_create_async_work(env, nullptr, resource_name, Execute, Complete, call.get(),
                                 &call->work_) != napi_ok) {
        call->Settle(env, nullptr);
        return promise;
      }
      if (napi_queue_async_work(env, call->work_) != napi_ok) {
        napi_delete_async_work(env, call->work_);
        call->Settle(env, nullptr);
        return promise;
      }
      static_cast<void>(call.release());  // Complete owns it now
      return promise;
    }

   private:
    // On a thread of the pool: native work only, no Node-API call.
    static void Execute(napi_env, void* data) noexcept {
      auto& call = *static_cast<PendingCall*>(data);
      try {
        call.output_.emplace(RunOffTheScriptThread(std::move(call.input_)));
      } catch (const std::bad_alloc&) {
        call.failure_ = Failure::kOutOfMemory;
      } catch (...) {
        call.failure_ = Failure::kUnexpected;
      }
    }

    // On the calling thread, also when the thread's scripts are being stopped: settling then
    // fails quietly, as no script can see the promise any more.
    static void Complete(napi_env env, napi_status, void* data) noexcept {
      const std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
      napi_delete_async_work(env, call->work_);
      napi_value result = nullptr;
      if (call->output_) {
        result = RunCallback(env, [&] { return Operation::Make(env, std::move(*call->output_)); });
      }
      call->Settle(env, result);
    }

    static typename Operation::Output RunOffTheScriptThread(typename Operation::Input input) {
#ifdef _WIN32
      if constexpr (std::is_base_of_v<UsesCom, Operation>) {
        // Multithreaded, so that no message loop is needed on this thread; the pool's threads
        // are shared, so the initialisation is balanced before the thread goes back.
        const win32::ComInitialization com(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        return Operation::Run(std::move(input));
      }
#endif
      return Operation::Run(std::move(input));
    }

    // Resolves with `result`, or else rejects with the exception pending, or with one of our
    // own when nothing is.
    void Settle(napi_env env, napi_value result) {
      if (result != nullptr) return promise_.Resolve(result);
      napi_value error = TakePendingException(env);
      if (error == nullptr) {
        error = failure_ == Failure::kOutOfMemory
                    ? NewScriptError(env, ScriptErrorKind::kRangeError, "out of memory")
                    : NewScriptError(env, ScriptErrorKind::kError, "unexpected native failure");
      }
      promise_.Reject(error);
    }

    typename Operation::Input input_;
    std::optional<typename Operation::Output> output_;
    Failure failure_ = Failure::kNone;
    ScriptPromise promise_;
    napi_async_work work_ = nullptr;
  };

  // A promise rejected with the exception that the arguments' conversion left pending; nullptr
  // when none is, as when the thread's scripts are being stopped.
  static napi_value RejectedPromise(napi_env env) {
    const napi_value exception = TakePendingException(env);
    if (exception == nullptr) return nullptr;
    ScriptPromise rejected(env);
    const napi_value promise = rejected.Create();
    if (promise != nullptr) rejected.Reject(exception);
    return promise;
  }
};

}  // namespace winsys
