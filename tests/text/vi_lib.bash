# vi on a real terminal inside tmux for the vi suites: keys are written in
# a small notation, every wait polls the screen (at most 15 seconds).
#
#   start_vi NAME [COLS ROWS] [ENV...] -- ARGS...   run vi ARGS in session NAME
#   vi_keys NAME 'dw:s/a/b/<CR>ix<Esc>'             <Esc> waits for command mode
#   last_row NAME / wait_row NAME N ERE / wait_vi_end NAME
#   edit_case NAME INITIAL KEYS EXPECTED            one row of a key table

load ../lib/tmux

start_vi() {
    local name=$1 cols=80 rows=24
    shift
    if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
        cols=$1 rows=$2
        shift 2
    fi
    local -a envs=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    command -v tmux >/dev/null || skip "needs tmux"
    export TMUX_TMPDIR="$T/.tmux"
    mkdir -p "$TMUX_TMPDIR"
    local args="" a
    for a in "$@"; do args+=" '$a'"; done
    tmux -f /dev/null new-session -d -s "$name" -x "$cols" -y "$rows" \
        "cd '$T' && env -i PATH='$OB_BIN:/usr/bin:/bin' HOME='$T' TERM=xterm ${envs[*]} ${VI_WRAP:-} '$OB_BIN/vi'$args"
    # The last row (status or a start-up message) is drawn once the file
    # is loaded.
    wait_row "$name" "$rows" '.'
}

# Row N (1-based) of the screen.
row() { tmux capture-pane -p -t "$1" | sed -n "${2}p"; }
last_row() { tmux capture-pane -p -t "$1" | tail -n 1; }

wait_row() {
    local i
    for ((i = 0; i < 150; i++)); do
        row "$1" "$2" | grep -Eq -- "$3" && return 0
        sleep 0.1
    done
    echo "row $2 of $1 never showed: $3" >&2
    tmux capture-pane -p -t "$1" >&2
    return 1
}

wait_last() {
    local i
    for ((i = 0; i < 150; i++)); do
        last_row "$1" | grep -Eq -- "$2" && return 0
        sleep 0.1
    done
    echo "last row of $1 never showed: $2" >&2
    tmux capture-pane -p -t "$1" >&2
    return 1
}

wait_vi_end() { wait_shell_end "$1"; }

# Sends keys: literal text, and <Esc> <CR> <BS> <Tab> <Up> <Down> <Left>
# <Right> <Home> <End> <PgUp> <PgDn> <Del> <Ins> <C-x>. <Esc> leaves insert
# or replace mode: it is sent once that mode shows, and the next key waits
# for the command-mode status so that it is not read as part of an escape
# sequence.
vi_keys() {
    local name=$1 rest=$2 lit tok
    while [ -n "$rest" ]; do
        if [[ "$rest" =~ ^(\<(Esc|CR|BS|Tab|Up|Down|Left|Right|Home|End|PgUp|PgDn|Del|Ins|C-[a-z])\>) ]]; then
            tok=${BASH_REMATCH[2]}
            rest=${rest:${#BASH_REMATCH[1]}}
            case $tok in
                Esc)
                    # Once the typed keys are handled (insert or replace
                    # mode shown), Escape; the next key waits for command
                    # mode so that it does not join an escape sequence.
                    wait_last "$name" '^[IR] ' || return 1
                    tmux send-keys -t "$name" Escape
                    wait_last "$name" '^- ' || return 1
                    ;;
                CR) tmux send-keys -t "$name" Enter ;;
                BS) tmux send-keys -t "$name" BSpace ;;
                Tab) tmux send-keys -t "$name" Tab ;;
                PgUp) tmux send-keys -t "$name" PPage ;;
                PgDn) tmux send-keys -t "$name" NPage ;;
                Del) tmux send-keys -t "$name" DC ;;
                Ins) tmux send-keys -t "$name" IC ;;
                *) tmux send-keys -t "$name" "$tok" ;;
            esac
        else
            lit=${rest%%<*}
            [ -z "$lit" ] && { lit=${rest:0:1}; }
            rest=${rest:${#lit}}
            tmux send-keys -t "$name" -l -- "$lit"
        fi
    done
}

# One row of a key table: the file holds INITIAL (printf %b), the keys are
# typed, :wq writes it, and the file must then hold EXPECTED.
edit_case() {
    local initial=$1 keys=$2 expected=$3
    printf '%b' "$initial" >"$T/case.txt"
    start_vi ec -- case.txt || return 1
    vi_keys ec "$keys" || return 1
    vi_keys ec ':wq<CR>'
    wait_vi_end ec || return 1
    local got want
    got=$(od -An -c "$T/case.txt")
    want=$(printf '%b' "$expected" | od -An -c)
    if [ "$got" != "$want" ]; then
        printf 'keys %s on %q\n  got:  %s\n  want: %s\n' "$keys" "$initial" "$got" "$want" >&2
        return 1
    fi
}

# Runs a table read from standard input, one case a line: the initial file,
# the keys and the file expected after them (tab-separated, the files in
# printf %b form). Every case gets a fresh editor; all run, failures counted.
run_table() {
    local initial keys expected fails=0
    while IFS=$'\t' read -r initial keys expected; do
        [ -z "$initial" ] && continue
        edit_case "$initial" "$keys" "$expected" || fails=$((fails + 1))
        stop_shells
    done
    [ "$fails" -eq 0 ]
}
