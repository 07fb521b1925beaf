#!/usr/bin/env bash
# npm run prebuild [-- linux|win32 ...]: the binaries that ship, one per platform for every
# Node.js and Electron with Node-API 8:
#   prebuilds/linux-x64/   node-gyp with g++
#   prebuilds/win32-x64/   MinGW-w64, static runtime, importing only system DLLs and the host
set -euo pipefail
cd "$(dirname "$0")/.."

platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux win32)

# The one binary of a platform, in the layout that node-gyp-build and Electron's tools know.
install_prebuild() {
  local binary=$1 tag=$2
  mkdir -p "prebuilds/$tag"
  cp "$binary" "prebuilds/$tag/node.napi.node"
  echo "prebuild: prebuilds/$tag/node.napi.node"
}

# The Windows binary may import system DLLs only: the C and C++ runtimes are linked in, and
# Node-API comes through the delay-import table from the host executable.
windows_system_dlls='^(kernel32|advapi32|ole32|oleaut32|iphlpapi|msvcrt)\.dll$'
check_windows_imports() {
  local dll status=0
  while read -r dll; do
    if ! grep -qiE "$windows_system_dlls" <<<"$dll"; then
      echo "prebuild: $1 imports $dll, which a Windows machine need not have" >&2
      status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p')
  return $status
}

# Address space layout randomisation with 64-bit entropy, and no execution from data pages.
check_windows_hardening() {
  local flags flag status=0
  flags=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    if ! grep -qw "$flag" <<<"$flags"; then
      echo "prebuild: $1 lacks $flag" >&2
      status=1
    fi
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
      install_prebuild build/Release/winsys.node linux-x64
      ;;
    win32)
      cmake --preset windows-prebuild >/dev/null
      cmake --build --preset windows-prebuild -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
      check_windows_imports build-native/windows-prebuild/winsys.node
      check_windows_hardening build-native/windows-prebuild/winsys.node
      install_prebuild build-native/windows-prebuild/winsys.node win32-x64
      ;;
    *)
      echo "prebuild: unknown platform '$platform' (linux, win32)" >&2
      exit 2
      ;;
  esac
done
