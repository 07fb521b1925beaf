// A root's file as a reader keeps it: its text, checked as ParseHive checks it, and an index of
// its keys (each key's name, parent, subkeys and the byte ranges of its sections), made from the
// section headers as the check meets them, in its one pass over the text. A key's values are parsed
// from its sections when the key is first asked for, and kept. A tree of keys costs several times
// the file and most of a first read; the text and its index cost about twice the file, and a read
// parses only what it looks at. Platform-free.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "registry/hive/hive.h"
#include "registry/hive/parser.h"

namespace winsys::registry::hive {

class HiveText {
 public:
  // The file's bytes, kept: null, with ParseHive's first fault in `error`, for a file that
  // ParseHive refuses.
  static std::shared_ptr<const HiveText> Read(std::string bytes, std::u16string_view root_name,
                                              ParseError& error);

  // What a writer of this store wrote as `bytes` (SerializeHive's or SpliceHive's output, which
  // always parses), kept without checking it again: only indexed, unless it is UTF-16 and needs
  // converting.
  static std::shared_ptr<const HiveText> OfWritten(std::string bytes,
                                                   std::u16string_view root_name);

  // A stretch of a text replaced by `size` bytes: [begin, end) of the old text.
  struct Replacement {
    size_t begin = 0;
    size_t end = 0;
    size_t size = 0;
  };
  // `bytes`, the text of `before` (unconverted) with `replacements` (in text order, none holding a
  // section line, and none adding or removing one): indexed by moving the offsets of `before`'s
  // index, without a pass over the text.
  static std::shared_ptr<const HiveText> Replaced(const HiveText& before, std::string bytes,
                                                  const std::vector<Replacement>& replacements);

  // The file's bytes as they were given, where the text is kept in them; empty when the file was
  // converted (UTF-16, ANSI).
  std::string_view FileBytes() const { return converted_ ? std::string_view() : text_; }

  // The key at `path` (as ForEachName reads it, "" for the root), or null: its name as first
  // written, its values as ParseHive gives them, and its subkeys in their order, by name only
  // (each with no values or subkeys of its own; ask for it by its path). Kept for as long as this
  // object is, and the same object at each call.
  const Key* FindKey(std::u16string_view path) const;

  HiveText(const HiveText&) = delete;
  HiveText& operator=(const HiveText&) = delete;

  // The index as it stands, for a writer that keeps the rest of the file (splice.h): offsets are
  // into Utf8Text() (the text after any byte order mark), keys_[0] is the root, sections_ are in
  // file order, and kNone ends a list.
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Entry {
    uint32_t parent = kNone;
    uint32_t name_begin = 0;  // the name's bytes in utf8_, where it was first written
    uint32_t name_size = 0;
    uint32_t first_child = kNone;
    uint32_t last_child = kNone;
    uint32_t next_sibling = kNone;
    uint32_t first_section = kNone;
    uint32_t last_section = kNone;
  };
  // The lines of one section header's values: from the line after it to the next header.
  struct Section {
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t next = kNone;  // the key's next section
  };

  std::string_view Utf8Text() const { return utf8_; }
  bool IsConverted() const { return converted_; }
  const std::vector<Entry>& Keys() const { return keys_; }
  const std::vector<Section>& Sections() const { return sections_; }
  std::string_view KeyName(uint32_t key) const { return NameOf(keys_[key]); }
  uint32_t FindChildKey(uint32_t parent, std::string_view name) const;

 private:
  explicit HiveText(std::u16string_view root_name) : root_name_(root_name) {}

  // The last section's key path, and its key at each depth, the root's first.
  struct PathKeys {
    std::string_view path;
    std::vector<uint32_t> keys;
  };

  class Indexer;

  // A section whose lines begin at `begin`; the next header, or the text's end, ends them.
  void AddSection(std::string_view path, PathKeys& previous, uint32_t begin);
  uint32_t FindChild(uint32_t parent, std::string_view name, uint64_t hash) const;
  uint32_t AddChild(uint32_t parent, std::string_view name, uint64_t hash);
  std::string_view NameOf(const Entry& entry) const;
  void Place(uint64_t slot_value);
  std::unique_ptr<Key> Materialize(uint32_t position) const;

  std::u16string root_name_;
  std::string text_;         // the file's bytes, or its text in UTF-8 where it held another form
  std::string_view utf8_;    // the UTF-8 text in text_ (after any byte order mark), which every
                             // offset below is in; the checked text while it is being indexed
  bool ansi_ = false;        // a REGEDIT4 file
  bool converted_ = false;   // text_ is the file converted to UTF-8
  std::vector<Entry> keys_;  // the root first
  std::vector<Section> sections_;
  // By the hash of (parent, folded name): the hash's high half and a position + 1, or 0.
  static constexpr uint64_t kTagBits = 0xffffffff00000000;
  std::vector<uint64_t> slots_;

  mutable std::mutex parsed_lock_;
  mutable std::unordered_map<uint32_t, std::unique_ptr<Key>> parsed_;  // by position in keys_
};

}  // namespace winsys::registry::hive
