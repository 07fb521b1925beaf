#!/usr/bin/env bash
# npm run prebuild [-- linux|win32 ...]: the binaries that ship, one per platform for every
# Node.js and Electron with Node-API 8:
#   prebuilds/linux-x64/   node-gyp with g++
#   prebuilds/win32-x64/   MinGW-w64, static runtime, importing only system DLLs and the host
set -euo pipefail
cd "$(dirname "$0")/.."

platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux win32)
# The addons of a platform, as the loader knows them.
addons_of() { node -e "console.log(require('./lib/load').addonNames('$1').join(' '))"; }

install_prebuilds() {
  local from=$1 tag=$2 addons
  read -r -a addons <<<"$(addons_of "${tag%-*}")"
  mkdir -p "prebuilds/$tag"
  for addon in "${addons[@]}"; do cp "$from/$addon.node" "prebuilds/$tag/$addon.node"; done
  echo "prebuild: prebuilds/$tag/{$(IFS=,; echo "${addons[*]}")}.node"
}

# The Windows binaries may import system DLLs only: the C and C++ runtimes are linked in, and
# Node-API comes through the delay-import table from the host executable.
windows_system_dlls='^(kernel32|advapi32|ole32|oleaut32|iphlpapi|msvcrt)\.dll$'
check_windows_imports() {
  local addon dll status=0 addons
  read -r -a addons <<<"$(addons_of win32)"
  for addon in "${addons[@]}"; do
    while read -r dll; do
      if ! grep -qiE "$windows_system_dlls" <<<"$dll"; then
        echo "prebuild: $addon.node imports $dll, which a Windows machine need not have" >&2
        status=1
      fi
    done < <(x86_64-w64-mingw32-objdump -p "$1/$addon.node" | sed -n 's/^\s*DLL Name: //p')
  done
  return $status
}

for platform in "${platforms[@]}"; do
  case $platform in
    linux)
      if ! command -v node-gyp >/dev/null; then
        echo "prebuild: node-gyp is not on PATH; run this as 'npm run prebuild'" >&2
        exit 1
      fi
      node-gyp rebuild --release --loglevel=warn -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
      install_prebuilds build/Release linux-x64
      ;;
    win32)
      cmake --preset windows-prebuild >/dev/null
      cmake --build --preset windows-prebuild -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
      check_windows_imports build-native/windows-prebuild
      install_prebuilds build-native/windows-prebuild win32-x64
      ;;
    *)
      echo "prebuild: unknown platform '$platform' (linux, win32)" >&2
      exit 2
      ;;
  esac
done
