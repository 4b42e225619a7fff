"""Files offered to IP Messenger users by the IP Messenger link, and served on TCP 2425.

pc-a runs the link alone (tests/ipmsg/ipmsg_link_tool.cpp). pc-iptux runs iptux's own engine
(tests/ipmsg/iptux_headless.cpp), which fetches every file offered to it. pc-peer is a peer
of this test's own: its packets by hand on UDP 2425 (tests/ipmsg/ipmsg_peers.py) and
fetchers that ask for what was never offered, stall, close mid-file or come many at once
(tests/ipmsg/file_fetcher_peer.py); pc-other is a computer nothing was offered to. pc-b
runs a second link, whose fetch (the receiving side's own reader) takes a folder.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipmsg_peers import (BR_ENTRY, BR_EXIT, CAPUTF8OPT, FILEATTACHOPT, IPTUX_HEADLESS,
                         RECVMSG, SENDMSG, UTF8OPT, ProtocolPeer, entry_extra, lan_with_iptux)
from lan import Lan
from test_ipmsg_files import digest, fetch, make_tree, next_of, tree
from test_ipmsg_link import start_link

HERE = os.path.dirname(os.path.abspath(__file__))
FETCHER = os.path.join(HERE, "file_fetcher_peer.py")
GETFILEDATA, RELEASEFILES, GETDIRFILES = 0x60, 0x61, 0x62


def write_random(path, size):
    with open(path, "wb") as out:
        left = size
        while left:
            block = os.urandom(min(left, 1 << 20))
            out.write(block)
            left -= len(block)


def sha256_of(data):
    return hashlib.sha256(data).hexdigest()


def offer_list(entries, encoding):
    """The file list after a SENDMSG's text: (ID, name, size, mtime, attribute) each."""
    return b"".join(b"%d:%s:%x:%x:%x:\a" % (i, name.replace(":", "::").encode(encoding), size,
                                             mtime, attr)
                    for i, name, size, mtime, attr in entries)


def sent_files(link):
    """The next fileSendReported lines until none comes for half a second."""
    lines = []
    while True:
        try:
            lines.append(next_of(link, ("fileSendReported",), 0.5))
        except TimeoutError:
            return lines


def make_folder(root):
    """A folder of nested files with Chinese names, an empty file and an empty folder."""
    make_tree(root, {"说明.txt": os.urandom(1000), "子目录/数据.bin": os.urandom(3 << 20),
                     "子目录/深一层/空.txt": b"", "子目录/深一层/a:b.txt": b"c"})


@unittest.skipUnless(IPTUX_HEADLESS, "iptux's headers and libiptux-core are not installed")
class ToIptux(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b, self.iptux = lan_with_iptux(fetch_into="received")
        self.into = os.path.join(self.b.home, "received")
        self.link = start_link(self.a, self.lan)
        self.link.wait("peerAnnounced", address=self.b.address)
        self.iptux.wait_line(r"ONLINE 10\.78\.0\.11:2425 ")

    def tearDown(self):
        self.lan.close()

    def test_files_fetched_whole(self):
        small = os.path.join(self.a.home, "季度报告.pdf")
        large = os.path.join(self.a.home, "big.iso")
        write_random(small, 1 << 20)
        write_random(large, 200 << 20)
        self.link.send("send", to=self.b.address, name="张三", text="两个文件",
                       attachments=[small, large])
        self.assertEqual(next_of(self.link, ("sent",), 10)["outcome"], "sent")
        started = time.monotonic()
        reported = {}
        while len(reported) < 2:
            line = next_of(self.link, ("fileSendReported",), 120)
            reported[line["path"]] = line
        seconds = time.monotonic() - started
        self.assertEqual({path: line["outcome"] for path, line in reported.items()},
                         {small: "fetched", large: "fetched"}, reported)
        # iptux may still be writing the end of a file after it closed the connection.
        finished = self.iptux.wait_line("RECV_FILE_FINISHED", timeout=30)
        self.iptux.wait_line("RECV_FILE_FINISHED", timeout=30,
                             start=self.iptux.lines.index(finished) + 1)
        for path in (small, large):
            self.assertEqual(digest(os.path.join(self.into, os.path.basename(path))),
                             digest(path))
        # iptux shows the names as sent (GBK to it: it took us for a GBK peer).
        self.iptux.wait_line(r"FILEOFFER from=10\.78\.0\.11:2425 path=季度报告\.pdf "
                             r"size=1048576 packetn=\d+ fileid=0$")
        self.iptux.wait_line(r"FILEOFFER from=10\.78\.0\.11:2425 path=big\.iso "
                             r"size=209715200 packetn=\d+ fileid=1$")
        print(f"\n201 MiB to iptux's engine in {seconds:.1f} s", file=sys.stderr)


class ToHostileFetchers(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()
        self.a = self.lan.add_host("pc-a")
        self.p = self.lan.add_host("pc-peer")
        self.o = self.lan.add_host("pc-other")
        self.b = self.lan.add_host("pc-b")
        self.many = self.lan.add_host("pc-many", extra_addresses=[
            f"10.78.0.{n}" for n in range(101, 109)])
        self.lan.start()
        self.link = start_link(self.a, self.lan)
        self.link.wait_event("opened")
        self.peer = ProtocolPeer(self.p, user=b"mallory", host_name=b"pc-peer")
        self.peer.send(self.a.address, BR_ENTRY, entry_extra("王五"))
        self.link.wait("peerAnnounced", address=self.p.address)
        self.seen = set()

    def tearDown(self):
        self.lan.close()

    def file(self, name, size):
        path = os.path.join(self.a.home, name)
        write_random(path, size)
        return path

    def offer(self, attachments, text="看文件"):
        """Sends `attachments` to pc-peer; the SENDMSG it received."""
        self.link.send("send", to=self.p.address, name="王五", text=text, attachments=attachments)
        sent = next_of(self.link, ("sent",), 10)
        self.assertEqual(sent["outcome"], "sent", sent)
        # A message is sent again until its receipt comes: the new one is the next number.
        packet, _ = self.peer.expect(SENDMSG, from_address=self.a.address,
                                     check=lambda packet: packet.number not in self.seen)
        self.seen.add(packet.number)
        self.peer.send(self.a.address, RECVMSG, b"%d" % packet.number)
        return packet

    def fetcher(self, host, plan, timeout=60):
        out = host.run([sys.executable, FETCHER, self.a.address, json.dumps(plan)],
                       capture_output=True, text=True, timeout=timeout)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def request(self, number, file_id, offset=0, mode=GETFILEDATA, user="mallory"):
        fields = f"{number:x}:{file_id:x}" + (f":{offset:x}" if mode == GETFILEDATA else "")
        return f"1:{int(time.time())}:{user}:pc-peer:{mode}:{fields}"

    def test_the_offer_as_peers_read_it(self):
        # To a peer that announced no UTF-8: GBK text and names, ':' doubled, IDs from 0
        # in decimal, size, time and kind in hex.
        path = self.file("季度:报告.bin", 1000)
        folder = os.path.join(self.a.home, "资料")
        make_folder(folder)
        packet = self.offer([path, folder])
        self.assertEqual(packet.command & ~0xFF, FILEATTACHOPT | 0x100)
        file_time, folder_status = int(os.stat(path).st_mtime), os.stat(folder)
        self.assertEqual(packet.extra, "看文件——".encode("gbk") + b"\0" + offer_list(
            [(0, "季度:报告.bin", 1000, file_time, 1),
             (1, "资料", folder_status.st_size, int(folder_status.st_mtime), 2)], "gbk") + b"\0")
        # To one that reads UTF-8: UTF-8, and said so.
        other = ProtocolPeer(self.o, user=b"zhao", host_name=b"pc-other")
        other.send(self.a.address, BR_ENTRY | CAPUTF8OPT, entry_extra("赵六", encoding="utf-8"))
        self.link.wait("peerAnnounced", address=self.o.address)
        self.link.send("send", to=self.o.address, name="赵六", text="看文件", attachments=[path])
        packet, _ = other.expect(SENDMSG, from_address=self.a.address)
        self.assertEqual(packet.command & ~0xFF, FILEATTACHOPT | UTF8OPT | 0x100)
        self.assertEqual(packet.extra, "看文件——".encode() + b"\0" + offer_list(
            [(0, "季度:报告.bin", 1000, file_time, 1)], "utf-8") + b"\0")

    def test_only_what_was_offered_to_whom(self):
        size = 2 << 20
        path = self.file("data.bin", size)
        with open(path, "rb") as data:
            content = data.read()
        number = self.offer([path]).number
        refused = (("a file never offered", self.p, self.request(number, 5)),
                   ("another message", self.p, self.request(number + 1, 0)),
                   ("a folder's request for a file", self.p,
                    self.request(number, 0, mode=GETDIRFILES)),
                   ("an offset beyond the end", self.p, self.request(number, 0, 0xFFFFFFFFFFFF)),
                   ("no packet", self.p, "hello"),
                   ("another address", self.o, self.request(number, 0)))
        for case, host, request in refused:
            with self.subTest(case=case):
                got = self.fetcher(host, {"mode": "fetch", "request": request, "timeout": 5})
                self.assertEqual((got["received"], got["closed"]), (0, True), got)
                self.assertLess(got["seconds"], 2)
        self.assertEqual(sent_files(self.link), [])
        # From an offset: the rest, and the peer then holds the file whole.
        got = self.fetcher(self.p, {"mode": "fetch", "request": self.request(number, 0, 1 << 20)})
        self.assertEqual((got["received"], got["sha256"]),
                         (size - (1 << 20), sha256_of(content[1 << 20:])))
        [fetched] = sent_files(self.link)
        self.assertEqual((fetched["outcome"], fetched["path"], fetched["to"]),
                         ("fetched", path, self.p.address))
        # Fetched, the offer is over.
        got = self.fetcher(self.p, {"mode": "fetch", "request": self.request(number, 0)})
        self.assertEqual(got["received"], 0)

    def test_fetches_that_break_off(self):
        self.link.send("bounds", stallMs=1500)
        size = 64 << 20
        path = self.file("big.bin", size)
        number = self.offer([path]).number
        # Closed after a megabyte, then stalled: each told, and the offer stays open.
        got = self.fetcher(self.p, {"mode": "cut", "request": self.request(number, 0),
                                    "after": 1 << 20})
        self.assertEqual(got["received"], 1 << 20)
        line = next_of(self.link, ("fileSendReported",), 10)
        self.assertEqual(line["outcome"], "brokenOff")
        self.assertRegex(line["reason"], r"^对方关闭了连接，67108864字节只传了\d+字节$")
        started = time.monotonic()
        self.fetcher(self.p, {"mode": "stall", "request": self.request(number, 0), "seconds": 5})
        line = next_of(self.link, ("fileSendReported",), 10)
        self.assertEqual(line["outcome"], "brokenOff")
        self.assertRegex(line["reason"], r"^对方1\.5秒内没有接收数据，67108864字节只传了\d+字节$")
        self.assertLess(time.monotonic() - started, 6)
        got = self.fetcher(self.p, {"mode": "fetch", "request": self.request(number, 0)})
        self.assertEqual(got["sha256"], digest(path))
        self.assertEqual([line["outcome"] for line in sent_files(self.link)], ["fetched"])

    def test_a_gibibyte_in_bounded_memory(self):
        # A sparse file: a GiB to send, nothing written to the disk.
        size = 1 << 30
        path = os.path.join(self.a.home, "disk.img")
        with open(path, "wb") as out:
            out.truncate(size)
        number = self.offer([path]).number

        def peak_mib():
            with open(f"/proc/{self.link.process.pid}/status") as status:
                return int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1)) // 1024

        before = peak_mib()
        got = self.fetcher(self.p, {"mode": "fetch", "request": self.request(number, 0)}, 120)
        zeros = hashlib.sha256()
        block = bytes(1 << 20)
        for _ in range(size >> 20):
            zeros.update(block)
        self.assertEqual((got["received"], got["sha256"]), (size, zeros.hexdigest()))
        self.assertEqual([line["outcome"] for line in sent_files(self.link)], ["fetched"])
        # The bytes went from the file to the socket, not through the link's memory.
        self.assertLess(peak_mib() - before, 16, f"peak {peak_mib()} MiB, {before} MiB before")

    def test_connections_at_once(self):
        # A stall limit far beyond the fetcher's second of looking, however slowly a loaded
        # machine opens its connections.
        self.link.send("bounds", stallMs=5000)
        # Four from one address stay; the rest are closed at once.
        got = self.fetcher(self.p, {"mode": "many", "count": 6})
        self.assertEqual(got["closed"], [False] * 4 + [True] * 2)
        # Those that asked nothing and went tell nothing.
        time.sleep(2)
        got = self.fetcher(self.p, {"mode": "many", "count": 4})
        self.assertEqual(got["closed"], [False] * 4)
        self.assertEqual(sent_files(self.link), [])
        time.sleep(2)
        # From nine addresses, four each: 32 in all stay.
        got = self.fetcher(self.many, {"mode": "many", "count": 4,
                                       "sources": self.many.addresses})
        self.assertEqual(got["closed"], [False] * 32 + [True] * 4)

    def test_offers_that_end_unfetched(self):
        self.link.send("bounds", lifetimeMs=1500)
        path = self.file("a.txt", 100)
        # Not fetched in time.
        self.offer([path])
        started = time.monotonic()
        line = next_of(self.link, ("fileSendReported",), 10)
        self.assertEqual((line["outcome"], line["reason"]), ("ended", "对方1.5秒内没有取走，已不再提供"))
        self.assertGreater(time.monotonic() - started, 1)
        self.link.send("bounds", lifetimeMs=60000)
        # Changed or gone when it is fetched.
        number = self.offer([path]).number
        with open(path, "ab") as out:
            out.write(b"more")
        got = self.fetcher(self.p, {"mode": "fetch", "request": self.request(number, 0)})
        self.assertEqual(got["received"], 0)
        line = next_of(self.link, ("fileSendReported",), 10)
        self.assertEqual((line["outcome"], line["reason"]), ("ended", f"{path}在提供给对方之后被修改了"))
        number = self.offer([path]).number
        os.remove(path)
        self.fetcher(self.p, {"mode": "fetch", "request": self.request(number, 0)})
        line = next_of(self.link, ("fileSendReported",), 10)
        self.assertEqual((line["outcome"], line["reason"]), ("ended", f"{path}已被移走或删除"))
        # Declined by the peer, or the peer left.
        path = self.file("b.txt", 100)
        number = self.offer([path]).number
        self.peer.send(self.a.address, RELEASEFILES, b"%d" % number)
        line = next_of(self.link, ("fileSendReported",), 10)
        self.assertEqual((line["outcome"], line["reason"]), ("ended", "对方不接收"))
        self.offer([path])
        self.peer.send(self.a.address, BR_EXIT, entry_extra("王五"))
        line = next_of(self.link, ("fileSendReported",), 10)
        self.assertEqual((line["outcome"], line["reason"]), ("ended", "对方已下线，已不再提供"))

    def test_what_cannot_be_offered(self):
        cases = (([os.path.join(self.a.home, "none.txt")],
                  f"找不到{os.path.join(self.a.home, 'none.txt')}"),
                 ([self.file(f"f{i}", 1) for i in range(11)], "一条信息最多附带10个文件或文件夹"))
        for attachments, reason in cases:
            with self.subTest(reason=reason):
                self.link.send("send", to=self.p.address, name="王五", text="看文件",
                               attachments=attachments)
                sent = next_of(self.link, ("sent",), 10)
                self.assertEqual((sent["outcome"], sent["reason"]), ("failed", reason))
        self.peer.nothing_of(SENDMSG, 0.5)

    def test_a_folder_fetched_whole(self):
        # The receiving side's own reader (which reads iptux's folders byte for byte), in a
        # second link, takes the stream: nested folders, Chinese names, an empty file and
        # an empty folder, a ':' in a name.
        folder = os.path.join(self.a.home, "资料")
        make_folder(folder)
        other = start_link(self.b, self.lan)
        self.link.wait("peerAnnounced", address=self.b.address)
        self.link.send("send", to=self.b.address, name="李四", text="资料", attachments=[folder])
        message = next_of(other, ("messageReceived",), 10)
        [offered] = message["files"]
        self.assertEqual((offered["name"], offered["folder"]), ("资料", True))
        into = os.path.join(self.b.home, "received")
        os.makedirs(into)
        done = fetch(other, message["offer"], offered, into, self.a.address)
        self.assertEqual(done["event"], "fetched", done)
        self.assertEqual(tree(done["path"]), tree(folder))
        [line] = sent_files(self.link)
        self.assertEqual((line["outcome"], line["path"]), ("fetched", folder))


class WithThePortTaken(unittest.TestCase):
    def test_the_link_says_so_and_tries_again(self):
        lan = Lan()
        self.addCleanup(lan.close)
        a = lan.add_host("pc-a")
        p = lan.add_host("pc-peer")
        lan.start()
        holder = subprocess.Popen(a.command([sys.executable, "-c",
                                             "import socket, time\n"
                                             "s = socket.socket()\n"
                                             "s.bind(('0.0.0.0', 2425))\n"
                                             "s.listen()\n"
                                             "print('ready', flush=True)\n"
                                             "time.sleep(60)\n"]),
                                  stdout=subprocess.PIPE, start_new_session=True)
        lan.processes.append(holder)
        self.assertEqual(holder.stdout.readline(), b"ready\n")
        link = start_link(a, lan)
        problem = next_of(link, ("portProblem",), 10)
        self.assertEqual((problem["port"], problem["tcp"], problem["holder"]),
                         (2425, True, "python3"))
        peer = ProtocolPeer(p)
        peer.send(a.address, BR_ENTRY, entry_extra("王五"))
        link.wait("peerAnnounced", address=p.address)
        path = os.path.join(a.home, "a.txt")
        write_random(path, 10)
        link.send("send", to=p.address, name="王五", text="看文件", attachments=[path])
        sent = next_of(link, ("sent",), 10)
        self.assertEqual((sent["outcome"], sent["reason"]),
                         ("failed", "本机的TCP端口2425被另一个程序占用，对方无法来取文件"))
        os.killpg(holder.pid, 9)
        holder.wait()
        self.assertEqual(next_of(link, ("tcpPortOpened",), 10)["port"], 2425)
        link.send("send", to=p.address, name="王五", text="看文件", attachments=[path])
        self.assertEqual(next_of(link, ("sent",), 10)["outcome"], "sent")


if __name__ == "__main__":
    unittest.main()
