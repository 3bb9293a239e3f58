#!/usr/bin/env bats
# The parser: syntax-error messages with their line numbers, aliases,
# keywords, redirection operators and odd input.

load ../lib/helper
load cases

@test "syntax errors are reported with the line of the token" {
    run_cases <<'CASES'
### unexpected token with the expected one
echo ok
if true; then echo
--- out
ok
--- err
sh: case.sh: line 3: syntax error: unexpected end of file (expecting "fi")
--- status 2
### unexpected keyword
echo a; fi
--- err
sh: case.sh: line 1: syntax error: unexpected "fi"
--- status 2
### unterminated quote
echo one
echo "two
three
--- out
one
--- err
sh: case.sh: line 4: syntax error: unterminated quoted string
--- status 2
### bad for variable, bad function names
for 1 in a; do :; done
--- err
sh: case.sh: line 1: syntax error: bad for loop variable
--- status 2
### a special builtin cannot be a function
export() { :; }
--- err
sh: case.sh: line 1: syntax error: bad function name
--- status 2
### function keyword needs a compound body
function f echo
--- err
sh: case.sh: line 1: syntax error: unexpected word
--- status 2
### bad substitution
echo ${x!y}
--- err
sh: case.sh: line 1: syntax error: bad substitution
--- status 2
### missing brace and parentheses
echo ${x
--- err
sh: case.sh: line 2: syntax error: missing '}'
--- status 2
### unterminated arithmetic
echo $((1 + 2
--- err
sh: case.sh: line 2: syntax error: missing '))'
--- status 2
### unterminated backquote
echo `echo a
--- err
sh: case.sh: line 2: syntax error: EOF in backquote substitution
--- status 2
### missing ) of a command substitution
echo $(echo a
--- err
sh: case.sh: line 2: syntax error: unexpected end of file (expecting ")")
--- status 2
### empty command lists
while true; do done
--- err
sh: case.sh: line 1: syntax error: unexpected "done"
--- status 2
### unexpected redirection target
echo >
--- err
sh: case.sh: line 1: syntax error: unexpected newline
--- status 2
### a syntax error in eval is an ordinary error
eval 'if'; echo no
--- err
sh: case.sh: line 2: syntax error: unexpected end of file (expecting "then")
--- status 2
CASES
}

@test "aliases, keywords and operators" {
    run_cases <<'CASES'
### alias with a trailing blank checks the next word too
alias say='echo said' a2='b2 ' b2='echo b2:'
say it
a2 b2 c
alias say
--- out
said it
b2: echo b2: c
say='echo said'
### an alias is not expanded inside itself
alias ls='ls -d'
ls /
--- out
/
### alias not found
alias nope; echo $?; unalias nope; echo $?
--- out
1
1
--- err
alias: nope not found
unalias: nope not found
### keywords only in command position
echo if then fi; x=do; echo $x
--- out
if then fi
do
### a & > f is a background job and a redirection
echo a & > f; wait; cat f; echo "[$(cat f)]"
--- out
a
[]
### [[ takes && and || as words
[[ a = a && b = b ]] && echo both
--- out
both
### line continuation in words and between tokens
echo a\
b; ec\
ho c
--- out
ab
c
### very long word
w=$(i=0; while [ $i -lt 2000 ]; do printf xxxxxxxxxx; i=$((i+1)); done); echo ${#w}
--- out
20000
### binary bytes pass through
printf 'echo \x01\x8a\xff\n' > b.sh; sh b.sh | od -An -tx1
--- out
 01 8a ff 0a
CASES
}

@test "keywords, case patterns and aliases agree with dash" {
    run_dash_cases <<'CASES'
### a reserved word right after the ) or } closing a compound command
if (true) then echo y; fi
while (false) do :; done; echo w
until (true) do :; done; echo u
{ true; } && if true; then echo z; fi
if true; then (echo a) fi
for i in 1; do (echo $i) done
case a in a) { echo c; } esac
{ (echo b) }
f() (echo sub); f
if { true; } then echo brace; fi
### reserved words as case patterns without a leading (
for w in in if esac2 do then; do
case $w in in) echo "in";; if|then) echo "if/then";; do) echo do;; *) echo other;; esac
done
case x in (in) echo no;; (x) echo paren;; esac
### an alias ending in a blank checks the next word, also one from an alias
alias e='echo ' a1='x ' a2='a1 ' a3='a2 '
e a2
e a3 a1
e a1 a2
### an alias whose value is empty is still an alias
alias a= b='' q='echo '
a echo hi
q b after
a
echo "st $?"
CASES
}

@test "long lists and deep nesting run or fail naming their line" {
    run_cases <<'CASES'
### a flat && chain of 131072 terms, || and ; lists
s=true; i=0; while [ $i -lt 17 ]; do s="$s && $s"; i=$((i + 1)); done
printf '%s && echo chain\n' "$s" >c1.sh; sh c1.sh
o=false; i=0; while [ $i -lt 15 ]; do o="$o || $o"; i=$((i + 1)); done
printf '%s || echo or\n' "$o" >c2.sh; sh c2.sh
q=:; i=0; while [ $i -lt 16 ]; do q="$q; $q"; i=$((i + 1)); done
printf '{ %s; echo seq; }\n' "$q" >c3.sh; sh c3.sh
--- out
chain
or
seq
### ${x:-${x:-...}} 10000 deep
o='${x:-'; c='}'; i=0; while [ $i -lt 4 ]; do o="$o$o$o$o$o$o$o$o$o$o"; c="$c$c$c$c$c$c$c$c$c$c"; i=$((i + 1)); done
printf 'echo %sdeep%s\n' "$o" "$c" >n.sh
# It runs; a build with larger frames (sanitizers) may stop it with the
# recursion error, which must then name the line.
out=$(sh n.sh 2>&1)
case $out in deep | "sh: n.sh: line 1: recursion too deep") echo fine ;; *) echo "$out" ;; esac
--- out
fine
### too deep: the error names the line being read or run
p='('; c=')'; i=0; while [ $i -lt 17 ]; do p=$p$p; c=$c$c; i=$((i + 1)); done
printf 'echo a\n\n%s\n' "${p}echo x$c" >deep.sh; sh deep.sh
printf 'f() {\n  f\n}\nf\n' >rec.sh; sh rec.sh; echo "st $?"
--- out
a
st 2
--- err
sh: deep.sh: line 3: recursion too deep
sh: rec.sh: line 2: recursion too deep
### a long word ending in a quote
w=$(head -c 508 /dev/zero | tr '\0' a); sh -c "echo $w\"\"" | wc -c
w=$w$w$w; sh -c "echo \"\"$w''" | wc -c
--- out
509
1525
CASES
}
