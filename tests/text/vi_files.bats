#!/usr/bin/env bats
# vi never loses a file: files it does not edit are written back byte for
# byte, a write keeps mode, owner and links, and a write that fails (a full
# file system, a read-only mount) leaves the original as it was.

load ../lib/helper
load vi_lib

teardown() {
    stop_shells
    if [ -n "${OPEN_DIR:-}" ]; then rm -rf "$OPEN_DIR"; fi
}

# Opens each file, writes it with :wq unchanged, and compares.
@test "files are written back unchanged when not edited" {
    printf 'a\0b\0\nsecond\0' >"$T/nul.bin"
    printf 'caf\xc3\xa9 \xff\xfe broken \xc3(\n' >"$T/utf.txt"
    printf 'no final newline' >"$T/nonl.txt"
    : >"$T/empty.txt"
    printf '\n' >"$T/oneline.txt"
    printf 'x\r\ny\r\n\t\033[1m\n' >"$T/ctrl.txt"
    head -c 1048576 /dev/zero | tr '\0' 'q' >"$T/long.txt"
    printf '\nend\n' >>"$T/long.txt"
    local f
    for f in nul.bin utf.txt nonl.txt empty.txt oneline.txt ctrl.txt long.txt; do
        cp "$T/$f" "$T/$f.orig"
        start_vi rt -- "$f"
        vi_keys rt ':w<CR>'
        wait_last rt "^'$f' "
        vi_keys rt ':q<CR>'
        wait_vi_end rt
        cmp "$T/$f" "$T/$f.orig" || { echo "$f changed" >&2; return 1; }
        stop_shells
    done
}

@test "an edited file without a final newline stays without it" {
    printf 'abc\ndef' >"$T/f.txt"
    edit_case 'abc\ndef' 'xjx' 'bc\nef'
}

@test "a missing file is created on :wq, an empty one stays empty" {
    start_vi nw -- new.txt
    wait_last nw '^- new.txt 1/1 100%'
    vi_keys nw 'ihello<Esc>:wq<CR>'
    wait_vi_end nw
    [ "$(od -An -c "$T/new.txt")" = "$(printf 'hello\n' | od -An -c)" ]
    start_vi nw2 -- none.txt
    vi_keys nw2 ':wq<CR>'
    wait_vi_end nw2
    [ -e "$T/none.txt" ] && [ ! -s "$T/none.txt" ]
}

@test "a write keeps the mode, the owner, symbolic and hard links" {
    need_root
    printf 'one\n' >"$T/m.txt"
    chmod 640 "$T/m.txt"
    chown 1234:5678 "$T/m.txt"
    edit_case_file() {
        start_vi wk -- "$1"
        vi_keys wk 'x:wq<CR>'
        wait_vi_end wk
    }
    edit_case_file m.txt
    [ "$(stat -c '%a %u %g' "$T/m.txt")" = '640 1234 5678' ]
    [ "$(cat "$T/m.txt")" = ne ]
    printf 'target\n' >"$T/target.txt"
    ln -s target.txt "$T/link.txt"
    edit_case_file link.txt
    [ -L "$T/link.txt" ]
    [ "$(cat "$T/target.txt")" = arget ]
    printf 'hard\n' >"$T/h1.txt"
    ln "$T/h1.txt" "$T/h2.txt"
    edit_case_file h1.txt
    [ "$(cat "$T/h2.txt")" = ard ]
    [ "$(stat -c %h "$T/h1.txt")" = 2 ]
    # No temporary file is left behind.
    [ -z "$(ls -A "$T" | grep '\.vi')" ]
}

# Runs vi on mnt/f.txt in a private mount namespace with a small tmpfs on
# mnt; PREPARE runs first (inside), and the file is copied out afterwards.
vi_in_namespace() {
    local name=$1 prepare=$2
    cat >"$T/wrap.sh" <<EOF
mkdir -p '$T/mnt'
mount -t tmpfs -o size=64k obvi$$$name '$T/mnt' || exit 1
printf 'original\nline\n' >'$T/mnt/f.txt'
$prepare
"\$@"
cp '$T/mnt/f.txt' '$T/after.txt'
ls -A '$T/mnt' >'$T/listing'
EOF
    VI_WRAP="unshare -m --propagation private sh '$T/wrap.sh'" start_vi "$name" -- mnt/f.txt
}

@test "a write to a full file system leaves the original intact" {
    need_root
    command -v unshare >/dev/null || skip "needs unshare"
    vi_in_namespace full "dd if=/dev/zero of='$T/mnt/fill' bs=1k count=200 2>/dev/null"
    # Grow the text well past the free space, then write.
    vi_keys full 'yy500p:w<CR>'
    wait_last full "^'mnt/f.txt' No space left on device"
    vi_keys full ':q!<CR>'
    wait_vi_end full
    [ "$(cat "$T/after.txt")" = $'original\nline' ]
    [ "$(cat "$T/listing")" = $'f.txt\nfill' ]
}

@test "a write to a read-only mount leaves the original intact" {
    need_root
    command -v unshare >/dev/null || skip "needs unshare"
    vi_in_namespace rofs "mount -o remount,ro '$T/mnt'"
    wait_last rofs '^- mnt/f.txt \[Readonly\]'
    vi_keys rofs 'dd:w<CR>'
    wait_last rofs "^'mnt/f.txt' is read only"
    vi_keys rofs ':w!<CR>'
    wait_last rofs "^'mnt/f.txt' Read-only file system"
    vi_keys rofs ':q!<CR>'
    wait_vi_end rofs
    [ "$(cat "$T/after.txt")" = $'original\nline' ]
}

@test "a write to a folder without write access overwrites in place" {
    need_root
    command -v setpriv >/dev/null || skip "needs setpriv"
    # A file the user may write in a folder the user may not write.
    OPEN_DIR=$(mktemp -d "/tmp/obvi$$.XXXXXX")
    chmod 755 "$OPEN_DIR"
    printf 'abc\n' >"$OPEN_DIR/f.txt"
    chown 65534:65534 "$OPEN_DIR/f.txt"
    VI_WRAP="setpriv --reuid=65534 --regid=65534 --clear-groups" start_vi ip -- "$OPEN_DIR/f.txt"
    vi_keys ip 'x:wq<CR>'
    wait_vi_end ip
    [ "$(cat "$OPEN_DIR/f.txt")" = bc ]
    [ "$(stat -c '%u %a' "$OPEN_DIR/f.txt")" = '65534 644' ]
    [ "$(ls -A "$OPEN_DIR")" = f.txt ]
}
