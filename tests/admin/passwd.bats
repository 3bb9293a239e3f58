#!/usr/bin/env bats
# passwd and pwage in a private mount namespace with the test's own
# password files; the policy comes from the configuration store through the
# real libuci, set up with the real uci command.

load accounts

need_crypt() { ! under_emulation || skip "the MIPS sysroot has no crypt library to hash passwords with"; }

# The fixture's entry fields: field FILE USER N
field() { in_ns awk -F: -v u="$2" -v n="$3" '$1 == u { print $n }' "$1"; }

# A set-user-id copy of the executable for the callers that are not root
# (the namespace's /home allows set-user-id files).
as_user() {
    local uid=$1
    shift
    in_ns sh -c "[ -e /home/bin/passwd ] || { mkdir -p /home/bin && cp '$OMNIBIN' /home/bin/omnibin &&
        chmod 4755 /home/bin/omnibin && ln -s omnibin /home/bin/passwd && ln -s omnibin /home/bin/pwage; }"
    local outf="$BATS_TEST_TMPDIR/.out" errf="$BATS_TEST_TMPDIR/.err"
    status=0
    printf '%s' "${OB_STDIN-}" | in_ns setpriv --reuid "$uid" --regid "$uid" --clear-groups "$@" >"$outf" 2>"$errf" || status=$?
    out=$(cat "$outf")
    err=$(cat "$errf")
}

@test "root sets a password with each hash algorithm; the platform crypt accepts it" {
    need_crypt
    local alg prefix
    for alg in des md5 sha256 sha512 ""; do
        OB_STDIN=$'New-pass1\nNew-pass1\n' nob passwd ${alg:+-a $alg} alice
        expect_run 0 $'Changing password for alice\nNew password: \nRetype password: \n' \
            $'passwd: password for alice changed by root\n'
        local h
        h=$(field /etc/shadow alice 2)
        case $alg in des) prefix='' ;; md5) prefix='$1$' ;; sha256) prefix='$5$' ;; *) prefix='$6$' ;; esac
        [[ "$h" == "$prefix"* ]] || { echo "$alg: $h" >&2; return 1; }
        [ "$alg" != des ] || [ "${#h}" = 13 ]
        check_hash New-pass1 "$h"
        [ "$(field /etc/passwd alice 2)" = x ]
        [ "$(field /etc/shadow alice 3)" = $(($(date +%s) / 86400)) ]
    done
    grep -q 'passwd: password for alice changed by root' "$NS/syslog"
    ! grep -q 'New-pass1' "$NS/syslog"
}

@test "a user without a shadow entry gets the hash in /etc/passwd; the backup holds the old file" {
    need_crypt
    local before
    before=$(in_ns cat /etc/passwd)
    OB_STDIN=$'Bob-new-1\nBob-new-1\n' nob passwd -a md5 bob
    expect_status 0
    local h
    h=$(field /etc/passwd bob 2)
    [[ "$h" == '$1$'* ]]
    check_hash Bob-new-1 "$h"
    [ "$(in_ns cat /etc/passwd-)" = "$before" ]
    in_ns grep -q '^bob:' /etc/shadow && return 1
    [ "$(in_ns sh -c 'ls /etc/passwd+ /etc/shadow+ 2>/dev/null')" = "" ]
}

@test "the default policy, as a table" {
    need_crypt
    local before
    before=$(in_ns cat /etc/shadow)
    local row pw msg
    while IFS='|' read -r pw msg; do
        OB_STDIN="$pw"$'\n'"$pw"$'\n' nob passwd alice
        if [ -z "$msg" ]; then
            expect_status 0
        else
            expect_run 1 $'Changing password for alice\nNew password: \nBad password: '"$msg"$'\n' \
                $'passwd: password for alice is unchanged\n'
            [ "$(in_ns cat /etc/shadow)" = "$before" ]
        fi
    done <<'EOF2'
abcdefgh|Password must contain at least one digit.
abcdefg1|Password must contain both lowercase and uppercase letters.
ABCDEFG1|Password must contain both lowercase and uppercase letters.
Abcde1x|Password is too short.
Abcdefg1|
EOF2
}

@test "every policy key from the configuration store, and malformed values" {
    need_crypt
    local keys pw msg
    while IFS='|' read -r keys pw msg; do
        # shellcheck disable=SC2086
        uci_policy $keys
        OB_STDIN="$pw"$'\n'"$pw"$'\n' nob passwd alice
        if [ -z "$msg" ]; then
            expect_status 0 || { echo "keys: $keys, password: $pw" >&2; return 1; }
        else
            expect_status 1
            expect_out_has "Bad password: $msg"$'\n' || { echo "keys: $keys, password: $pw" >&2; return 1; }
        fi
    done <<'EOF2'
password_length=4|Ab1x|
password_length=12|Abcdefghij1|Password is too short.
password_length=8x|Abcdef1|Password is too short.
password_length=|Abcdef1|Password is too short.
require_digits=0|Abcdefgh|
require_digits=2|Abcdefgh|Password must contain at least one digit.
require_digits=yes|Abcdefgh|Password must contain at least one digit.
require_lower_upper=0|abcdefg1|
require_lower_upper=01|abcdefg1|Password must contain both lowercase and uppercase letters.
require_lower_upper=-1|abcdefg1|Password must contain both lowercase and uppercase letters.
require_special=1|Abcdefg1|Password must contain at least one special character.
require_special=1|Abcd efg1|Password must contain at least one special character.
require_special=1|Abcdefg1~|
require_special=1 password_length=3 require_digits=0 require_lower_upper=0|a@b|
require_special=2|Abcdefg1|
EOF2
    # A file the store cannot parse, and no file at all: the defaults.
    in_ns sh -c "printf 'config policy\n\toption password_length \"4\n' >/etc/config/password_policy"
    OB_STDIN=$'Ab1x\nAb1x\n' nob passwd alice
    expect_status 1
    expect_out_has "Bad password: Password is too short."
    in_ns rm -f /etc/config/password_policy
    OB_STDIN=$'abcdefgh\nabcdefgh\n' nob passwd alice
    expect_status 1
    expect_out_has "Bad password: Password must contain at least one digit."
}

@test "retyping differently or ending the input leaves the password unchanged" {
    need_crypt
    local before
    before=$(in_ns cat /etc/shadow)
    OB_STDIN=$'Abcdefg1\nAbcdefg2\n' nob passwd alice
    expect_run 1 $'Changing password for alice\nNew password: \nRetype password: \nPasswords don\'t match\n' \
        $'passwd: password for alice is unchanged\n'
    OB_STDIN=$'Abcdefg1\n' nob passwd alice
    expect_status 1
    expect_err $'passwd: password for alice is unchanged\n'
    OB_STDIN= nob passwd alice
    expect_status 1
    [ "$(in_ns cat /etc/shadow)" = "$before" ]
}

@test "lock, unlock and delete (root only, with a user named)" {
    local h
    h=$(field /etc/shadow alice 2)
    nob passwd -l alice
    expect_run 0 "" $'passwd: password for alice changed by root\n'
    [ "$(field /etc/shadow alice 2)" = "!$h" ]
    nob passwd -l alice
    expect_run 1 "" $'passwd: password for alice is already locked\n'
    nob passwd -l -u alice
    expect_run 1 "" $'passwd: password for alice is already unlocked\n'
    nob passwd -u alice
    expect_status 0
    [ "$(field /etc/shadow alice 2)" = "$h" ]
    nob passwd -u alice
    expect_run 1 "" $'passwd: password for alice is already unlocked\n'
    nob passwd -d alice
    expect_status 0
    [ "$(field /etc/shadow alice 2)" = "" ]
    [ "$(field /etc/passwd alice 2)" = x ]
    # bob's hash lives in /etc/passwd.
    h=$(field /etc/passwd bob 2)
    nob passwd -l bob
    [ "$(field /etc/passwd bob 2)" = "!$h" ]
    nob passwd -l
    expect_status 1
    expect_err_has "Usage: passwd"
    nob passwd zed
    expect_run 1 "" $'passwd: unknown user zed\n'
}

@test "a user changes the own password only with the old one, and no one else's" {
    need_crypt
    under_emulation && skip "set-user-id programs do not take effect under user-mode emulation"
    OB_STDIN=$'Alice-pw1\nNew-alice1\nNew-alice1\n' as_user 1000 /home/bin/passwd
    [ "$status" = 0 ] || { echo "$out / $err" >&2; return 1; }
    [ "$out" = $'Changing password for alice\nOld password: \nNew password: \nRetype password: ' ]
    [ "$err" = "passwd: password for alice changed by alice" ]
    check_hash New-alice1 "$(field /etc/shadow alice 2)"
    local before
    before=$(in_ns cat /etc/shadow)
    OB_STDIN=$'wrong\n' as_user 1000 /home/bin/passwd
    [ "$status" = 1 ]
    [[ "$out" == *"Incorrect password"* ]]
    [ "$err" = "passwd: password for alice is unchanged" ]
    grep -q 'incorrect password for alice' "$NS/syslog"
    ! grep -q 'wrong' "$NS/syslog"
    as_user 1000 /home/bin/passwd bob
    [ "$status" = 1 ]
    [ "$err" = "passwd: alice can't change password for bob" ]
    as_user 1000 /home/bin/passwd -l alice
    [ "$status" = 1 ]
    as_user 1002 /home/bin/passwd
    [ "$err" = "passwd: can't change locked password for carol" ]
    [ "$(in_ns cat /etc/shadow)" = "$before" ]
}

@test "a full file system fails the change and keeps both files whole" {
    need_crypt
    ns_stop
    ns_fixture
    ns_start 256k
    local before_s before_p
    before_s=$(in_ns cat /etc/shadow)
    before_p=$(in_ns cat /etc/passwd)
    # Fill what is left of the tmpfs under /etc.
    in_ns sh -c "dd if=/dev/zero of=/etc/filler bs=4k 2>/dev/null; true"
    OB_STDIN=$'New-pass1\nNew-pass1\n' nob passwd alice
    expect_status 1
    expect_err_has "passwd: No space left on device"$'\n'
    expect_err_has "passwd: can't update password file /etc/shadow"$'\n'
    expect_err_has "passwd: password for alice is unchanged"$'\n'
    [ "$(in_ns cat /etc/shadow)" = "$before_s" ]
    [ "$(in_ns cat /etc/passwd)" = "$before_p" ]
    [ "$(in_ns sh -c 'ls /etc/shadow+ /etc/passwd+ 2>/dev/null')" = "" ]
    # With room again the change goes through.
    in_ns rm /etc/filler
    OB_STDIN=$'New-pass1\nNew-pass1\n' nob passwd alice
    expect_status 0
    check_hash New-pass1 "$(field /etc/shadow alice 2)"
}

@test "pwage prints the shadow ageing fields, N/A for unset ones" {
    nob pwage alice
    expect_run 0 'Account information for alice
Last password change: 19001
Minimum days required between password changes: 1
Maximum days password is valid: 90
Days before password is to expire that user is warned: 7
Days after password expires that account is disabled: 30
Unix date when login expires: 20500
'
    nob pwage gina
    expect_run 0 'Account information for gina
Last password change: 19004
Minimum days required between password changes: N/A
Maximum days password is valid: N/A
Days before password is to expire that user is warned: N/A
Days after password expires that account is disabled: N/A
Unix date when login expires: N/A
'
    nob pwage -c -x -e alice
    expect_run 0 $'Last password change: 19001\nMaximum days password is valid: 90\nUnix date when login expires: 20500\n'
    nob pwage -n -d gina
    expect_run 0 ""
    nob pwage
    expect_out_has "Account information for root"$'\n'
}

@test "pwage: the policy lifetime wins over the shadow maximum; errors" {
    uci_policy password_lifetime=45
    nob pwage -x alice
    expect_run 0 $'Maximum days password is valid: 45\n'
    nob pwage gina
    expect_out_has $'Maximum days password is valid: 45\n'
    uci_policy password_lifetime=45days
    nob pwage -x alice
    expect_run 0 $'Maximum days password is valid: 90\n'
    nob pwage frank
    expect_run 1 "" $'pwage: no record of frank in /etc/shadow\n'
    nob pwage zed
    expect_run 1 "" $'pwage: unknown user zed\n'
    in_ns rm /etc/shadow
    nob pwage alice
    expect_run 1 "" $'pwage: file /etc/shadow not found\n'
}

@test "pwage: a user may read only the own information" {
    under_emulation && skip "set-user-id programs do not take effect under user-mode emulation"
    as_user 1000 /home/bin/pwage bob
    [ "$status" = 1 ]
    [ "$err" = "pwage: alice can't get password information of bob" ]
    as_user 1000 /home/bin/pwage -w
    [ "$status" = 0 ]
    [ "$out" = "Days before password is to expire that user is warned: 7" ]
}

@test "passwd and pwage --help show the usage" {
    ob passwd --help
    expect_err_has "Usage: passwd [-a ALG] [-dlu] [USER]"
    ob pwage --help
    expect_err_has "Usage: pwage [-cnxwde] [USER]"
}

@test "without the configuration store library the policy defaults hold" {
    need_crypt
    uci_policy password_length=4 password_lifetime=45
    in_ns mount -t tmpfs -o size=64k obnolib "$OB_BIN/../third_party/lib"
    OB_STDIN=$'Ab1x\nAb1x\n' nob passwd alice
    expect_run 1 $'Changing password for alice\nNew password: \nBad password: Password is too short.\n' \
        $'passwd: password for alice is unchanged\n'
    nob pwage -x alice
    expect_run 0 $'Maximum days password is valid: 90\n'
}
