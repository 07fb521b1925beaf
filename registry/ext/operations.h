// The registry/ext operations over the seam: what each asks of the platform, and how absence
// and refusals come out of it. Absence is a result (nothing, false), never a failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "registry/ext/platform.h"
#include "registry/ext/typed_data.h"

namespace winsys::registry::ext {

// A failed status, or an ok one with the result; an ok status without a result is absence.
template <typename Result>
struct Outcome {
  platform::Status status;
  std::optional<Result> result;
};

Outcome<platform::Value> ReadValue(const KeyPath& key, const std::u16string& name);

// Stores `data`, which has the kind of `type`, creating the key when it is missing.
platform::Status WriteValue(const KeyPath& key, const std::u16string& name, uint32_t type,
                            const Data& data);

// True when the value was there and is gone, false when it was not there.
Outcome<bool> RemoveValue(const KeyPath& key, const std::u16string& name);

// True when the key was made, false when it was there.
Outcome<bool> MakeKey(const KeyPath& key);

// True when the key was there and is gone, false when it was not there. A root key is refused
// as Windows refuses it, with access denied, before the platform is asked.
Outcome<bool> RemoveKey(const KeyPath& key, bool recursive);

Outcome<std::vector<std::u16string>> SubkeyNames(const KeyPath& key);
Outcome<std::vector<platform::Value>> KeyValues(const KeyPath& key);
Outcome<platform::KeyInfo> DescribeKey(const KeyPath& key);

// The Unix epoch in FILETIME units (100 ns since 1601), and a FILETIME as epoch milliseconds.
inline constexpr uint64_t kFiletimeOfUnixEpoch = 116444736000000000ULL;
double EpochMillisecondsFromFiletime(uint64_t filetime);

}  // namespace winsys::registry::ext
