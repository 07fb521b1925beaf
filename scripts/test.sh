#!/usr/bin/env bash
# Runs the three test layers: native C++ on Linux, the Windows build under Wine, and the
# JavaScript suite against the built addons. A layer whose tools are missing is skipped with a
# note of what to install; with CI=true a skipped layer fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
failed=()
skipped=()

have() { command -v "$1" >/dev/null 2>&1; }

skip() {
  echo "== $1: skipped: $2"
  skipped+=("$1")
}

run_layer() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then failed+=("$name"); fi
}

native_layer() {
  local preset=$1
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j "$jobs" &&
    ctest --preset "$preset"
}

if have cmake && have g++ && [ -e /usr/include/gtest/gtest.h ]; then
  run_layer "native (linux)" native_layer linux
else
  skip "native (linux)" "needs cmake, g++ and GoogleTest (apt-get install cmake g++ googletest libgtest-dev libgmock-dev)"
fi

if have wine && have x86_64-w64-mingw32-g++-posix && [ -d /usr/src/googletest ]; then
  if [ -e node_modules/nan/nan.h ]; then
    run_layer "native (windows under wine)" native_layer windows-wine
  else
    skip "native (windows under wine)" "needs NAN for the addon compile check (npm install)"
  fi
else
  skip "native (windows under wine)" "needs Wine and MinGW-w64 (apt-get install wine64 g++-mingw-w64-x86-64 googletest)"
fi

# libFuzzer ships in clang's runtime package; a trivial target shows whether it links.
have_libfuzzer() {
  have clang++ && echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null >/dev/null 2>&1
}

if have_libfuzzer; then
  run_layer "fuzz (smoke, 10 s per target)" scripts/fuzz.sh 10
else
  skip "fuzz (smoke)" "needs clang with libFuzzer (apt-get install clang libclang-rt-14-dev)"
fi

if [ -e build/Release/sysident.node ] || [ -e build/Debug/sysident.node ]; then
  run_layer "javascript" node --test test/js/
else
  skip "javascript" "the addons are not built (npm install)"
fi

if [ ${#skipped[@]} -gt 0 ] && [ "${CI:-}" = "true" ]; then
  failed+=("${skipped[@]/%/ (skipped)}")
fi
if [ ${#failed[@]} -gt 0 ]; then
  printf '== failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "== all layers passed${skipped:+ (skipped: ${skipped[*]})}"
