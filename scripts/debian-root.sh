#!/usr/bin/env bash
# Debian roots for what this machine's own Debian cannot run or build: Wine 10 for the newest
# Windows Node.js lines, an older glibc for the Linux prebuilds, Windows on Arm's Wine. Needs root
# and debootstrap.
#
#   scripts/debian-root.sh [--arch ARCH] [--name NAME] SUITE [PACKAGE...]
#       Makes the root for SUITE (trixie, bullseye, ...) with `debootstrap --variant=minbase`,
#       installs PACKAGE... in it without their recommendations, and prints its path. A root
#       that is complete, from the same suite, mirror and package list, is reused as it is; any
#       other (half-made, or made with another list) is removed and made again. --arch makes a
#       root of another CPU (arm64), whose programs run through qemu-user-static
#       (scripts/qemu-binfmt.sh); --name keeps a root beside another of the same suite (default:
#       SUITE, or SUITE-ARCH).
#
#   scripts/debian-root.sh --made [--arch ARCH] [--name NAME] SUITE [PACKAGE...]
#       Prints the path of that root only if it is complete and made so; fails otherwise. Needs
#       no privileges: for a caller that uses a root but leaves making it to someone else.
#
#   scripts/debian-root.sh --run ROOT DIR -- COMMAND [ARGUMENT...]
#       Runs COMMAND inside ROOT in DIR, which is visible there at its own path (so the
#       checkout's absolute paths hold on both sides), with /proc, /dev, /sys and a fresh /tmp.
#       The exit status is COMMAND's.
#
# Roots live outside any clone, under $WINSYS_ROOTS (default /var/cache/winsys-roots), so a CI
# run right after a session on the same machine finds them made. Every mount is made in a mount
# namespace of its own, so it ends with the command however the command ends, and the host's
# mounts never see it; that is also why removing a root can never reach through a mount into
# the host's /dev or a checkout. A lock per root lets commands run in it in parallel and makes
# them wait while it is made.
set -euo pipefail

roots=$(realpath -m "${WINSYS_ROOTS:-/var/cache/winsys-roots}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
stamp_name=.winsys-root

usage() {
  sed -n '/^#   scripts/,/^# Roots/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

# run_inside ROOT DIR COMMAND...: the body of --run, in a private mount namespace.
run_inside() {
  local root=$1 dir=$2
  shift 2
  unshare --mount --propagation private -- /bin/sh -euc '
    root=$1 dir=$2
    shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    if [ "$dir" != / ]; then
      mkdir -p "$root$dir"
      mount --bind "$dir" "$root$dir"
    fi
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:$PATH
    exec chroot "$root" /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$dir" "$@"
  ' sh "$root" "$dir" "$@"
}

# The qemu-user name of a Debian architecture that this machine does not run itself, or nothing.
foreign_cpu() {
  case $1 in
    "" | amd64) ;;
    arm64) echo aarch64 ;;
    *) echo "$1" ;;
  esac
}

# Runs this script again where the kernel starts ARCH's programs, unless it already does.
with_foreign_cpu() {
  local cpu
  cpu=$(foreign_cpu "$1")
  shift
  if [ -n "$cpu" ] && [ "${WINSYS_ROOT_CPU:-}" != "$cpu" ]; then
    WINSYS_ROOT_CPU=$cpu exec "$(dirname "$0")/qemu-binfmt.sh" "$cpu" -- "$0" "$@"
  fi
}

if [ "${1:-}" = --run ]; then
  [ $# -ge 5 ] && [ "$4" = -- ] || usage
  root=$(realpath -e "$2") dir=$(realpath -e "$3")
  if [ ! -e "$root/$stamp_name" ]; then
    echo "debian-root: $root is not a root that this script completed" >&2
    exit 2
  fi
  with_foreign_cpu "$(sed -n 's/.* arch=\([a-z0-9]*\).*/\1/p' "$root/$stamp_name")" "$@"
  shift 4
  # Shared: runs in parallel, but a root is never made again under one.
  exec 9>>"$root.lock"
  flock -s 9
  run_inside "$root" "$dir" "$@"
  exit
fi

arguments=("$@")
only_if_made=false arch="" name=""
while [ $# -gt 0 ]; do
  case $1 in
    --made) only_if_made=true ;;
    --arch) arch=${2:?} && shift ;;
    --name) name=${2:?} && shift ;;
    *) break ;;
  esac
  shift
done
[ $# -ge 1 ] && [[ $1 =~ ^[a-z]+$ ]] && [[ $arch =~ ^[a-z0-9]*$ ]] &&
  [[ $name =~ ^[a-z0-9-]*$ ]] || usage
suite=$1
shift
packages=$(printf '%s\n' "$@" | sed '/^$/d' | sort -u | tr '\n' ' ')
root=$roots/${name:-$suite${arch:+-$arch}}
wanted="suite=$suite variant=minbase mirror=$mirror packages=${packages% }${arch:+ arch=$arch}"
made() { [ "$(cat "$root/$stamp_name" 2>/dev/null)" = "$wanted" ]; }

if $only_if_made; then
  made && echo "$root"
  exit
fi

if [ "$(id -u)" != 0 ]; then
  echo "debian-root: making a root needs root (debootstrap, chroot)" >&2
  exit 1
fi
command -v debootstrap >/dev/null || {
  echo "debian-root: needs debootstrap (apt-get install debootstrap)" >&2
  exit 1
}

with_foreign_cpu "$arch" "${arguments[@]}"
mkdir -p "$roots"
exec 9>>"$root.lock"
flock 9

if made; then
  echo "$root"
  exit 0
fi

if grep -q " $root[/ ]" /proc/self/mountinfo; then
  echo "debian-root: something is mounted inside $root; unmount it before it is made again" >&2
  exit 1
fi
log=$root.log
echo "debian-root: making $root ($wanted); log: $log" >&2
rm -rf --one-file-system "$root"
started=$SECONDS
if ! {
  if [ -n "$(foreign_cpu "$arch")" ]; then
    # The second stage runs the root's own programs, through qemu.
    debootstrap --variant=minbase --arch="$arch" --foreign "$suite" "$root" "$mirror" &&
      unshare --mount --propagation private -- \
        chroot "$root" /debootstrap/debootstrap --second-stage
  else
    debootstrap --variant=minbase ${arch:+--arch="$arch"} "$suite" "$root" "$mirror"
  fi &&
    if [ -n "$packages" ]; then
      # No service may start inside the root while packages are installed.
      printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" &&
        chmod 755 "$root/usr/sbin/policy-rc.d" &&
        cp /etc/resolv.conf "$root/etc/resolv.conf" &&
        # shellcheck disable=SC2086  # the list is words by design
        run_inside "$root" / env DEBIAN_FRONTEND=noninteractive sh -ec \
          "apt-get update -qq && apt-get install -y -qq --no-install-recommends $packages &&
           apt-get clean"
    fi
} >"$log" 2>&1; then
  echo "debian-root: making $root failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
echo "$wanted" >"$root/$stamp_name"
echo "debian-root: $root made in $((SECONDS - started)) s" >&2
echo "$root"
