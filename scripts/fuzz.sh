#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan and UBSan) and runs each for SECONDS.
# New inputs go to build-fuzz/corpus/<target>/, crashes to build-fuzz/artifacts/; the committed
# seeds in fuzz/corpus/<target>/ are read, never written.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
# WINSYS_FUZZ_DIR names another folder for the binaries, logs and corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
out=${WINSYS_FUZZ_DIR:-build-fuzz}  # another folder keeps long runs apart from the smoke run

# Each target: its sources besides fuzz/<target>_fuzzer.cc.
declare -A sources=(
  [disk_serial]="sysident/disk_serial.cc sysident/platform_linux.cc common/text.cc common/text_posix.cc common/utf_codec.cc"
  [hive]="registry/hive.cc common/text.cc common/text_posix.cc common/utf_codec.cc"
  [store]="registry/paths.cc registry/values.cc registry/enumerate.cc registry/hive.cc registry/store_posix.cc registry/platform_posix.cc common/text.cc common/text_posix.cc common/utf_codec.cc"
  [utf_codec]="common/utf_codec.cc"
)
# Each target: libFuzzer options beyond the common ones.
declare -A options=(
  [disk_serial]="-max_len=10008"  # two 32-bit fields and a whole descriptor buffer
  [hive]="-max_len=8192 -dict=fuzz/hive.dict"
  [store]="-max_len=8192"
  [utf_codec]="-max_len=4096"
)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(printf '%s\n' "${!sources[@]}" | sort)

mkdir -p "$out/artifacts"
status=0
for target in "${targets[@]}"; do
  if [ -z "${sources[$target]:-}" ]; then
    echo "fuzz: no target '$target' (have: ${!sources[*]})" >&2
    exit 2
  fi
  binary=$out/$target
  # Rebuilt whenever a source or header of the tree is newer than the binary.
  if [ ! -x "$binary" ] ||
    [ -n "$(find fuzz common sysident registry -newer "$binary" -name '*.[ch]*' -print -quit)" ]; then
    # shellcheck disable=SC2086
    clang++ -std=c++17 -g -O1 -I. -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
      -fno-omit-frame-pointer "fuzz/${target}_fuzzer.cc" ${sources[$target]} -o "$binary"
  fi
  mkdir -p "$out/corpus/$target"
  log=$out/$target.log
  # shellcheck disable=SC2086
  if "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" ${options[$target]} \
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
