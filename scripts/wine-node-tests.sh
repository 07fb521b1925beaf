#!/usr/bin/env bash
# scripts/wine-node-tests.sh PREFIX NODE_EXE...: the JavaScript suites in each official Windows
# node.exe under the Wine on PATH (the host's, or a Debian root's through scripts/debian-root.sh
# --run), with the Wine prefix PREFIX, then the addon suite in the same node.exe renamed app.exe.
# Fails when any run fails; every run's output is printed.
set -uo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 2 ] || {
  echo "usage: $0 PREFIX NODE_EXE..." >&2
  exit 2
}
# No display here: Wine 10's Wayland driver would only complain that XDG_RUNTIME_DIR is unset.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES=winewayland.drv=d
WINEPREFIX=$(realpath -m "$1")
shift

# Node.js refuses Wine's default, Windows 7.
scripts/wine-prefix.sh "$WINEPREFIX" win10 || exit 1

# Node's console and pipe handles fail under Wine (EBADF), so its output goes to a file.
log=$WINEPREFIX/node-output.log
run_logged() {
  local status=0
  wine "$@" </dev/null >"$log" 2>&1 || status=$?
  cat "$log"
  return $status
}

# The suite files that the test runner failed to start: Wine's CreateProcess now and then fails
# (spawn UNKNOWN, seen on loaded runs), before the file has run anything. Prints nothing when any
# other file failed, so that only a run whose every failure was a start is tried again.
files_not_started() {
  awk '
    /^not ok [0-9]+ - / { file = $0; sub(/^not ok [0-9]+ - /, "", file); failed++; next }
    file != "" && /^  error: .spawn UNKNOWN.$/ { gsub(/\\\\/, "/", file); unstarted[file] = 1; next }
    /^  \.\.\.$/ { file = "" }
    END { n = 0; for (f in unstarted) n++; if (n == failed) for (f in unstarted) print f }
  ' "$1"
}

status=0
for node in "$@"; do
  echo "-- node.exe $(run_logged "$node" --version | tr -d '\r' | tail -n 1) under $(wine --version)"
  if ! run_logged "$node" test/js/run.js; then
    cp "$log" "$log.first"
    mapfile -t again < <(files_not_started "$log.first")
    if [ ${#again[@]} -gt 0 ]; then
      echo "-- Wine did not start ${again[*]}; once more"
      run_logged "$node" --test "${again[@]}" || status=1
    else
      status=1
    fi
  fi
  # A host under another name, as Electron's or an application's own executable is: the addons
  # must find Node-API in whatever executable loaded them. Alone in its folder, so that no
  # node.exe can be found beside it either.
  renamed=$WINEPREFIX/renamed-host/app.exe
  mkdir -p "$(dirname "$renamed")" && cp "$node" "$renamed"
  echo "-- the same node.exe renamed app.exe"
  run_logged "$renamed" --test test/js/addon_exports.test.js || status=1
done
wineserver -k 2>/dev/null || true
exit $status
