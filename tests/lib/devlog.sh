# Run inside a private mount namespace (unshare -m): puts a tmpfs over /dev
# with /dev/null and a syslog listener on /dev/log that records COUNT
# messages into DIR/got (one per line), runs SCRIPT with sh and waits for
# the listener; the status is SCRIPT's.
#   sh devlog.sh DIR COUNT SCRIPT
set -e
T=$1 count=$2 script=$3
mkdir -p "$T/hostdev" && mount --bind /dev "$T/hostdev"
mount -t tmpfs obdevlog /dev
touch /dev/null && mount --bind "$T/hostdev/null" /dev/null
python3 "$(dirname "$0")/../admin/syslog_listener.py" /dev/log "$T/ready" "$T/got" "$count" & listener=$!
i=0; while [ ! -e "$T/ready" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
set +e
sh -c "$script"; rc=$?
wait $listener
exit $rc
