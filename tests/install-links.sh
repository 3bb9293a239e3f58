#!/bin/sh
# make install: the binary once in PREFIX/bin, and a link for every applet
# in the directory the placement table gives it.
set -e
build=$1
dest=$2
prefix=$3
root="$dest$prefix"
mkdir -p "$root/bin"
install -m 0755 "$build/omnibin" "$root/bin/omnibin"
while read -r link; do
    [ -n "$link" ] || continue
    dir="$root$(dirname "$link")"
    mkdir -p "$dir"
    ln -sfr "$root/bin/omnibin" "$dir/$(basename "$link")"
done <"$build/applet_links.txt"
