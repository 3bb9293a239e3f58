# Shared by the process-tool suites: run a script inside a private pid
# namespace with its own /proc (so that listings hold only what the script
# started), and a bounded wait usable inside such a script.
#
#   in_pidns 'SCRIPT'    sh -c SCRIPT as pid 1 of a new pid and mount
#                        namespace; sets $status, $out, $err
#   $WAITFOR             shell text defining `waitfor CONDITION` (at most
#                        10 s of 50 ms polls), for the start of a script

load ../lib/helper

WAITFOR='waitfor() { _i=0; while ! eval "$1"; do _i=$((_i + 1)); [ $_i -lt 200 ] || { echo "timed out: $1" >&2; return 1; }; sleep 0.05; done; }'

need_pidns() {
    need_root
    command -v unshare >/dev/null || skip "needs unshare (util-linux)"
}

in_pidns() {
    local outf="$BATS_TEST_TMPDIR/.ns.out" errf="$BATS_TEST_TMPDIR/.ns.err"
    status=0
    B="$OB_BIN" T="$T" timeout 300 unshare -p -f -m --mount-proc sh -c "$WAITFOR
$1" </dev/null >"$outf" 2>"$errf" || status=$?
    out=$(cat "$outf"; printf x)
    out=${out%x}
    err=$(cat "$errf"; printf x)
    err=${err%x}
}

# Some line of $out matches the extended regular expression.
out_matches() { grep -Eq -- "$1" <<<"$out" || { _show "no line matches: $1"; return 1; }; }

# Fixture processes for a pid namespace, started by a script that begins
# with $FIXTURE: a copy of sleep named "my sleep", a process of nobody, a
# zombie (child of a sleep that never reaps it), a shell with a 3000-byte
# argument, and a script run through its interpreter.
FIXTURE='
cp /bin/sleep "$T/my sleep"
"$T/my sleep" 1000 &
setpriv --reuid=65534 --regid=65534 --clear-groups sleep 1001 &
sh -c "sleep 0 & exec sleep 1002" &
long=$(printf "%03000d" 7)
sh -c "sleep 1003; :" longarg "$long" &
printf "#!/bin/sh\nsleep 1004\n" >"$T/a_script"; chmod +x "$T/a_script"
"$T/a_script" &
seen() { for f in /proc/[0-9]*/cmdline; do tr "\\0" " " <"$f"; echo; done 2>/dev/null | grep -q -- "$1"; }
waitfor "seen \"my sleep 1000\" && seen \"^sleep 1001\" && seen \"^sleep 1002\" && seen \"^sleep 1003\" && seen \"^sleep 1004\""
waitfor "grep -qs State:.Z /proc/[0-9]*/status"
'
