#!/bin/sh
# Builds the router's platform libraries (libubox, libubus, libuci) from
# their sources into a cache folder of a build, once:
#   sh cmake/platform-libs.sh SOURCES DEST [TRIPLE] [tools]
# SOURCES holds libubox/, ubus/ and uci/; DEST gets include/ and lib/. With
# "tools" (a build for this machine whose suites run: no TRIPLE) also bin/
# with the bus daemon ubusd, the bus client ubus and the configuration
# command uci that the tests use; only those need json-c. With TRIPLE
# (mips-linux-gnu, ...) only the libraries are cross-built.
# The sources are compiled directly, so nothing is ever written into them.
set -e
src=$1 dest=$2 triple=$3 tools=$4
[ -n "$src" ] && [ -n "$dest" ] || { echo "usage: $0 SOURCES DEST [TRIPLE]" >&2; exit 2; }
# Built once; again only when this script changes.
stamp=$dest/.built
want="$(cksum <"$0") $tools"
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && exit 0
# The compiler by name: a CMake configure run exports CC for its own target.
if [ -n "$triple" ]; then cc=$triple-gcc; else cc=${OMNIBIN_HOST_CC:-cc}; fi
work=$dest/.work
rm -rf "$work"
mkdir -p "$work" "$dest/include/libubox" "$dest/lib"
cflags="-Os -g -std=gnu99 -fPIC -Wno-unused-parameter -I$dest/include"

# objects NAME DIR FILES...: compiles DIR/FILES into $work/NAME/
objects() {
    name=$1 dir=$2
    shift 2
    mkdir -p "$work/$name"
    for f in "$@"; do
        $cc $cflags $extra -c "$src/$dir/$f" -o "$work/$name/${f%.c}.o"
    done
}

cp "$src"/libubox/*.h "$dest/include/libubox/"
rm -f "$dest"/include/libubox/*-priv.h
extra=""
objects ubox libubox avl.c avl-cmp.c blob.c blobmsg.c uloop.c usock.c ustream.c ustream-fd.c vlist.c \
    utils.c safe_list.c runqueue.c md5.c kvlist.c ulog.c base64.c udebug.c udebug-remote.c
$cc -shared -Wl,-soname,libubox.so -o "$dest/lib/libubox.so" "$work"/ubox/*.o

cp "$src"/ubus/libubus.h "$src"/ubus/ubusmsg.h "$src"/ubus/ubus_common.h "$dest/include/"
extra='-DUBUS_UNIX_SOCKET="/var/run/ubus/ubus.sock" -DUBUS_MAX_MSGLEN=1048576'
objects ubus ubus libubus.c libubus-io.c libubus-obj.c libubus-sub.c libubus-req.c libubus-acl.c
$cc -shared -Wl,-soname,libubus.so -o "$dest/lib/libubus.so" "$work"/ubus/*.o -L"$dest/lib" -lubox

cp "$src"/uci/uci.h "$src"/uci/uci_config.h "$src"/uci/uci_blob.h "$dest/include/"
extra="-I$src/uci"
objects uci uci libuci.c file.c util.c delta.c parse.c blob.c
$cc -shared -Wl,-soname,libuci.so -o "$dest/lib/libuci.so" "$work"/uci/*.o -L"$dest/lib" -lubox

if [ -z "$triple" ] && [ "$tools" = tools ]; then
    # The tools: the bus daemon needs json-c (through libblobmsg_json).
    json_cflags=$(pkg-config --cflags json-c 2>/dev/null || echo -I/usr/include/json-c)
    json_libs=$(pkg-config --libs json-c 2>/dev/null || echo -ljson-c)
    extra="$json_cflags"
    objects blobmsg_json libubox blobmsg_json.c
    $cc -shared -Wl,-soname,libblobmsg_json.so -o "$dest/lib/libblobmsg_json.so" "$work"/blobmsg_json/*.o \
        -L"$dest/lib" -lubox $json_libs
    extra="$json_cflags -DUBUS_UNIX_SOCKET=\"/var/run/ubus/ubus.sock\" -DUBUS_MAX_MSGLEN=1048576"
    objects ubusd ubus ubusd_main.c ubusd.c ubusd_proto.c ubusd_id.c ubusd_obj.c ubusd_event.c ubusd_acl.c \
        ubusd_monitor.c
    objects ubus_cli ubus cli.c
    mkdir -p "$dest/bin"
    rpath="-Wl,-rpath,$dest/lib"
    # Old-style search paths: they also serve the libraries' own dependencies.
    rpath="-Wl,--disable-new-dtags $rpath"
    $cc -o "$dest/bin/ubusd" "$work"/ubusd/*.o $rpath -L"$dest/lib" -lblobmsg_json -lubox $json_libs
    $cc -o "$dest/bin/ubus" "$work"/ubus_cli/*.o $rpath -L"$dest/lib" -lubus -lblobmsg_json -lubox $json_libs
    extra="-I$src/uci"
    objects uci_cli uci cli.c
    $cc -o "$dest/bin/uci" "$work"/uci_cli/*.o $rpath -L"$dest/lib" -luci -lubox
fi
rm -rf "$work"
echo "$want" >"$stamp"
