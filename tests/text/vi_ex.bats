#!/usr/bin/env bats
# vi's colon commands: addresses, ranges and marks, substitution, :read,
# :yank, :set, the messages of refused or wrong commands, :edit, and the
# moves between several files.

load ../lib/helper
load vi_lib

teardown() { stop_shells; }

@test "addresses, ranges, substitution and :read" {
    printf 'X\nY\n' >"$T/r.txt"
    printf 'N' >"$T/nonl.txt"
    run_table <<'EOF'
1\n2\n3\n	:1,$d<CR>	\n
1\n2\n3\n4\n5\n	:2;+1d<CR>	1\n4\n5\n
1\n2\n3\n4\n5\n	:/3/d<CR>	1\n2\n4\n5\n
1\n2\n3\n4\n5\n	G:?2?d<CR>	1\n3\n4\n5\n
1\n2\n3\n4\n5\n	:$-1,$d<CR>	1\n2\n3\n
1\n2\n3\n4\n5\n	j:.,.+1d<CR>	1\n4\n5\n
1\n2\n3\n4\n5\n	:3<CR>x	1\n2\n\n4\n5\n
aaa\nbab\nccc\n	:%s/a/x/g<CR>	xxx\nbxb\nccc\n
aaa\nbab\nccc\n	:2,3s/b/y/<CR>	aaa\nyab\nccc\n
aaa\n	:s/a/b/<CR>	baa\n
aaa\n	:s/a/b/g<CR>	bbb\n
a\nc c\nc\nc\n	jmajmb:'a,'bs/c/Q/g<CR>	a\nQ Q\nQ\nc\n
foo foo\n	/foo<CR>:s//x/<CR>	x foo\n
a.b.c\n	:s/./--/g<CR>	a--b--c\n
a b\n	:s/ /<CR>	ab\n
a\nb\n	:r r.txt<CR>	a\nX\nY\nb\n
a\nb\n	:0r r.txt<CR>	X\nY\na\nb\n
a\nb\n	:$r nonl.txt<CR>	a\nb\nN\n
a\nb\n	:r r.txt<CR>u	a\nb\n
a\nb\n	:2y<CR>P	b\na\nb\n
a\nb\nc\n	:2,3d<CR>p	a\nb\nc\n
a\n	x:x<CR>	\n
EOF
}

@test "messages of wrong, refused and informative commands" {
    printf '1\n2\n3\n' >"$T/f.txt"
    touch "$T/exists.txt"
    start_vi m -- f.txt
    local row
    while IFS=$'\t' read -r keys row; do
        vi_keys m "$keys"
        wait_last m "$row" || return 1
    done <<'EOF'
:3,1d<CR>	^Invalid range
:9d<CR>	^Invalid range
:set ts=0<CR>	^bad option: ts=0
:set noai=1<CR>	^bad option: noai=1
:set ic ts=4<CR>:set<CR>	^noautoindent noexpandtab noflash ignorecase noshowmatch tabstop=4$
:set noic all<CR>	^bad option: all
:foo<CR>	^'foo' is not implemented
n	^No previous search
u	^Already at oldest change
:'z<CR>	^Mark not set
:2=<CR>	^2$
:2,3yank<CR>	^Yank 2 lines \(4 chars\) into \[D\]
:s/x/y/<CR>	^No match
:s/x<CR>	^:s expression missing delimiters
:2file<CR>	^No address allowed on this command
:version<CR>	^Omnibin v
/nothere<CR>	^Pattern not found
x:e exists.txt<CR>	^No write since last change \(:e! overrides\)
:q<CR>	^No write since last change \(:q! overrides\)
:w exists.txt<CR>	^File exists \(:w! overrides\)
:w<CR>	^'f.txt' 3L, 5C
:e exists.txt<CR>	^'exists.txt' 0L, 0C
:e! new.txt<CR>	^'new.txt' \[New file\] 0L, 0C
EOF
    vi_keys m ':q<CR>'
    wait_vi_end m
    [ ! -e "$T/new.txt" ]
    [ "$(cat "$T/f.txt")" = $'\n2\n3' ]
}

@test "a read-only file is refused by :w and written by :w!" {
    printf 'keep\n' >"$T/ro.txt"
    chmod 444 "$T/ro.txt"
    start_vi ro -- ro.txt
    wait_last ro '^- ro.txt \[Readonly\] 1/1 100%'
    vi_keys ro 'x:w<CR>'
    wait_last ro "^'ro.txt' is read only"
    [ "$(cat "$T/ro.txt")" = keep ]
    vi_keys ro ':w!<CR>'
    wait_last ro "^'ro.txt' 1L, 4C"
    vi_keys ro ':q<CR>'
    wait_vi_end ro
    [ "$(cat "$T/ro.txt")" = eep ]
    # The file keeps its mode.
    [ "$(stat -c %a "$T/ro.txt")" = 444 ]
}

@test "several files: :next, :prev, :wn, :rewind, :q and ZZ" {
    printf 'one\n' >"$T/a.txt"
    printf 'two\n' >"$T/b.txt"
    printf 'three\n' >"$T/c.txt"
    start_vi nf -- a.txt b.txt c.txt
    wait_last nf '^- a.txt 1/1'
    vi_keys nf ':prev<CR>'
    wait_last nf '^No previous files to edit'
    vi_keys nf 'x:n<CR>'
    wait_last nf '^No write since last change \(:n! overrides\)'
    vi_keys nf ':q<CR>'
    wait_last nf '^No write since last change'
    vi_keys nf ':wn<CR>'
    wait_last nf '^- b.txt 1/1'
    vi_keys nf ':q<CR>'
    wait_last nf '^1 more file\(s\) to edit'
    vi_keys nf ':n<CR>'
    wait_last nf '^- c.txt 1/1'
    vi_keys nf ':n<CR>'
    wait_last nf '^No more files to edit'
    vi_keys nf ':prev<CR>'
    wait_last nf '^- b.txt 1/1'
    vi_keys nf 'x:rewind<CR>'
    wait_last nf '^No write since last change \(:rewind! overrides\)'
    vi_keys nf ':rew!<CR>'
    wait_last nf '^- a.txt 1/1'
    vi_keys nf 'x:n!<CR>'
    wait_last nf '^- b.txt 1/1'
    vi_keys nf 'xZZ'
    wait_last nf '^1 more file\(s\) to edit'
    vi_keys nf ':n<CR>'
    wait_last nf '^- c.txt 1/1'
    vi_keys nf 'ZZ'
    wait_vi_end nf
    [ "$(cat "$T/a.txt")" = ne ]
    [ "$(cat "$T/b.txt")" = wo ]
    [ "$(cat "$T/c.txt")" = three ]
}

@test ":wq with more files stays; ZQ and :q! leave at once" {
    printf 'one\n' >"$T/a.txt"
    printf 'two\n' >"$T/b.txt"
    start_vi wq -- a.txt b.txt
    vi_keys wq 'x:wq<CR>'
    wait_last wq '^1 more file\(s\) to edit'
    [ "$(cat "$T/a.txt")" = ne ]
    vi_keys wq 'xZQ'
    wait_vi_end wq
    [ "$(cat "$T/a.txt")" = ne ]
    [ "$(cat "$T/b.txt")" = two ]
    start_vi q2 -- a.txt b.txt
    vi_keys q2 'dd:q!<CR>'
    wait_vi_end q2
    [ "$(cat "$T/a.txt")" = ne ]
}

@test ":edit loads another file; the current file name is kept for :w" {
    printf 'first\n' >"$T/one.txt"
    printf 'second\nfile\n' >"$T/two.txt"
    start_vi ed -- one.txt
    vi_keys ed ':e two.txt<CR>'
    wait_last ed "^'two.txt' 2L, 12C"
    vi_keys ed 'dd:w<CR>'
    wait_last ed "^'two.txt' 1L, 5C"
    vi_keys ed ':e<CR>'
    wait_row ed 1 '^file$'
    vi_keys ed ':file three.txt<CR>'
    wait_last ed '^- three.txt 1/1'
    vi_keys ed ':wq<CR>'
    wait_vi_end ed
    [ "$(cat "$T/three.txt")" = file ]
    [ "$(cat "$T/one.txt")" = first ]
}

@test "start-up commands from EXINIT, ~/.exrc and -c" {
    printf 'a\n' >"$T/f.txt"
    start_vi ex EXINIT="'set ts=4'" -- -c 'set ic' f.txt
    vi_keys ex ':set<CR>'
    wait_last ex 'ignorecase noshowmatch tabstop=4$'
    vi_keys ex ':q<CR>'
    wait_vi_end ex
    printf 'set sm\n' >"$T/.exrc"
    start_vi ex2 -- f.txt
    vi_keys ex2 ':set<CR>'
    wait_last ex2 ' showmatch tabstop=8$'
    vi_keys ex2 ':q<CR>'
    wait_vi_end ex2
    # A start-up file others may change is not run.
    chmod 666 "$T/.exrc"
    start_vi ex3 -- f.txt
    wait_last ex3 '^.exrc: permission denied'
    vi_keys ex3 ':set<CR>'
    wait_last ex3 'noshowmatch tabstop=8$'
    vi_keys ex3 ':q<CR>'
    wait_vi_end ex3
}

@test "usage and feature list" {
    ob vi -h
    expect_status 1
    expect_err_has 'Usage: vi [-c CMD] [-R] [-H] [FILE]...'
    ob vi -H
    expect_status 1
    expect_out_has $'These features are available:\n\tPattern searches with / and ?'
}

@test ":!cmd, :list and :features print and wait for return; -R is read-only" {
    printf 'a\tb\001\xe9\n' >"$T/f.txt"
    start_vi sc -- -R f.txt
    wait_last sc '^- f.txt \[Readonly\] 1/1 100%'
    vi_keys sc ':!echo from-shell; exit 3<CR>'
    wait_screen sc '^from-shell$'
    wait_screen sc '^shell returned 3$'
    wait_last sc '^\[Hit return to continue\]'
    vi_keys sc '<CR>'
    wait_last sc '^- f.txt'
    vi_keys sc ':list<CR>'
    wait_screen sc '^a\^Ib\^A\.\$$'
    vi_keys sc '<CR>:features<CR>'
    wait_screen sc 'Adapt to window re-sizes'
    vi_keys sc '<CR>'
    wait_row sc 1 '^a {7}b\^A\.$'
    vi_keys sc 'x:w<CR>'
    wait_last sc "^'f.txt' is read only"
    vi_keys sc ':q!<CR>'
    wait_vi_end sc
}

@test "Ctrl-C in insert mode returns to command mode at the start of the text" {
    seq 1 100 >"$T/c.txt"
    start_vi cc -- c.txt
    vi_keys cc '50Gix'
    wait_last cc '^I c.txt'
    tmux send-keys -t cc C-c
    wait_last cc '^- c.txt \[Modified\] 1/100 1%'
    vi_keys cc 'dd:wq<CR>'
    wait_vi_end cc
    [ "$(sed -n 49p "$T/c.txt")" = x50 ]
    [ "$(head -n 1 "$T/c.txt")" = 2 ]
}

@test "no file: writing needs a name; a message wider than the screen waits for a key" {
    start_vi nofile 40 12 -- 
    wait_last nofile '^- No file 1/1 100%'
    vi_keys nofile 'ihi<Esc>:w<CR>'
    wait_last nofile '^No current filename'
    vi_keys nofile ':w named.txt<CR>'
    wait_last nofile "^'named.txt' 1L, 3C"
    vi_keys nofile ':set<CR>'
    wait_screen nofile '\[Hit return to continue\]'
    vi_keys nofile '<CR>'
    wait_last nofile '^- No file \[Modified\] 1/1 100%'
    vi_keys nofile ':q<CR>'
    wait_last nofile 's\)\[Hit return to continue\]'
    vi_keys nofile '<CR>:q!<CR>'
    wait_vi_end nofile
    [ "$(cat "$T/named.txt")" = hi ]
}
