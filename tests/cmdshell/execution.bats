#!/usr/bin/env bats
# Redirections, pipelines, lists, compound commands, functions and exit
# statuses.

load ../lib/helper
load cases

@test "redirections" {
    run_cases <<'CASES'
### digits before > are a descriptor only when they stand alone
echo a 2>f1; echo b a2>f2; echo "2">f3; cat f1 f2 f3
--- out
a
b a2
2
### ten digits are an ordinary word
echo x 1234567890>f; cat f
--- out
x 1234567890
### append, read, read-write, dup and close
echo one > f; echo two >> f; cat < f; exec 3<> f; read l <&3; echo "$l"; exec 3>&-
echo err >&2 2>/dev/null; { echo out; echo err >&2; } 2>&1 | sort
--- out
one
two
one
err
out
### &> sends both streams
{ echo o; echo e >&2; } &> log; sort log
--- out
e
o
### >&word with a file name
echo w >&wf; cat wf
--- out
w
### closing standard output makes a write fail
echo hi >&-; echo "st=$?"
--- out
st=1
### noclobber
set -C; echo a > nc; echo b > nc; echo "st=$?"; echo c >| nc; cat nc
--- out
st=1
c
--- err
sh: case.sh: line 1: can't create nc: File exists
### missing files and directories
cat < nofile; echo "st=$?"; echo x > nodir/f; echo "st=$?"
--- out
st=1
st=1
--- err
sh: case.sh: line 1: can't open nofile: no such file
sh: case.sh: line 1: can't create nodir/f: nonexistent directory
### redirections of compound commands and their restore
{ echo in; } > g; while read l; do echo "r:$l"; done < g; echo after
--- out
r:in
after
### a failed redirection on a special builtin ends the script
: < nofile; echo not reached
--- err
sh: case.sh: line 1: can't open nofile: no such file
--- status 1
### bad descriptor
echo x >&7
--- err
sh: case.sh: line 1: 7: Bad file descriptor
--- status 1
CASES
}

@test "pipelines and lists" {
    run_cases <<'CASES'
### pipeline status is the last command's, pipefail the last failing one
false | true; echo $?; true | false; echo $?
set -o pipefail; false | true; echo $?; (exit 3) | (exit 4) | true; echo $?
--- out
0
1
1
4
### negation
! false; echo $?; ! true; echo $?
--- out
0
1
### and-or lists
false && echo no; echo $?; true || echo no; echo $?; false || echo yes
--- out
1
0
yes
### every pipeline element runs in a child
x=1; echo 2 | read x; echo $x
echo a b | { read p q; echo "$q$p"; }
--- out
1
ba
### background commands and wait
(exit 5) & wait $!; echo $?
sleep 0.1 & pid=$!; wait; echo done
--- out
5
done
### a long pipeline
echo abc | tr a-z A-Z | rev | cat
--- out
CBA
CASES
}

@test "compound commands" {
    run_cases <<'CASES'
### if, elif, else
for v in 1 2 3; do if [ $v = 1 ]; then echo one; elif [ $v = 2 ]; then echo two; else echo other; fi; done
if false; then :; fi; echo $?
--- out
one
two
other
0
### while, until, break and continue with levels
i=0; while [ $i -lt 5 ]; do i=$((i+1)); [ $i = 2 ] && continue; [ $i = 4 ] && break; echo $i; done
for a in 1 2; do for b in x y; do [ $b = y ] && continue 2; echo $a$b; done; done
for a in 1 2; do for b in x y; do break 5; done; echo no; done; echo out
i=0; until [ $i -ge 3 ]; do i=$((i+1)); done; echo $i
--- out
1
3
1x
2x
out
3
### for without in walks the positional parameters
set -- 'a b' c; for i; do echo "[$i]"; done
--- out
[a b]
[c]
### case with (, |, fall out, no final ;;
case x in (x) echo m1;; esac; case y in a|y) echo m2; esac
case abc in a*) echo glob;; *) echo no;; esac
p='a*'; case 'a*' in "$p") echo quoted;; esac; case ab in $p) echo unquoted;; esac
case z in a) echo no;; esac; echo "st=$?"
--- out
m1
m2
glob
quoted
unquoted
st=0
### subshell keeps the parent's variables and directory
x=1; (x=2; cd /); echo $x; [ "$PWD" != / ] && echo same
--- out
1
same
### brace group runs in the shell
x=1; { x=2; }; echo $x
--- out
2
CASES
}

@test "functions" {
    run_cases <<'CASES'
### the three definition forms
function f1 { echo f1; }; f2() { echo f2; }; function f3() { echo f3; }; f1; f2; f3
--- out
f1
f2
f3
### arguments, return status, $0 unchanged
f() { echo "$0 $# $*"; return 3; }; f a b; echo $?
f() { false; return; }; f; echo $?
--- out
case.sh 2 a b
3
1
### positional parameters are restored
set -- x y; f() { echo $1; }; f z; echo $1
--- out
z
x
### recursion
fact() { if [ $1 -le 1 ]; then echo 1; else echo $(( $1 * $(fact $(( $1 - 1 ))) )); fi; }; fact 6
--- out
720
### local variables are dynamic and restored
f() { local x=2; g; }; g() { echo $x; }; x=1; f; echo $x
f() { local v; echo ${v-unset}; }; v=1; f
--- out
2
1
unset
### unsetting a local variable, then returning
x=1; f() { local x=2; unset x; echo "[${x-unset}]"; }; f; echo $x
--- out
[unset]
1
### local - restores options
f() { local -; set -x; }; f; case $- in *x*) echo on;; *) echo off;; esac
--- out
off
### temporary assignments before a function
f() { echo $t; }; t=0; t=1 f; echo $t
--- out
1
0
### a function may redefine itself while running
f() { f() { echo new; }; echo old; }; f; f
--- out
old
new
### deep recursion is bounded only by memory
f() { [ $1 -gt 0 ] && f $(($1 - 1)); }; f 500; echo ok
--- out
ok
### endless recursion is an error, not a crash
f() { f; }; f
--- err
sh: case.sh: line 1: recursion too deep
--- status 2
### deeply nested input is an error, not a crash
eval "$(printf '%300000s' | tr ' ' '(')"
--- err
sh: case.sh: line 1: recursion too deep
--- status 2
CASES
}

@test "exit statuses and commands" {
    run_cases <<'CASES'
### not found and not executable
nosuch; echo $?; touch plain; ./plain; echo $?; ./missing; echo $?
--- out
127
126
127
--- err
sh: case.sh: line 1: nosuch: not found
sh: case.sh: line 1: ./plain: Permission denied
sh: case.sh: line 1: ./missing: not found
### killed by a signal
sh -c 'kill -TERM $$'; echo $?
--- out
143
### a script without #! runs in a new shell
printf 'echo script $1\n' > s; chmod +x s; ./s arg
--- out
script arg
### assignments before a builtin and a special builtin
a=0; a=1 true; echo $a; a=1 :; echo $a
--- out
0
1
### %func directories in PATH hold function files
mkdir fn; echo 'greet() { echo "hello $1"; }' > fn/greet; echo 'x=1' > fn/bad
PATH=$PWD/fn%func:$PATH; greet you; greet again; bad
--- out
hello you
hello again
--- err
sh: case.sh: line 2: bad not defined in /WORK/fn/bad
--- status 2
### command skips functions
echo() { printf 'fn\n'; }; echo x; command echo real
--- out
fn
real
### exit in a subshell and the script's status
(exit 7); echo $?; exit 4; echo no
--- out
7
--- status 4
### errexit
set -e; false || true; if false; then :; fi; ! true; echo ok; false; echo no
--- out
ok
--- status 1
### errexit inside a subshell
(set -e; false; echo no); echo "after $?"
--- out
after 1
### xtrace
set -x; a=1 echo 'x y'; set +x
--- out
x y
--- err
+ a=1 echo 'x y'
+ set +x
### the trace goes to BASH_XTRACEFD
exec 5>trace; BASH_XTRACEFD=5; set -x; : traced; set +x; exec 5>&-; cat trace
--- out
+ : traced
+ set +x
### eval and .
x=1; eval 'x=2; echo $x'; echo 'echo sourced $1; y=3' > inc; . ./inc arg; echo $y
--- out
2
sourced arg
3
### exec replaces the shell
exec echo replaced; echo no
--- out
replaced
### break 0 is an error
for i in 1; do break 0; done
--- err
sh: break: line 1: Illegal number: 0
--- status 2
### an error in a special builtin ends the script
shift abc; echo not reached
--- err
sh: shift: line 1: Illegal number: abc
--- status 2
### an error in a regular builtin ends only that builtin
cd /nonexistent; echo "st=$?"
--- out
st=2
--- err
sh: cd: line 1: can't cd to /nonexistent
CASES
}

@test "traps, errexit and traces agree with dash" {
    run_dash_cases <<'CASES'
### a set trap keeps the last command from replacing the shell
sh -c 'trap "echo bye" EXIT; /bin/true'
(trap "echo bye2" EXIT; /bin/true)
(trap "echo bye3" EXIT; /bin/true) | cat
(trap "echo bye4" EXIT; /bin/true) & wait
(trap "echo term" TERM; /bin/sh -c 'kill -TERM $PPID'; /bin/true)
sh -c 'trap "echo bye5" EXIT; (trap - EXIT; echo in5)'
sh -c 'trap "echo bye6" EXIT; (trap "echo sub6" EXIT; echo in6)'
echo end
### a subshell where errexit is ignored ignores it inside too
set -e
(false; echo in1) && :
if (false; echo in2); then :; fi
(false; echo in3) || echo or
! (false; echo in4)
while (false; echo in5; false); do :; done
(false; echo no)
echo never
### traces go where standard error was before the command's redirections
--- same err
set -x
echo a 2>/dev/null
echo b >/dev/null 2>&1
{ echo c; } 2>/dev/null
x=1 2>/dev/null
### -v and -x together show the PS4 prefix once
--- same err
set -vx
echo a 2>/dev/null
x=1
CASES
}

@test "descriptors 10 and above" {
    run_cases <<'CASES'
### a saved copy is not overwritten by a later redirection of the command
echo hi >f 10>g; echo after
cat f; cat g; echo "[$(cat g)]"
exec 3>&1; echo x 3>h 11>k 10>&3 >&10; echo after2; cat h
--- out
after
hi
[]
after2
x
### exec N>&- closes N in a script, also above 9
exec 10>x; echo one >&10; exec 10>&-
echo two >&10
echo "st $?"; cat x
exec 12>y 13>&12; echo three >&13; exec 13>&- 12>&-; echo four >&12; echo "st $?"; cat y
--- out
st 1
one
st 1
three
--- err
sh: case.sh: line 2: 10: Bad file descriptor
sh: case.sh: line 4: 12: Bad file descriptor
CASES
}
