#!/usr/bin/env bats
# pgrep, pidof and killall against processes of a private pid namespace
# (compared with procps's pgrep and sysvinit's pidof where they agree);
# free and uptime cross-checked with procps.

load procs_helper

# Both pgreps on the same processes: "ARGS => ours | theirs" per line.
@test "pgrep selects the processes procps's pgrep selects" {
    need_pidns
    command -v pgrep >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs procps"; }
    in_pidns "$FIXTURE"'
bash -c "sleep 1005; :" &
waitfor "seen \"^sleep 1005\""
for args in "sleep" "-x sleep" "-x sh" "-x bash" "-f sleep.100[34]" "-f ^sleep.1" "-o sleep" "-n sleep" "-P 1" \
    "-P 1 sleep" "-s 0 -x sleep" "-x my.sleep" "-f longarg.0+$" "^s.*p$" "-x nosuch"; do
    $B/pgrep $args >"$T/o"; pgrep $args >"$T/p"
    echo "$args => $(tr "\n" " " <"$T/o")| $(tr "\n" " " <"$T/p")"
done
# -f falls back to the name for a process without a command line (the
# zombie); procps leaves it out.
echo "zombie: $($B/pgrep -f "^sleep$" | tr "\n" " ")| $($B/pgrep -x sleep | tr "\n" " ")"'
    expect_status 0
    local l bad=0
    while IFS= read -r l; do
        [[ "$l" == *"=> "* && "$l" != "-f longarg"* ]] || continue
        [ "${l#*=> }" = "${l#*| }| ${l#*| }" ] || { echo "differs: $l"; bad=1; }
    done <<<"$out"
    [ "$bad" = 0 ] || { echo "$out"; false; }
    # A command line is read up to 1023 bytes: the end of the long one is not seen.
    out_matches '^-f longarg.0\+\$ => [0-9]+ \| $'
    # Not vacuous: the cases select something.
    out_matches '^sleep => [0-9]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ '
    out_matches '^-x sh => 1 [0-9]+ \| 1 [0-9]+ $'
    out_matches '^-x nosuch => \| $'
    grep -Eq '^zombie: ([0-9 ]+)\| \1$' <<<"$out"
}

@test "pgrep -l, -a, -v, -x and its exit status" {
    need_pidns
    in_pidns "$FIXTURE"'
echo "l: $($B/pgrep -l -f "^sleep 1004")"
echo "a: $($B/pgrep -a -f "^sleep 1004")"
echo "a3: $($B/pgrep -a -f "^sh.-c.sleep.1003" | cut -c1-40)"
echo "l3: $($B/pgrep -l -f "^sh.-c.sleep.1003")"
echo "a4: $($B/pgrep -a "^sh$" | grep -c "longarg 0\{3\}")"
echo "z: $($B/pgrep -l -x sleep | grep -c "sleep$")"
echo "v: $($B/pgrep -v -f . ; echo "st=$?")"
echo "vP: $($B/pgrep -v -P 1 | tr "\n" " ")"
$B/pgrep nosuch_process; echo "none=$?"
$B/pgrep "(" ; echo "bad=$?"'
    expect_status 0
    out_matches '^l: [0-9]+ sleep$'
    out_matches '^a: [0-9]+ sleep 1004$'
    out_matches '^a3: [0-9]+ sh -c sleep 1003; : longarg 00'
    out_matches '^l3: [0-9]+ sh$'
    # Without -f only argv[0] is matched, though -a shows the whole line.
    out_matches '^a4: 1$'
    out_matches '^z: 5$'
    # Every process has a non-empty command line or a name: -v -f . selects none.
    out_matches '^v: st=1$'
    # -v -P 1: pid 1 itself and the grandchildren, never the children of 1.
    out_matches '^vP: 1 '
    out_matches '^none=1$'
    out_matches '^bad=[12]$'
    [[ "$err" == *"pgrep: "* ]]
}

@test "pgrep needs a pattern unless -s or -P is given" {
    ob pgrep
    expect_status 1
    expect_err_has "Usage: pgrep"
    ob pgrep a b
    expect_status 1
    expect_err_has "Usage: pgrep"
}

@test "pidof: by name, newest first; scripts by their name, long ones by argv[1]" {
    need_pidns
    in_pidns "$FIXTURE"'
printf "#!/bin/sh\nsleep 1006\n" >"$T/a_very_long_script_name"; chmod +x "$T/a_very_long_script_name"
"$T/a_very_long_script_name" & long=$!
waitfor "seen \"^sleep 1006\""
echo "sleep: $($B/pidof sleep) | $(pidof sleep)"
echo "two: $($B/pidof a_script sh) | $(pidof -x a_script sh)"
echo "long: $($B/pidof a_very_long_script_name) | $long"
echo "path: $($B/pidof "$T/my sleep") | $(pidof "$T/my sleep")"
$B/pidof nosuch_process; echo "none=$?"'
    expect_status 0
    local sleep_line
    sleep_line=$(grep '^sleep: ' <<<"$out")
    [[ "$sleep_line" =~ ^sleep:\ ([0-9 ]+)\ \|\ ([0-9 ]+)$ ]]
    # sysvinit's pidof leaves out the zombie; ours lists it (it is still
    # called sleep). Otherwise the same pids in the same order.
    local ours=${BASH_REMATCH[1]} theirs=${BASH_REMATCH[2]}
    [ "$(wc -w <<<"$ours")" = $(($(wc -w <<<"$theirs") + 1)) ]
    [ "$(tr ' ' '\n' <<<"$ours" | sort -n | tac | tr '\n' ' ')" = "$ours " ]
    local p
    for p in $theirs; do [[ " $ours " == *" $p "* ]]; done
    grep -Eq '^two: ([0-9 ]+) \| \1$' <<<"$out" || { echo "$out"; false; }
    grep -Eq '^long: ([0-9]+) \| \1$' <<<"$out" || { echo "$out"; false; }
    grep -Eq '^path: ([0-9]+) \| \1$' <<<"$out" || { echo "$out"; false; }
    out_matches '^none=1$'
}

@test "killall signals every process of the name and counts failures" {
    need_pidns
    in_pidns "$FIXTURE"'
sh -c "trap \"echo got USR1 >$T/usr1; exit 0\" USR1; while :; do sleep 0.05; done" &
waitfor "seen \"^sh -c trap\""
$B/killall -USR1 sh; echo "usr1=$?"
waitfor "[ -s $T/usr1 ]" && cat "$T/usr1"
setpriv --reuid=65534 --regid=65534 --clear-groups $B/killall sleep; echo "nobody=$?"
waitfor "! seen \"^sleep 1001\"" && echo "1001 gone"
$B/killall -q sleep; echo "root=$?"
waitfor "! seen \"^sleep 100[234]\"" && echo "sleeps gone"
$B/killall nosuch_process; echo "none=$?"
$B/killall -q nosuch_process; echo "quiet=$?"
$B/killall -l | wc -l'
    expect_status 0
    # killall -USR1 sh signals the shells but never itself.
    out_matches '^got USR1$'
    # nobody may signal only its own sleep: one failure per other sleep
    # (1002, 1003, 1004 and the zombie's parent's child are root's).
    out_matches '^nobody=[1-9]$'
    [[ "$err" =~ killall:\ can\'t\ kill\ pid\ [0-9]+:\ Operation\ not\ permitted ]]
    out_matches '^1001 gone$'
    out_matches '^root=0$'
    out_matches '^sleeps gone$'
    out_matches '^none=1$'
    out_matches '^quiet=1$'
    out_matches '^30$'
    [[ "$err" == *"killall: nosuch_process: no process killed"* ]]
    [ "$(grep -c 'no process killed' <<<"$err")" = 1 ]
}

@test "free matches procps's free on the same memory" {
    under_emulation && skip "the emulator copies the host's 64-bit memory counts into the 32-bit sysinfo unscaled"
    command -v free >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs procps"; }
    ob free
    expect_status 0
    local theirs
    theirs=$(free)
    [ "$(head -1 <<<"$out")" = "              total        used        free      shared  buff/cache   available" ]
    local -a o p
    read -r -a o <<<"$(sed -n 2p <<<"$out")"
    read -r -a p <<<"$(sed -n 2p <<<"$theirs")"
    [ "${o[0]}" = Mem: ] && [ "${o[1]}" = "${p[1]}" ]
    # free, shared, buff/cache and available move a little between runs.
    local i tol=$((p[1] / 50))
    for i in 3 4 5 6; do
        [ $((o[i] - p[i])) -le "$tol" ] && [ $((p[i] - o[i])) -le "$tol" ] || { echo "column $i: ${o[i]} vs ${p[i]}"; false; }
    done
    # used = total - free - buff/cache.
    [ "${o[2]}" = $((o[1] - o[3] - o[5])) ]
    [ "$(sed -n 3p <<<"$out" | awk '{ print $1, $2, $4 }')" = "$(sed -n 3p <<<"$theirs" | awk '{ print $1, $2, $4 }')" ]
    [ "$(printf %s "$out" | wc -l)" = 3 ]
}

@test "free: the buffers/cache line appears only when /proc/meminfo lacks a figure" {
    need_root
    under_emulation && skip "the emulator copies the host's 64-bit memory counts into the 32-bit sysinfo unscaled"
    printf 'MemTotal: 1 kB\nCached: 2048 kB\n' >meminfo
    run unshare -m sh -c 'mount --bind "$1/meminfo" /proc/meminfo && "$2/free"' sh "$T" "$OB_BIN"
    [ "$status" = 0 ]
    [ "${#lines[@]}" = 4 ]
    local -a mem cache
    read -r -a mem <<<"${lines[1]}"
    read -r -a cache <<<"${lines[2]}"
    # available is missing (0); used and free+buffers+cache add up to total.
    [ "${mem[6]}" = 0 ]
    [ "${cache[0]} ${cache[1]}" = "-/+ buffers/cache:" ]
    [ "${cache[2]}" = "${mem[2]}" ] && [ $((cache[2] + cache[3])) = "${mem[1]}" ]
    [ "${mem[5]}" -ge 2048 ]
}

@test "uptime agrees with procps; days and the minutes form under a boot-time offset" {
    command -v uptime >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs procps"; }
    ob uptime
    expect_status 0
    [[ "$out" =~ ^\ [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\ up\ .*,\ \ load\ average:\ [0-9]+\.[0-9]{2},\ [0-9]+\.[0-9]{2},\ [0-9]+\.[0-9]{2}$'\n'$ ]]
    # The load averages are those of /proc/loadavg (which rounds; we cut).
    local -a la
    read -r -a la </proc/loadavg
    local i ours_la
    for i in 0 1 2; do
        ours_la=$(sed -E 's/.*load average: //; s/,//g' <<<"$out" | cut -d' ' -f$((i + 1)))
        [ $((10#${ours_la/./} - 10#${la[i]/./})) -le 2 ] && [ $((10#${la[i]/./} - 10#${ours_la/./})) -le 3 ] ||
            { echo "load $i: $ours_la vs ${la[i]}"; false; }
    done
    ob uptime -s
    local ours theirs
    ours=$(date -d "${out%$'\n'}" +%s)
    theirs=$(date -d "$(uptime -s)" +%s)
    [ $((ours - theirs)) -le 3 ] && [ $((theirs - ours)) -le 3 ]
    need_root
    unshare -T true 2>/dev/null || skip "no time namespaces"
    local up cases
    up=$(cut -d. -f1 /proc/uptime)
    # Offsets of the boot clock give exact up times.
    for cases in "86710:up 1 day, 5 min,  load" "$((3 * 86400 + 2 * 3600 + 7 * 60 + 10)):up 3 days,  2:07,  load" \
        "610:up 10 min,  load" "$((5 * 3600 + 10)):up  5:00,  load"; do
        run unshare -T --boottime $((${cases%%:*} - up)) "$OB_BIN/uptime"
        [[ "$output" == *"${cases#*:}"* ]] || { echo "${cases#*:} / $output"; false; }
    done
}
