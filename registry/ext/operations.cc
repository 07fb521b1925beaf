#include "registry/ext/operations.h"

#include <cstdint>
#include <utility>

namespace winsys::registry::ext {
namespace {

namespace p = platform;

// The platform's answer with its result; kFileNotFound becomes absence.
template <typename Result>
Outcome<Result> Answer(p::Status status, Result result) {
  if (status.ok()) return {std::move(status), std::move(result)};
  if (status.error == p::kFileNotFound) return {p::Status{}, std::nullopt};
  return {std::move(status), std::nullopt};
}

// For the removals: true when done, false when there was nothing to remove.
Outcome<bool> Removed(p::Status status) {
  if (status.error == p::kFileNotFound) return {p::Status{}, false};
  const bool ok = status.ok();
  return {std::move(status), ok ? std::optional<bool>(true) : std::nullopt};
}

}  // namespace

Outcome<p::Value> ReadValue(const KeyPath& key, const std::u16string& name) {
  p::Value value;
  p::Status status = p::GetValue(key, name, value);
  return Answer(std::move(status), std::move(value));
}

p::Status WriteValue(const KeyPath& key, const std::u16string& name, uint32_t type,
                     const Data& data) {
  return p::SetValue(key, name, type, EncodeData(type, data));
}

Outcome<bool> RemoveValue(const KeyPath& key, const std::u16string& name) {
  return Removed(p::DeleteValue(key, name));
}

Outcome<bool> MakeKey(const KeyPath& key) {
  bool created = false;
  p::Status status = p::CreateKey(key, created);
  const bool ok = status.ok();
  return {std::move(status), ok ? std::optional<bool>(created) : std::nullopt};
}

Outcome<bool> RemoveKey(const KeyPath& key, bool recursive) {
  if (key.subkey.empty()) return {p::Status::Failed(p::kAccessDenied, "RegDeleteKeyExW"), {}};
  return Removed(p::DeleteKey(key, recursive));
}

Outcome<std::vector<std::u16string>> SubkeyNames(const KeyPath& key) {
  std::vector<std::u16string> names;
  p::Status status = p::ListKeys(key, names);
  return Answer(std::move(status), std::move(names));
}

Outcome<std::vector<p::Value>> KeyValues(const KeyPath& key) {
  std::vector<p::Value> values;
  p::Status status = p::ListValues(key, values);
  return Answer(std::move(status), std::move(values));
}

Outcome<p::KeyInfo> DescribeKey(const KeyPath& key) {
  p::KeyInfo info;
  p::Status status = p::QueryKeyInfo(key, info);
  return Answer(std::move(status), info);
}

double EpochMillisecondsFromFiletime(uint64_t filetime) {
  // In integers: a FILETIME needs more bits than a double's mantissa holds. Before 1970 the
  // difference wraps to a negative number, as it should.
  const auto since_epoch = static_cast<int64_t>(filetime - kFiletimeOfUnixEpoch);
  const int64_t milliseconds = since_epoch / 10000;  // whole ones, as a Date keeps them
  return static_cast<double>(milliseconds);
}

}  // namespace winsys::registry::ext
