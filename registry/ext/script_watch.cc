#include "registry/ext/script_watch.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/script_values.h"
#include "registry/ext/script_data.h"
#include "registry/script_call_environment.h"

namespace winsys::registry::ext {
namespace {

constexpr std::string_view kFunction = "watchKey";

// One watch, shared by the script's handle and the thread-safe function: whichever goes last
// frees it. Touched on the script's thread only, but for `change_queued`, which the platform's
// callback sets.
struct WatchState {
  std::u16string path;
  napi_threadsafe_function deliver = nullptr;  // null once closed or finalised
  std::unique_ptr<platform::Watch> watch;
  // Set while a change is on its way to the script, so that a burst queues one call only.
  std::atomic<bool> change_queued{false};

  // Stops the platform's callbacks first, so that none reaches the thread-safe function after
  // its release.
  void Close() {
    watch.reset();
    if (deliver != nullptr) {
      napi_release_threadsafe_function(std::exchange(deliver, nullptr), napi_tsfn_abort);
    }
  }
};

using SharedState = std::shared_ptr<WatchState>;

// On a thread of the platform's: one queued call per burst of changes, and the failure, which
// is the last call, with its status.
void OnPlatformChange(WatchState& state, const platform::Status& status) {
  if (status.ok()) {
    if (state.change_queued.exchange(true)) return;
    if (napi_call_threadsafe_function(state.deliver, nullptr, napi_tsfn_nonblocking) != napi_ok) {
      state.change_queued = false;
    }
    return;
  }
  auto failure = std::make_unique<platform::Status>(status);
  if (napi_call_threadsafe_function(state.deliver, failure.get(), napi_tsfn_nonblocking) ==
      napi_ok) {
    static_cast<void>(failure.release());  // the script's side owns it now
  }
}

// On the script's thread; `env` is null when the queue is dropped (close, the end of scripts).
void CallListener(napi_env env, napi_value listener, void* context, void* data) {
  const std::unique_ptr<platform::Status> failure(static_cast<platform::Status*>(data));
  auto& state = *static_cast<WatchState*>(context);
  if (env == nullptr || state.deliver == nullptr) return;
  RunCallback(env, [&]() -> napi_value {
    napi_value argument = nullptr;
    if (failure) {
      argument = NewRegistryError(env, kFunction, *failure, state.path, std::nullopt);
      if (argument == nullptr) return nullptr;
      state.Close();  // nothing comes after the failure
    } else {
      state.change_queued = false;
    }
    // What the listener throws is the process's uncaught exception, as from any event; left
    // pending here, Node-API would only warn of it.
    napi_value result;
    if (napi_call_function(env, ScriptUndefined(env), listener, argument ? 1 : 0, &argument,
                           &result) == napi_pending_exception) {
      if (const napi_value exception = TakePendingException(env)) {
        napi_fatal_exception(env, exception);
      }
    }
    return nullptr;
  });
}

// When the thread-safe function goes: after close(), or when the thread's scripts end with the
// watch open, which is how a terminated worker ends it.
void FinalizeDelivery(napi_env, void* data, void*) {
  const std::unique_ptr<SharedState> state(static_cast<SharedState*>(data));
  (*state)->watch.reset();
  (*state)->deliver = nullptr;
}

void FinalizeHandle(napi_env, void* data, void*) { delete static_cast<SharedState*>(data); }

// The watch of the handle that a method was called on; nothing (a TypeError thrown) for another
// `this`.
WatchState* StateOfThis(napi_env env, napi_callback_info info, napi_value& self) {
  void* data = nullptr;
  if (napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr) != napi_ok) return nullptr;
  if (napi_unwrap(env, self, &data) != napi_ok || data == nullptr) {
    napi_throw_type_error(env, "ERR_INVALID_THIS", "not a registry watcher");
    return nullptr;
  }
  return static_cast<SharedState*>(data)->get();
}

napi_value CloseWatch(napi_env env, napi_callback_info info) {
  return RunCallback(env, [&]() -> napi_value {
    napi_value self;
    WatchState* state = StateOfThis(env, info, self);
    if (state == nullptr) return nullptr;
    state->Close();
    return ScriptUndefined(env);
  });
}

template <napi_status (*Change)(napi_env, napi_threadsafe_function)>
napi_value ChangeReference(napi_env env, napi_callback_info info) {
  return RunCallback(env, [&]() -> napi_value {
    napi_value self;
    WatchState* state = StateOfThis(env, info, self);
    if (state == nullptr) return nullptr;
    if (state->deliver != nullptr && Change(env, state->deliver) != napi_ok) return nullptr;
    return self;
  });
}

// The script's handle: an object that owns a share of the state.
napi_value NewHandle(napi_env env, const SharedState& state) {
  napi_value handle;
  if (napi_create_object(env, &handle) != napi_ok) return nullptr;
  auto share = std::make_unique<SharedState>(state);
  if (napi_wrap(env, handle, share.get(), FinalizeHandle, nullptr, nullptr) != napi_ok) {
    return nullptr;
  }
  static_cast<void>(share.release());
  napi_property_descriptor methods[] = {
      {"close", nullptr, CloseWatch, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"ref", nullptr, ChangeReference<napi_ref_threadsafe_function>, nullptr, nullptr, nullptr,
       napi_default, nullptr},
      {"unref", nullptr, ChangeReference<napi_unref_threadsafe_function>, nullptr, nullptr, nullptr,
       napi_default, nullptr},
  };
  if (napi_define_properties(env, handle, 3, methods) != napi_ok) return nullptr;
  return handle;
}

napi_value StartWatch(napi_env env, napi_callback_info info) {
  const std::optional<Arguments<3>> arguments = GetArguments<3>(env, info);
  if (!arguments) return nullptr;
  std::optional<std::u16string> path = ReadString(env, (*arguments)[0], "path");
  if (!path) return nullptr;
  const std::optional<Options> options = ReadOptions(env, (*arguments)[1], {OptionFlag::kSubtree});
  if (!options) return nullptr;
  napi_valuetype listener_type;
  if (napi_typeof(env, (*arguments)[2], &listener_type) != napi_ok) return nullptr;
  if (listener_type != napi_function) {
    napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE",
                          "The \"listener\" argument must be a function");
    return nullptr;
  }
  const std::optional<KeyPath> key =
      ReadKeyPath(env, kFunction, *path, options->view, "RegNotifyChangeKeyValue");
  if (!key) return nullptr;

  auto state = std::make_shared<WatchState>();
  state->path = std::move(*path);
  auto delivery_share = std::make_unique<SharedState>(state);
  const napi_value resource_name = NewScriptString(env, "winsys.watchKey");
  if (resource_name == nullptr ||
      napi_create_threadsafe_function(env, (*arguments)[2], nullptr, resource_name, 0, 1,
                                      delivery_share.get(), FinalizeDelivery, state.get(),
                                      CallListener, &state->deliver) != napi_ok) {
    return nullptr;
  }
  static_cast<void>(delivery_share.release());  // FinalizeDelivery owns it now

  WatchState* raw = state.get();  // lives while the watch does: the watch goes first
  // The store's folder comes from the caller's environment, read on this thread.
  const CallEnvironment environment = ReadAsAsked(env);
  const CallEnvironmentScope scope(environment);
  const platform::Status status = platform::Watch::Start(
      *key, options->subtree,
      [raw](const platform::Status& change) { OnPlatformChange(*raw, change); }, state->watch);
  if (!status.ok()) {
    state->Close();
    if (status.error == platform::kFileNotFound) return ScriptNull(env);  // absent: as ext.cc's
    return ThrowRegistryError(env, kFunction, status, state->path, std::nullopt);
  }
  const napi_value handle = NewHandle(env, state);
  if (handle == nullptr) state->Close();
  return handle;
}

}  // namespace

napi_value WatchKey(napi_env env, napi_callback_info info) {
  return RunCallback(env, [&] { return StartWatch(env, info); });
}

}  // namespace winsys::registry::ext
