// Where a first read and a write of the store spend their time, without Node.js and without the
// file system: the parse of a hive's bytes, the serialisation of the parsed tree, a plain copy of
// that tree (every allocation of the parse and none of its scanning), and freeing a tree, as a
// new parse frees the one it replaces.
//
//   hive_phases ROUNDS FILE [ROOT]
//
// prints the median ns of each over ROUNDS rounds: "parse serialize copy free". ROOT is the file's
// root, HKEY_CURRENT_USER by default. Built with the machine's c++ by bench/scaling.js.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "registry/hive/hive.h"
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

  std::vector<double> parse_ns, serialize_ns, copy_ns, free_ns;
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
  }
  std::printf("%.0f %.0f %.0f %.0f\n", Median(parse_ns), Median(serialize_ns), Median(copy_ns),
              Median(free_ns));
  return 0;
}
