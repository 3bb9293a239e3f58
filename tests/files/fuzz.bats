#!/usr/bin/env bats
# Brief fuzz runs (libFuzzer with clang) of the inflater and the tar header
# decoder on a seed corpus made here; skipped where clang's libFuzzer is
# missing. Each run is bounded in time and by timeout.

load ../lib/helper
load ../lib/fuzz

@test "fuzz: inflater" {
    build_target inflate_fuzz "$OB_SRC/files/inflate.cpp" "$OB_SRC/files/crc32.cpp"
    mkdir corpus
    printf 'hello hello hello hello\n' >text
    seq 1 3000 >>text
    head -c 2000 /dev/urandom >random
    for f in text random; do "$OB_BIN/gzip" -c $f | tail -c +11 | head -c -8 >corpus/$f; done
    printf '\001\005\000\372\377hello' >corpus/stored
    printf '\003\000' >corpus/empty
    run_fuzz inflate_fuzz corpus
}

@test "fuzz: tar header decoder and pax records" {
    build_target tar_header_fuzz "$OB_SRC/files/tar_header.cpp"
    mkdir corpus src
    printf 'x\n' >src/file
    ln -s file src/link
    tar --format=ustar -cf - src/file | head -c 512 >corpus/ustar
    tar --format=gnu -cf - src/link | head -c 512 >corpus/gnu
    python3 -c '
import tarfile, io
with tarfile.open("p.tar", "w", format=tarfile.PAX_FORMAT) as t:
    i = tarfile.TarInfo("short"); i.size = 0; i.pax_headers = {"path": "p" * 120}
    t.addfile(i)'
    head -c 1024 p.tar >corpus/pax
    run_fuzz tar_header_fuzz corpus
}
