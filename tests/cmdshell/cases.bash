# Table-driven shell cases. Each case in the text read from standard input:
#
#   ### title
#   script lines
#   --- out            expected standard output (exact, may be empty)
#   --- err            expected standard error (optional; exact)
#   --- status N       expected exit status (optional, default 0)
#
# The script is written to a file and run as "sh FILE" in the test's
# directory; every case runs, and all mismatches are shown together. The
# build banner of an interactive shell is shown as "Omnibin vVERSION", the
# test directory in messages as /WORK. A case that runs longer than
# CASE_TIMEOUT seconds (60: some fork a thousand jobs, slow in the
# sanitizer build on a loaded machine) fails with status 124.

CASE_TIMEOUT=${CASE_TIMEOUT:-60}

# Reads the table on standard input into the caller's array "lines", one
# element a line.
read_case_table() {
    local text
    text=$(cat; printf x)
    text=${text%x}
    text=${text%$'\n'}
    mapfile -t lines <<<"$text"
}

run_cases() {
    local line section title script out err status fails=0 have_err
    local -a lines
    read_case_table
    local i=0 n=${#lines[@]}
    while [ $i -lt $n ]; do
        line=${lines[$i]}
        if [[ $line != "### "* ]]; then i=$((i + 1)); continue; fi
        title=${line#"### "}
        script="" out="" err="" status=0 have_err=0 section=script
        i=$((i + 1))
        while [ $i -lt $n ] && [[ ${lines[$i]} != "### "* ]]; do
            line=${lines[$i]}
            case $line in
            "--- out") section=out ;;
            "--- err") section=err; have_err=1 ;;
            "--- status "*) status=${line#"--- status "}; section=none ;;
            *)
                case $section in
                script) script+=$line$'\n' ;;
                out) out+=$line$'\n' ;;
                err) err+=$line$'\n' ;;
                esac
                ;;
            esac
            i=$((i + 1))
        done
        printf '%s' "$script" >"$T/case.sh"
        local got_out got_err got_status=0
        (cd "$T" && PATH="$OB_BIN:$PATH" timeout "$CASE_TIMEOUT" "$OB_BIN/sh" case.sh) >"$T/.o" 2>"$T/.e" </dev/null || got_status=$?
        got_out=$(sed -E 's/^Omnibin v[^ ]+ \([^)]*\) /Omnibin vVERSION /' "$T/.o"; printf x); got_out=${got_out%x}
        got_err=$(sed "s|$T|/WORK|g" "$T/.e"; printf x); got_err=${got_err%x}
        local bad=0
        [ "$got_out" = "$out" ] || bad=1
        [ "$got_status" -eq "$status" ] || bad=1
        if [ $have_err = 1 ] && [ "$got_err" != "$err" ]; then bad=1; fi
        if [ $bad = 1 ]; then
            fails=$((fails + 1))
            printf '### %s\n%s--- wanted out (status %s)\n%s--- got out (status %s)\n%s--- got err\n%s' \
                "$title" "$script" "$status" "$out" "$got_status" "$got_out" "$got_err" >&2
            [ $have_err = 1 ] && printf -- '--- wanted err\n%s' "$err" >&2
        fi
    done
    [ $fails -eq 0 ]
}

# Cases checked against dash: each "### title" is followed by script lines
# only; the script runs as "sh FILE" and as "dash FILE" in the test's
# directory and the standard output and exit status of both must be equal
# (standard error is compared when a case says "--- same err").
run_dash_cases() {
    need_peer dash dash
    local line title script fails=0 same_err
    local -a lines
    read_case_table
    local i=0 n=${#lines[@]}
    while [ $i -lt $n ]; do
        line=${lines[$i]}
        if [[ $line != "### "* ]]; then i=$((i + 1)); continue; fi
        title=${line#"### "}
        script="" same_err=0
        i=$((i + 1))
        while [ $i -lt $n ] && [[ ${lines[$i]} != "### "* ]]; do
            if [ "${lines[$i]}" = "--- same err" ]; then same_err=1; else script+=${lines[$i]}$'\n'; fi
            i=$((i + 1))
        done
        printf '%s' "$script" >"$T/case.sh"
        local o_out d_out o_err d_err o_st=0 d_st=0
        (cd "$T" && PATH="$OB_BIN:$PATH" timeout "$CASE_TIMEOUT" "$OB_BIN/sh" case.sh) >"$T/.o" 2>"$T/.e" </dev/null || o_st=$?
        o_out=$(cat "$T/.o"; printf x); o_err=$(sed "s|$OB_BIN/sh|SH|g; s|^sh: |SH: |" "$T/.e"; printf x)
        (cd "$T" && timeout "$CASE_TIMEOUT" dash case.sh) >"$T/.o" 2>"$T/.e" </dev/null || d_st=$?
        d_out=$(cat "$T/.o"; printf x); d_err=$(sed "s|^dash: |SH: |" "$T/.e"; printf x)
        if [ "$o_out" != "$d_out" ] || [ "$o_st" -ne "$d_st" ] || { [ $same_err = 1 ] && [ "$o_err" != "$d_err" ]; }; then
            fails=$((fails + 1))
            printf '### %s\n%s--- dash out (status %s)\n%s\n--- our out (status %s)\n%s\n--- our err\n%s\n' \
                "$title" "$script" "$d_st" "${d_out%x}" "$o_st" "${o_out%x}" "${o_err%x}" >&2
        fi
    done
    [ $fails -eq 0 ]
}
