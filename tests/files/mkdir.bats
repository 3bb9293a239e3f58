#!/usr/bin/env bats
# mkdir: modes, parents, existing directories and errors.

load ../lib/helper

@test "mkdir -p makes usable parents whatever the umask" {
    (umask 777 && "$OB_BIN/mkdir" -p a/b/c)
    [ -d a/b/c ]
    [ "$(stat -c %a a)" = 300 ] && [ "$(stat -c %a a/b/c)" = 0 ]
    ob mkdir -p a/b/c a/b/
    expect_run 0 "" ""
    ob mkdir -p x//y/
    expect_run 0 "" ""
    [ -d x/y ]
}

@test "mkdir -m sets octal and symbolic modes on the last directory only" {
    ob mkdir -m 700 m1
    expect_run 0 "" ""
    [ "$(stat -c %a m1)" = 700 ]
    ob mkdir --mode=u=rwx,g=rx,o= m2
    expect_run 0 "" ""
    [ "$(stat -c %a m2)" = 750 ]
    (umask 022 && "$OB_BIN/mkdir" -p -m 1777 p/q/)
    [ "$(stat -c %a p)" = 755 ] && [ "$(stat -c %a p/q)" = 1777 ]
    ob mkdir -m bogus m3
    expect_run 1 "" "mkdir: invalid mode 'bogus'"$'\n'
    [ ! -e m3 ]
}

@test "mkdir reports existing names and missing parents" {
    mkdir d
    touch f
    ob mkdir d
    expect_run 1 "" "mkdir: can't create directory 'd': File exists"$'\n'
    ob mkdir -p d .
    expect_run 0 "" ""
    ob mkdir -p f
    expect_run 1 "" "mkdir: can't create directory 'f': File exists"$'\n'
    ob mkdir no/such
    expect_run 1 "" "mkdir: can't create directory 'no/such': No such file or directory"$'\n'
    ob mkdir ok1 d ok2
    expect_status 1
    [ -d ok1 ] && [ -d ok2 ]
    ob mkdir
    expect_status 1
    expect_err_has "Usage: mkdir"
}
