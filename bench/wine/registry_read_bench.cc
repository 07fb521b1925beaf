// The registry read through our layer, timed in a loop under Wine: readStringValue of one
// REG_SZ below HKEY_CURRENT_USER, which it first stores with writeStringValue so that
// `reg query` finds the same value. Prints the ns/call of each batch on one line, as the C
// floors of the bench do.
//
// Usage: registry_read_bench.exe BATCH_MS BATCHES
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "registry/values.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRoot = winsys::registry::RootKey::kCurrentUser;
const std::u16string kSubkey = u"Software\\WinsysBench";
const std::u16string kName = u"name";
const std::u16string kText = u"text of the benchmark value, C:\\Program Files\\Example";

bool ReadOnce() {
  std::u16string text;
  return winsys::registry::readStringValue(kRoot, kSubkey, kName, text) && text == kText;
}

double ElapsedNs(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BATCH_MS BATCHES\n", argv[0]);
    return 2;
  }
  const double batch_ns = std::atof(argv[1]) * 1e6;
  const long batches = std::atol(argv[2]);
  if (batch_ns <= 0 || batches < 1) return 2;
  if (!winsys::registry::writeStringValue(kRoot, kSubkey, kName, kText) || !ReadOnce()) {
    std::fprintf(stderr, "registry_read_bench: the value cannot be stored and read back\n");
    return 1;
  }
  // Warm-up, which also sizes the batches: at least 3 calls and 20 ms.
  long warm_calls = 0;
  const Clock::time_point warm_start = Clock::now();
  while (warm_calls < 3 || ElapsedNs(warm_start) < 20e6) {
    ReadOnce();
    ++warm_calls;
  }
  const long calls_per_batch =
      std::max(1L, static_cast<long>(batch_ns / (ElapsedNs(warm_start) / warm_calls)));
  for (long batch = 0; batch < batches; ++batch) {
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < calls_per_batch; ++i) ReadOnce();
    std::printf("%s%.1f", batch ? " " : "", ElapsedNs(start) / calls_per_batch);
  }
  std::printf("\n");
  return 0;
}
