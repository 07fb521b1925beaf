// The store checker of `winsys check`: reads each root's file of the Linux store and says
// whether it parses, with the first fault's line and reason when it does not.
#include "registry/storecheck.h"

#include <optional>
#include <utility>

#include "common/script_environment.h"
#include "common/script_values.h"
#include "common/text.h"
#include "registry/call_environment.h"
#include "registry/paths.h"
#include "registry/store/check_posix.h"
#include "registry/store/store_posix.h"

namespace winsys::registry {
namespace {

// { root, path, exists, ok, keys, values, line, reason }.
napi_value NewCheckResult(napi_env env, RootKey root, const HiveFileCheck& check) {
  napi_value result;
  if (napi_create_object(env, &result) != napi_ok) return nullptr;
  const bool complete =
      SetProperties(env, result,
                    {
                        {"root", NewScriptString(env, WideToUtf8(RootName(root)))},
                        {"path", NewScriptString(env, check.path)},
                        {"exists", NewScriptBoolean(env, check.exists)},
                        {"ok", NewScriptBoolean(env, check.ok)},
                        {"keys", NewScriptNumber(env, static_cast<double>(check.counts.keys))},
                        {"values", NewScriptNumber(env, static_cast<double>(check.counts.values))},
                        {"line", NewScriptNumber(env, static_cast<double>(check.line))},
                        {"reason", NewScriptString(env, check.reason)},
                    });
  return complete ? result : nullptr;
}

// An array of results, one for each root.
napi_value checkStore(napi_env env, napi_callback_info) {
  return RunCallback(env, [&]() -> napi_value {
    std::optional<ScriptEnvironmentVariables> variables =
        ReadScriptEnvironment(env, platform::kCallEnvironmentNames);
    if (!variables) return nullptr;
    const CallEnvironment environment(std::move(*variables));
    const CallEnvironmentScope scope(environment);
    napi_value results;
    if (napi_create_array_with_length(env, kRootPrefixes.size(), &results) != napi_ok) {
      return nullptr;
    }
    for (size_t i = 0; i < kRootPrefixes.size(); ++i) {
      const RootKey root = kRootPrefixes[i].root;
      const napi_value result = NewCheckResult(env, root, CheckHiveFile(root));
      if (result == nullptr ||
          napi_set_element(env, results, static_cast<uint32_t>(i), result) != napi_ok) {
        return nullptr;
      }
    }
    return results;
  });
}

}  // namespace

napi_value CreateStoreCheckExports(napi_env env) {
  return NewFunctionsObject(env, {{"checkStore", checkStore}});
}

}  // namespace winsys::registry
