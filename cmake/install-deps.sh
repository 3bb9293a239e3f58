#!/bin/sh
# Installs what the build and the test suites need, only where missing.
# Debian package names; runs apt-get only when something is absent.
#   install-deps.sh --build    only what building needs (compiler, CMake, Ninja)
#   install-deps.sh [PKG...]   that, the test suites' packages and PKG...
set -e
need=""
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
install_needed() {
    [ -z "$need" ] && return 0
    echo "installing:$need"
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages:$need (run as root or install them)" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $need
}
have_cmd g++ || need="$need g++"
have_cmd cmake || need="$need cmake"
have_cmd ninja || need="$need ninja-build"
if [ "${1:-}" = --build ]; then
    install_needed
    exit 0
fi
have_cmd bats || need="$need bats"
have_cmd tmux || need="$need tmux"
have_cmd dash || need="$need dash"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/crypt.h ] || need="$need libcrypt-dev"
# Further packages the suites need, one Debian package (or cmd:NAME for a
# command) per line in tests/deps/*.txt.
extras=$(cat "$(dirname "$0")"/../tests/deps/*.txt 2>/dev/null | sed 's/#.*//' | tr -s ' \t\n' ' ')
for extra in $extras "$@"; do
    case "$extra" in
        cmd:*) have_cmd "${extra#cmd:}" || need="$need ${extra#cmd:}" ;;
        *) have_pkg "$extra" || need="$need $extra" ;;
    esac
done
install_needed
