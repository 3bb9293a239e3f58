#!/usr/bin/env bats
# Parameter expansion forms, tilde, command and process substitution,
# field splitting, pathname patterns.

load ../lib/helper
load cases

@test "every parameter expansion form" {
    run_cases <<'CASES'
### default, alternate, assign with and without colon
e=; u_set=v
echo "${e-d1}|${e:-d2}|${nope-d3}|${nope:-d4}|${u_set-x}"
echo "${e+a1}|${e:+a2}|${nope+a3}|${u_set:+a4}"
echo "${n1=s1}|$n1|${e:=s2}|$e"
--- out
|d2|d3|d4|v
a1|||a4
s1|s1|s2|s2
### lengths and counts
set -- a bb ccc; x=hello
echo ${#} ${#x} ${#nope} ${#1} ${#3}
--- out
3 5 0 1 3
### trimming prefixes and suffixes
x=a.b.c
echo ${x%.*} ${x%%.*} ${x#*.} ${x##*.}
p=/usr/lib/libc.so.6
echo ${p##*/} ${p%/*} ${p#/} ${p%.[0-9]}
y='a*b'; echo ${y#"a*"} ${y#a\*}
--- out
a.b a b.c c
libc.so.6 /usr/lib usr/lib/libc.so.6 /usr/lib/libc.so
b b
### patterns inside double quotes keep their own quoting
x=a.b.c; p='*.c'
echo "[${x%c*}]" "${x%%b*}" "${x%$p}" "${x%"$p"}" "${x%'.c'}" "${x/"."/:}" "${x//./"/"}" "${u:-'q'}"
--- out
[a.b.] a. a.b a.b.c a.b a:b.c a/b/c 'q'
### substrings
x=abcdef
echo ${x:1:3} ${x: -2} ${x:2:-1} ${x:4} "[${x:9}]" ${x:0:1+1}
--- out
bcd ef cde ef [] ab
### replacement
x=aXbXc
echo ${x/X/-} ${x//X/-} ${x/X} ${x//[ab]/_} ${x/Q/z}
y=aaa; echo ${y/#a/b} ${y/%a/b}
--- out
a-bXc a-b-c abXc _X_Xc aXbXc
baa aab
### ${x?} errors name the parameter
echo ${nope?custom message}
--- err
sh: case.sh: line 1: nope: custom message
--- status 2
### ${x?} without text
(echo ${nope?}); (echo ${empty:?})
--- err
sh: case.sh: line 1: nope: parameter not set
sh: case.sh: line 1: empty: parameter not set or null
--- status 2
### set -u catches unset parameters but not $@
set -u; set --; echo "[$@]"; echo $nope
--- out
[]
--- err
sh: case.sh: line 1: nope: parameter not set
--- status 2
### special parameters
set -- p1 p2
echo $# $1 "$*" $? ${10-none}
f() { echo "$0" "$@"; }; f x
false; echo $?
sleep 0 & [ "$!" -gt 0 ] && echo bg
[ "$$" = "$(echo $$)" ] && echo samepid
--- out
2 p1 p1 p2 0 none
case.sh x
1
bg
samepid
### $* and $@ joining with IFS
set -- a 'b c' d
IFS=:; echo "$*"; x="$*"; echo "$x"
IFS=; echo "$*"
unset IFS; echo "$*"
--- out
a:b c:d
a:b c:d
ab cd
a b c d
### "$@" keeps parameters, empty list gives no word
set -- 'a b' '' c; for i in "$@"; do echo "[$i]"; done
set --; for i in "$@"; do echo never; done; set -- "$@"; echo $#
--- out
[a b]
[]
[c]
0
### tilde
HOME=/home/me
echo ~ ~/x "~" x~ ~root/y
a=~/p:~/q; echo $a
--- out
/home/me /home/me/x ~ x~ /root/y
/home/me/p:/home/me/q
### nested expansions in operands
x=; y=inner
echo ${x:-${y}-$(echo cs)} "${x:-"a  b"}"
--- out
inner-cs a  b
CASES
}

@test "arithmetic: operators, assignments, errors" {
    run_cases <<'CASES'
### precedence and operators
echo $((1+2*3)) $(( (1+2)*3 )) $((2**10)) $((-2**2)) $((7/2)) $((-7/2)) $((7%3))
echo $((1<<4)) $((256>>2)) $((0x10)) $((010)) $((!0)) $((~0)) $((5>3)) $((3&1)) $((3|4)) $((3^1))
echo $((1 ? 2 : 3)) $((0 ? 2 : 3)) $((1,2)) $((3 > 2 && 0 || 5)) $((2<=2)) $((2!=2))
--- out
7 9 1024 4 3 -3 1
16 64 16 8 1 -1 1 1 7 2
2 3 2 1 1 0
### assignments and increments
x=5
echo $((x+=2)) $x $((x++)) $x $((--x)) $((x*=2)) $((x<<=1)) $((x%=5))
--- out
7 7 7 8 7 14 28 3
### variables holding expressions, unset is zero
a=b; b=3; c='1+1'; echo $((a+1)) $((c*3)) $((nope+1))
--- out
4 6 1
### short circuit skips assignments
a=0; echo $(( 0 && (a=5) )) $a $(( 1 || (a=6) )) $a $((1 ? 9 : (a=7))) $a
--- out
0 0 1 0 9 0
### 64-bit wrap
echo $((2**62*2)) $((0x7fffffffffffffff + 1)) $((-9223372036854775807 - 1)) $(( (-9223372036854775807-1) / -1 ))
--- out
-9223372036854775808 -9223372036854775808 -9223372036854775808 -9223372036854775808
### divide by zero
echo $((1/0))
--- err
sh: case.sh: line 1: divide by zero
--- status 2
### recursion loop
a=a; echo $((a))
--- err
sh: case.sh: line 1: expression recursion loop detected
--- status 2
### syntax error
echo $((1 + ))
--- err
sh: case.sh: line 1: arithmetic syntax error
--- status 2
### negative exponent
echo $((2 ** -1))
--- err
sh: case.sh: line 1: exponent less than 0
--- status 2
### malformed ?:
echo $((1 ? 2 ))
--- err
sh: case.sh: line 1: malformed ?: operator
--- status 2
### let
let 0; echo $?; let x=2+3 y=x*2; echo $? $x $y
--- out
1
0 5 10
CASES
}

@test "command and process substitution" {
    run_cases <<'CASES'
### trailing newlines go, inner ones stay
echo "[$(printf 'x\n\ny\n\n\n')]"
echo $(printf 'x\n\n\n')
--- out
[x

y]
x
### backquotes and nesting
echo `echo a \`echo b\`` "$(echo "in $(echo deep)")"
--- out
a b in deep
### assignment takes the substitution's status
a=$(exit 3); echo $?
a=$(false) b=$(true); echo $?
--- out
3
0
### echo and printf substitutions act as in a child shell
x=$(printf '%070000d' 0); echo ${#x}
e() { echo fn; }; echo() { printf 'shadow\n'; }; y=$(echo real); unset -f echo; echo "$y"
false; z=$(echo a); echo "$? $z"; z=$(printf '%d' bad 2>/dev/null); echo "$? $z"
set -e; echo "$(printf '%d' bad 2>/dev/null)"; w=$(printf '%d' bad 2>/dev/null); echo not reached
--- out
70000
shadow
0 a
1 0
0
--- status 1
### case inside $( )
v=$(case a in a) echo A;; esac); echo $v
--- out
A
### process substitution gives a /dev/fd path of 64 or above
cat <(echo hi)
echo <(true) | grep -c '^/dev/fd/[0-9][0-9]*$'
n=$(echo <(true)); [ "${n#/dev/fd/}" -ge 64 ] && echo high
--- out
hi
1
high
CASES
}

@test "field splitting by IFS" {
    run_cases <<'CASES'
### default IFS
x=" a  b "; set -- $x; echo $#; set -- "$x"; echo "$#[$1]"
--- out
2
1[ a  b ]
### non-white separators make empty fields
IFS=:; x=a::b; set -- $x; echo $#; for i; do echo "[$i]"; done
x=a:; set -- $x; echo $#
--- out
3
[a]
[]
[b]
1
### white space around a non-white separator
IFS=' :'; x='a : b'; set -- $x; echo $#
--- out
2
### empty IFS does not split
IFS=; x="a b"; set -- $x; echo $#
--- out
1
### literal text is never split
IFS=x; echo axb $(echo cxd)
--- out
axb c d
### empty unquoted expansion disappears
e=; set -- $e; echo $#; set -- $e""; echo $#
--- out
0
1
CASES
}

@test "pathname expansion" {
    run_cases <<'CASES'
### matches are sorted, no match keeps the pattern
touch b.c a.c .hidden; mkdir d; touch d/x.c
echo *.c; echo *.none; echo "*.c"; echo d/*.c */x.c
--- out
a.c b.c
*.none
*.c
d/x.c d/x.c
### dot files only with a leading dot in the pattern
touch .h1; echo d* c*; echo .h*
--- out
d case.sh
.h1 .hidden
### quoted pattern characters are literal
touch 'a*b' axb; echo a\*b "a*"b; echo a*b
--- out
a*b a*b
a*b axb
### brackets and question marks
touch f1 f2 f3 fa; echo f[12] f? f[!0-9]
--- out
f1 f2 f1 f2 f3 fa fa
### noglob
touch x1; set -f; echo x*; set +f; echo x*
--- out
x*
x1
### empty directory keeps the pattern
mkdir e; cd e; echo *
--- out
*
CASES
}

@test "expansions agree with dash" {
    run_dash_cases <<'CASES'
### unquoted operand text of ${v-word} is split like an expansion
unset u; v=1; e=
set -- ${u:-x y z}; echo $#
set -- ${u-x y z}; echo $#
set -- ${v:+x y z}; echo $#
set -- ${e+x y z}; echo $#
set -- ${u:-"x y" z}; echo $#
set -- "${u:-x y z}"; echo $#
set -- ${u:-a${u:-b c}d}; echo $# "$@"
IFS=:; set -- ${u:-a:b}; echo $#
### tilde at the start of an operand and after : in assignments
HOME=/h; unset u
echo ${u:-~} ${u:-~/a} "${u:-~}" ${u:-"~"} ${u:-a~}
x=${u:-~}; echo $x
x=${u:-a:~/b}; echo $x
echo ${u=~/q} $u
v=1; echo ${v:+~}
### backslashes from an expansion escape in patterns and may split
pat='a\*'; case 'a*' in $pat) echo m1;; esac
case 'ab' in $pat) echo no;; *) echo m2;; esac
x='a*b'; echo ${x#$pat}
IFS='\'; s='a\b\c'; set -- $s; echo $# "$1" "$3"
p='a\'; case 'a\' in $p) echo m3;; *) echo n3;; esac
p='\a'; case 'a' in $p) echo m4;; *) echo n4;; esac
IFS=:; x='a:b\:c'; set -- $x; echo $# "$2"
IFS=' '; s='a\b'; printf '%s\n' $s
### ${#} followed by a special parameter, and ${##x}
set -- a b c d e f g h i j k
echo ${##} ${##1} ${#?} ${#-x} ${#?y} ${#} ${#1}
### a quote inside the operand of a braced expansion in double quotes nests
unset v
echo "${v-"}"}" "${v-a"}"b}" "${v-"x y"}"
v=1; echo "${v+"a}b"}"
### division by -1
echo $((5/-1)) $((5%-1)) $((-7/-1)) $((0/-1))
### in-process command substitutions end only themselves on errors
set -u
x=$(echo $u); echo "reached $?"
x=$(echo ${u2?}); echo "reached $?"
x=$(printf %s $((1/0))); echo "reached $?"
echo "[$(echo a ${u3?})]" $?
### in-process command substitutions leave variables alone
y=$(echo $((x=5))); echo "[$x] $y"
y=$(echo ${z=v}); echo "[$z] $y"
a=1; y=$(printf '%s' $((a+=1)) ${IFS=x}); echo "$a $y" "[$IFS]"
### a command without words has the status of its last substitution
$(false); echo $?
$(true) $(false); echo $?
if $(false); then echo t; else echo f; fi
x=1 $(exit 3); echo $?
CASES
}

@test "substrings in double quotes and large powers" {
    run_cases <<'CASES'
### ${x:offset:length} inside double quotes
x=abcdef
echo "${x:1:1}" "${x: -2}" "${x:2:-1}" "[${x:1+1:2}]" "${x:0}"
--- out
b ef cde [cd] abcdef
### exponentiation by squaring wraps as repeated multiplication
echo $((1**9223372036854775807)) $((2**10)) $((3**40)) $((2**63)) $((2**64)) $(((-1)**9223372036854775807))
echo $((7**0)) $((0**0)) $((-2**3))
--- out
1 1024 -6289078614652622815 -9223372036854775808 0 -1
1 1 -8
### the most negative value divided by -1 stays itself
m=$((-9223372036854775807-1)); echo $((m/-1)) $((m%-1))
--- out
-9223372036854775808 0
CASES
}
