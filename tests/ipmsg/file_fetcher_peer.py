"""Hostile and honest fetchers of offered files: TCP connections to port 2425 of the
computer that offered them, run in one computer of a test's LAN:

    python3 file_fetcher_peer.py ADDRESS PLAN_JSON

PLAN is {"mode": MODE, "request": TEXT, ...}; REQUEST the packet sent (a NUL is added).
MODE: "fetch" (read to the end: prints the bytes' count and SHA-256), "cut" (read "after"
bytes, then close), "stall" (send the request, then read nothing for "seconds"), "many"
(open "count" connections at once, from each of the addresses "sources" where given, and
send nothing: prints which the other side closed within a second). Prints one JSON line: {"received", "sha256", "closed", "seconds"}.
"""

import hashlib
import json
import socket
import sys
import time


def main():
    address, plan = sys.argv[1], json.loads(sys.argv[2])
    started = time.monotonic()
    if plan["mode"] == "many":
        connections = [socket.create_connection((address, 2425),
                                                source_address=(source, 0) if source else None)
                       for source in plan.get("sources", [None]) for _ in range(plan["count"])]
        time.sleep(1)
        closed = []
        for connection in connections:
            connection.setblocking(False)
            try:
                closed.append(connection.recv(1) == b"")
            except BlockingIOError:
                closed.append(False)
            except ConnectionResetError:
                closed.append(True)
        print(json.dumps({"closed": closed}))
        return
    connection = socket.create_connection((address, 2425))
    if plan["mode"] == "stall":
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    connection.sendall(plan["request"].encode() + b"\0")
    if plan["mode"] == "stall":
        time.sleep(plan["seconds"])
        connection.close()
        print(json.dumps({"seconds": time.monotonic() - started}))
        return
    sha = hashlib.sha256()
    received = 0
    limit = plan.get("after")
    closed = False
    connection.settimeout(plan.get("timeout", 30))
    while limit is None or received < limit:
        try:
            chunk = connection.recv(1 << 20 if limit is None else min(1 << 20, limit - received))
        except ConnectionResetError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        sha.update(chunk)
        received += len(chunk)
    connection.close()
    print(json.dumps({"received": received, "sha256": sha.hexdigest(), "closed": closed,
                      "seconds": time.monotonic() - started}))


if __name__ == "__main__":
    main()
