// An in-memory stand-in for registry/platform.h that records every call, so that tests can check
// which roots, subkeys and access masks the logic asks for, and script failures.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "registry/platform.h"

namespace winsys::registry::fake {

struct StoredValue {
  uint32_t type = platform::kRegNone;
  std::vector<uint8_t> bytes;
};

struct Call {
  std::string operation;  // "open", "create", "query", "set", "count", "enum", "close", "expand"
  RootKey root = RootKey::kCurrentUser;
  std::u16string subkey;
  uint32_t access = 0;  // open and create: the access mask; query, enum and expand: the capacity
  uint32_t index = 0;   // enum: the index asked for
  uint32_t name_capacity = 0;  // enum: the name capacity in units, terminator included
};

struct Platform {
  // Keys by root and exact subkey; a key exists once it has an entry. A key lists its values
  // sorted by name, as Wine's registry does.
  std::map<std::pair<RootKey, std::u16string>, std::map<std::u16string, StoredValue>> keys;
  // Statuses that the next opens give instead of looking at `keys`.
  std::deque<platform::Status> scripted_open_statuses;
  // An open that reports success yet hands out no key.
  bool open_gives_no_key = false;
  bool value_count_fails = false;
  // The values of %NAME% for the expansion; unknown names stay as written.
  std::map<std::u16string, std::u16string> environment;
  bool expansion_fails = false;
  std::vector<Call> calls;
};

// The answers that the platform functions give; reset before each test.
Platform& State();

void Store(RootKey root, const std::u16string& subkey, const std::u16string& name, uint32_t type,
           std::vector<uint8_t> bytes);
// A REG_SZ of `text` and its terminator, as the registry stores it.
void StoreString(RootKey root, const std::u16string& subkey, const std::u16string& name,
                 const std::u16string& text);
void StoreDword(RootKey root, const std::u16string& subkey, const std::u16string& name,
                uint32_t value);
// The little-endian bytes of `units`, without a terminator.
std::vector<uint8_t> Utf16Bytes(const std::u16string& units);

// The operations of the recorded calls, in order.
std::vector<std::string> Operations();

}  // namespace winsys::registry::fake
