#!/usr/bin/env bats
# tar: interoperability with GNU tar both ways (long names, links, pax),
# listing, selection, compression through gzip, and hostile archives that
# must not write outside the target directory.

load ../lib/helper

# A tree with the member kinds tar carries; every name below "src".
make_tree() {
    mkdir -p src/sub/deeper src/empty
    printf 'hello\n' >src/a.txt
    head -c 70000 /dev/urandom >src/sub/random.bin
    chmod 751 src/sub
    chmod 600 src/a.txt
    ln -s a.txt src/link
    ln src/a.txt src/hard
    mkfifo src/fifo
    long=$(printf 'n%.0s' $(seq 1 120))
    printf 'long\n' >"src/sub/$long"
    ln -s "/a/long/target/$long" src/longlink
    touch -h -d '2021-06-07 08:09:10 UTC' src/a.txt src/link src/sub/random.bin
}

# Python's tarfile module writes the hostile archives.
py_tar() { python3 -c "$1"; }

@test "an archive we write is read by GNU tar" {
    make_tree
    ob tar -cf ours.tar src
    expect_run 0 ""
    mkdir g
    tar -xf ours.tar -C g
    diff -r --no-dereference -x fifo src g/src
    [ "$(stat -c %a g/src/sub)" = 751 ] && [ "$(stat -c %a g/src/a.txt)" = 600 ]
    [ "$(stat -c %Y g/src/a.txt)" = "$(stat -c %Y src/a.txt)" ]
    [ "$(stat -c %i g/src/a.txt)" = "$(stat -c %i g/src/hard)" ]
    [ "$(readlink g/src/longlink)" = "$(readlink src/longlink)" ]
    [ -p g/src/fifo ]
}

@test "archives GNU tar writes (gnu, ustar, pax) are read by ours" {
    make_tree
    for format in gnu pax; do
        tar --format=$format -cf $format.tar src
        mkdir $format
        ob tar -xf $format.tar -C $format
        expect_run 0 ""
        diff -r --no-dereference -x fifo src $format/src
        [ "$(stat -c %i $format/src/a.txt)" = "$(stat -c %i $format/src/hard)" ] && [ -p $format/src/fifo ]
        [ "$(stat -c %Y $format/src/sub/random.bin)" = "$(stat -c %Y src/sub/random.bin)" ]
        ob tar -tf $format.tar
        expect_out_has "src/sub/$long"$'\n'
    done
    tar --format=ustar -cf ustar.tar src/a.txt src/sub/random.bin
    mkdir u
    ob tar -xvf ustar.tar -C u
    expect_run 0 $'src/a.txt\nsrc/sub/random.bin\n'
    cmp u/src/sub/random.bin src/sub/random.bin
}

@test "tar -tv shows modes, ids, sizes, local times and link targets" {
    mkdir d
    printf 'abc' >d/f
    chmod 644 d/f
    ln -s f d/s
    ln d/f d/h
    touch -h -d '2021-06-07 08:09:10 UTC' d/f d/s d
    tar --owner=0 --group=0 --numeric-owner -cf a.tar d/f d/s d/h
    OB_ENV="TZ=UTC" ob tar -tvf a.tar
    expect_run 0 "-rw-r--r-- 0/0         3 2021-06-07 08:09:10 d/f
lrwxrwxrwx 0/0         0 2021-06-07 08:09:10 d/s -> f
-rw-r--r-- 0/0         0 2021-06-07 08:09:10 d/h -> d/f
"
    OB_ENV="TZ=Asia/Tokyo" ob tar -tvf a.tar d/f
    expect_out_has "2021-06-07 17:09:10 d/f"
    ob tar -xvvf a.tar -O d/f
    expect_status 0
    expect_out "abc"
    expect_err_has "d/f"
}

@test "tar -z through gzip both ways, and -a by the archive name" {
    make_tree
    ob tar -czf ours.tgz src
    expect_run 0 ""
    gzip -t ours.tgz
    mkdir g && tar -xzf ours.tgz -C g
    diff -r --no-dereference -x fifo src g/src
    tar -czf gnu.tar.gz src
    mkdir o
    ob tar -xzf gnu.tar.gz -C o
    expect_run 0 ""
    diff -r --no-dereference -x fifo src o/src
    ob tar -caf auto.tar.gz src/a.txt
    expect_status 0
    [ "$(gzip -dc auto.tar.gz | tar -tf -)" = src/a.txt ]
    head -c 300 gnu.tar.gz >cut.tar.gz
    ob tar -tzf cut.tar.gz
    expect_status 1
    expect_err_has "tar: unexpected end of file"
}

@test "end blocks, old-style arguments, -C, -O, -T and standard input" {
    head -c 1024 /dev/zero >zeros.tar
    ob tar -tf zeros.tar
    expect_run 0 ""
    printf 'x\n' >x
    tar -cf one.tar x
    { head -c 512 /dev/zero; cat one.tar; } >lead.tar   # one zero block, then members
    ob tar -tf lead.tar
    expect_run 0 $'x\n'
    mkdir out
    ob tar xvf one.tar -C out
    expect_run 0 $'x\n'
    [ -f out/x ]
    ob tar -xOf one.tar
    expect_run 0 $'x\n'
    printf 'x\n' >list
    "$OB_BIN/tar" -cf - -T list >stdin.tar
    "$OB_BIN/tar" -tf - <stdin.tar >names
    [ "$(cat names)" = x ]
    ob tar -cf empty.tar
    expect_run 1 "" "tar: empty archive"$'\n'
    [ ! -e empty.tar ]
}

@test "selection: member names, -X, --exclude, and names not found" {
    mkdir -p dir/sub other
    printf 1 >dir/a; printf 2 >dir/sub/b; printf 3 >other/c; printf 4 >dir/skip.o
    tar -cf a.tar dir other
    mkdir x1
    ob tar -xf a.tar -C x1 dir/sub
    expect_run 0 ""
    [ -f x1/dir/sub/b ] && [ ! -e x1/dir/a ] && [ ! -e x1/other ]
    ob tar -tf a.tar 'd*'
    expect_status 0
    [[ "$out" != *other* && "$out" == *dir/sub/b* ]]
    ob tar -tf a.tar dir nothing
    expect_status 1
    expect_err "tar: nothing: not found in archive"$'\n'
    printf '*.o\nother\n' >ex
    ob tar -cf b.tar -X ex dir other
    expect_status 0
    [ "$(tar -tf b.tar | sort | tr '\n' ' ')" = "dir/ dir/a dir/sub/ dir/sub/b " ]
    ob tar -cf c.tar --exclude sub --exclude=other dir other
    expect_status 0
    [ "$(tar -tf c.tar | sort | tr '\n' ' ')" = "dir/ dir/a dir/skip.o " ]
    ob tar -tf a.tar --exclude 'dir/s*'
    [[ "$out" != *dir/sub* && "$out" == *dir/a* ]]
}

@test "members named ../x and /abs stay inside the target directory" {
    mkdir t
    py_tar '
import tarfile, io
with tarfile.open("evil.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    for name in ("../x", "/abs", "a/../../up", "../../etc/passwd"):
        data = b"bad\n"
        i = tarfile.TarInfo(name); i.size = len(data)
        t.addfile(i, io.BytesIO(data))'
    cd t
    ob tar -xf ../evil.tar
    expect_status 0
    expect_err "tar: removing leading '../' from member names"$'\n'
    cd ..
    [ ! -e x ] && [ ! -e up ] && [ ! -e /abs ]
    [ -f t/x ] && [ -f t/abs ] && [ -f t/up ] && [ -f t/etc/passwd ]
}

@test "a symlink and a member written through it: nothing lands outside" {
    mkdir outside t
    py_tar '
import tarfile, io, os
out = os.path.abspath("outside")
with tarfile.open("sym.tar", "w", format=tarfile.GNU_FORMAT) as t:
    l = tarfile.TarInfo("l"); l.type = tarfile.SYMTYPE; l.linkname = out
    t.addfile(l)
    d = b"pwned\n"
    f = tarfile.TarInfo("l/file"); f.size = len(d)
    t.addfile(f, io.BytesIO(d))
    s = tarfile.TarInfo("l/s2"); s.type = tarfile.SYMTYPE; s.linkname = "/tmp"
    t.addfile(s)'
    cd t
    ob tar -xf ../sym.tar
    expect_status 1
    expect_err_has "tar: can't create symlink 'l' to '"
    cd ..
    [ -z "$(ls -A outside)" ]
    [ ! -L t/l ]
    # A symbolic link already in the target directory that leads outside.
    mkdir t2
    ln -s ../outside t2/out
    py_tar '
import tarfile, io
with tarfile.open("through.tar", "w") as t:
    d = b"pwned\n"
    f = tarfile.TarInfo("out/file"); f.size = len(d)
    t.addfile(f, io.BytesIO(d))
    f = tarfile.TarInfo("ok"); f.size = len(d)
    t.addfile(f, io.BytesIO(d))'
    cd t2
    ob tar -xf ../through.tar
    expect_status 1
    expect_err "tar: out/file: refusing to write through symlink 'out'"$'\n'
    cd ..
    [ -z "$(ls -A outside)" ] && [ -f t2/ok ]
}

@test "hard-link targets outside the target directory are refused" {
    mkdir outside t t2
    printf 'secret\n' >outside/secret
    py_tar '
import tarfile, os
out = os.path.abspath("outside")
with tarfile.open("hard.tar", "w", format=tarfile.GNU_FORMAT) as t:
    h = tarfile.TarInfo("h1"); h.type = tarfile.LNKTYPE; h.linkname = "../outside/secret"
    t.addfile(h)'
    cd t
    ob tar -xf ../hard.tar
    expect_status 1
    expect_err_has "tar: removing leading '../' from member names"
    expect_err_has "tar: can't create hardlink 'h1' to 'outside/secret'"
    cd ..
    [ "$(stat -c %h outside/secret)" = 1 ]
    py_tar '
import tarfile, os
out = os.path.abspath("outside")
with tarfile.open("hard2.tar", "w", format=tarfile.GNU_FORMAT) as t:
    s = tarfile.TarInfo("s"); s.type = tarfile.SYMTYPE; s.linkname = out
    t.addfile(s)
    h = tarfile.TarInfo("h2"); h.type = tarfile.LNKTYPE; h.linkname = "s/secret"
    t.addfile(h)'
    cd t2
    ob tar -xf ../hard2.tar
    expect_status 1
    expect_err "tar: h2: refusing to link through symlink 's'"$'\n'
    cd ..
    [ "$(stat -c %h outside/secret)" = 1 ] && [ ! -e t2/h2 ]
}

@test "damaged archives: checksum, magic, truncation, numbers, type flags" {
    printf 'data\n' >f
    tar --format=ustar -cf good.tar f
    cp good.tar sum.tar
    printf 'X' | dd of=sum.tar bs=1 seek=0 conv=notrunc status=none
    ob tar -tf sum.tar
    expect_run 1 "" "tar: invalid tar header checksum"$'\n'
    cp good.tar magic.tar
    printf 'xxxxx' | dd of=magic.tar bs=1 seek=257 conv=notrunc status=none
    ob tar -tf magic.tar
    expect_run 1 "" "tar: invalid tar magic"$'\n'
    head -c 700 good.tar >cut.tar
    mkdir t && cd t
    ob tar -xf ../cut.tar
    expect_status 1
    expect_err "tar: short read"$'\n'
    cd ..
    # Fields patched with the checksum made right again.
    patch_tar() {
        python3 -c '
import sys
b = bytearray(open(sys.argv[1], "rb").read())
off = int(sys.argv[2]); val = bytes.fromhex(sys.argv[3])
b[off:off + len(val)] = val
b[148:156] = b"        "
b[148:156] = ("%06o" % sum(b[:512])).encode() + b"\0 "
open(sys.argv[4], "wb").write(b)' "$@"
    }
    patch_tar good.tar 124 "80$(printf '00%.0s' $(seq 10))05" b256.tar
    ob tar -xOf b256.tar
    expect_run 0 $'data\n'
    patch_tar good.tar 124 "3132333978" bad.tar
    ob tar -tf bad.tar
    expect_run 1 "" "tar: corrupted octal value in tar header"$'\n'
    patch_tar good.tar 156 "51" q.tar
    ob tar -tf q.tar
    expect_run 1 "" "tar: unknown typeflag: 0x51"$'\n'
}

@test "pax path records and malformed records" {
    py_tar '
import tarfile, io
with tarfile.open("pax.tar", "w", format=tarfile.PAX_FORMAT) as t:
    d = b"x\n"
    i = tarfile.TarInfo("short"); i.size = 2; i.pax_headers = {"path": "p" * 150 + "/file"}
    t.addfile(i, io.BytesIO(d))'
    ob tar -tf pax.tar
    expect_run 0 "$(printf 'p%.0s' $(seq 1 150))/file"$'\n'
    python3 -c '
b = bytearray(open("pax.tar", "rb").read())
i = b.find(b" path=")
b[i - 3:i] = b"999"
b[148:156] = b"        "
b[148:156] = ("%06o" % sum(b[:512])).encode() + b"\0 "
open("badpax.tar", "wb").write(b)'
    ob tar -tf badpax.tar
    expect_status 0
    expect_err "tar: malformed extended header, skipped"$'\n'
    expect_out $'short\n'
}

@test "existing files: -k stops, a truncated member never replaces a good file" {
    { printf 'new\n'; head -c 3000 /dev/zero | tr '\0' 'n'; } >f
    tar -cf a.tar f
    mkdir t && printf 'old\n' >t/f
    cd t
    ob tar -xkf ../a.tar
    expect_status 1
    expect_err "tar: can't open 'f': File exists"$'\n'
    [ "$(cat f)" = old ]
    head -c 2000 ../a.tar >../cut.tar
    ob tar -xf ../cut.tar
    expect_status 1
    expect_err "tar: short read"$'\n'
    [ "$(cat f)" = old ]
    [ "$(ls -A)" = f ]
    ob tar -xf ../a.tar
    expect_run 0 ""
    [ "$(head -1 f)" = new ]
}

@test "as root: owners, exact modes and device nodes" {
    need_root
    py_tar '
import tarfile, io
with tarfile.open("dev.tar", "w") as t:
    c = tarfile.TarInfo("null2"); c.type = tarfile.CHRTYPE; c.devmajor = 1; c.devminor = 3; c.mode = 0o620
    t.addfile(c)
    d = b"x"
    f = tarfile.TarInfo("owned"); f.size = 1; f.uid = 1234; f.gid = 4321; f.mode = 0o4755
    t.addfile(f, io.BytesIO(d))'
    mkdir t && cd t
    ob tar -xf ../dev.tar
    expect_run 0 ""
    [ -c null2 ] && [ "$(stat -c '%t,%T %a' null2)" = "1,3 620" ]
    [ "$(stat -c '%u:%g %a' owned)" = "1234:4321 4755" ]
    rm -f owned
    ob tar -xof ../dev.tar owned
    [ "$(stat -c '%u' owned)" = 0 ]
}

@test "names with control bytes are shown as ? on a terminal only" {
    need_peer script bsdutils
    py_tar '
import tarfile, io
with tarfile.open("ctl.tar", "w") as t:
    i = tarfile.TarInfo("a\x01b"); i.size = 0
    t.addfile(i, io.BytesIO(b""))'
    run timeout 20 script -qec "$OB_BIN/tar -tf ctl.tar" /dev/null
    [ "$status" -eq 0 ]
    [[ "$output" == *"a?b"* ]]
    ob tar -tf ctl.tar
    expect_run 0 $'a\001b\n'
}

@test "creating: missing names, sockets and the archive itself" {
    mkdir d
    printf 'x\n' >d/f
    python3 -c 'import socket; s = socket.socket(socket.AF_UNIX); s.bind("d/sock")'
    ob tar -cf d/self.tar d nothing
    expect_status 1
    expect_err_has "tar: d/sock: socket ignored"
    expect_err_has "tar: d/self.tar: file is the archive; skipping"
    expect_err_has "tar: nothing: No such file or directory"
    expect_err_has "tar: error exit delayed from previous errors"
    [ "$(tar -tf d/self.tar | sort | tr '\n' ' ')" = "d/ d/f " ]
    ob tar -cvf - d/f
    expect_status 0
    expect_err $'d/f\n'
    [ "$(printf '%s' "$out" | head -c 3)" = "d/f" ]
}
