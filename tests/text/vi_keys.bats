#!/usr/bin/env bats
# vi's keys on a real terminal: tables of key sequences, each typed into a
# fresh editor on a small file, written with :wq and compared with the file
# it must leave.

load ../lib/helper
load vi_lib

teardown() { stop_shells; }

@test "motions and operators with counts" {
    run_table <<'EOF'
a b c\n	dw	b c\n
foo bar\n	cwxy<Esc>	xy bar\n
cc\n	l6cwX<Esc>	cX\n
one two three four five six seven\n	2d3w	seven\n
abcdef\n	3ld0	def\n
abcdef\n	4l3x	abcd\n
only\n	dd	\n
1\n2\n3\n4\n5\n	2jdd	1\n2\n4\n5\n
1\n2\n3\n4\n5\n	jd2j	1\n5\n
1\n2\n3\n4\n5\n	3GdG	1\n2\n
1\n2\n3\n4\n5\n	4Gdgg	5\n
a(b[c]d)e\n	f(d%	ae\n
foo.bar baz\n	dW	baz\n
foo.bar baz\n	de	.bar baz\n
abc def ghi\n	$db	abc def i\n
abc def\n	wd^	def\n
x=1;y=2;z=3\n	2f;D	x=1;y=2\n
x=1;y=2;z=3\n	f;x;.	x=1y=2z=3\n
bab\n	fb,x	ab\n
abc abc abc\n	$Fax;x	abc bc bc\n
p1\np1\n\np2\n	d}	\np2\n
a\nb\nc\n	Jx	ab\nc\n
a\nb\n	jJ	a\nb\n
a\n  b\nc\nd\n	3J	a b c d\n
x\n\ny\n	>2j	\tx\n\n\ty\n
\tx\n    y\n	<j	x\ny\n
   x\n	>>	\t   x\n
\t\tx\n	<<	\tx\n
abc\n	3~	ABC\n
abc\n	2rx	xxc\n
abc\n	$p	abc\n
ab\n	ylp	aab\n
one\ntwo\n	yyjp	one\ntwo\none\n
one\ntwo\n	jyykP	two\none\ntwo\n
one\n	yy3p	one\none\none\none\n
ab cd\n	wD	ab \n
ab cd\n	wCxy<Esc>	ab xy\n
abc\n	lsX<Esc>	aXc\n
abc\n	$X	ac\n
a b\n	w|x	 b\n
EOF
}

@test "insert, append, open and replace keys" {
    run_table <<'EOF'
ab\n	iX<Esc>	Xab\n
ab\n	aX<Esc>	aXb\n
  ab\n	$IX<Esc>	  Xab\n
ab\n	AX<Esc>	abX\n
a\nc\n	ob<Esc>	a\nb\nc\n
a\nc\n	jOb<Esc>	a\nb\nc\n
abcd\n	lRXY<Esc>	aXYd\n
ab\n	lRXYZ<Esc>	aXYZ\n
abcd\n	RXY<BS><BS>Z<Esc>	Zbcd\n
ab\n	ix<BS>y<Esc>	yab\n
ab\n	Ax<CR>y<Esc>	abx\ny\n
ab\n	i<C-v><C-a><Esc>	\001ab\n
ab\n	lix<Left>y<Esc>	ayxb\n
ab\n	ix<Ins>YZ<Esc>	xYZ\n
EOF
}

@test "autoindent, expandtab and Ctrl-D while typing" {
    run_table <<'EOF'
\tab\n	:set ai<CR>Ax<CR>y<Esc>	\tabx\n\ty\n
\tab\n	:set ai<CR>o<Esc>	\tab\n\n
  ab\n	:set ai et ts=4<CR>A<CR>z<Esc>	  ab\n  z\n
x\n	:set et ts=4<CR>i<Tab>y<Esc>	    yx\n
\t\tx\n	A<C-d><Esc>	\tx\n
EOF
}

@test "the repeat command after each kind of change" {
    run_table <<'EOF'
a b c\n	dw.	c\n
a1 a2 a3\n	cwX<Esc>w.	X X a3\n
1\n2\n3\n4\n5\n6\n7\n8\n9\n	3dd.	7\n8\n9\n
1\n2\n3\n4\n5\n6\n7\n8\n9\n	2dd5.	8\n9\n
x\ny\n	>>j.	\tx\n\ty\n
\t\tx\n	<<.	x\n
abc\n	x..	\n
a\nb\nc\n	J.	a b c\n
abc\n	~.	ABc\n
abc\n	rxl.	xxc\n
a\n	onew<Esc>.	a\nnew\nnew\n
a\nb\n	A!<Esc>j.	a!\nb!\n
ab\n	iX<Esc>.	XXab\n
abc\n	sZ<Esc>l.	ZZc\n
one\n	yyp.	one\none\none\n
a b c d e f\n	d2w.	e f\n
abcdef\n	2x3.	f\n
EOF
}

@test "registers, marks and undo chains" {
    run_table <<'EOF'
one\ntwo\n	"ayyj"byy"ap"bp	one\ntwo\none\ntwo\n
one\ntwo\n	"Ayyjdd"ap	one\none\n
abc\n	"qx$"qp	bca\n
l1\nl2\nl3\nl4\n	majjmb:'a,'bd<CR>	l4\n
l1\nl2\nl3\n	jmaG'ax	l1\n2\nl3\n
l1\nl2\nl3\n	Gx''x	1\nl2\n3\n
abc\n	xxxuu	bc\n
ab\n	ihello<Esc>u	ab\n
foo bar\n	cwxyz<Esc>u	foo bar\n
a\nb\nc\n	JJu	a b\nc\n
a a\n	:s/a/b/g<CR>u	a a\n
abc\n	xxU	abc\n
1\n2\n3\n	dGu	1\n2\n3\n
a\n	ddu	a\n
EOF
}

@test "search keys and searches as motions" {
    run_table <<'EOF'
ab\ncd\nab\n	/ab<CR>x	ab\ncd\nb\n
ab\ncd\nab\n	G?cd<CR>x	ab\nd\nab\n
x1 x2 x3\n	/x<CR>nx	x1 x2 3\n
x1 x2 x3\n	$?x<CR>nx	x1 2 x3\n
x1 x2 x3\n	/x<CR>Nx	1 x2 x3\n
x1 x2 x3\n	/x<CR>nnx	1 x2 x3\n
k a k b\n	d/b<CR>	b\n
Ab aB\n	:set ic<CR>/ab<CR>x	Ab B\n
EOF
}
