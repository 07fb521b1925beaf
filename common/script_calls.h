// A script function as three steps, so that its synchronous form and its Promise form are one
// definition:
//   Read  on the calling thread: the arguments, converted as the function defines, or nothing
//         when a conversion did not finish (its exception is then pending);
//   Run   native work only, on any thread;
//   Make  on the calling thread: the script value of Run's result.
// An operation is a type with kArgumentCount, Input, Output and these three static functions.
// One whose Run uses COM also derives from UsesCom, one whose Run may wait from MayWait.
#pragma once

#include <node_api.h>

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/call_start.h"
#include "common/script_promise.h"
#include "common/script_values.h"
#include "common/script_work.h"

#ifdef _WIN32
#include <objbase.h>

#include "common/com_initialization_win.h"
#endif

namespace winsys {

// Marks an operation whose Run needs COM on its thread. The script thread has it from the
// module's initialisation; a work thread initialises it for each call.
struct UsesCom {};

// Marks an operation whose Run may wait on something outside the process (another writer's
// lock, a WMI that does not answer): its Promise form runs on the package's own threads, so that
// the wait holds none of Node's pool, which the process's fs, dns and crypto work needs.
struct MayWait {};

namespace marks {
template <typename Mark, bool kMarked>
struct MarkIf {};
template <typename Mark>
struct MarkIf<Mark, true> : Mark {};
}  // namespace marks

// The marks of `Operation` (UsesCom, MayWait), for a type that wraps it to derive from, so that
// the wrapper runs where and as the operation does.
template <typename Operation>
struct MarksOf : marks::MarkIf<UsesCom, std::is_base_of_v<UsesCom, Operation>>,
                 marks::MarkIf<MayWait, std::is_base_of_v<MayWait, Operation>> {};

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

// The Promise forms: the arguments are read at the call, Run goes to another thread, and the
// promise settles on the calling thread with what the synchronous form would have returned.
// A conversion that throws rejects the promise with that exception. Run goes to Node's pool,
// unless the operation may wait (MayWait): then to the package's own threads.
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

  // What the call's Run takes and gives, on the thread that runs it. The wait that Run may make
  // counts from the call, not from when a thread took it up.
  template <typename Operation>
  class Work final : public CallWork {
   public:
    explicit Work(typename Operation::Input input)
        : input_(std::move(input)), called_(std::chrono::steady_clock::now()) {}

    void Run() noexcept override {
      const CallStartScope call_start(called_);
      try {
        output.emplace(RunOffTheScriptThread(std::move(input_)));
      } catch (const std::bad_alloc&) {
        failure = Failure::kOutOfMemory;
      } catch (...) {
        failure = Failure::kUnexpected;
      }
    }

    std::optional<typename Operation::Output> output;
    Failure failure = Failure::kNone;

   private:
    static typename Operation::Output RunOffTheScriptThread(typename Operation::Input input) {
#ifdef _WIN32
      if constexpr (std::is_base_of_v<UsesCom, Operation>) {
        // Multithreaded, so that no message loop is needed on this thread; the threads are
        // shared, so the initialisation is balanced before the thread goes back.
        const win32::ComInitialization com(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        return Operation::Run(std::move(input));
      }
#endif
      return Operation::Run(std::move(input));
    }

    typename Operation::Input input_;
    std::chrono::steady_clock::time_point called_;
  };

  // One call in flight, on the calling thread: its promise, settled once the work has run.
  template <typename Operation>
  class PendingCall final : public CallCompletion {
   public:
    PendingCall(napi_env env, std::shared_ptr<Work<Operation>> work)
        : work_(std::move(work)), promise_(env) {}

    // The promise of the call's result, or nullptr (with what the engine raised left pending)
    // when it could not be made.
    static napi_value Start(napi_env env, typename Operation::Input input) {
      auto work = std::make_shared<Work<Operation>>(std::move(input));
      auto call = std::make_unique<PendingCall>(env, work);
      const napi_value promise = call->promise_.Create();
      if (promise == nullptr) return nullptr;
      constexpr WorkThreads threads =
          std::is_base_of_v<MayWait, Operation> ? WorkThreads::kOwnThreads : WorkThreads::kNodePool;
      PendingCall& pending = *call;
      std::unique_ptr<CallCompletion> completion = std::move(call);
      if (!QueueCallWork(env, threads, std::move(work), completion)) pending.Settle(env, nullptr);
      return promise;
    }

    void Complete(napi_env env) noexcept override {
      napi_value result = nullptr;
      if (work_->output) {
        result = RunCallback(env, [&] { return Operation::Make(env, std::move(*work_->output)); });
      }
      Settle(env, result);
    }

   private:
    // Resolves with `result`, or else rejects with the exception pending, or with one of our
    // own when nothing is.
    void Settle(napi_env env, napi_value result) {
      if (result != nullptr) return promise_.Resolve(result);
      napi_value error = TakePendingException(env);
      if (error == nullptr) {
        error = work_->failure == Failure::kOutOfMemory
                    ? NewScriptError(env, ScriptErrorKind::kRangeError, "out of memory")
                    : NewScriptError(env, ScriptErrorKind::kError, "unexpected native failure");
      }
      promise_.Reject(error);
    }

    std::shared_ptr<Work<Operation>> work_;
    ScriptPromise promise_;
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
