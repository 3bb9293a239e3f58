#!/usr/bin/env bats
# The builtins of the shell that are not about jobs or traps: one table of
# invocations and expected output per builtin.

load ../lib/helper
load cases

@test "alias and unalias" {
    run_cases <<'CASES'
### define, print one, print all, missing ones fail
alias ll='ls -l'; alias ll; alias nope; echo "st=$?"
--- out
ll='ls -l'
st=1
--- err
alias: nope not found
### replacing keeps one entry; unalias one, a missing one, then -a
alias a=1 a=2 b="x 'y'"; alias a; alias b; unalias a nope; echo "st=$?"; alias a; unalias -a; alias; echo end
--- out
a='2'
b='x '"'"'y'"'"''
st=1
end
--- err
unalias: nope not found
alias: a not found
CASES
}

@test "type and command -v/-V" {
    run_cases <<'CASES'
### keywords, builtins, special builtins, aliases, functions, not found
alias ll='ls -l'; f() { :; }; type if cd : ll f nosuchcmd_q; echo "st=$?"
--- out
if is a shell keyword
cd is a shell builtin
: is a special shell builtin
ll is an alias for ls -l
f is a function
nosuchcmd_q: not found
st=127
### the short forms
alias ll='ls -l'; f() { :; }; command -v if cd ll f nosuchcmd_q; echo "st=$?"; type -s cd
--- out
if
cd
alias ll='ls -l'
f
st=127
cd
### programs show their full path; -p searches the default path
mkdir d; printf '#!/bin/sh\n' > d/prog; chmod +x d/prog; PATH=$PWD/d:$PATH
type prog | sed "s|$PWD|.|"; command -v prog | sed "s|$PWD|.|"; command -V prog | sed "s|$PWD|.|"
command -p -v sh
--- out
prog is ./d/prog
./d/prog
prog is ./d/prog
/bin/sh
### command without -v skips functions
echo() { printf 'func\n'; }; echo a; command echo b; command; echo "st=$?"
--- out
func
b
func
CASES
}

@test "hash" {
    run_cases <<'CASES'
### programs are cached when run, marked after cd, dropped by -r
mkdir d1; printf '#!/bin/sh\n:\n' > d1/prog; chmod +x d1/prog; PATH=$PWD/d1:$PATH
prog; hash | grep prog | sed "s|$PWD|.|"; cd d1; hash | grep prog | sed "s|$OLDPWD|.|"; hash -r; hash; echo "[empty]"
--- out
./d1/prog
./d1/prog*
[empty]
### a name is looked up again; one not found fails
mkdir d2; printf '#!/bin/sh\n' > d2/prog; chmod +x d2/prog; PATH=$PWD/d2:$PATH
hash prog; echo "st=$?"; hash | grep prog | sed "s|$PWD|.|"; hash nosuchcmd_q; echo "st=$?"
--- out
st=0
./d2/prog
st=1
--- err
sh: hash: line 2: nosuchcmd_q: not found
CASES
}

@test "getopts" {
    run_cases <<'CASES'
### options, an argument in the same and in the next word, -- ends
while getopts ab:c o -a -bx -b y -c -- r; do echo "$o ${OPTARG-unset} $OPTIND"; done; echo "end $o $OPTIND ${OPTARG-unset}"
--- out
a  2
b x 3
b y 5
c  6
end ? 7 unset
### an unknown option and a missing argument, with messages
getopts ab: o -z; echo "st=$? o=$o ${OPTARG-unset}"; OPTIND=1; getopts ab: o -b; echo "st=$? o=$o ${OPTARG-unset}"
--- out
st=0 o=? unset
st=0 o=? unset
--- err
Illegal option -z
No arg for -b option
### silent mode with a leading colon or OPTERR=0
getopts :ab: o -b; echo "o=$o OPTARG=$OPTARG"; OPTIND=1; getopts :a o -z; echo "o=$o OPTARG=$OPTARG"
OPTIND=1; OPTERR=0; getopts a o -q; echo "o=$o OPTARG=$OPTARG"
--- out
o=: OPTARG=b
o=? OPTARG=z
o=? OPTARG=q
### the positional parameters are used without arguments; grouped letters
set -- -xy -z file; while getopts xyz o; do printf %s "$o"; done; echo " $OPTIND ${OPTARG-unset}"; shift $((OPTIND - 1)); echo "$1"
--- out
xyz 3 unset
file
### a lone - and a word without - end the options
getopts a o - x; echo "st=$?"; OPTIND=1; getopts a o word; echo "st=$? $OPTIND"
--- out
st=1
st=1 1
### fewer than two operands
getopts a; echo "st=$?"
--- out
st=2
--- err
sh: getopts: line 1: usage: getopts optstring var [arg]
CASES
}

@test "read" {
    run_cases <<'CASES'
### fields: the last name keeps the inner spacing; leading and trailing white space goes
printf '  a b  c  \n' | { read x y; echo "[$x][$y]"; }
--- out
[a][b  c]
### a non-white separator counts once with the white space around it; a final one goes
printf 'a , b,\n' | { IFS=' ,' read x y; echo "[$x][$y]"; }; printf 'a,b,c,\n' | { IFS=, read x y; echo "[$x][$y]"; }
--- out
[a][b]
[a][b,c,]
### backslashes: escapes and line joins, kept with -r
printf 'a\\ b\\\nc d\n' | { read x y; echo "[$x][$y]"; }; printf 'a\\ b\n' | { read -r x y; echo "[$x][$y]"; }
--- out
[a bc][d]
[a\][b]
### REPLY, extra names empty, -n count, -d delimiter
echo ' line ' | { read; echo "[$REPLY]"; }; echo one | { read a b; echo "[$a][$b]"; }
printf abcdef | { read -n 3 x; echo "st=$? [$x]"; }; printf 'a;b' | { read -d ';' x; echo "st=$? [$x]"; }
--- out
[ line ]
[one][]
st=0 [abc]
st=0 [a]
### end of input: status 1 and the text is still assigned; a closed input fails
printf last | { read x; echo "st=$? [$x]"; }; read x <&-; echo "st=$?"
--- out
st=1 [last]
st=1
### -t 0 only checks for input; -t times out with status 1
read -t 0 x < /dev/null; echo "st=$?"; echo hi > f; read -t 0 x < f; echo "st=$? [$x]"
{ sleep 3; echo late; } | { read -t 1 x; echo "st=$? [$x]"; }
--- out
st=0
st=0 []
st=1 []
### option errors and bad names
read -n x v; echo "st=$?"; read -t x v; echo "st=$?"; read -u -1 v; echo "st=$?"; read 1bad; echo "st=$?"
--- out
st=2
st=2
st=2
st=1
--- err
sh: read: line 1: invalid count
sh: read: line 1: invalid timeout
sh: read: line 1: invalid file descriptor
sh: read: '1bad': bad variable name
### -u reads another descriptor; a pipeline element runs in a child
echo fd3 > f; read -u 3 x 3< f; echo "[$x]"; echo '1 2 3' | read a b; echo "[$a]"
--- out
[fd3]
[]
CASES
}

@test "read waits on a non-blocking input" {
    need_peer python3 python3
    run timeout 10 python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.set_blocking(r, False)
p = subprocess.Popen([sys.argv[1], "-c", "read x; echo \"st=$? [$x]\""], stdin=r)
os.close(r)
os.write(w, b"late\n")
os.close(w)
sys.exit(p.wait())' "$OB_BIN/sh"
    [ "$status" -eq 0 ]
    [ "$output" = "st=0 [late]" ]
}

@test "umask" {
    run_cases <<'CASES'
### octal and symbolic output
umask 022; umask; umask -S; umask 0777; umask -S; umask 0; umask -S
--- out
0022
u=rwx,g=rx,o=rx
u=,g=,o=
u=rwx,g=rwx,o=rwx
### symbolic modes act on the allowed permissions
umask 022; umask g-rx,o=; umask; umask a+w; umask; umask u=rx,go=; umask -S; umask o+X; umask
--- out
0077
0055
u=rx,g=,o=
0276
### files are created with the mask
umask 027; : > f; ls -l f | cut -c1-10
--- out
-rw-r-----
### bad modes change nothing
umask 022; umask 999; echo "st=$?"; umask a+q; echo "st=$?"; umask
--- out
st=2
st=2
0022
--- err
sh: umask: line 1: illegal mode: 999
sh: umask: line 1: illegal mode: a+q
CASES
}

@test "ulimit" {
    run_cases <<'CASES'
### set and print one limit; no option means -f
ulimit -n 64; ulimit -n; ulimit -f 2048; ulimit; ulimit -S -f; ulimit -H -n
--- out
64
2048
2048
64
### several limits print their labels; -a prints every limit
ulimit -n 32; ulimit -n -f 100; ulimit -n -f; ulimit -a | grep -c '^.\{32\}(-[a-z]) '; ulimit -a | grep '(-n)'
--- out
open files                      (-n) 32
open files                      (-n) 32
file size (blocks)              (-f) 100
15
open files                      (-n) 32
### the value may be the next argument; units apply
ulimit -l 1024; ulimit -l; ulimit -c 0; ulimit -c
--- out
1024
0
### errors
ulimit -n abc; echo "st=$?"; ulimit -n 10; ulimit -S -n 20; echo "st=$?"; ulimit -z; echo "st=$?"
--- out
st=1
st=1
st=2
--- err
sh: ulimit: invalid number 'abc'
sh: ulimit: error setting limit: Invalid argument
sh: ulimit: line 1: illegal option -z
CASES
}

@test "export, readonly and set listings" {
    run_cases <<'CASES'
### export -p and readonly -p list sorted, quoted, bare names without a value
export ZB="x y" ZA ZC=1; export -p | grep ' Z'; readonly RO2=2 RO1; readonly -p | grep ' RO'
--- out
export ZA
export ZB='x y'
export ZC='1'
readonly RO1
readonly RO2='2'
### export -n removes the flag; a value with -n assigns without exporting
export E1=1 E2=2; export -n E1; E2=3; export -n E2=4; export -p | grep -c ' E[12]'; echo "$E1 $E2"; sh -c 'echo "[$E1][$E2]"'
--- out
0
1 4
[][]
### set lists set variables sorted with quoted values; unset ones are not listed
zz2='a b'; zz1="it's"; zz3=; unset zz4; set | grep '^zz'
--- out
zz1='it'"'"'s'
zz2='a b'
zz3=''
### set -- replaces the positional parameters; a bad option keeps them
set -- a 'b c'; echo "$# $2"; command set -Q x y; echo "st=$? $# $1"; set -Q; echo not reached
--- out
2 b c
st=2 2 a
--- status 2
--- err
sh: set: line 1: illegal option -Q
sh: set: line 1: illegal option -Q
CASES
}

@test "shift, let, times, unset and history" {
    run_cases <<'CASES'
### shift more than there are fails and keeps them
set -- a b; shift 5; echo "st=$? $#"; shift; echo "$# $1"; shift 0; echo "$#"
--- out
st=1 2
1 b
1
### let: the last value decides; no expression is an error
let 0; echo "st=$?"; let 1+1 'x = 2 * 3'; echo "st=$? x=$x"; let x-6; echo "st=$?"; let; echo "st=$?"
--- out
st=1
st=0 x=6
st=1
st=2
--- err
sh: let: line 1: expression expected
### times prints two lines of two times
times | grep -Ec '^[0-9]+m[0-9]+\.[0-9]{3}s [0-9]+m[0-9]+\.[0-9]{3}s$'
--- out
2
### unset variables and functions; -f and -v, the last wins
a=1; f() { echo f; }; unset a; echo "[${a-unset}]"; unset -f f; f 2>/dev/null || echo gone
b=2; unset -f -v b; echo "[${b-unset}]"; readonly r=1; unset r; echo not reached
--- out
[unset]
gone
[unset]
--- status 2
--- err
sh: unset: line 2: r: is read only
### history prints nothing without a line editor
history; echo "st=$?"
--- out
st=0
CASES
}

@test "read, command, pwd, set, test, ulimit, umask and printf agree with dash" {
    run_dash_cases <<'CASES'
### read: a final non-white IFS separator ends the last field
IFS=' :'
echo 'a : b : ' | { read x y; echo "[$x][$y]"; }
echo 'a : b c : ' | { read x y; echo "[$y]"; }
echo 'a:b::' | { read x y; echo "[$y]"; }
echo ' : ' | { read x y; echo "[$x][$y]"; }
echo 'a:b : :' | { read x y z; echo "[$z]"; }
### command export and command readonly take assignments
v='a b'
command export x=$v; echo "$x"
command readonly y=$v; echo "$y"
command -p export z=$v; echo "$z"
### pwd shows the real directory when PWD names another one
mkdir d; cd d; PWD=/nonexistent; pwd
PWD=/; pwd
PWD=$(cd .. && pwd)/d/../d; pwd
### a lone + ends the options of set
set -- a b; set +; echo $# "$@"
set + x y; echo $# "$@"
### test follows the argument-count rules first
test 0 -eq 0 -a '(' = ')'; echo $?
test '(' = ')'; echo $?
test ! '(' = ')'; echo $?
### ulimit -a takes no value
ulimit -a 42; echo "st $?"
### umask: a symbolic mode without a who part means all of u, g and o
umask 124; umask =rx; umask
umask 124; umask +w; umask
umask 022; umask -w; umask
umask 077; umask g+r,+x; umask
### printf converts numbers as far as they go
printf '%d|%u|%x\n' 3abc 1.5 12z; echo "st $?"
CASES
}

@test "wait reports a job ended by a signal" {
    run_cases <<'CASES'
### wait $! names the signal
sleep 5 & kill $!; wait $!; echo "st $?"
sleep 5 & kill -s KILL %1; wait %1; echo "st $?"
sleep 5 & kill -s HUP $!; wait $!; echo "st $?"
--- out
st 143
st 137
st 129
--- err
Terminated
Killed
Hangup
CASES
}

@test "builtins report a failed write once, with its cause" {
    [ -w /dev/full ] || skip "needs /dev/full"
    run_cases <<'CASES'
### set, pwd, type and export -p on a full device
export E=1
set >/dev/full; echo "st $?"
pwd >/dev/full; echo "st $?"
type ls >/dev/full; echo "st $?"
export -p >/dev/full; echo "st $?"
x=$(seq 1 30000); set >/dev/full; echo "st $?"
--- out
st 1
st 1
st 1
st 1
st 1
--- err
sh: set: line 2: write error: No space left on device
sh: pwd: line 3: write error: No space left on device
sh: type: line 4: write error: No space left on device
sh: export: line 5: write error: No space left on device
sh: set: line 6: write error: No space left on device
CASES
}
