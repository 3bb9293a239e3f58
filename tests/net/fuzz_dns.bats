#!/usr/bin/env bats
# Brief fuzz run (libFuzzer with clang) of the DNS reply reader on seed
# replies made here; skipped where clang's libFuzzer is missing.

load ../lib/helper
load ../lib/fuzz

@test "fuzz: DNS reply parser" {
    build_target dns_fuzz "$OB_SRC/net/dns.cpp"
    mkdir corpus
    python3 - <<'PY'
import struct
def q(name):
    return b"".join(bytes([len(l)]) + l for l in name.split(b".")) + b"\0"
def head(an, flags=0x8180):
    return b"\x12\x34" + struct.pack(">HHHHH", flags, 1, an, 0, 0) + q(b"www.example.com") + b"\0\1\0\1"
def rr(t, data):
    return b"\xc0\x0c" + struct.pack(">HHIH", t, 1, 60, len(data)) + data
seeds = {
    "a": head(2) + rr(1, b"\1\2\3\4") + rr(28, bytes(16)),
    "cname_mx": head(2) + rr(5, b"\3foo\xc0\x0c") + rr(15, b"\0\x0a\4mail\xc0\x10"),
    "soa": head(1, 0x8580) + rr(6, b"\2ns\xc0\x10\4host\xc0\x10" + bytes(range(20))),
    "txt_srv": head(2) + rr(16, b"\5hello") + rr(33, b"\0\1\0\2\0\3\xc0\x0c"),
    "ptr": head(1) + rr(12, b"\4host\0"),
    "loop": head(1) + b"\xc0\x21" + struct.pack(">HHIH", 1, 1, 60, 4) + b"\1\2\3\4",
}
for name, data in seeds.items():
    open("corpus/" + name, "wb").write(data)
PY
    run_fuzz dns_fuzz corpus
}
