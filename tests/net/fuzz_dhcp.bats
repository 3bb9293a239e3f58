#!/usr/bin/env bats
# Brief fuzz run (libFuzzer with clang) of the DHCP client's parsing of
# received frames, messages and option values, on seeds made here: a whole
# offer frame, a message with overloaded fields and a compressed search list.

load ../lib/helper
load ../lib/fuzz

@test "fuzz: DHCP frames, options walk and script environment" {
    build_target dhcp_fuzz "$OB_SRC/net/dhcp/received.cpp" "$OB_SRC/net/dhcp/table.cpp" \
        "$OB_SRC/net/dhcp/frames.cpp" "$OB_SRC/net/dhcp/message.cpp" "$OB_SRC/net/dhcp/encode.cpp" \
        "$OB_SRC/core/memory.cpp"
    mkdir corpus
    python3 - <<'PY'
import struct
def csum(b):
    if len(b) % 2: b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
def message(options, file=b'', sname=b''):
    hdr = struct.pack('!BBBBIHHIIII', 2, 1, 6, 0, 0x1234, 0, 0, 0, 0x0a4d0032, 0x0a4d0001, 0)
    hdr += b'\x02\x11\x22\x33\x44\x55' + b'\0' * 10
    hdr += sname.ljust(64, b'\0') + file.ljust(128, b'\0') + bytes.fromhex('63825363')
    return hdr + options
opts = bytes.fromhex('350102 3604 0a4d0001 3304 00000e10 0104 ffffff00 0308 0a4d0001 0a4d0002'
                     ' 790a 08 0a 0a010101 18 c0a801 0a4d0001 ff')
msg = message(opts).ljust(300, b'\0')
src, dst = bytes([10, 77, 0, 1]), bytes([10, 77, 0, 50])
udp_len = 8 + len(msg)
udp = struct.pack('!HHHH', 67, 68, udp_len, 0) + msg
pseudo = src + dst + struct.pack('!BBH', 0, 17, udp_len)
udp = udp[:6] + struct.pack('!H', csum(pseudo + udp)) + udp[8:]
ip = struct.pack('!BBHHHBBH', 0x45, 0, 20 + udp_len, 0, 0, 64, 17, 0) + src + dst
ip = ip[:10] + struct.pack('!H', csum(ip)) + ip[12:]
open('corpus/offer_frame', 'wb').write(ip + udp)
over = bytes.fromhex('350105 3401 03 0604 01010101 ff')
open('corpus/overload', 'wb').write(message(over, bytes.fromhex('0604 02020202 ff'), bytes.fromhex('0f03 6c616e ff')))
search = bytes.fromhex('036c616e 076578616d706c65 00 036f7267 c004')
open('corpus/search', 'wb').write(message(bytes([119, len(search)]) + search + b'\xff'))
PY
    run_fuzz dhcp_fuzz corpus
}
