#include "sysident/ext.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/debug_log.h"
#include "common/script_calls.h"
#include "common/script_values.h"
#include "sysident/adapter_list.h"
#include "sysident/ext_platform.h"
#include "sysident/machine_id.h"
#include "sysident/script_operations.h"
#include "sysident/smbios.h"

namespace winsys::sysident {
namespace {

// Reports an empty result of `function` under NODE_DEBUG=winsys.
void ReportEmpty(std::string_view function, const std::string& detail, std::string_view why) {
  debug::Print(debug::Line({function, detail, why}));
}

// The first line of the machine id's sources, as it stands; "" when there is none.
struct MachineId : NoArguments, TextResult {
  static std::string Run(Input) {
    std::string detail;
    std::string* const reporting = debug::Enabled() ? &detail : nullptr;
    std::string line = MachineIdLine(ext_platform::ReadMachineIdSources(reporting));
    if (reporting && line.empty()) ReportEmpty("machineId", detail, "no machine id");
    return line;
  }
};

struct SystemUuid : NoArguments, TextResult {
  static std::string Run(Input) {
    std::string detail;
    std::string* const reporting = debug::Enabled() ? &detail : nullptr;
    const ext_platform::SystemUuidSource source = ext_platform::ReadSystemUuidSource(reporting);
    std::string uuid;
    if (source.raw_smbios) {
      uuid = SystemUuidFromRawSmbios(source.raw_smbios->data(), source.raw_smbios->size());
    } else if (source.uuid_text) {
      uuid = SystemUuidFromText(*source.uuid_text);
    }
    if (reporting && uuid.empty()) {
      ReportEmpty("systemUuid", detail,
                  source.raw_smbios || source.uuid_text
                      ? "no system UUID, or a placeholder, in the firmware's data"
                      : "");
    }
    return uuid;
  }
};

// The list, or an exception that says why there is none: a list that cannot be read is a
// failure, where an adapter without an address is not.
struct Adapters : NoArguments {
  struct Output {
    std::optional<std::vector<AdapterDescription>> adapters;
    std::string failure;
  };
  static Output Run(Input) {
    Output output;
    std::optional<std::vector<ext_platform::AdapterEntry>> entries =
        ext_platform::ListAdapters(&output.failure);
    if (entries) output.adapters = DescribeAdapters(*entries);
    return output;
  }
  static napi_value Make(napi_env env, const Output& output) {
    if (!output.adapters) {
      const std::string message =
          "winsys-native adapters(): the adapter list cannot be read (" + output.failure + ")";
      const napi_value error = NewScriptError(env, ScriptErrorKind::kError, message.c_str());
      if (error != nullptr) napi_throw(env, error);
      return nullptr;
    }
    napi_value array;
    if (napi_create_array_with_length(env, output.adapters->size(), &array) != napi_ok) {
      return nullptr;
    }
    uint32_t index = 0;
    for (const AdapterDescription& adapter : *output.adapters) {
      const napi_value object = NewAdapterObject(env, adapter);
      if (object == nullptr || napi_set_element(env, array, index++, object) != napi_ok) {
        return nullptr;
      }
    }
    return array;
  }

 private:
  static napi_value NewAdapterObject(napi_env env, const AdapterDescription& adapter) {
    napi_value object;
    if (napi_create_object(env, &object) != napi_ok) return nullptr;
    const bool complete = SetProperties(env, object,
                                        {
                                            {"name", NewScriptString(env, adapter.name)},
                                            {"mac", NewScriptString(env, adapter.mac)},
                                            {"physical", NewScriptBoolean(env, adapter.physical)},
                                            {"up", NewScriptBoolean(env, adapter.up)},
                                        });
    return complete ? object : nullptr;
  }
};

template <typename Form>
napi_value NewFunctions(napi_env env) {
  return NewFunctionsObject(env, {
                                     {"machineId", Form::template Call<MachineId>},
                                     {"systemUuid", Form::template Call<SystemUuid>},
                                     {"adapters", Form::template Call<Adapters>},
                                 });
}

}  // namespace

napi_value CreateExtExports(napi_env env) { return NewFunctions<Synchronously>(env); }

napi_value CreateExtPromiseExports(napi_env env) { return NewFunctions<AsPromises>(env); }

}  // namespace winsys::sysident
