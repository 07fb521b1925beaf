#include "common/script_promise.h"

#include <array>
#include <memory>

#include "common/script_values.h"

namespace winsys {

// The promise's resolving functions once the engine has passed them, and the call's outcome if
// it came first; whichever arrives second settles the promise. On the promise's thread only.
struct ScriptPromise::Settlement {
  explicit Settlement(napi_env env) : env(env) {}
  Settlement(const Settlement&) = delete;
  Settlement& operator=(const Settlement&) = delete;
  ~Settlement() { Clear(); }

  void ReceiveResolvingFunctions(napi_value resolve_function, napi_value reject_function) {
    if (settled || resolve != nullptr) return;
    if (napi_create_reference(env, resolve_function, 1, &resolve) != napi_ok ||
        napi_create_reference(env, reject_function, 1, &reject) != napi_ok) {
      return;
    }
    SettleWhenReady();
  }

  void ReceiveOutcome(napi_value value, bool as_rejection) {
    if (settled || outcome != nullptr) return;
    // A reference holds only an object in every Node-API version: the value rides in an array.
    napi_value holder;
    if (value == nullptr || napi_create_array_with_length(env, 1, &holder) != napi_ok ||
        napi_set_element(env, holder, 0, value) != napi_ok ||
        napi_create_reference(env, holder, 1, &outcome) != napi_ok) {
      return;
    }
    rejected = as_rejection;
    SettleWhenReady();
  }

 private:
  void SettleWhenReady() {
    if (resolve == nullptr || reject == nullptr || outcome == nullptr) return;
    napi_value function;
    napi_value holder;
    napi_value value;
    napi_value result;
    if (napi_get_reference_value(env, rejected ? reject : resolve, &function) == napi_ok &&
        function != nullptr && napi_get_reference_value(env, outcome, &holder) == napi_ok &&
        holder != nullptr && napi_get_element(env, holder, 0, &value) == napi_ok) {
      napi_call_function(env, ScriptUndefined(env), function, 1, &value, &result);
    }
    settled = true;
    Clear();
  }

  void Clear() {
    for (napi_ref* reference : {&resolve, &reject, &outcome}) {
      if (*reference != nullptr) napi_delete_reference(env, *reference);
      *reference = nullptr;
    }
  }

  napi_env env;
  napi_ref resolve = nullptr;
  napi_ref reject = nullptr;
  napi_ref outcome = nullptr;
  bool rejected = false;
  bool settled = false;
};

namespace {

using SettlementShare = std::shared_ptr<ScriptPromise::Settlement>;

// The thenable's `then`, which the engine calls once, in a job, with the resolving functions of
// the promise that the thenable settled.
napi_value ReceiveResolvingFunctions(napi_env env, napi_callback_info info) noexcept {
  std::array<napi_value, 2> functions{};
  size_t count = functions.size();
  void* data = nullptr;
  if (napi_get_cb_info(env, info, &count, functions.data(), nullptr, &data) == napi_ok &&
      data != nullptr && functions[0] != nullptr && functions[1] != nullptr) {
    (*static_cast<SettlementShare*>(data))->ReceiveResolvingFunctions(functions[0], functions[1]);
  }
  return nullptr;
}

void DropShare(napi_env, void* data, void*) { delete static_cast<SettlementShare*>(data); }

}  // namespace

napi_value ScriptPromise::Create() {
  auto settlement = std::make_shared<Settlement>(env_);
  // The function owns a share of its own, so that it can never outlive what it writes to.
  auto share = std::make_unique<SettlementShare>(settlement);
  napi_value then;
  if (napi_create_function(env_, nullptr, 0, ReceiveResolvingFunctions, share.get(), &then) !=
          napi_ok ||
      napi_add_finalizer(env_, then, share.get(), DropShare, nullptr, nullptr) != napi_ok) {
    return nullptr;
  }
  static_cast<void>(share.release());  // the function's finalizer deletes it
  // Defined, not assigned: assignment would run a setter that a script put on Object.prototype.
  const napi_property_descriptor then_property{"then",  nullptr, nullptr,      nullptr,
                                               nullptr, then,    napi_default, nullptr};
  napi_value thenable;
  napi_deferred deferred;
  napi_value promise;
  if (napi_create_object(env_, &thenable) != napi_ok ||
      napi_define_properties(env_, thenable, 1, &then_property) != napi_ok ||
      napi_create_promise(env_, &deferred, &promise) != napi_ok) {
    return nullptr;
  }
  if (napi_resolve_deferred(env_, deferred, thenable) != napi_ok) return nullptr;
  settlement_ = std::move(settlement);
  return promise;
}

void ScriptPromise::Settle(napi_value outcome, bool rejected) {
  if (settlement_) settlement_->ReceiveOutcome(outcome, rejected);
  // A promise that can no longer be settled is no longer seen by any script.
  TakePendingException(env_);
}

}  // namespace winsys
