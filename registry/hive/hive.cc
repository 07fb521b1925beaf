#include "registry/hive/hive.h"

#include <cstddef>
#include <utility>

#include "common/ascii.h"
#include "common/utf_codec.h"

namespace winsys::registry::hive {

bool NamesEqual(std::u16string_view left, std::u16string_view right) {
  return EqualIgnoringAsciiCase(left, right);
}

bool Utf8NamesEqual(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  if (left == right) return true;  // most names are written in one case throughout
  for (size_t i = 0; i < left.size(); ++i) {
    if (FoldAsciiCase(static_cast<unsigned char>(left[i])) !=
        FoldAsciiCase(static_cast<unsigned char>(right[i]))) {
      return false;
    }
  }
  return true;
}

bool IsStorableName(std::u16string_view name) {
  bool holds_surrogates = false;
  for (const char16_t unit : name) {
    if (unit == u'\0' || unit == u'\r' || unit == u'\n') return false;
    holds_surrogates |= IsSurrogate(unit);
  }
  return !holds_surrogates || FirstIllFormedUtf16(name) == std::u16string_view::npos;
}

bool IsStorableKeyName(std::u16string_view name) {
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos && IsStorableName(name);
}

namespace {

// Lists shorter than this are scanned.
constexpr size_t kIndexedFrom = 8;

uint64_t FoldedNameHash(std::u16string_view name) {
  uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  for (const char16_t unit : name) hash = (hash ^ FoldAsciiCase(unit)) * 0x100000001b3;
  return hash;
}

}  // namespace

template <typename Entry>
size_t NameIndex::Find(const std::vector<Entry>& entries, std::u16string_view name) const {
  if (indexed_ != entries.size() || slots_.empty()) {
    for (size_t position = 0; position < entries.size(); ++position) {
      if (NamesEqual(entries[position].name, name)) return position;
    }
    return std::u16string_view::npos;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t slot = FoldedNameHash(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const size_t position = slots_[slot] - 1;
    if (NamesEqual(entries[position].name, name)) return position;
  }
  return std::u16string_view::npos;
}

template <typename Entry>
void NameIndex::Appended(const std::vector<Entry>& entries) {
  if (indexed_ + 1 != entries.size() || entries.size() < kIndexedFrom ||
      2 * entries.size() > slots_.size()) {
    Rebuild(entries);
    return;
  }
  Insert(FoldedNameHash(entries.back().name), static_cast<uint32_t>(entries.size() - 1));
  indexed_ = entries.size();
}

template <typename Entry>
void NameIndex::Rebuild(const std::vector<Entry>& entries) {
  slots_.clear();
  indexed_ = entries.size();
  if (entries.size() < kIndexedFrom) return;
  size_t capacity = 4 * kIndexedFrom;
  while (capacity < 4 * entries.size()) capacity *= 2;  // at most half full until the next rebuild
  slots_.assign(capacity, 0);
  for (size_t position = 0; position < entries.size(); ++position) {
    Insert(FoldedNameHash(entries[position].name), static_cast<uint32_t>(position));
  }
}

void NameIndex::Insert(uint64_t hash, uint32_t position) {
  const size_t mask = slots_.size() - 1;
  size_t slot = hash & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = position + 1;
}

Key::Key(std::u16string key_name, std::vector<Value> key_values, std::vector<Key> key_subkeys)
    : name(std::move(key_name)), values(std::move(key_values)), subkeys(std::move(key_subkeys)) {
  value_index_.Rebuild(values);
  subkey_index_.Rebuild(subkeys);
}

const Key* Key::FindSubkey(std::u16string_view subkey_name) const {
  const size_t position = subkey_index_.Find(subkeys, subkey_name);
  return position == std::u16string_view::npos ? nullptr : &subkeys[position];
}

Key* Key::FindSubkey(std::u16string_view subkey_name) {
  return const_cast<Key*>(std::as_const(*this).FindSubkey(subkey_name));
}

Key& Key::FindOrAddSubkey(std::u16string_view subkey_name, bool& created) {
  Key* existing = FindSubkey(subkey_name);
  created = existing == nullptr;
  if (existing) return *existing;
  subkeys.emplace_back(std::u16string(subkey_name));
  subkey_index_.Appended(subkeys);
  return subkeys.back();
}

const Value* Key::FindValue(std::u16string_view value_name) const {
  const size_t position = value_index_.Find(values, value_name);
  return position == std::u16string_view::npos ? nullptr : &values[position];
}

template <typename Name>
size_t Key::SetNamedValue(Name&& value_name, uint32_t type, std::vector<uint8_t> data) {
  const size_t position = value_index_.Find(values, value_name);
  if (position != std::u16string_view::npos) {
    values[position].type = type;
    values[position].data = std::move(data);
    return position;
  }
  values.push_back(Value{std::u16string(std::forward<Name>(value_name)), type, std::move(data)});
  value_index_.Appended(values);
  return values.size() - 1;
}

size_t Key::SetValue(std::u16string_view value_name, uint32_t type, std::vector<uint8_t> data) {
  return SetNamedValue(value_name, type, std::move(data));
}

size_t Key::SetValueTakingName(std::u16string&& value_name, uint32_t type,
                               std::vector<uint8_t> data) {
  return SetNamedValue(std::move(value_name), type, std::move(data));
}

bool Key::RemoveValue(std::u16string_view value_name) {
  const size_t position = value_index_.Find(values, value_name);
  if (position == std::u16string_view::npos) return false;
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(position));
  value_index_.Rebuild(values);
  // Position i + 1 is before value i: those past the removed value move down one.
  for (Comment& comment : comments) {
    if (comment.position > position + 1) --comment.position;
  }
  return true;
}

bool Key::RemoveSubkey(std::u16string_view subkey_name) {
  const size_t position = subkey_index_.Find(subkeys, subkey_name);
  if (position == std::u16string_view::npos) return false;
  subkeys.erase(subkeys.begin() + static_cast<std::ptrdiff_t>(position));
  subkey_index_.Rebuild(subkeys);
  return true;
}

EntryCounts CountEntries(const Key& root) {
  EntryCounts counts;
  counts.values = root.values.size();
  for (const Key& subkey : root.subkeys) {
    const EntryCounts below = CountEntries(subkey);
    counts.keys += 1 + below.keys;
    counts.values += below.values;
  }
  return counts;
}

}  // namespace winsys::registry::hive
