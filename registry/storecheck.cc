// The store checker of `winsys check`: reads each root's file of the Linux store and says
// whether it parses, with the first fault's line and reason when it does not.
#include "registry/storecheck.h"

#include <napi.h>

#include "common/script_values.h"
#include "common/text.h"
#include "registry/hive_check.h"
#include "registry/paths.h"
#include "registry/store_posix.h"

namespace winsys::registry {
namespace {

// An array of { root, path, exists, ok, keys, values, line, reason }, one for each root.
Napi::Value checkStore(const Napi::CallbackInfo& info) {
  return RunCallback(info, [&]() -> Napi::Value {
    const Napi::Env env = info.Env();
    Napi::Array results = Napi::Array::New(env, kRootPrefixes.size());
    for (size_t i = 0; i < kRootPrefixes.size(); ++i) {
      const RootKey root = kRootPrefixes[i].root;
      const HiveFileCheck check = CheckHiveFile(root);
      Napi::Object result = Napi::Object::New(env);
      result.Set("root", NewScriptString(env, WideToUtf8(RootName(root))));
      result.Set("path", NewScriptString(env, check.path));
      result.Set("exists", Napi::Boolean::New(env, check.exists));
      result.Set("ok", Napi::Boolean::New(env, check.ok));
      result.Set("keys", Napi::Number::New(env, static_cast<double>(check.counts.keys)));
      result.Set("values", Napi::Number::New(env, static_cast<double>(check.counts.values)));
      result.Set("line", Napi::Number::New(env, static_cast<double>(check.line)));
      result.Set("reason", NewScriptString(env, check.reason));
      results.Set(static_cast<uint32_t>(i), result);
    }
    return results;
  });
}

}  // namespace

Napi::Object CreateStoreCheckExports(Napi::Env env) {
  Napi::Object exports = Napi::Object::New(env);
  ExportFunction<checkStore>(env, exports, "checkStore");
  return exports;
}

}  // namespace winsys::registry
