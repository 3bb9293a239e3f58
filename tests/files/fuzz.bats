#!/usr/bin/env bats
# Brief fuzz runs (libFuzzer with clang) of the inflater and the tar header
# decoder on a seed corpus made here; skipped where clang's libFuzzer is
# missing. Each run is bounded in time and by timeout.

load ../lib/helper

build_target() {
    command -v clang++ >/dev/null 2>&1 || skip "clang++ not installed"
    local name=$1
    shift
    clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$OB_SRC" -o "$BATS_TEST_TMPDIR/$name" "$OB_SRC/tests/fuzz/$name.cpp" "$@" 2>"$BATS_TEST_TMPDIR/build.err" ||
        { grep -q -e 'fuzzer' -e 'libclang_rt' "$BATS_TEST_TMPDIR/build.err" && skip "libFuzzer not available"; cat "$BATS_TEST_TMPDIR/build.err" >&2; return 1; }
}

run_fuzz() {
    local name=$1 corpus=$2
    timeout 120 "$BATS_TEST_TMPDIR/$name" -max_total_time=4 -max_len=70000 -timeout=10 -rss_limit_mb=1024 \
        -print_final_stats=0 "$corpus" >"$BATS_TEST_TMPDIR/fuzz.log" 2>&1 ||
        { tail -40 "$BATS_TEST_TMPDIR/fuzz.log" >&2; return 1; }
}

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
