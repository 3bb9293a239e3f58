#!/usr/bin/env bats
# Quoting forms, $'...', backslashes, comments and here-documents.

load ../lib/helper
load cases

@test "quoting forms keep or remove their characters" {
    run_cases <<'CASES'
### single, double, backslash
x=val
echo 'a $x \n' "b $x \$x \"q\" \\" c\ d \$x
--- out
a $x \n b val $x "q" \ c d $x
### backslash inside double quotes is kept before ordinary characters
echo "a\b" "c\
d"
--- out
a\b cd
### dollar-single escapes
echo $'a\x41\101\n'b
echo $'tab\there' $'q\'s' $'\z' $'nul\0gone'
--- out
aAA
b
tab	here q's \z nulgone
### $'...' is not special inside double quotes
echo "$'a'"
--- out
$'a'
### quoted empty words stay as arguments
set -- "" a ''; echo $#
--- out
3
### a comment ending in a backslash does not swallow the next line
echo one # comment \
echo two
--- out
one
two
### NUL bytes in the script are dropped
printf 'echo a\000b\n' > nul.sh; sh nul.sh
--- out
ab
### no brace expansion
echo a{b,c}
--- out
a{b,c}
CASES
}

@test "here-documents: expanding, quoted, tab-stripped, several on a line" {
    run_cases <<'CASES'
### expanding body
x=1
cat <<EOF
x=$x $(echo cmd) $((1+1)) \$x \\ "q" 'a'
EOF
--- out
x=1 cmd 2 $x \ "q" 'a'
### quoted delimiter keeps the body as it is
cat <<'EOF'
$x `cmd` \$
EOF
cat <<"E"F
$y
EF
--- out
$x `cmd` \$
$y
### <<- strips leading tabs
cat <<-EOF
		tabbed
	EOF
echo after
--- out
tabbed
after
### two documents on one line
cat <<A; cat <<B
one
A
two
B
--- out
one
two
### here-document in a function and in a command substitution
f() {
    cat <<EOF
in f $1
EOF
}
f arg
x=$(cat <<EOF
inner
EOF
)
echo "$x"
--- out
in f arg
inner
### a here-document longer than a pipe write is delivered whole
i=0; s=""
while [ $i -lt 200 ]; do s="$s 0123456789012345678901234567890123456789"; i=$((i+1)); done
cat <<EOF | wc -c
$s
EOF
--- out
8201
### end of input ends an open here-document
cat <<EOF
last line
--- out
last line
### a document announced at the very end of the input is empty
sh -c 'cat <<EOF'; echo "st=$?"
--- out
st=0
### <<< is no here-string
cat <<< word
--- out
--- err
sh: case.sh: line 1: syntax error: unexpected redirection
--- status 2
CASES
}
