"""Receiving a file from an IP Messenger sender against a plain TCP copy between the same
two namespaces: the IP Messenger link's fetch (tests/ipmsg/ipmsg_link_tool.cpp, its
FileFetch) and a bare reader of the same sender's bytes into the same folder, interleaved,
three rounds of 256 MiB each. Prints both speeds and their ratio.

usage: file_transfer.py IPMSG_LINK_TOOL
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ipmsg"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "lan"))

from lan import JsonLinesProcess, Lan  # noqa: E402
from test_ipmsg_files import FileServer, fetch  # noqa: E402

import test_ipmsg_link  # noqa: E402

SIZE = 256 << 20
ROUNDS = 3

# The plain copy: connect, ask as the link does, read every byte into a file.
PLAIN_COPY = r"""
import socket, sys, time
address, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
started = time.monotonic()
s = socket.create_connection((address, 2425))
s.sendall(b"1:1:bench:bench:96:1:1:0\0")
buffer = bytearray(1 << 20)
view = memoryview(buffer)
left = size
with open(path, "wb") as out:
    while left:
        got = s.recv_into(buffer, min(left, len(buffer)))
        if not got:
            sys.exit("closed early")
        out.write(view[:got])
        left -= got
print(time.monotonic() - started)
"""


def main():
    tool = sys.argv[1]
    test_ipmsg_link.TOOL = tool
    lan = Lan()
    a = lan.add_host("pc-a")
    p = lan.add_host("pc-peer")
    lan.start()
    try:
        link = test_ipmsg_link.start_link(a, lan)
        server = p._start(FileServer, [sys.executable,
                                       os.path.join(HERE, "..", "tests", "ipmsg",
                                                    "file_server_peer.py")], "file-server")
        server.wait_event("ready")
        server.serve("exact", SIZE)
        folder = os.path.join(a.home, "received")
        os.makedirs(folder)
        fetched, copied = [], []
        for round_ in range(ROUNDS):
            done = fetch(link, 1, {"id": 1, "name": f"round{round_}.bin", "size": SIZE}, folder,
                         p.address, timeout=120)
            if done["event"] != "fetched":
                sys.exit(f"fetch failed: {done}")
            os.remove(done["path"])
            fetched.append(SIZE / done["seconds"] / 1e6)
            path = os.path.join(folder, "plain.bin")
            out = a.run([sys.executable, "-c", PLAIN_COPY, p.address, str(SIZE), path],
                        capture_output=True, text=True, check=True)
            os.remove(path)
            copied.append(SIZE / float(out.stdout) / 1e6)
        median = lambda values: sorted(values)[len(values) // 2]  # noqa: E731
        print(f"file_transfer: IP Messenger fetch {median(fetched):.0f} MB/s "
              f"(rounds {', '.join(f'{v:.0f}' for v in fetched)}), plain TCP copy "
              f"{median(copied):.0f} MB/s (rounds {', '.join(f'{v:.0f}' for v in copied)}), "
              f"ratio {median(fetched) / median(copied):.2f} (goal: at least 0.80)")
    finally:
        lan.close()


if __name__ == "__main__":
    main()
