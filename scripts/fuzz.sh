#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with CMake's fuzz preset (clang, ASan and UBSan; the
# targets and their sources are defined in CMakeLists.txt) and runs each for SECONDS.
# New inputs go to build-fuzz/corpus/<target>/, crashes to build-fuzz/artifacts/; the committed
# seeds in fuzz/corpus/<target>/ are read, never written.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 seconds, every fuzz/<target>_fuzzer.cc)
# WINSYS_FUZZ_DIR names another folder for the build, logs and corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
out=${WINSYS_FUZZ_DIR:-build-fuzz}  # another folder keeps long runs apart from the smoke run

# Each target: libFuzzer options beyond the common ones.
declare -A options=(
  [disk_serial]="-max_len=10004"  # the offset field and a whole descriptor buffer
  [hive]="-max_len=8192 -dict=fuzz/hive.dict"
  [smbios]="-max_len=4096"  # a little more than the dumps of the seeds
  [store]="-max_len=8192"
  [utf_codec]="-max_len=4096"
)

available=()
for file in fuzz/*_fuzzer.cc; do
  name=${file#fuzz/}
  available+=("${name%_fuzzer.cc}")
done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${available[@]}")
for target in "${targets[@]}"; do
  if [ ! -f "fuzz/${target}_fuzzer.cc" ]; then
    echo "fuzz: no target '$target' (have: ${available[*]})" >&2
    exit 2
  fi
done

# CMake rebuilds whatever changed since the last run.
mkdir -p "$out/artifacts"
build=$out/cmake
if ! cmake --preset fuzz -B "$build" >"$out/build.log" 2>&1 ||
  ! cmake --build "$build" -j8 --target "${targets[@]/%/_fuzzer}" >>"$out/build.log" 2>&1; then
  echo "fuzz: the build failed (log $out/build.log):" >&2
  tail -n 40 "$out/build.log" >&2
  exit 2
fi

status=0
for target in "${targets[@]}"; do
  binary=$build/${target}_fuzzer
  mkdir -p "$out/corpus/$target"
  log=$out/$target.log
  # shellcheck disable=SC2086
  if "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" ${options[$target]:-} \
    "$out/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "fuzz $target: ${runs:-?} runs in ${seconds} s, no findings"
  else
    echo "fuzz $target: FINDING (log $log, input in $out/artifacts/):"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
