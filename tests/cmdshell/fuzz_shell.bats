#!/usr/bin/env bats
# A brief fuzz run (libFuzzer with clang) of the shell's lexer, parser and
# expander on a seed corpus of scripts made here; skipped where clang's
# libFuzzer is missing. The run is bounded in time and by timeout.

load ../lib/helper
load ../lib/fuzz

@test "fuzz: shell parser and expander" {
    local s=$OB_SRC
    build_target shell_fuzz "$s"/cmdshell/*.cpp "$s"/cmdshell/builtins/*.cpp "$s"/cmdshell/lineedit/*.cpp \
        "$s"/core/dispatch.cpp "$s"/core/escape.cpp "$s"/core/io.cpp "$s"/core/memory.cpp "$s"/core/messages.cpp \
        "$s"/core/modes.cpp "$s"/core/numbers.cpp "$s"/core/options.cpp "$s"/core/signals.cpp "$s"/core/terminal.cpp
    mkdir corpus
    printf '%s\n' 'echo ${u:-x y z} "${x:1:1}" $((5/-1)) ${##} ${#x} ${x%%.*} ${x/a/b}' >corpus/params
    printf '%s\n' 'case x in in) echo;; if|(x)) :;; esac' 'if (true) then echo y; fi' '{ :; } && while (false) do :; done' >corpus/keywords
    printf '%s\n' 'f() { local a=$1; echo "${a%/*}" ${a##*/}; }' 'while [ $i -lt 3 ]; do i=$((i+1)); set -- "$@" x; shift; done' >corpus/loops
    printf '%s\n' 'cat <<EOF' '$x ${y-"}"} `echo`' 'EOF' 'x=~/a:~/b y=${v=~} z=$(echo $((2**62)))' >corpus/heredoc
    printf '%s\n' "alias e='echo ' a=" "e a \$'a\\x41' \"\${v-\"}\"}\" 2>&1 >f 10>g <(x)" >corpus/quotes
    w=$(head -c 600 /dev/zero | tr '\0' a)
    printf 'echo %s""\n' "$w" >corpus/long
    run_fuzz shell_fuzz corpus
}
