"""Test helper: receives syslog datagrams on a socket path and writes each
one to a file, one line per message (newlines inside shown as \\n).
    syslog_listener.py SOCKET READY_FILE OUT_FILE COUNT
Ends after COUNT messages or ten seconds without one."""
import socket
import sys

path, ready, out, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
s.settimeout(10)
open(ready, "w").close()
with open(out, "wb") as f:
    for _ in range(count):
        try:
            data = s.recv(65536)
        except socket.timeout:
            break
        f.write(data.replace(b"\n", b"\\n") + b"\n")
        f.flush()
