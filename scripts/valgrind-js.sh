#!/usr/bin/env bash
# Runs each JavaScript test file in one Node.js process under valgrind's memcheck and reports the
# blocks definitely lost, and the memory errors, that involve the addons' own code (frames in
# sysident.node or registry.node).
# The engine's own allocations are not ours to judge and are not counted.
#   scripts/valgrind-js.sh [TEST_FILE...]    (default: every suite of test/js/ for this platform)
set -uo pipefail
cd "$(dirname "$0")/.."

files=("$@")
[ ${#files[@]} -gt 0 ] ||
  mapfile -t files < <(node -e "console.log(require('./test/js/run.js').suitesFor('linux').join('\n'))")
logs=build-valgrind
mkdir -p "$logs"
status=0
for file in "${files[@]}"; do
  log=$logs/$(basename "$file" .js).log
  # A node:test file run by node itself runs its tests in that process, so memcheck sees them.
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --num-callers=40 \
    --log-file="$log" node "$file" >"$log.out" 2>&1
  test_status=$?
  # With only definite leaks shown, a frame of an addon in the log is a block that our code lost
  # or a memory error that passed through it.
  ours=$(grep -cE '(sysident|registry)\.node' "$log")
  summary=$(grep -m1 'definitely lost:' "$log" | sed 's/^==[0-9]*== *//')
  if [ $test_status -ne 0 ]; then
    echo "valgrind $file: the tests failed (see $log.out)"
    status=1
  elif [ "$ours" -gt 0 ]; then
    echo "valgrind $file: $ours frames of our code in leak or error records (see $log)"
    status=1
  else
    echo "valgrind $file: nothing definitely lost in our code (whole process: ${summary:-none})"
  fi
done
exit $status
