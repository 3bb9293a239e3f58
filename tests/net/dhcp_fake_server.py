#!/usr/bin/env python3
"""A hostile DHCP server for the client's tests: answers each discover and
request with a burst of damaged replies (wrong xid, chaddr or hlen, bad
checksums, bad cookie, cut or oversized frames, malformed options, another
server's NAK) before one good reply. Frames go out on a packet socket so
that their IP and UDP headers can be broken at will.

usage: dhcp_fake_server.py IFACE LOG SECONDS
"""
import socket
import struct
import sys
import time

IFACE, LOG, SECONDS = sys.argv[1], sys.argv[2], float(sys.argv[3])
SERVER = bytes([10, 77, 0, 1])
ETH_P_IP = 0x0800


def log(text):
    with open(LOG, 'a') as f:
        f.write(text + '\n')


def csum(b):
    if len(b) % 2:
        b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


def frame(payload, dport=68, bad_udp=False, bad_ip=False, total=None):
    src, dst = SERVER, b'\xff\xff\xff\xff'
    ulen = 8 + len(payload)
    udp = struct.pack('!HHHH', 67, dport, ulen, 0) + payload
    c = csum(src + dst + struct.pack('!BBH', 0, 17, ulen) + udp) or 0xffff
    if bad_udp:
        c ^= 0x5555
    udp = udp[:6] + struct.pack('!H', c) + udp[8:]
    ip = struct.pack('!BBHHHBBH', 0x45, 0, total or 20 + ulen, 0, 0, 64, 17, 0) + src + dst
    c = csum(ip)
    if bad_ip:
        c ^= 1
    return ip[:10] + struct.pack('!H', c) + ip[12:] + udp


def message(xid, chaddr, yiaddr, options, hlen=6, cookie=0x63825363, file=b'', sname=b''):
    m = struct.pack('!BBBBIHH', 2, 1, hlen, 0, xid, 0, 0)
    m += b'\0' * 4 + bytes(yiaddr) + SERVER + b'\0' * 4
    m += chaddr.ljust(16, b'\0') + sname.ljust(64, b'\0') + file.ljust(128, b'\0')
    m += struct.pack('!I', cookie) + options
    return m.ljust(300, b'\0')


def opt(code, data):
    return bytes([code, len(data)]) + data


def addr(last):
    return bytes([10, 77, 0, last])


def replies_to_discover(xid, mac):
    good = opt(53, b'\x02') + opt(54, SERVER) + opt(51, struct.pack('!I', 600)) + b'\xff'
    other_mac = bytes([mac[0] ^ 2]) + mac[1:]
    no_type = opt(54, SERVER) + b'\xff'
    # An option whose length runs past the end of the area, before option 53.
    overrun = (b'\0' * 380) + bytes([12, 40]) + b'x' * 6
    return [
        frame(message(xid + 1, mac, addr(201), good)),
        frame(message(xid, other_mac, addr(202), good)),
        frame(message(xid, mac, addr(203), good, hlen=7)),
        frame(message(xid, mac, addr(204), good), bad_udp=True),
        frame(message(xid, mac, addr(205), good), bad_ip=True),
        frame(message(xid, mac, addr(206), good, cookie=0x63825364)),
        frame(message(xid, mac, addr(207), good), total=700),
        frame(message(xid, mac, addr(208), no_type)),
        frame(message(xid, mac, addr(209), overrun)),
        frame(message(xid, mac, addr(210), good), dport=69),
        frame(message(xid, mac, addr(211), good + b'\0' * 1100)),
        frame(message(xid, mac, addr(212), good)[:200]),
        frame(message(xid, mac, addr(220), good)),
    ]


def replies_to_request(xid, mac, hostname):
    nak = opt(53, b'\x06') + opt(54, bytes([10, 77, 0, 9])) + b'\xff'
    ack = (opt(53, b'\x05') + opt(54, SERVER) + opt(51, struct.pack('!I', 10)) + opt(1, b'\xff\xff\xff\x00') +
           opt(6, bytes([10, 77, 0, 1])) + opt(52, b'\x03') + opt(12, hostname) + b'\xff')
    in_file = opt(6, bytes([10, 77, 0, 2])) + opt(56, b'line one\nline two') + b'\xff'
    in_sname = opt(15, b'lan; rm -rf /') + b'\xff'
    return [
        frame(message(xid, mac, addr(220), nak)),
        frame(message(xid + 7, mac, addr(221), ack)),
        frame(message(xid, mac, addr(220), ack, file=in_file, sname=in_sname)),
    ]


def main():
    hostname = sys.argv[4].encode() if len(sys.argv) > 4 else b'gw'
    s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
    s.bind((IFACE, ETH_P_IP))
    s.settimeout(0.5)
    dest = (IFACE, ETH_P_IP, 0, 0, b'\xff' * 6)
    end = time.time() + SECONDS
    while time.time() < end:
        try:
            data = s.recv(2048)
        except socket.timeout:
            continue
        if len(data) < 28 + 240 or data[9] != 17 or struct.unpack('!H', data[22:24])[0] != 67:
            continue
        m = data[28:]
        xid = struct.unpack('!I', m[4:8])[0]
        mac = m[28:34]
        kind = None
        i = 240
        while i + 1 < len(m) and m[i] != 255:
            if m[i] == 0:
                i += 1
                continue
            if m[i] == 53:
                kind = m[i + 2]
            i += 2 + m[i + 1]
        if kind == 1:
            log('discover %08x' % xid)
            replies = replies_to_discover(xid, mac)
        elif kind == 3:
            log('request %08x' % xid)
            replies = replies_to_request(xid, mac, hostname)
            ciaddr = m[12:16]
            if ciaddr != b'\0\0\0\0':
                # A renew: the client reads a UDP socket; a short message and
                # one with a wrong cookie come first.
                u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                to = (socket.inet_ntoa(ciaddr), 68)
                u.sendto(message(xid, mac, ciaddr, b'\xff')[:239], to)
                u.sendto(message(xid, mac, ciaddr, b'\xff', cookie=0x01020304), to)
                u.close()
                log('renew')
        else:
            continue
        for r in replies:
            s.sendto(r, dest)
            time.sleep(0.02)
        if kind == 3:
            log('acked')


main()
