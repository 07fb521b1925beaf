#!/usr/bin/env bash
# Runs each JavaScript suite of this platform (or the FILEs given) in one Node.js process under
# valgrind's memcheck, and fails on a block definitely lost, or a memory error, whose stack runs
# through the addons' own code. The engine's own allocations are not ours to judge.
#   scripts/valgrind-js.sh [TEST_FILE...]
# bench/memory.js does the counting, as it does for npm run bench -- --memory.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(if [ $# -gt 0 ]; then printf '%s\n' "$@"; else
  node -e "console.log(require('./test/js/run.js').suitesFor('linux').join('\n'))"; fi)
exec node --expose-gc bench/memory.js --no-rss --no-peak --check --files "${files[@]}"
