#!/bin/bash
# Runs inside a private mount namespace (unshare -m) made by the account
# suites, and gives it the test's own system files:
#   /etc   the machine's /etc below, the test's fixture files above (an
#          overlay whose upper layer lives on a tmpfs of SIZE)
#   /home  a tmpfs with the fixture home directories
#   /dev   a tmpfs with the few device nodes and the terminals, and a
#          /dev/log of the test's own
#   /run   a tmpfs whose ubus/ is the test's bus socket folder
# Nothing of the machine is changed. Usage: accounts_ns.sh NSDIR SIZE; when
# everything is in place NSDIR/ready appears and the script waits.
set -e
ns=$1 size=${2:-16m}
mount -t tmpfs -o size="$size",mode=0755 obacct "$ns/fs"
mkdir -p "$ns/fs/upper" "$ns/fs/work"
cp -a "$ns/etc/." "$ns/fs/upper/"
mount -t overlay overlay -o lowerdir=/etc,upperdir="$ns/fs/upper",workdir="$ns/fs/work" /etc

mount -t tmpfs -o size=128m,mode=0755 obhome /home
cp -a "$ns/home/." /home/

mkdir -p "$ns/realdev"
mount --rbind /dev "$ns/realdev"
mount -t tmpfs -o size=1m,mode=0755 obdev /dev
for node in null zero full random urandom tty; do
    touch "/dev/$node"
    mount --bind "$ns/realdev/$node" "/dev/$node"
done
mkdir /dev/pts /dev/shm
mount --rbind "$ns/realdev/pts" /dev/pts
ln -s pts/ptmx /dev/ptmx
ln -s /proc/self/fd /dev/fd
umount -l "$ns/realdev"

mount -t tmpfs -o size=1m,mode=0755 obrun /run
mkdir -p /run/ubus "$ns/ubus"
mount --bind "$ns/ubus" /run/ubus

# The log: every datagram sent to /dev/log becomes one line of NSDIR/syslog.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
import os; os.chmod("/dev/log", 0o666)
open(sys.argv[1] + "/syslog.ready", "w").close()
with open(sys.argv[1] + "/syslog", "ab", buffering=0) as f:
    while True:
        f.write(s.recv(4096).rstrip(b"\n") + b"\n")
' "$ns" &
echo $! >"$ns/syslog.pid"
for _ in $(seq 100); do [ -e "$ns/syslog.ready" ] && break; sleep 0.05; done
touch "$ns/ready"
exec sleep 3600
