"""Name servers for one computer of a simulated LAN (lan.py), listening on 127.0.0.1:53
where its resolv.conf points:

    answering(lan, host, {address: name})    dnsmasq answering forward and reverse lookups
    silent(lan, host)                        reads every query and never answers
    slow(lan, host, {address: name}, delay)  dnsmasq behind a forwarder that waits `delay` s

Each process goes into lan.processes, so leaving the Lan ends it.
`python3 name_servers.py forward UPSTREAM_PORT DELAY` is the forwarder on 127.0.0.1:53
to a dnsmasq on 127.0.0.1:UPSTREAM_PORT (0: no upstream, it never answers).
"""

import os
import socket
import subprocess
import sys
import threading
import time

UPSTREAM_PORT = 5300


def _start(lan, host, argv):
    process = subprocess.Popen(host.command(argv), start_new_session=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lan.processes.append(process)
    return process


def _dnsmasq(lan, host, names, port):
    records = [f"--host-record={name},{address}" for address, name in names.items()]
    _start(lan, host, ["dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
                       "--listen-address=127.0.0.1", f"--port={port}", "--user=root", "--pid-file=",
                       "--bogus-priv", *records])


def _wait_until(host, argv, what):
    deadline = time.monotonic() + 10
    while host.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not start")
        time.sleep(0.05)


def answering(lan, host, names):
    _dnsmasq(lan, host, names, 53)
    _wait_until(host, ["getent", "hosts", next(iter(names))], "dnsmasq")


def _forwarder(lan, host, upstream_port, delay):
    _start(lan, host, [sys.executable, os.path.abspath(__file__), "forward", str(upstream_port), str(delay)])
    _wait_until(host, ["sh", "-c", "grep -q ':0035 ' /proc/net/udp"], "the forwarder")


def silent(lan, host):
    _forwarder(lan, host, 0, 0)


def slow(lan, host, names, delay):
    _dnsmasq(lan, host, names, UPSTREAM_PORT)
    _forwarder(lan, host, UPSTREAM_PORT, delay)


def serve_forward(upstream_port, delay):
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))

    def forward(query, client):
        time.sleep(delay)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as out:
            out.settimeout(5)
            out.sendto(query, ("127.0.0.1", upstream_port))
            try:
                server.sendto(out.recv(65536), client)
            except socket.timeout:
                pass

    while True:
        query, client = server.recvfrom(65536)
        if upstream_port:
            threading.Thread(target=forward, args=(query, client), daemon=True).start()


if __name__ == "__main__" and sys.argv[1:2] == ["forward"]:
    serve_forward(int(sys.argv[2]), float(sys.argv[3]))
