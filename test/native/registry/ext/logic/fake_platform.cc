#include "registry/ext/logic/fake_platform.h"

#include <utility>

#include "common/text.h"
#include "registry/ext/key_path.h"

namespace winsys::registry::ext {
namespace fake {

Platform& State() {
  static Platform state;
  return state;
}

}  // namespace fake

namespace platform {
namespace {

Status Record(const char* operation, const KeyPath& key) {
  fake::Platform& state = fake::State();
  const char* views[] = {"default", "32", "64"};
  state.calls.push_back(std::string(operation) + " " + WideToUtf8(RootName(key.root)) + " " +
                        WideToUtf8(key.subkey) + " " + views[static_cast<int>(key.view)]);
  if (state.statuses.empty()) return {};
  Status status = std::move(state.statuses.front());
  state.statuses.pop_front();
  return status;
}

}  // namespace

Status GetValue(const KeyPath& key, const std::u16string&, Value& value) {
  value = fake::State().value;
  return Record("GetValue", key);
}
Status SetValue(const KeyPath& key, const std::u16string&, uint32_t,
                const std::vector<uint8_t>& data) {
  fake::State().stored = data;
  return Record("SetValue", key);
}
Status DeleteValue(const KeyPath& key, const std::u16string&) { return Record("DeleteValue", key); }
Status CreateKey(const KeyPath& key, bool& created) {
  created = fake::State().created;
  return Record("CreateKey", key);
}
Status DeleteKey(const KeyPath& key, bool recursive) {
  return Record(recursive ? "DeleteTree" : "DeleteKey", key);
}
Status ListKeys(const KeyPath& key, std::vector<std::u16string>& names) {
  names = fake::State().names;
  return Record("ListKeys", key);
}
Status ListValues(const KeyPath& key, std::vector<Value>& values) {
  values = fake::State().values;
  return Record("ListValues", key);
}
Status QueryKeyInfo(const KeyPath& key, KeyInfo& info) {
  info = fake::State().info;
  return Record("QueryKeyInfo", key);
}
Status Watch::Start(const KeyPath& key, bool, Callback, std::unique_ptr<Watch>&) {
  return Record("Watch", key);
}

}  // namespace platform
}  // namespace winsys::registry::ext
