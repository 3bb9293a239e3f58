# Shared helper of the black-box suites: run an applet by name in a fresh
# temporary directory and check what it printed and returned.
#
#   ob APPLET [ARGS...]       run it; sets $status, $out (stdout), $err (stderr)
#   OB_STDIN=text ob ...      feed text on standard input (default: nothing)
#   OB_ENV="A=1 B=2" ob ...   extra environment
#   expect_out TEXT / expect_err TEXT / expect_status N
#   expect_run N OUT [ERR]    all three at once
#
# Each test runs in its own directory $T (cwd), removed afterwards by bats.

: "${OMNIBIN:?OMNIBIN must point at the omnibin binary}"
: "${OB_BIN:?OB_BIN must point at the directory of applet links}"

# need_peer CMD PACKAGE: a reference tool the test compares with, from the
# Debian package PACKAGE (listed in tests/deps, so CI always has it). When it
# is missing the test fails in CI (CI set), naming the package; elsewhere it
# is skipped. peer_missing WHAT PACKAGE does the same for a peer found but
# unusable (the wrong variant, for example).
need_peer() {
    command -v "$1" >/dev/null 2>&1 || peer_missing "$1" "$2"
}

peer_missing() {
    if [ -n "${CI:-}" ]; then
        echo "reference tool $1 is missing: install the Debian package $2" >&2
        return 1
    fi
    skip "$1 not installed (Debian package $2)"
}

setup_workdir() {
    T="$BATS_TEST_TMPDIR/work"
    mkdir -p "$T"
    cd "$T" || exit 1
}

setup() { setup_workdir; }

# run_captured CMD [ARGS...]: runs CMD with OB_STDIN (or nothing) on
# standard input; sets $status, $out and $err as ob does. Suites that run
# applets in a namespace or as another user wrap their runner in it.
run_captured() {
    local outf="$BATS_TEST_TMPDIR/.out" errf="$BATS_TEST_TMPDIR/.err" inf=/dev/null
    if [ -n "${OB_STDIN+set}" ]; then
        inf="$BATS_TEST_TMPDIR/.in"
        printf '%s' "$OB_STDIN" >"$inf"
    fi
    status=0
    "$@" <"$inf" >"$outf" 2>"$errf" || status=$?
    out=$(cat "$outf"; printf x)
    out=${out%x}
    err=$(cat "$errf"; printf x)
    err=${err%x}
    return 0
}

ob() {
    local applet=$1
    shift
    local -a envs=()
    if [ -n "${OB_ENV:-}" ]; then read -r -a envs <<<"$OB_ENV"; fi
    run_captured env "${envs[@]}" "$OB_BIN/$applet" "$@"
}

# Like ob, but runs the omnibin binary under an explicit argv[0] (exec -a).
ob_as() {
    local name=$1
    shift
    local outf="$BATS_TEST_TMPDIR/.out" errf="$BATS_TEST_TMPDIR/.err"
    status=0
    (exec -a "$name" "$OMNIBIN" "$@") </dev/null >"$outf" 2>"$errf" || status=$?
    out=$(cat "$outf"; printf x)
    out=${out%x}
    err=$(cat "$errf"; printf x)
    err=${err%x}
    return 0
}

_show() { printf '%s\n--- stdout ---\n%s\n--- stderr ---\n%s\n--- status %s\n' "$1" "$out" "$err" "$status" >&2; }

expect_out() { [ "$out" = "$1" ] || { _show "stdout differs; wanted:"$'\n'"$1"; return 1; }; }
expect_err() { [ "$err" = "$1" ] || { _show "stderr differs; wanted:"$'\n'"$1"; return 1; }; }
expect_status() { [ "$status" -eq "$1" ] || { _show "status $status, wanted $1"; return 1; }; }
expect_run() {
    expect_status "$1" || return 1
    expect_out "$2" || return 1
    if [ $# -ge 3 ]; then expect_err "$3" || return 1; fi
}
# Output contains a text.
expect_out_has() { [[ "$out" == *"$1"* ]] || { _show "stdout lacks: $1"; return 1; }; }
expect_err_has() { [[ "$err" == *"$1"* ]] || { _show "stderr lacks: $1"; return 1; }; }

# Skip a test that needs root.
need_root() { [ "$(id -u)" -eq 0 ] || skip "needs root"; }

# The number of a signal on the platform the binary under test was built
# for: the build machine's own numbering, or the MIPS numbering when the
# suites run a MIPS build under emulation ($OB_TARGET).
sig_num() {
    case "${OB_TARGET:-native}" in
        mips | mipsel)
            local names=(EXIT HUP INT QUIT ILL TRAP ABRT EMT FPE KILL BUS SEGV SYS PIPE ALRM TERM
                USR1 USR2 CHLD PWR WINCH URG POLL STOP TSTP CONT TTIN TTOU VTALRM PROF XCPU XFSZ)
            local i
            for i in "${!names[@]}"; do
                [ "${names[$i]}" = "${1#SIG}" ] && { echo "$i"; return 0; }
            done
            return 1
            ;;
        *) kill -l "$1" ;;
    esac
}

# True when the binary under test runs under user-mode emulation.
under_emulation() { [ "${OB_TARGET:-native}" != native ]; }
