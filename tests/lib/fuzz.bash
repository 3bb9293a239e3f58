# Shared by the fuzz suites: build a libFuzzer target with clang and run it
# for a bounded time on a seed corpus. Skips where clang or libFuzzer is
# missing. FUZZ_SECONDS sets the run time of each target (default 4).
#
#   build_target NAME SOURCES...   builds tests/fuzz/NAME.cpp with SOURCES
#   run_fuzz NAME CORPUS_DIR       runs it; fails with the log on a finding
#   core_sources                   the core's sources without the entry and
#                                  the applet tables (a target has its own)
#   WRAP                           linker options of the targets that run
#                                  each input in a child with files, pipes
#                                  and commands refused (tests/fuzz/fuzz_support.h)

core_sources() {
    local f
    for f in "$OB_SRC"/core/*.cpp; do
        case $f in */main.cpp | */applet_table.cpp) ;; *) echo "$f" ;; esac
    done
}

WRAP=-Wl,--wrap=fopen64,--wrap=open64,--wrap=popen,--wrap=system,--wrap=__sanitizer_cov_8bit_counters_init

build_target() {
    # Fuzz targets carry their own sanitizers and run on the build machine:
    # the plain native pass runs them, the others would only repeat it.
    [ "${OB_SANITIZE:-0}" = 1 ] && skip "fuzz targets run (with their own sanitizers) in the plain pass"
    under_emulation && skip "fuzz targets are built for the build machine and run in the native pass"
    need_peer clang++ clang
    local name=$1
    shift
    # Each source is compiled on its own, as many at once as there are
    # processors, then linked with the remaining arguments (libraries and
    # linker options). Short runs build without optimisation, which halves
    # the build; make fuzz sets FUZZ_OPT=1 for long runs.
    local flags=(-std=c++20 -O"${FUZZ_OPT:-0}" -gline-tables-only -fsanitize=fuzzer,address,undefined
                 -fno-sanitize-recover=undefined -D_FILE_OFFSET_BITS=64 -I"$OB_SRC")
    local objdir="$BATS_TEST_TMPDIR/$name.o" arg i=0 running=0 max
    max=$(nproc 2>/dev/null || echo 2)
    local objs=() others=() pids=()
    mkdir -p "$objdir"
    for arg in "$OB_SRC/tests/fuzz/$name.cpp" "$@"; do
        case "$arg" in
        *.cpp)
            objs+=("$objdir/$i.o")
            clang++ "${flags[@]}" -c -o "$objdir/$i.o" "$arg" 2>"$objdir/$i.err" &
            pids+=($!)
            i=$((i + 1))
            running=$((running + 1))
            if [ "$running" -ge "$max" ]; then
                wait -n || true
                running=$((running - 1))
            fi
            ;;
        *) others+=("$arg") ;;
        esac
    done
    local failed=0 pid
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    cat "$objdir"/*.err >"$BATS_TEST_TMPDIR/build.err"
    [ "$failed" = 0 ] && clang++ "${flags[@]}" -o "$BATS_TEST_TMPDIR/$name" "${objs[@]}" "${others[@]}"         2>>"$BATS_TEST_TMPDIR/build.err" && return 0
    if grep -q -e 'fuzzer' -e 'libclang_rt' "$BATS_TEST_TMPDIR/build.err" && [ -z "${CI:-}" ]; then
        skip "libFuzzer not available (Debian package libclang-rt-14-dev)"
    fi
    cat "$BATS_TEST_TMPDIR/build.err" >&2
    return 1
}

run_fuzz() {
    local name=$1 corpus=$2 secs=${FUZZ_SECONDS:-4}
    timeout $((secs + 120)) "$BATS_TEST_TMPDIR/$name" -max_total_time="$secs" -max_len=70000 -timeout=10 \
        -rss_limit_mb=1024 -print_final_stats=1 "$corpus" >"$BATS_TEST_TMPDIR/fuzz.log" 2>&1 ||
        { tail -40 "$BATS_TEST_TMPDIR/fuzz.log" >&2; return 1; }
}
