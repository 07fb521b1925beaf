#include "registry/hive/hive_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/utf_codec.h"

namespace winsys::registry::hive {
namespace {

constexpr char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A hash of `parent` and of `name` with its ASCII letters folded, eight bytes at a time: the
// index hashes every key name of the file, and a first read of many keys waits for it.
uint64_t ChildHash(uint32_t parent, std::string_view name) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15;
  const auto fold = [](uint64_t block) {
    // The high bit of each byte that is 'A' to 'Z', moved to the bit that makes it lower case.
    const uint64_t low = block & ~kHighs;
    const uint64_t above_z = low + kOnes * (0x7f - 'Z');
    const uint64_t from_a = low + kOnes * (0x80 - 'A');
    return block ^ (((from_a ^ above_z) & ~block & kHighs) >> 2);
  };
  uint64_t hash = (static_cast<uint64_t>(parent) << 32 | name.size()) * kMultiplier;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= name.size(); i += sizeof(uint64_t)) {
    uint64_t block;
    std::memcpy(&block, name.data() + i, sizeof block);
    hash = (hash ^ fold(block)) * kMultiplier;
    hash ^= hash >> 32;
  }
  if (i < name.size()) {
    uint64_t block = 0;
    std::memcpy(&block, name.data() + i, name.size() - i);
    hash = (hash ^ fold(block)) * kMultiplier;
    hash ^= hash >> 32;
  }
  // Murmur3's finish, so that the low bits that pick a slot depend on every byte.
  hash = (hash ^ (hash >> 33)) * 0xff51afd7ed558ccd;
  hash = (hash ^ (hash >> 33)) * 0xc4ceb9fe1a85ec53;
  return hash ^ (hash >> 33);
}

// Appends `position` to a list kept by its first and last positions (`none` when empty), whose
// entries link to the next through `next_of(position)`.
template <typename NextOf>
void AppendTo(uint32_t& first, uint32_t& last, uint32_t position, uint32_t none, NextOf next_of) {
  if (last == none) {
    first = position;
  } else {
    next_of(last) = position;
  }
  last = position;
}

// How many bytes `a` and `b` begin with alike, compared eight at a time.
size_t CommonPrefixSize(std::string_view a, std::string_view b) {
  const size_t size = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
    uint64_t left;
    uint64_t right;
    std::memcpy(&left, a.data() + i, sizeof left);
    std::memcpy(&right, b.data() + i, sizeof right);
    if (left != right) break;
  }
  while (i < size && a[i] == b[i]) ++i;
  return i;
}

// The index keeps room for a section in every kFewestSectionBytes of the file, up to
// kMostSectionsReserved (a key of one short value takes about 46 bytes): room that stays unused
// costs address space, not memory, and the room used spares the copies of a growing vector.
constexpr size_t kFewestSectionBytes = 32;
constexpr size_t kMostSectionsReserved = size_t{1} << 20;

// Where a tag's probe starts, in a table of mask + 1 slots (at most 2^32).
size_t SlotOf(uint64_t tag, size_t mask) { return static_cast<size_t>(tag >> 32) & mask; }

}  // namespace

// Makes the index from the headers as the check meets them, while their text is there. A
// section's lines end where the next header begins, or at the text's end.
class HiveText::Indexer final : public SectionHeaderSink {
 public:
  Indexer(HiveText& text, size_t file_size) : text_(text) {
    const size_t expected = std::min(file_size / kFewestSectionBytes, kMostSectionsReserved) + 1;
    text_.keys_.reserve(expected);
    text_.sections_.reserve(expected);
    text_.keys_.push_back(Entry{});
  }

  void Add(std::string_view utf8, const SectionHeader& header) override {
    text_.utf8_ = utf8;
    if (!text_.sections_.empty()) text_.sections_.back().end = header.line_begin;
    text_.AddSection(utf8.substr(header.path_begin, header.path_size), previous_,
                     header.values_begin);
  }

  // After the last header, in a text of `size` bytes.
  void Finish(size_t size) {
    if (!text_.sections_.empty()) text_.sections_.back().end = static_cast<uint32_t>(size);
  }

 private:
  HiveText& text_;
  PathKeys previous_;
};

std::shared_ptr<const HiveText> HiveText::Read(std::string bytes, std::u16string_view root_name,
                                               ParseError& error) {
  std::shared_ptr<HiveText> text(new HiveText(root_name));
  Indexer indexer(*text, bytes.size());
  CheckedText checked;
  if (!CheckHive(bytes, root_name, error, &checked, &indexer)) return nullptr;
  // The index holds offsets into the UTF-8 text, which now moves into this object.
  if (checked.converted) {
    text->text_ = std::move(checked.utf8);
    text->converted_ = true;
  } else {
    text->text_ = std::move(bytes);
  }
  text->utf8_ = std::string_view(text->text_).substr(checked.utf8_start);
  text->ansi_ = checked.ansi;
  indexer.Finish(text->utf8_.size());
  return text;
}

std::shared_ptr<const HiveText> HiveText::OfWritten(std::string bytes,
                                                    std::u16string_view root_name) {
  if (std::string_view(bytes).substr(0, kUtf16ByteOrderMark.size()) == kUtf16ByteOrderMark) {
    ParseError error;
    return Read(std::move(bytes), root_name, error);
  }
  std::shared_ptr<HiveText> text(new HiveText(root_name));
  const bool marked =
      std::string_view(bytes).substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark;
  text->text_ = std::move(bytes);
  text->utf8_ = std::string_view(text->text_).substr(marked ? kUtf8ByteOrderMark.size() : 0);
  Indexer indexer(*text, text->utf8_.size());
  ListSectionHeaders(text->utf8_, indexer);
  indexer.Finish(text->utf8_.size());
  return text;
}

std::shared_ptr<const HiveText> HiveText::Replaced(const HiveText& before, std::string bytes,
                                                   const std::vector<Replacement>& replacements) {
  std::shared_ptr<HiveText> text(new HiveText(before.root_name_));
  text->text_ = std::move(bytes);
  // After the same byte order mark, if any.
  text->utf8_ = std::string_view(text->text_)
                    .substr(static_cast<size_t>(before.utf8_.data() - before.text_.data()));
  text->keys_ = before.keys_;
  text->sections_ = before.sections_;
  text->slots_ = before.slots_;
  // An offset after a replacement moves with it. One where an insertion is made stays for the
  // start of a section's lines, which the insertion starts, and moves for their end.
  const auto moved = [&replacements](uint32_t offset, bool is_end) {
    int64_t shift = 0;
    for (const Replacement& replacement : replacements) {
      if (replacement.end > offset || (replacement.begin == offset && !is_end)) break;
      shift += static_cast<int64_t>(replacement.size) -
               static_cast<int64_t>(replacement.end - replacement.begin);
    }
    return static_cast<uint32_t>(offset + shift);
  };
  for (Entry& entry : text->keys_) entry.name_begin = moved(entry.name_begin, false);
  for (Section& section : text->sections_) {
    section.begin = moved(section.begin, false);
    section.end = moved(section.end, true);
  }
  return text;
}

void HiveText::AddSection(std::string_view path, PathKeys& previous, uint32_t begin) {
  // The names that this path shares, byte for byte, with the one before it name the same keys;
  // siblings' headers share all but their last.
  const size_t same = CommonPrefixSize(path, previous.path);
  uint32_t key = 0;
  size_t depth = 0;                    // of `key`, the root's 0
  size_t separator = path.find('\\');  // after the root's name, which the check compared
  bool shared = true;
  if (previous.keys.empty()) previous.keys.push_back(0);
  while (separator != std::string_view::npos) {
    const size_t name_start = separator + 1;
    separator = path.find('\\', name_start);
    const size_t name_end = separator == std::string_view::npos ? path.size() : separator;
    ++depth;
    shared = shared && depth < previous.keys.size() && name_end <= same &&
             (name_end == previous.path.size() || previous.path[name_end] == '\\');
    if (shared) {
      key = previous.keys[depth];
      continue;
    }
    const std::string_view name = path.substr(name_start, name_end - name_start);
    const uint64_t hash = ChildHash(key, name);
    const uint32_t found = FindChild(key, name, hash);
    key = found != kNone ? found : AddChild(key, name, hash);
    previous.keys.resize(depth);
    previous.keys.push_back(key);
  }
  previous.keys.resize(depth + 1);
  previous.path = path;
  const auto position = static_cast<uint32_t>(sections_.size());
  sections_.push_back({begin, begin, kNone});
  Entry& entry = keys_[key];
  AppendTo(entry.first_section, entry.last_section, position, kNone,
           [this](uint32_t last) -> uint32_t& { return sections_[last].next; });
}

uint32_t HiveText::FindChildKey(uint32_t parent, std::string_view name) const {
  return FindChild(parent, name, ChildHash(parent, name));
}

std::string_view HiveText::NameOf(const Entry& entry) const {
  return utf8_.substr(entry.name_begin, entry.name_size);
}

uint32_t HiveText::FindChild(uint32_t parent, std::string_view name, uint64_t hash) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = hash & kTagBits;
  for (size_t slot = SlotOf(tag, mask); slots_[slot] != 0; slot = (slot + 1) & mask) {
    // The tag spares most probes the visit to the entry and its name.
    if ((slots_[slot] & kTagBits) != tag) continue;
    const auto position = static_cast<uint32_t>((slots_[slot] & ~kTagBits) - 1);
    const Entry& entry = keys_[position];
    if (entry.parent == parent && Utf8NamesEqual(NameOf(entry), name)) return position;
  }
  return kNone;
}

uint32_t HiveText::AddChild(uint32_t parent, std::string_view name, uint64_t hash) {
  const auto position = static_cast<uint32_t>(keys_.size());
  Entry entry;
  entry.parent = parent;
  entry.name_begin = static_cast<uint32_t>(name.data() - utf8_.data());
  entry.name_size = static_cast<uint32_t>(name.size());
  keys_.push_back(entry);
  Entry& parent_entry = keys_[parent];
  AppendTo(parent_entry.first_child, parent_entry.last_child, position, kNone,
           [this](uint32_t last) -> uint32_t& { return keys_[last].next_sibling; });
  // At most half full, so that a probe ends soon.
  if (2 * keys_.size() > slots_.size()) {
    // A slot's tag picks its place, so the table grows without visiting a key or its name.
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), 0);
    for (const uint64_t slot : old) {
      if (slot != 0) Place(slot);
    }
  }
  Place((hash & kTagBits) | (position + 1));
  return position;
}

void HiveText::Place(uint64_t slot_value) {
  const size_t mask = slots_.size() - 1;
  size_t slot = SlotOf(slot_value & kTagBits, mask);
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = slot_value;
}

const Key* HiveText::FindKey(std::u16string_view path) const {
  uint32_t key = 0;
  std::string name;
  const bool found = ForEachName(path, [&](std::u16string_view wide_name) {
    // A name that no file can hold (a lone surrogate, a NUL) names no key.
    if (!IsStorableKeyName(wide_name)) return false;
    name = EncodeUtf8(wide_name);
    key = FindChild(key, name, ChildHash(key, name));
    return key != kNone;
  });
  if (!found) return nullptr;
  const std::lock_guard<std::mutex> guard(parsed_lock_);
  std::unique_ptr<Key>& parsed = parsed_[key];
  if (!parsed) parsed = Materialize(key);
  return parsed.get();
}

std::unique_ptr<Key> HiveText::Materialize(uint32_t position) const {
  const Entry& entry = keys_[position];
  auto key = std::make_unique<Key>(position == 0 ? root_name_ : DecodeUtf8(NameOf(entry)));
  for (uint32_t section = entry.first_section; section != kNone;
       section = sections_[section].next) {
    const Section& lines = sections_[section];
    // The check passed these lines, so they parse.
    ParseSectionValues(utf8_.substr(lines.begin, lines.end - lines.begin), ansi_, *key);
  }
  for (uint32_t child = entry.first_child; child != kNone; child = keys_[child].next_sibling) {
    bool created = false;
    key->FindOrAddSubkey(DecodeUtf8(NameOf(keys_[child])), created);
  }
  return key;
}

}  // namespace winsys::registry::hive
