#!/bin/sh
# Prepares this machine to run target (MIPS) binaries under user-mode
# emulation: installs the cross compiler and qemu when missing, mounts
# binfmt_misc when it is not mounted, and registers the target's
# interpreter with the kernel only when it is not registered yet.
# Usage: sh cmake/target-setup.sh TRIPLE     (mips-linux-gnu, mipsel-linux-gnu)
set -e
triple=${1:-mips-linux-gnu}
arch=${triple%%-*}
sh "$(dirname "$0")/install-deps.sh" "g++-$triple" qemu-user-static libgtest-dev

misc=/proc/sys/fs/binfmt_misc
if [ ! -e "$misc/register" ]; then
    mount -t binfmt_misc binfmt_misc "$misc"
fi
if [ ! -e "$misc/qemu-$arch" ]; then
    conf=/usr/lib/binfmt.d/qemu-$arch.conf
    if [ ! -f "$conf" ]; then
        echo "no binfmt description for $arch ($conf missing)" >&2
        exit 1
    fi
    cat "$conf" >"$misc/register"
fi
grep -q '^enabled' "$misc/qemu-$arch" || { echo "qemu-$arch is registered but disabled" >&2; exit 1; }
