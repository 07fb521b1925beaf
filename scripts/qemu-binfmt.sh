#!/usr/bin/env bash
# scripts/qemu-binfmt.sh ARCH -- COMMAND [ARGUMENT...]: runs COMMAND with the kernel able to start
# ARCH's Linux executables (aarch64, ...) through Debian's qemu-user-static, as a child that
# COMMAND spawns, or a foreign root's dpkg, needs. Needs root unless the kernel can do so already.
#
# binfmt_misc is mounted in a mount namespace of COMMAND's own, and the rule registered there
# unless it is already. The kernel keeps a registration only while binfmt_misc is mounted
# somewhere, so it ends with the last command that mounted it, however that ends: the host's
# mounts never change, and nothing is left registered. A rule that the host registered itself
# (systemd-binfmt) is used as it is.
set -euo pipefail

[ $# -ge 3 ] && [ "$2" = -- ] || {
  echo "usage: $0 ARCH -- COMMAND [ARGUMENT...]" >&2
  exit 2
}
rule=/usr/lib/binfmt.d/qemu-$1.conf
shift 2
if [ ! -e "$rule" ]; then
  echo "qemu-binfmt: needs $rule (apt-get install qemu-user-static)" >&2
  exit 1
fi
entry=/proc/sys/fs/binfmt_misc/$(basename "$rule" .conf)
[ -e "$entry" ] && exec "$@"
if [ "$(id -u)" != 0 ]; then
  echo "qemu-binfmt: registering $rule with binfmt_misc needs root" >&2
  exit 1
fi
if [ -e /proc/sys/fs/binfmt_misc/register ]; then
  # Mounted by the host already, where a registration would outlive the command: removed after.
  cat "$rule" >/proc/sys/fs/binfmt_misc/register
  status=0
  "$@" || status=$?
  echo -1 >"$entry"
  exit $status
fi
exec unshare --mount --propagation private -- sh -ec '
  rule=$1 entry=$2
  shift 2
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  # Another command may have registered it in the moment since.
  [ -e "$entry" ] || cat "$rule" >/proc/sys/fs/binfmt_misc/register 2>/dev/null || [ -e "$entry" ]
  exec "$@"
' sh "$rule" "$entry" "$@"
