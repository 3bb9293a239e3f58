#!/usr/bin/env bats
# A brief fuzz run (libFuzzer with clang) of ip's netlink dump reader on a
# seed corpus of link, address, route and neighbour messages made here;
# skipped where clang's libFuzzer is missing.

load ../lib/helper
load ../lib/fuzz

@test "fuzz: netlink dump reader" {
    build_target netlink_fuzz "$OB_SRC/net/ip/nlparse.cpp" "$OB_SRC/net/ip/address.cpp"
    mkdir corpus
    python3 - corpus <<'PY'
import struct, sys, os
d = sys.argv[1]
def attr(t, data):
    l = 4 + len(data)
    return struct.pack("=HH", l, t) + data + b"\0" * ((4 - l % 4) % 4)
def msg(t, body, seq=1, port=1, flags=2):
    return struct.pack("=IHHII", 16 + len(body), t, flags, seq, port) + body
done = msg(3, struct.pack("=i", 0))
link = msg(16, struct.pack("=BBHiII", 0, 0, 1, 3, 0x1043, 0) + attr(3, b"v0\0") + attr(1, bytes(6)) + attr(4, struct.pack("=I", 1500)))
addr = msg(20, struct.pack("=BBBBI", 2, 24, 0x80, 0, 3) + attr(1, bytes([10, 0, 0, 1])) + attr(2, bytes([10, 0, 0, 1])) + attr(3, b"v0\0") + attr(6, struct.pack("=IIII", 0xffffffff, 0xffffffff, 0, 0)))
route = msg(24, struct.pack("=BBBBBBBBI", 10, 64, 0, 0, 254, 3, 0, 1, 0) + attr(1, bytes(16)) + attr(4, struct.pack("=I", 3)) + attr(12, bytes(16)))
neigh = msg(28, struct.pack("=BBHiHBB", 2, 0, 0, 3, 2, 0, 1) + attr(1, bytes([10, 0, 0, 7])) + attr(2, bytes(6)))
err = msg(2, struct.pack("=i", -17) + bytes(16))
extreme = msg(2, struct.pack("=i", -2**31) + bytes(16))
seeds = {"dump": link + addr + route + neigh + done, "error": err, "extreme": extreme, "short": err[:24],
         "cut": (link + addr)[:-5], "foreign": link + done}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes([1 if name == "foreign" else 0]) + data)
PY
    run_fuzz netlink_fuzz corpus
}
