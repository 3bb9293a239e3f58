#!/usr/bin/env bats
# First contact: the applet lists, make install into a staging folder and
# onto a (namespaced) live system, make shell on a machine without the test
# packages, and peers missing in CI.

load ../lib/helper

build_dir() { dirname "$OMNIBIN"; }

@test "--list and --list-full print the build's applets and their install directories" {
    ob_as omnibin --list
    expect_status 0
    [ "$out" = "$(sort "$(build_dir)/applet_names.txt")"$'\n' ] || { _show "list differs from the build's names"; false; }
    ob_as omnibin --list-full
    expect_status 0
    [ "$(printf %s "$out" | sort)" = "$(sed 's|^/||' "$(build_dir)/applet_links.txt" | sort)" ] ||
        { _show "list-full differs from the placement table"; false; }
    grep -qx 'bin/ls' <<<"$out"
    grep -qx 'usr/sbin/chroot' <<<"$out"
    # Only as omnibin's first argument; elsewhere it is a plain argument.
    ob_as omnibin-test --list
    expect_status 0
    ob_as omnibin echo --list
    expect_run 0 $'--list\n'
}

# make install into DESTDIR with PREFIX; checks every applet's link.
staged_install() {
    make -s -C "$OB_SRC" -o all BUILD="$(build_dir)" install DESTDIR="$T/root" PREFIX="$1" >"$T/make.log" 2>&1 ||
        { cat "$T/make.log" >&2; return 1; }
    [ -x "$T/root$1/bin/omnibin" ] && [ ! -L "$T/root$1/bin/omnibin" ]
    local link n=0
    while read -r link; do
        [ -L "$T/root/$link" ] || { echo "no link $link" >&2; return 1; }
        [ "$(readlink -f "$T/root/$link")" = "$(readlink -f "$T/root$1/bin/omnibin")" ] ||
            { echo "$link points elsewhere: $(readlink "$T/root/$link")" >&2; return 1; }
        n=$((n + 1))
    done < <("$OMNIBIN" --list-full)
    [ "$n" -gt 10 ]
    # The links are relative, so the staged tree works wherever it lands.
    case $(readlink "$T/root/bin/ls") in /*) echo "absolute link" >&2; return 1 ;; esac
}

@test "make install stages the binary in PREFIX/bin and each link where its placement says" {
    staged_install /usr
    [ ! -e "$T/root/usr/usr" ] && [ ! -e "$T/root/bin/omnibin" ]
    "$T/root/bin/echo" staged >out
    [ "$(cat out)" = staged ]
    rm -rf "$T/root"
    staged_install ""
    [ ! -e "$T/root/usr/bin/omnibin" ]
    # Installing again over its own staging tree replaces the links.
    staged_install ""
}

@test "make install without DESTDIR replaces only links to omnibin" {
    need_root
    under_emulation && skip "the install script runs on the build machine, not the target"
    # The live system is an overlay inside a private mount namespace: what
    # the install writes lands in the upper folders, the machine is untouched.
    cat >"$T/live.sh" <<'SH'
set -e
mount --make-rprivate /
for d in /bin /sbin /usr/bin /usr/sbin; do
    [ -L "$d" ] && continue
    mkdir -p "$T/up$d" "$T/work$d"
    mount -t overlay overlay -o "lowerdir=$d,upperdir=$T/up$d,workdir=$T/work$d" "$d"
done
# The host's own tools, copied aside: the install replaces them with links.
mkdir "$T/tools"
for t in bash sh make rm ln mkdir install mv readlink dirname basename cat find grep sed; do
    cp "$(type -P "$t")" "$T/tools/"
done
export PATH="$T/tools"
inst() { make -s -C "$OB_SRC" -o all BUILD="$BUILD" SHELL="$T/tools/sh" install PREFIX=/usr; }
# Host programs stand where applets belong: nothing may be written.
if inst 2>"$T/refused.err"; then echo "install went over host files"; exit 1; fi
[ -z "$(find "$T/up" -mindepth 3 -print -quit)" ] || { echo "wrote despite refusing"; exit 1; }
grep -q "refusing to replace /bin/ls: it is not a link to /usr/bin/omnibin" "$T/refused.err"
grep -q "nothing installed" "$T/refused.err"
# With the conflicting files gone, it installs, and again over its own links.
"$OMNIBIN" --list-full | while read -r l; do rm -f "/$l"; done
inst
inst
[ "$(readlink -f /bin/ls)" = /usr/bin/omnibin ]
/bin/true
[ "$(/bin/echo via-link)" = via-link ]
# A foreign file that appears later is never replaced.
rm /usr/bin/cmp
printf 'x\n' >/usr/bin/cmp
if inst 2>/dev/null; then echo "replaced a foreign file"; exit 1; fi
[ "$(cat /usr/bin/cmp)" = x ]
echo live-ok
SH
    T="$T" BUILD="$(build_dir)" OMNIBIN="$OMNIBIN" OB_SRC="$OB_SRC" \
        unshare -m bash "$T/live.sh" >"$T/live.out" 2>&1 || { cat "$T/live.out" >&2; false; }
    grep -qx live-ok "$T/live.out"
}

@test "make shell needs only a compiler, CMake and Ninja" {
    need_root
    under_emulation && skip "builds for the build machine; the target build adds nothing here"
    [ "${OB_SANITIZE:-0}" = 1 ] && skip "a plain build is what a newcomer makes"
    # A container-like machine: the test packages' files are hidden and
    # apt-get fails, so anything that still needs them shows up.
    cat >"$T/fresh.sh" <<'SH'
set -e
# bats puts its own folders on PATH; a fresh login has none of them.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount --make-rprivate /
mkdir -p "$T/empty"
: >"$T/nothing"
for d in /usr/include/gtest /usr/include/gmock /usr/src/googletest /usr/lib/x86_64-linux-gnu/cmake/GTest \
         /usr/lib/bats-core /usr/libexec/bats-core /usr/lib/cmake/GTest /usr/include/json-c; do
    [ -d "$d" ] && mount --bind "$T/empty" "$d"
done
for f in /usr/bin/bats /usr/bin/apt-get; do
    [ -e "$f" ] && mount --bind "$T/nothing" "$f"
done
if command -v bats >/dev/null && bats --version >/dev/null 2>&1; then echo "bats still visible"; exit 1; fi
printf 'echo shell-$((6 * 7))\nexit\n' | make -s -C "$OB_SRC" BUILD="$T/fresh" shell
SH
    T="$T" OB_SRC="$OB_SRC" unshare -m bash "$T/fresh.sh" >"$T/fresh.out" 2>&1 || { tail -30 "$T/fresh.out" >&2; false; }
    grep -q 'shell-42$' "$T/fresh.out" || { tail -30 "$T/fresh.out" >&2; false; }
    ! grep -i "could not find" "$T/fresh.out"
}

@test "a missing comparison peer fails in CI naming its package, and skips elsewhere" {
    # (The test line is printed, not written here: bats would rewrite it.)
    printf 'load %s/tests/lib/helper\n%s "peer" { need_peer no-such-peer-tool some-package; }\n' \
        "$OB_SRC" '@test' >"$T/peer.bats"
    # A clean environment: the outer bats run's own variables would leak in.
    local envs=(env -i PATH=/usr/local/bin:/usr/bin:/bin OMNIBIN="$OMNIBIN" OB_BIN="$OB_BIN")
    "${envs[@]}" CI=1 bats "$T/peer.bats" >"$T/ci.out" 2>&1 && { cat "$T/ci.out" >&2; false; }
    grep -q "reference tool no-such-peer-tool is missing: install the Debian package some-package" "$T/ci.out"
    "${envs[@]}" bats "$T/peer.bats" >"$T/local.out" 2>&1 || { cat "$T/local.out" >&2; false; }
    grep -q "skip.*Debian package some-package" "$T/local.out"
}
