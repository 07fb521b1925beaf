// Where a first read and a write of the store spend their time, without Node.js and without the
// file system: the parse of a hive's bytes, the serialisation of the parsed tree, a plain copy of
// that tree (every allocation of the parse and none of its scanning), freeing a tree, as a new
// parse frees the one it replaces, and an index of the text in place of the tree: the UTF-8 check
// and one pass that records each section's folded, hashed key path and byte range, which is what
// a first read would cost if it kept the text and parsed a key's section only when asked for it,
// the check of the same bytes without the tree (CheckHive), which such a read needs in order to
// refuse a bad file whole, and the store's reading of the bytes, that check and its index
// (HiveText::Read).
//
//   hive_phases ROUNDS FILE [ROOT]
//
// prints the median ns of each over ROUNDS rounds: "parse serialize copy free index check read".
// ROOT is the file's root, HKEY_CURRENT_USER by default. Built with the machine's c++ by
// bench/scaling.js.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/utf_codec.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_text.h"
#include "registry/hive/parser.h"
#include "registry/hive/writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using winsys::registry::hive::Key;

double NsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// One section of the text: its key path's hash (ASCII letters folded) and its bytes, from its
// header to the next header.
struct Section {
  uint64_t path_hash;
  uint32_t begin;
  uint32_t end;
};

// The index: the sections in file order and an open-addressed table of their positions by hash.
// Not a product: no well-formedness is checked beyond the UTF-8, so it is a floor.
struct TextIndex {
  std::vector<Section> sections;
  std::vector<uint32_t> slots;  // a position + 1, or 0
};

uint64_t FoldedHash(const char* begin, const char* end) {
  uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (const char* c = begin; c != end; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    hash = (hash ^ (byte >= 'A' && byte <= 'Z' ? byte + 32 : byte)) * 1099511628211ULL;
  }
  return hash;
}

bool IndexText(const std::string& text, TextIndex& index) {
  if (winsys::FirstIllFormedUtf8(text) != std::string::npos) return false;
  const char* const start = text.data();
  const char* const stop = start + text.size();
  for (const char* line = start; line < stop;) {
    const char* line_end = static_cast<const char*>(std::memchr(line, '\n', stop - line));
    if (!line_end) line_end = stop;
    const char* first = line;
    while (first < line_end && (*first == ' ' || *first == '\t')) ++first;
    if (first < line_end && *first == '[') {
      const char* close = line_end;
      while (close > first && (close[-1] == '\r' || close[-1] == ' ' || close[-1] == '\t')) --close;
      if (!index.sections.empty()) index.sections.back().end = static_cast<uint32_t>(line - start);
      index.sections.push_back(
          {FoldedHash(first + 1, close - 1), static_cast<uint32_t>(line - start), 0});
    }
    line = line_end + 1;
  }
  if (!index.sections.empty()) index.sections.back().end = static_cast<uint32_t>(text.size());
  size_t capacity = 16;
  while (capacity < 2 * index.sections.size()) capacity *= 2;
  index.slots.assign(capacity, 0);
  for (size_t position = 0; position < index.sections.size(); ++position) {
    size_t slot = index.sections[position].path_hash & (capacity - 1);
    while (index.slots[slot] != 0) slot = (slot + 1) & (capacity - 1);
    index.slots[slot] = static_cast<uint32_t>(position + 1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) < 1) {
    std::fprintf(stderr, "usage: hive_phases ROUNDS FILE [ROOT]\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "hive_phases: cannot open %s\n", argv[2]);
    return 1;
  }
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::u16string root_name = winsys::Utf8ToWide(argc > 3 ? argv[3] : "HKEY_CURRENT_USER");

  std::vector<double> parse_ns, serialize_ns, copy_ns, free_ns, index_ns, check_ns, read_ns;
  for (int round = 0; round < rounds; ++round) {
    Key root;
    winsys::registry::hive::ParseError error;
    Clock::time_point start = Clock::now();
    if (!winsys::registry::hive::ParseHive(text, root_name, root, error)) {
      std::fprintf(stderr, "hive_phases: line %zu: %s\n", error.line, error.reason.c_str());
      return 1;
    }
    parse_ns.push_back(NsSince(start));

    start = Clock::now();
    const std::string serialized =
        winsys::registry::hive::SerializeHive(root, root_name, text.size());
    serialize_ns.push_back(NsSince(start));

    start = Clock::now();
    auto copy = std::make_unique<Key>(root);
    copy_ns.push_back(NsSince(start));
    // Both results are used, so that neither step can be left out of the build.
    if (serialized.empty() || copy->values.size() != root.values.size()) return 1;

    start = Clock::now();
    copy.reset();
    free_ns.push_back(NsSince(start));

    start = Clock::now();
    TextIndex index;
    if (!IndexText(text, index) || index.sections.empty()) return 1;
    index_ns.push_back(NsSince(start));

    start = Clock::now();
    if (!winsys::registry::hive::CheckHive(text, root_name, error)) return 1;
    check_ns.push_back(NsSince(start));

    std::string bytes = text;  // the store reads into a string of its own, which the text keeps
    start = Clock::now();
    if (!winsys::registry::hive::HiveText::Read(std::move(bytes), root_name, error)) return 1;
    read_ns.push_back(NsSince(start));
  }
  std::printf("%.0f %.0f %.0f %.0f %.0f %.0f %.0f\n", Median(parse_ns), Median(serialize_ns),
              Median(copy_ns), Median(free_ns), Median(index_ns), Median(check_ns),
              Median(read_ns));
  return 0;
}
