#!/bin/sh
# make install: the binary once in DESTDIR PREFIX/bin, and a link to it for
# every applet in DESTDIR plus the directory its placement gives (/bin,
# /sbin, /usr/bin or /usr/sbin; PREFIX does not move the links).
#
# A staging step for firmware images. Without DESTDIR the target is the
# running system, so nothing that exists there is replaced unless it already
# is a link to omnibin: everything is checked before anything is written.
set -e
build=$1
dest=$2
prefix=$3
bin="$dest$prefix/bin/omnibin"

if [ -z "$dest" ]; then
    target=$(readlink -m "$bin")
    refused=0
    while read -r link; do
        [ -n "$link" ] || continue
        if [ -e "$link" ] || [ -L "$link" ]; then
            if [ ! -L "$link" ] || [ "$(readlink -m "$link")" != "$target" ]; then
                echo "install: refusing to replace $link: it is not a link to $bin" >&2
                refused=1
            fi
        fi
    done <"$build/applet_links.txt"
    if [ -e "$bin" ] && { [ -L "$bin" ] || [ ! -f "$bin" ]; }; then
        echo "install: refusing to replace $bin: it is not a regular file" >&2
        refused=1
    fi
    if [ "$refused" = 1 ]; then
        echo "install: nothing installed; stage into a folder with DESTDIR=..." >&2
        exit 1
    fi
fi

mkdir -p "$(dirname "$bin")"
# The new binary replaces the old one in one rename, never half-written.
install -m 0755 "$build/omnibin" "$bin.new"
mv -f "$bin.new" "$bin"
while read -r link; do
    [ -n "$link" ] || continue
    dir="$dest$(dirname "$link")"
    mkdir -p "$dir"
    ln -sfr "$bin" "$dir/$(basename "$link")"
done <"$build/applet_links.txt"
