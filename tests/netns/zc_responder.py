#!/usr/bin/python3
"""Publishes one _vyr._tcp instance with python3-zeroconf until SIGTERM/SIGINT,
then withdraws it with goodbye packets.
On SIGUSR1 it announces a changed TXT record (model gets the suffix "-2").
KEY=VALUE arguments after MAC add or replace TXT entries.
usage: zc_responder.py ADDR [INSTANCE] [HOST] [MAC] [KEY=VALUE...]"""
import signal, socket, sys, threading, time
from zeroconf import IPVersion, ServiceInfo, Zeroconf

addr = sys.argv[1]
instance = sys.argv[2] if len(sys.argv) > 2 else "Lab Sensor"
host = sys.argv[3] if len(sys.argv) > 3 else "lab-sensor"
mac = sys.argv[4] if len(sys.argv) > 4 else "02:00:00:00:01:11"
extra = dict(arg.split("=", 1) for arg in sys.argv[5:])
stype = "_vyr._tcp.local."


def service(model):
    return ServiceInfo(
        stype, f"{instance}.{stype}",
        addresses=[socket.inet_aton(addr)], port=80,
        properties={"api_port": "8080", "device_id": "abc", "model": model,
                    "lifecycle": "ready", "health": "healthy",
                    "if0_ipv4": addr, "if0_mac": mac, **extra},
        server=f"{host}.local.")


model = "X1"
info = service(model)
# Bound to its own interface address only, so it never answers elsewhere.
zc = Zeroconf(interfaces=[addr], ip_version=IPVersion.V4Only)
stop = threading.Event()
change = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: stop.set())
signal.signal(signal.SIGINT, lambda *a: stop.set())
signal.signal(signal.SIGUSR1, lambda *a: change.set())
t0 = time.monotonic()
zc.register_service(info)  # probes (~0.75 s), then announces
print(f"registered after {time.monotonic() - t0:.3f}s", flush=True)
while not stop.wait(0.05):
    if change.is_set():
        change.clear()
        model += "-2"
        info = service(model)
        zc.update_service(info)
        print("updated", flush=True)
zc.unregister_service(info)  # goodbye: the records again with TTL 0
zc.close()
print("unregistered", flush=True)
