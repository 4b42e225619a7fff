"""Files between the IP Messenger link (tests/ipmsg/ipmsg_link_tool.cpp) and a peer in
another namespace, each against a plain TCP copy between the same two namespaces,
interleaved, three rounds of 256 MiB each; prints both speeds and their ratio:
- receiving: the link's fetch (FileFetch) against a bare reader of the same sender's bytes
  into the same folder;
- sending: a bare reader fetching the file the link offers (its FileServer) against the
  same reader taking the same file from a bare server that writes it with sendfile.
Then, with iptux's engine (where its headers are installed) fetching a 200 MiB file the link
offers while every core is kept busy, the longest pause in the file's growth on iptux's
side: what the file server's stall limit is measured against.

usage: file_transfer.py IPMSG_LINK_TOOL [IPTUX_HEADLESS]
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ipmsg"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "lan"))

from ipmsg_peers import (BR_ENTRY, RECVMSG, SENDMSG, IptuxPeer, ProtocolPeer,  # noqa: E402
                         entry_extra, start_file_server)
from lan import JsonLinesProcess, Lan  # noqa: E402
from test_ipmsg_files import fetch, next_of  # noqa: E402
from test_ipmsg_sending import write_random  # noqa: E402

import test_ipmsg_link  # noqa: E402

SIZE = 256 << 20
ROUNDS = 3

# The reader of both directions: asks PORT of ADDRESS for offer NUMBER's file FILE (as the
# link asks, hex), reads every byte into a file and prints the seconds it took.
READER = r"""
import socket, sys, time
address, port, number, file_id, size, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
started = time.monotonic()
s = socket.create_connection((address, port))
s.sendall(b"1:1:bench:bench:96:%x:%x:0\0" % (number, file_id))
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

# The plain server of the sending rounds: on PORT, each connection's request read, then the
# file written with sendfile.
PLAIN_SERVER = r"""
import socket, sys
port, path = int(sys.argv[1]), sys.argv[2]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("0.0.0.0", port))
server.listen()
print("ready", flush=True)
while True:
    connection, _ = server.accept()
    request = b""
    while b"\0" not in request:
        request += connection.recv(4096)
    with open(path, "rb") as data:
        connection.sendfile(data)
    connection.close()
"""

# Keeps one core busy until killed.
BUSY = "while True: pass"


def median(values):
    return sorted(values)[len(values) // 2]


def rounds_text(values):
    return ", ".join(f"{v:.0f}" for v in values)


def sending(lan, a, p, link):
    """The link's file server against a plain one, read by the same reader."""
    peer = ProtocolPeer(p, user=b"bench", host_name=b"pc-peer")
    peer.send(a.address, BR_ENTRY, entry_extra("bench"))
    link.wait("peerAnnounced", address=p.address)
    source = os.path.join(a.home, "offered.bin")
    write_random(source, SIZE)
    plain = subprocess.Popen(a.command([sys.executable, "-c", PLAIN_SERVER, "2426", source]),
                             stdout=subprocess.PIPE, start_new_session=True)
    lan.processes.append(plain)
    if plain.stdout.readline() != b"ready\n":
        sys.exit("the plain server did not start")
    folder = os.path.join(p.home, "taken")
    os.makedirs(folder)
    path = os.path.join(folder, "taken.bin")
    served, copied, seen = [], [], set()
    for _ in range(ROUNDS):
        link.send("send", to=p.address, name="bench", text="", attachments=[source])
        packet, _ = peer.expect(SENDMSG, from_address=a.address,
                                check=lambda packet: packet.number not in seen)
        seen.add(packet.number)
        peer.send(a.address, RECVMSG, b"%d" % packet.number)
        for port, speeds in ((2425, served), (2426, copied)):
            out = p.run([sys.executable, "-c", READER, a.address, str(port), str(packet.number),
                         "0", str(SIZE), path], capture_output=True, text=True, check=True)
            os.remove(path)
            speeds.append(SIZE / float(out.stdout) / 1e6)
        line = next_of(link, ("fileSendReported",), 30)
        if line["outcome"] != "fetched":
            sys.exit(f"the offer was not fetched: {line}")
    print(f"file_transfer: IP Messenger send {median(served):.0f} MB/s "
          f"(rounds {rounds_text(served)}), plain TCP copy {median(copied):.0f} MB/s "
          f"(rounds {rounds_text(copied)}), ratio {median(served) / median(copied):.2f} "
          f"(goal: at least 0.80)")


def longest_pause_to_iptux(lan, a, b, link, iptux_headless):
    """iptux's engine fetches 200 MiB the link offers while every core is busy; the size of
    the file on iptux's side is read every millisecond."""
    into = os.path.join(b.home, "received")
    os.makedirs(into)
    iptux = IptuxPeer(b, nick="张三", binary=iptux_headless, fetch_into=into)
    link.wait("peerAnnounced", address=b.address, timeout=20)
    size = 200 << 20
    source = os.path.join(a.home, "to-iptux.bin")
    write_random(source, size)
    busy = [subprocess.Popen([sys.executable, "-c", BUSY], start_new_session=True)
            for _ in range(os.cpu_count() or 4)]
    lan.processes.extend(busy)
    try:
        link.send("send", to=b.address, name="张三", text="", attachments=[source])
        target = os.path.join(into, "to-iptux.bin")
        last_size, last_change, longest = 0, None, 0.0
        deadline = time.monotonic() + 120
        while last_size < size and time.monotonic() < deadline:
            try:
                now_size = os.stat(target).st_size
            except FileNotFoundError:
                now_size = 0
            now = time.monotonic()
            if now_size != last_size:
                if last_change is not None:
                    longest = max(longest, now - last_change)
                last_size, last_change = now_size, now
            time.sleep(0.001)
        line = next_of(link, ("fileSendReported",), 30)
    finally:
        for process in busy:
            process.kill()
            process.wait()
    if line["outcome"] != "fetched" or last_size != size:
        sys.exit(f"iptux did not fetch the file: {line}, {last_size} bytes")
    iptux.quit()
    print(f"file_transfer: iptux's engine fetching 200 MiB with all {len(busy)} cores busy: "
          f"longest pause {longest * 1000:.0f} ms (the file server's stall limit: 30 s)")


def main():
    tool = sys.argv[1]
    iptux_headless = sys.argv[2] if len(sys.argv) > 2 else ""
    test_ipmsg_link.TOOL = tool
    lan = Lan()
    a = lan.add_host("pc-a")
    p = lan.add_host("pc-peer")
    b = lan.add_host("pc-iptux")
    lan.start()
    try:
        link = test_ipmsg_link.start_link(a, lan)
        server = start_file_server(p)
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
            out = a.run([sys.executable, "-c", READER, p.address, "2425", "1", "1", str(SIZE),
                         path], capture_output=True, text=True, check=True)
            os.remove(path)
            copied.append(SIZE / float(out.stdout) / 1e6)
        print(f"file_transfer: IP Messenger fetch {median(fetched):.0f} MB/s "
              f"(rounds {rounds_text(fetched)}), plain TCP copy "
              f"{median(copied):.0f} MB/s (rounds {rounds_text(copied)}), "
              f"ratio {median(fetched) / median(copied):.2f} (goal: at least 0.80)")
        server.stop()
        sending(lan, a, p, link)
        if iptux_headless:
            longest_pause_to_iptux(lan, a, b, link, iptux_headless)
    finally:
        lan.close()


if __name__ == "__main__":
    main()
