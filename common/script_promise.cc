#include "common/script_promise.h"

#include <array>
#include <memory>

#include "common/script_values.h"

namespace winsys {
namespace {

// What the binary keeps for each context: the engine's Promise constructor.
struct ContextData {
  napi_ref promise_constructor = nullptr;
};

void DeleteContextData(napi_env env, void* data, void*) {
  const std::unique_ptr<ContextData> context(static_cast<ContextData*>(data));
  napi_delete_reference(env, context->promise_constructor);
}

}  // namespace

bool ScriptPromise::InitializeForContext(napi_env env) {
  // The constructor of a promise that Node-API made is the engine's own, whatever the global
  // Promise is by now. That promise is settled at once, which frees its deferred.
  napi_deferred deferred;
  napi_value promise;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) return false;
  napi_value prototype;
  napi_value constructor;
  const bool found =
      napi_get_prototype(env, promise, &prototype) == napi_ok &&
      napi_get_named_property(env, prototype, "constructor", &constructor) == napi_ok;
  napi_resolve_deferred(env, deferred, ScriptUndefined(env));
  if (!found) return false;
  auto context = std::make_unique<ContextData>();
  if (napi_create_reference(env, constructor, 1, &context->promise_constructor) != napi_ok) {
    return false;
  }
  if (napi_set_instance_data(env, context.get(), DeleteContextData, nullptr) != napi_ok) {
    napi_delete_reference(env, context->promise_constructor);
    return false;
  }
  static_cast<void>(context.release());  // the context's teardown deletes it
  return true;
}

ScriptPromise::~ScriptPromise() {
  if (resolve_ != nullptr) napi_delete_reference(env_, resolve_);
  if (reject_ != nullptr) napi_delete_reference(env_, reject_);
}

napi_value ScriptPromise::Create() {
  void* data = nullptr;
  napi_value constructor;
  if (napi_get_instance_data(env_, &data) != napi_ok || data == nullptr ||
      napi_get_reference_value(env_, static_cast<ContextData*>(data)->promise_constructor,
                               &constructor) != napi_ok ||
      constructor == nullptr) {
    return nullptr;
  }
  napi_value executor;
  napi_value promise;
  if (napi_create_function(env_, nullptr, 0, KeepResolvingFunctions, this, &executor) != napi_ok ||
      napi_new_instance(env_, constructor, 1, &executor, &promise) != napi_ok ||
      resolve_ == nullptr || reject_ == nullptr) {
    return nullptr;
  }
  return promise;
}

// The executor that the Promise constructor calls at once with the two resolving functions.
napi_value ScriptPromise::KeepResolvingFunctions(napi_env env, napi_callback_info info) {
  std::array<napi_value, 2> functions{};
  size_t count = functions.size();
  void* data = nullptr;
  if (napi_get_cb_info(env, info, &count, functions.data(), nullptr, &data) == napi_ok) {
    auto& promise = *static_cast<ScriptPromise*>(data);
    napi_create_reference(env, functions[0], 1, &promise.resolve_);
    napi_create_reference(env, functions[1], 1, &promise.reject_);
  }
  return nullptr;
}

void ScriptPromise::Settle(napi_ref function, napi_value value) {
  napi_value callable;
  napi_value result;
  if (function != nullptr && value != nullptr &&
      napi_get_reference_value(env_, function, &callable) == napi_ok && callable != nullptr) {
    napi_call_function(env_, ScriptUndefined(env_), callable, 1, &value, &result);
  }
  // A promise that can no longer be settled is no longer seen by any script.
  TakePendingException(env_);
}

}  // namespace winsys
