#!/usr/bin/python3
"""Announces COUNT bogus _vyr._tcp instances from ADDR (PTR records only, so
none of them ever resolves) until SIGTERM/SIGINT, then withdraws them with
goodbye packets (TTL 0). Prints "announced COUNT after S s" once they are out.
usage: mdns_flood.py ADDR COUNT"""
import signal, socket, struct, sys, threading, time

addr, count = sys.argv[1], int(sys.argv[2])
GROUP, PORT = "224.0.0.251", 5353
# "_vyr._tcp.local." in full, at offset 12 of every packet (right after the
# header), so every other name points there.
TYPE = b"\x04_vyr\x04_tcp\x05local\x00"
HERE = b"\xc0\x0c"


def packets(ttl):
    out, i = [], 0
    while i < count:
        body, n = b"", 0
        while i < count and len(body) < 1300:
            label = f"junk-{i:05d}".encode()
            rdata = bytes([len(label)]) + label + HERE
            owner = TYPE if n == 0 else HERE
            body += owner + struct.pack("!HHIH", 12, 1, ttl, len(rdata)) + rdata
            n, i = n + 1, i + 1
        # id 0, response + authoritative, no questions, n answers
        out.append(struct.pack("!HHHHHH", 0, 0x8400, 0, n, 0, 0) + body)
    return out


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
sock.bind((addr, PORT))  # mDNS responses come from port 5353
sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(addr))
sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)


def send(ttl):
    for p in packets(ttl):
        sock.sendto(p, (GROUP, PORT))
        time.sleep(0.002)  # within the daemon's packet rate limit


stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: stop.set())
signal.signal(signal.SIGINT, lambda *a: stop.set())
t0 = time.monotonic()
send(4500)
time.sleep(1)
send(4500)  # announced twice, as responders do
print(f"announced {count} after {time.monotonic() - t0:.3f}s", flush=True)
stop.wait()
send(0)
time.sleep(0.2)
send(0)
print("withdrawn", flush=True)
