#!/usr/bin/python3
"""Publishes several _vyr._tcp instances at once with python3-zeroconf until
SIGTERM, then withdraws them with goodbye packets. On SIGUSR1 every instance
announces a changed TXT record: its "change" entries applied once (a null
value drops the key), or else its model with the suffix "-2".

  finder_devices.py ADDR SPEC.json

SPEC is a list of {"instance": NAME, "host": HOST, "txt": {KEY: VALUE},
"change": {KEY: VALUE or null}} ("change" optional); every instance answers
from ADDR only, SRV port 80."""
import json
import signal
import socket
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

from zeroconf import IPVersion, ServiceInfo, Zeroconf

STYPE = "_vyr._tcp.local."


def service(addr, device):
    return ServiceInfo(
        STYPE,
        f"{device['instance']}.{STYPE}",
        addresses=[socket.inet_aton(addr)],
        port=80,
        properties=device["txt"],
        server=f"{device['host']}.local.",
    )


def changed(device):
    txt = device["txt"]
    for key, value in device.pop("change", {"model": txt.get("model", "") + "-2"}).items():
        if value is None:
            txt.pop(key, None)
        else:
            txt[key] = value


def each(function, items):
    # Side by side: one probe after another would take 0.75 s each.
    with ThreadPoolExecutor(max_workers=max(1, len(items))) as pool:
        list(pool.map(function, items))


def main(addr, spec):
    zc = Zeroconf(interfaces=[addr], ip_version=IPVersion.V4Only)
    infos = [service(addr, device) for device in spec]
    stop, change = threading.Event(), threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    signal.signal(signal.SIGUSR1, lambda *a: change.set())
    each(zc.register_service, infos)
    print(f"registered {len(infos)}", flush=True)
    while not stop.wait(0.05):
        if change.is_set():
            change.clear()
            for device in spec:
                changed(device)
            infos = [service(addr, device) for device in spec]
            each(zc.update_service, infos)
            print("updated", flush=True)
    each(zc.unregister_service, infos)  # goodbye: the records again with TTL 0
    zc.close()
    print("unregistered", flush=True)


if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        main(sys.argv[1], json.load(f))
