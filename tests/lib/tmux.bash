# An interactive omnibin shell on a real terminal inside tmux: keys are typed
# with send-keys, the screen is read with capture-pane, and every wait polls
# the screen for an expected line for at most 15 seconds.
#
#   start_shell NAME [COLUMNS] [ENV...]   start a session running $OB_BIN/sh
#   screen NAME / wait_screen NAME ERE / type_line NAME TEXT / keys NAME KEY...

start_shell() {
    local name=$1 cols=${2:-150}
    shift 2 || shift $#
    command -v tmux >/dev/null || skip "needs tmux"
    export TMUX_TMPDIR="$T/.tmux"
    mkdir -p "$TMUX_TMPDIR"
    tmux -f /dev/null new-session -d -s "$name" -x "$cols" -y 30 \
        "cd '$T' && env -i PATH='$OB_BIN:/usr/bin:/bin' HOME='$T' PS1='P> ' TERM=xterm $* '$OB_BIN/sh'"
    wait_screen "$name" '^P> ?$'
}

stop_shells() { tmux kill-server 2>/dev/null || true; }

# Waits until the shell of a session has ended (its session is gone).
wait_shell_end() {
    local i
    for ((i = 0; i < 150; i++)); do
        tmux has-session -t "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    echo "the shell of $1 did not end" >&2
    return 1
}

screen() { tmux capture-pane -p -J -t "$1" -S -200; }

wait_screen() {
    local i
    for ((i = 0; i < 150; i++)); do
        screen "$1" | grep -Eq -- "$2" && return 0
        sleep 0.1
    done
    echo "screen of $1 never showed: $2" >&2
    screen "$1" >&2
    return 1
}

type_line() {
    tmux send-keys -t "$1" -l "$2"
    tmux send-keys -t "$1" Enter
}

keys() {
    local name=$1
    shift
    tmux send-keys -t "$name" "$@"
}
