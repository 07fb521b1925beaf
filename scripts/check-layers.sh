#!/usr/bin/env bash
# The floors of the C++ tree: common/ includes nothing above it, and neither addon includes the
# other; only addon/ (the composition root) knows both. Prints each include that crosses a floor.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
crossing() {
  local folder=$1 forbidden=$2 found
  found=$(git ls-files "$folder/*.cc" "$folder/*.h" | xargs grep -nE "#include \"($forbidden)/" || true)
  if [ -n "$found" ]; then
    echo "$folder/ includes from a floor above it or beside it:"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
}
crossing common 'addon|sysident|registry'
crossing sysident 'addon|registry'
crossing registry 'addon|sysident'
exit $status
