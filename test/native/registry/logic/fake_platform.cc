#include "registry/logic/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "support/reset_before_each_test.h"

namespace winsys::registry {
namespace platform {

// What a fake key handle points at.
struct NativeKey {
  RootKey root;
  std::u16string subkey;
};

}  // namespace platform

namespace fake {

Platform& State() {
  static Platform state;
  return state;
}

void Store(RootKey root, const std::u16string& subkey, const std::u16string& name, uint32_t type,
           std::vector<uint8_t> bytes) {
  State().keys[{root, subkey}][name] = StoredValue{type, std::move(bytes)};
}

std::vector<uint8_t> Utf16Bytes(const std::u16string& units) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

void StoreString(RootKey root, const std::u16string& subkey, const std::u16string& name,
                 const std::u16string& text) {
  Store(root, subkey, name, platform::kRegSz, Utf16Bytes(text + u'\0'));
}

void StoreDword(RootKey root, const std::u16string& subkey, const std::u16string& name,
                uint32_t value) {
  std::vector<uint8_t> bytes(4);
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  Store(root, subkey, name, platform::kRegDword, std::move(bytes));
}

std::vector<std::string> Operations() {
  std::vector<std::string> operations;
  for (const Call& call : State().calls) operations.push_back(call.operation);
  return operations;
}

namespace {

const platform::NativeKey& Opened(const platform::KeyHandle& key) { return *key.native(); }

// Every test starts from an empty registry that has answered nothing.
const bool kResetRegistered = testing_support::ResetBeforeEachTest([] { State() = Platform(); });

}  // namespace
}  // namespace fake

namespace platform {

void KeyHandle::Close() {
  if (native_ == nullptr) return;
  NativeKey* key = std::exchange(native_, nullptr);
  fake::State().calls.push_back({"close", key->root, key->subkey, 0});
  delete key;
}

// The next scripted answer for an open or create, kSuccess once the script has run out.
Status TakeScriptedOpenStatus(fake::Platform& state) {
  if (state.scripted_open_statuses.empty()) return kSuccess;
  const Status status = state.scripted_open_statuses.front();
  state.scripted_open_statuses.pop_front();
  return status;
}

Status OpenKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key) {
  fake::Platform& state = fake::State();
  state.calls.push_back({"open", root, subkey, access});
  if (const Status status = TakeScriptedOpenStatus(state); status != kSuccess) return status;
  if (state.open_gives_no_key) return kSuccess;
  if (state.keys.count({root, subkey}) == 0) return kFileNotFound;
  key.Adopt(new NativeKey{root, subkey});
  return kSuccess;
}

Status CreateKey(RootKey root, const std::u16string& subkey, uint32_t access, KeyHandle& key) {
  fake::Platform& state = fake::State();
  state.calls.push_back({"create", root, subkey, access});
  if (const Status status = TakeScriptedOpenStatus(state); status != kSuccess) return status;
  state.keys[{root, subkey}];
  key.Adopt(new NativeKey{root, subkey});
  return kSuccess;
}

Status QueryValue(const KeyHandle& key, const std::u16string& name, uint32_t& type, uint8_t* data,
                  uint32_t& byte_count) {
  const NativeKey& opened = fake::Opened(key);
  fake::State().calls.push_back({"query", opened.root, opened.subkey, byte_count});
  const auto& values = fake::State().keys.at({opened.root, opened.subkey});
  const auto found = values.find(name);
  if (found == values.end()) return kFileNotFound;
  const fake::StoredValue& value = found->second;
  type = value.type;
  const uint32_t capacity = byte_count;
  byte_count = static_cast<uint32_t>(value.bytes.size());
  if (byte_count > capacity) return kMoreData;
  std::copy(value.bytes.begin(), value.bytes.end(), data);
  return kSuccess;
}

Status SetValue(const KeyHandle& key, const std::u16string& name, uint32_t type,
                const uint8_t* data, uint32_t byte_count) {
  const NativeKey& opened = fake::Opened(key);
  fake::State().calls.push_back({"set", opened.root, opened.subkey, 0});
  fake::Store(opened.root, opened.subkey, name, type,
              std::vector<uint8_t>(data, data + byte_count));
  return kSuccess;
}

Status QueryValueCount(const KeyHandle& key, uint32_t& value_count) {
  const NativeKey& opened = fake::Opened(key);
  fake::State().calls.push_back({"count", opened.root, opened.subkey, 0});
  // A failing count still writes the number, so that a caller which ignores the status shows.
  value_count = static_cast<uint32_t>(fake::State().keys.at({opened.root, opened.subkey}).size());
  return fake::State().value_count_fails ? kAccessDenied : kSuccess;
}

// As RegEnumValueW: kMoreData when the name with its terminator or the data does not fit.
Status EnumValue(const KeyHandle& key, uint32_t index, char16_t* name, uint32_t& name_length,
                 uint32_t& type, uint8_t* data, uint32_t& data_size) {
  const NativeKey& opened = fake::Opened(key);
  fake::State().calls.push_back(
      {"enum", opened.root, opened.subkey, data_size, index, name_length});
  const auto& values = fake::State().keys.at({opened.root, opened.subkey});
  if (index >= values.size()) return kNoMoreItems;
  const auto& [value_name, value] = *std::next(values.begin(), index);
  if (value_name.size() >= name_length || value.bytes.size() > data_size) return kMoreData;
  std::copy(value_name.c_str(), value_name.c_str() + value_name.size() + 1, name);
  name_length = static_cast<uint32_t>(value_name.size());
  type = value.type;
  std::copy(value.bytes.begin(), value.bytes.end(), data);
  data_size = static_cast<uint32_t>(value.bytes.size());
  return kSuccess;
}

uint32_t ExpandEnvironmentStrings(const std::u16string& source, char16_t* area, uint32_t capacity) {
  fake::Platform& state = fake::State();
  state.calls.push_back({"expand", RootKey::kCurrentUser, source, capacity});
  if (state.expansion_fails) return 0;
  std::u16string expanded;
  for (size_t at = 0; at < source.size();) {
    const size_t open = source.find(u'%', at);
    const size_t close = open == std::u16string::npos ? open : source.find(u'%', open + 1);
    if (close == std::u16string::npos) {
      expanded += source.substr(at);
      break;
    }
    expanded += source.substr(at, open - at);
    const auto known = state.environment.find(source.substr(open + 1, close - open - 1));
    expanded +=
        known != state.environment.end() ? known->second : source.substr(open, close - open + 1);
    at = close + 1;
  }
  const uint32_t needed = static_cast<uint32_t>(expanded.size() + 1);
  if (needed <= capacity) std::copy(expanded.c_str(), expanded.c_str() + needed, area);
  return needed;
}

std::string DescribeStatus(RootKey, Status status) { return "status " + std::to_string(status); }

}  // namespace platform
}  // namespace winsys::registry
