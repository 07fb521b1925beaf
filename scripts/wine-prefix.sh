#!/usr/bin/env bash
# scripts/wine-prefix.sh PREFIX [WINDOWS_VERSION]: makes the Wine prefix PREFIX ready for the Wine
# on PATH (the host's, or a Debian root's), set to WINDOWS_VERSION (win10, ...) when one is given.
# A prefix belongs to the Wine installation that made it: one made before another Wine package
# was installed (wine32 beside wine64) no longer starts ("could not load kernel32.dll, status
# c0000135"). So the prefix records the installation it was made for, and is made anew when the
# installation differs; a folder that is no Wine prefix is never removed.
set -euo pipefail

[ $# -ge 1 ] && [ $# -le 2 ] || {
  echo "usage: $0 PREFIX [WINDOWS_VERSION]" >&2
  exit 2
}
prefix=$(realpath -m "$1") version=${2:-}
stamp=$prefix/.winsys-prefix
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=winewayland.drv=d

installation() {
  wine --version
  dpkg-query -W -f '${Package}:${Architecture} ${Version}\n' 'wine*' 'libwine*' 2>/dev/null |
    sort || true
  echo "windows=$version"
}
wanted=$(installation)
[ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ] && exit 0

if [ -e "$prefix" ]; then
  if [ -n "$(ls -A "$prefix")" ] && [ ! -d "$prefix/dosdevices" ]; then
    echo "wine-prefix: $prefix is not a Wine prefix; remove it first" >&2
    exit 1
  fi
  wineserver -k 2>/dev/null || true
  rm -rf --one-file-system "$prefix"
fi
mkdir -p "$prefix"
if [ -n "$version" ]; then
  wine winecfg /v "$version" >/dev/null 2>&1
else
  wine wineboot --init >/dev/null 2>&1
fi || {
  echo "wine-prefix: cannot make $prefix with $(wine --version)" >&2
  exit 1
}
echo "$wanted" >"$stamp"
