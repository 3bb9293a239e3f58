#!/usr/bin/env bats
# Variables, read-only and exported ones, special variables, options,
# read, cd and the other builtins scripts lean on.

load ../lib/helper
load cases

@test "variables, export, readonly, unset" {
    run_cases <<'CASES'
### readonly cannot be assigned or unset
readonly x=1; (x=2); echo "st=$?"; (unset x); echo "st=$?"
--- out
st=2
st=2
--- err
sh: case.sh: line 1: x: is read only
sh: unset: line 1: x: is read only
### export reaches programs, export -n takes it back
export E=1; sh -c 'echo E=$E'; export -n E; sh -c 'echo E=$E'; echo $E
--- out
E=1
E=
1
### listings are sorted and single-quoted
zb=2; za="it's"; set | grep '^z'; export zq; export -p | grep ' zq'; readonly zr=1; readonly | grep zr
--- out
za='it'"'"'s'
zb='2'
export zq
readonly zr='1'
### bad names
export 1x=2
--- err
sh: export: line 1: 1x: bad variable name
--- status 2
### environment entries with names the shell cannot use pass through
env 'odd-name=1' sh -c 'env | grep odd-name; set | grep -c odd-name; :'
--- out
odd-name=1
0
### temporary assignments are exported for the command only
T=1 sh -c 'echo T=$T'; echo "T=$T"
--- out
T=1
T=
### LINENO and FUNCNAME
echo $LINENO
f() {
  echo "$FUNCNAME $LINENO"
}
f; echo "[$FUNCNAME]"
--- out
1
f 3
[]
### EPOCHSECONDS is unset until assigned, then follows the clock
echo "[$EPOCHSECONDS]"; EPOCHSECONDS=x; t=$EPOCHSECONDS; [ "$t" -gt 1600000000 ] && echo clock
EPOCHREALTIME=y; case $EPOCHREALTIME in *.??????) echo micro;; esac
--- out
[]
clock
micro
### RANDOM is an ordinary variable
echo "[$RANDOM]"; RANDOM=4; echo $RANDOM
--- out
[]
4
### PPID and $$
[ "$(sh -c 'echo $PPID')" = $$ ] && echo ppid
--- out
ppid
CASES
}

@test "options: set -o, +o, letters, -u, -n, -v" {
    run_cases <<'CASES'
### set -o lists every named option
set -o | head -3; set -o | tail -1
--- out
errexit         off
noglob          off
ignoreeof       off
pipefail        off
### set +o output restores the options it lists
set -e -o pipefail; s=$(set +o); set +e +o pipefail; eval "$s"; set -o | grep -E '^(errexit|pipefail) '
--- out
errexit         on
pipefail        on
### $- shows the letters
set -ef; echo $-; set +ef
--- out
fe
### unknown options
set -Q
--- err
sh: set: line 1: illegal option -Q
--- status 2
### unknown long option
set -o nosuch; echo no
--- err
sh: set: line 1: illegal option -o nosuch
--- status 1
### set -- and positional parameters
set -- a b c; echo $#; set --; echo $#
--- out
3
0
### shift
set -- a b c; shift; echo "$*"; shift 5; echo "st=$?" "$*"
--- out
b c
st=1 b c
### verbose echoes input lines
set -v
echo hi
--- out
hi
--- err
echo hi
CASES
}

@test "read, cd, pwd, umask, type, command, getopts" {
    run_cases <<'CASES'
### read splits by IFS, the last name takes the rest
read a b <<EOF
one two three
EOF
echo "$a|$b"
printf 'a b  c\n' | { read x y; echo "$y"; }
IFS=: read a b <<EOF
1:2:3
EOF
echo "$a|$b"
--- out
one|two three
b  c
1|2:3
### read -r keeps backslashes, plain read removes them
printf 'a\\b c\\\nd\n' | { read -r l; echo "$l"; }
printf 'a\\b c\\\nd\n' | { read l; echo "$l"; }
--- out
a\b c\
ab cd
### read status and REPLY
printf 'last' | { read l; echo "$? $l"; }; echo x | { read; echo "$REPLY"; }
--- out
1 last
x
### read -n and -d
echo abcdef | { read -n 3 a; echo $a; }; echo a:b | { read -d : a; echo $a; }
--- out
abc
a
### read rejects bad names
echo x | read 1a
--- err
sh: read: '1a': bad variable name
--- status 1
### cd logical paths and cd -
mkdir -p d/e; cd d/./e/..; echo ${PWD##*/}; cd - >/dev/null; echo ${PWD##*/}
HOME=$PWD/d; cd; echo ${PWD##*/}
--- out
d
work
d
### umask
umask 022; umask; umask -S; umask u=rwx,g=,o=; umask
--- out
0022
u=rwx,g=rx,o=rx
0077
### type and command -v
f() { :; }; type cd : if f nosuch; echo $?
command -v cd f
--- out
cd is a shell builtin
: is a special shell builtin
if is a shell keyword
f is a function
nosuch: not found
127
cd
f
### getopts
set -- -a -b val -c rest
while getopts ab: o; do echo "$o ${OPTARG-}"; done; shift $((OPTIND-1)); echo "$*"
--- out
a 
b val
? 
rest
--- err
Illegal option -c
### getopts missing argument
getopts ab: o -b; echo "$o"; OPTIND=1; getopts :ab: p -b; echo "$p $OPTARG"
--- out
?
: b
--- err
No arg for -b option
CASES
}

@test "start-up: -c, -s, script files, profiles, ENV, SHLVL, IFS" {
    run_cases <<'CASES'
### -c with a name and arguments
sh -c 'echo $0 $1 $#' name a b
--- out
name a 2
### -s reads standard input with arguments
echo 'echo in:$1' | sh -s arg
--- out
in:arg
### a missing script
sh nosuch.sh; echo $?
--- out
127
--- err
sh: can't open 'nosuch.sh': No such file or directory
### a directory is no script
mkdir sd; sh sd; echo $?
--- out
127
--- err
sh: can't open 'sd': Is a directory
### -c needs its argument
sh -c; echo $?
--- out
2
--- err
sh: -c requires an argument
### SHLVL counts up, IFS from the environment is ignored
SHLVL=5 sh -c 'echo $SHLVL'; IFS=x sh -c 'printf "[%s]" "$IFS"'; echo
--- out
6
[ 	
]
### login shell reads /etc/profile and $HOME/.profile
mkdir h; echo 'echo home profile; P=1' > h/.profile
HOME=$PWD/h sh -l -c 'echo P=$P' 2>/dev/null | grep -v '^/etc'
--- out
home profile
P=1
### an error in a profile does not stop the next one
mkdir h2; printf 'echo before\n$((1/0))\necho skipped\n' > h2/.profile
HOME=$PWD/h2 sh -i --login -c 'echo cmd' 2>&1 | grep -v -e etc/profile -e 'built-in shell' -e '^$' | sed "s|$PWD|.|"
HOME=$PWD/h2 sh --login -c 'echo cmd' 2>/dev/null | grep -v etc/profile; echo "non-interactive: $?"
--- out
before
sh: ./h2/.profile: line 2: divide by zero
cmd
before
non-interactive: 0
### an interactive shell reads ENV
echo 'echo from env' > envf; ENV=$PWD/envf sh -i -c 'echo cmd' 2>/dev/null
--- out


Omnibin vVERSION built-in shell (qsh)

from env
cmd
### usage text
sh --help 2>&1 | tail -3
--- out
Usage: sh [-il] [-|+Cabefmnuvx] [-|+o OPT]... [-c 'SCRIPT' [ARG0 ARGS] | FILE ARGS | -s ARGS]

Unix shell interpreter
CASES
}
