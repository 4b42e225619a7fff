"""Files offered by IP Messenger users, fetched by the IP Messenger link.

pc-a runs the link alone (tests/ipmsg/ipmsg_link_tool.cpp); pc-iptux iptux's own engine
(tests/ipmsg/iptux_headless.cpp), which offers real files and serves them; pc-peer a sender
of this test's own: offers by hand on UDP 2425 and a file server on TCP 2425 that lies
about sizes, stalls and closes early (tests/ipmsg/file_server_peer.py).
"""

import hashlib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipmsg_peers import (FILEATTACHOPT, IPTUX_HEADLESS, SENDCHECKOPT, SENDMSG, UTF8OPT,
                         ProtocolPeer, file_pattern, lan_with_iptux, start_file_server)
from lan import Lan
from test_ipmsg_link import TOOL, LinkTool, start_link



def next_of(tool, events, timeout):
    """The next line of `tool` whose event is one of `events`; lines of other events are
    passed over."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"{tool.name}: none of {events} within {timeout} s")
        line = tool._next(left)
        if line.get("event") in events:
            return line


def fetch(tool, offer, file, folder, address, silence_ms=None, timeout=60):
    """Fetches `file` (a messageReceived's entry); the last line: fetched or fetchFailed,
    with the progress lines before it in "progress"."""
    fields = {"from": address, "offer": offer, "file": file["id"], "name": file["name"],
              "size": file["size"], "folder": folder, "tag": file["name"],
              "isFolder": file.get("folder", False)}
    if silence_ms is not None:
        fields["silenceMs"] = silence_ms
    tool.send("fetch", **fields)
    progress = []
    while True:
        line = next_of(tool, ("fetchProgress", "fetched", "fetchFailed"), timeout)
        if line["event"] == "fetchProgress":
            progress.append((line["received"], line["size"]))
            continue
        line["progress"] = progress
        return line


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def tree(root):
    """Every folder and file under `root`: relative path -> content (None for a folder)."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders:
            found[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as data:
                found[os.path.relpath(os.path.join(folder, name), root)] = data.read()
    return found


def make_tree(root, layout):
    """Writes `layout` (relative path -> content) under `root`, and an empty folder 空目录."""
    for path, content in layout.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "wb") as out:
            out.write(content)
    os.makedirs(os.path.join(root, "空目录"))


def header(name, size, attr):
    """One entry of a folder's stream, as the protocol writes it ("::" for ':')."""
    rest = b":%s:%x:%x:" % (name.replace(b":", b"::"), size, attr)
    return b"%04x" % (len(rest) + 4) + rest


@unittest.skipUnless(IPTUX_HEADLESS, "iptux's headers and libiptux-core are not installed")
class FromIptux(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b, self.iptux = lan_with_iptux()
        self.link = start_link(self.a, self.lan)
        self.iptux.wait_line(r"ONLINE 10\.78\.0\.11:2425 ")
        self.folder = os.path.join(self.a.home, "received")
        os.makedirs(self.folder)

    def tearDown(self):
        self.lan.close()

    def offer(self, name, size):
        path = os.path.join(self.b.home, name)
        with open(path, "wb") as out:
            left = size
            while left:
                block = os.urandom(min(left, 1 << 20))
                out.write(block)
                left -= len(block)
        self.iptux.command(f"file {self.a.address} {path}")
        message = next_of(self.link, ("messageReceived",), 10)
        self.assertEqual(message["from"], self.b.address)
        return path, message

    def test_files_arrive_whole(self):
        # A megabyte, then a larger file, each the bytes iptux holds.
        for name, size in (("季度报告.pdf", 1 << 20), ("big.iso", 200 << 20)):
            with self.subTest(name=name):
                path, message = self.offer(name, size)
                [offered] = message["files"]
                self.assertEqual((offered["name"], offered["size"], offered["folder"]),
                                 (name, size, False))
                done = fetch(self.link, message["offer"], offered, self.folder, self.b.address)
                self.assertEqual(done["event"], "fetched", done)
                self.assertEqual(done["path"], os.path.join(self.folder, name))
                self.assertEqual(digest(done["path"]), digest(path))
                self.assertEqual(done["progress"][-1], (size, size))
                print(f"\n{name}: {size / done['seconds'] / 1e6:.0f} MB/s", file=sys.stderr)
        # The same name again is saved beside the first, which stays.
        path, message = self.offer("季度报告.pdf", 1000)
        done = fetch(self.link, message["offer"], message["files"][0], self.folder,
                     self.b.address)
        self.assertEqual(done["path"], os.path.join(self.folder, "季度报告 (2).pdf"))
        self.assertEqual(digest(done["path"]), digest(path))
        self.assertEqual(os.path.getsize(os.path.join(self.folder, "季度报告.pdf")), 1 << 20)

    def test_a_folder_arrives_whole(self):
        source = os.path.join(self.b.home, "资料")
        layout = {"说明.txt": os.urandom(1000), "子目录/数据.bin": os.urandom(3 << 20),
                  "子目录/深一层/空.txt": b"", "子目录/深一层/c.txt": b"c"}
        make_tree(source, layout)
        self.iptux.command(f"file {self.a.address} {source}")
        message = next_of(self.link, ("messageReceived",), 10)
        [offered] = message["files"]
        self.assertEqual((offered["name"], offered["folder"]), ("资料", True))
        done = fetch(self.link, message["offer"], offered, self.folder, self.b.address)
        self.assertEqual(done["event"], "fetched", done)
        self.assertEqual(done["path"], os.path.join(self.folder, "资料"))
        self.assertEqual(tree(done["path"]), tree(source))


class FromHostilePeer(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()
        self.a = self.lan.add_host("pc-a")
        self.p = self.lan.add_host("pc-peer")
        self.lan.start()
        self.link = start_link(self.a, self.lan)
        self.peer = ProtocolPeer(self.p, user=b"mallory", host_name=b"pc-peer")
        self.server = start_file_server(self.p)
        self.folder = os.path.join(self.a.home, "received")
        os.makedirs(self.folder)
        with open(os.path.join(self.a.home, "outside"), "wb") as out:
            out.write(b"untouched")

    def tearDown(self):
        self.lan.close()

    def offered(self, files, utf8=True):
        extra = "看文件".encode() + b"\0" + files + b"\0"
        number = self.peer.send(self.a.address,
                                SENDMSG | SENDCHECKOPT | FILEATTACHOPT | (UTF8OPT if utf8 else 0),
                                extra)
        message = next_of(self.link, ("messageReceived",), 10)
        self.assertEqual(message["offer"], number)
        return message

    def saved(self):
        return sorted(os.listdir(self.folder))

    def test_names_stay_in_the_folder(self):
        message = self.offered(b"1:../outside:9:0:1:\a2:/etc/passwd:9:0:1:\a"
                               b"3:..:9:0:1:\a4:a\x1b[31mb:9:0:1:\a")
        self.assertEqual([f["name"] for f in message["files"]],
                         ["../outside", "/etc/passwd", "..", "a\x1b[31mb"])
        self.server.serve("exact", 9)
        paths = []
        for file in message["files"]:
            done = fetch(self.link, message["offer"], file, self.folder, self.p.address)
            self.assertEqual(done["event"], "fetched", done)
            paths.append(done["path"])
            # Asked as the protocol says: offer, file and offset in hex.
            request = self.server.wait_event("request")["data"]
            self.assertTrue(request.endswith(f":{0x60}:{message['offer']:x}:{file['id']:x}:0"),
                            request)
        self.assertEqual(paths, [os.path.join(self.folder, n)
                                 for n in ("_outside", "_etc_passwd", "未命名文件", "a_[31mb")])
        with open(os.path.join(self.a.home, "outside"), "rb") as kept:
            self.assertEqual(kept.read(), b"untouched")
        for path in paths:
            with open(path, "rb") as data:
                self.assertEqual(data.read(), file_pattern(9))

    def test_what_goes_wrong_leaves_no_file(self):
        size = 4 << 20
        message = self.offered(b"1:data.bin:%x:0:1:\a" % size)
        [file] = message["files"]
        cases = (("short", "对方在发送 4194304 字节中的 2097152 字节后关闭了连接，文件没有收完"),
                 ("long", "对方发送的数据多于它提供的 4194304 字节"),
                 ("stall", "1.5 秒内没有收到对方的数据，文件没有收完"),
                 ("refuse", "对方在发送 4194304 字节中的 0 字节后关闭了连接，文件没有收完"))
        for mode, reason in cases:
            with self.subTest(mode=mode):
                self.server.serve(mode, size)
                started = time.monotonic()
                done = fetch(self.link, message["offer"], file, self.folder, self.p.address,
                             silence_ms=1500)
                self.assertEqual((done["event"], done.get("reason")), ("fetchFailed", reason))
                self.assertEqual(self.saved(), [])
                if mode == "stall":
                    self.assertLess(time.monotonic() - started, 10)
        # Nothing listens on 2425: said so, and no file either.
        self.server.stop()
        done = fetch(self.link, message["offer"], file, self.folder, self.p.address)
        self.assertEqual(done["event"], "fetchFailed")
        self.assertIn("10.78.0.12", done["reason"])
        self.assertEqual(self.saved(), [])

    def test_a_folder_stays_in_the_folder(self):
        message = self.offered(b"1:docs:0:0:2:\a")
        [folder] = message["files"]
        self.assertTrue(folder["folder"])
        stream = (header(b"docs", 0, 2) + header(b"..", 0, 2) + header(b"../../evil", 3, 1)
                  + b"bad" + header(b".", 0, 3) + header(b"/etc", 0, 2) + header(b"x:y", 2, 1)
                  + b"ok" + header(b".", 0, 3) + header(b".", 0, 3))
        self.server.serve("bytes", data=stream)
        done = fetch(self.link, message["offer"], folder, self.folder, self.p.address)
        self.assertEqual(done["event"], "fetched", done)
        self.assertEqual(tree(self.folder), {"docs": None, "docs/未命名文件": None,
                                             "docs/未命名文件/_.._evil": b"bad",
                                             "docs/_etc": None, "docs/_etc/x:y": b"ok"})
        self.assertEqual(self.server.wait_event("request")["data"].split(":")[4:],
                         [str(0x62), f"{message['offer']:x}", "1"])
        # Cut short, badly formed, nested too deep, or more after its end: said, and nothing
        # of it kept.
        cases = ((header(b"docs", 0, 2) + header(b"a", 10, 1) + b"12345",
                  "对方在文件夹发送完之前关闭了连接，文件夹没有收完"),
                 (header(b"docs", 0, 2) + b"zz:a:1:1:", "对方发送的文件夹数据格式不对"),
                 (header(b"docs", 0, 2) + header(b"a", 1, 7) + b"1",
                  "对方发送的文件夹数据格式不对"),
                 (header(b"docs", 0, 2) * 70, "对方发送的文件夹超过64层"),
                 (header(b"docs", 0, 2) + header(b".", 0, 3) + b"more",
                  "对方在文件夹结束后还发送了数据"))
        for stream, reason in cases:
            with self.subTest(reason=reason):
                self.server.serve("bytes", data=stream)
                done = fetch(self.link, message["offer"], folder, self.folder, self.p.address)
                self.assertEqual((done["event"], done.get("reason")), ("fetchFailed", reason))
                self.assertEqual(sorted(os.listdir(self.folder)), ["docs"])

    def test_cancelled_while_it_comes(self):
        # A file a quarter sent, then a sender gone silent; a folder with part of its file.
        # The user cancels: the connection is closed (the sender sees it) and nothing of
        # it stays, the folder made for it included.
        size = 4 << 20
        message = self.offered(b"1:data.bin:%x:0:1:\a2:docs:0:0:2:\a" % size)
        file, folder = message["files"]
        base = {"from": self.p.address, "offer": message["offer"], "folder": self.folder}
        self.server.serve("stall", size)
        self.link.send("fetch", file=file["id"], name=file["name"], size=size, tag="file", **base)
        self.assertEqual(next_of(self.link, ("fetchProgress",), 10)["tag"], "file")
        self.assertEqual(self.saved(), ["data.bin"])
        self.link.send("cancelFetch", tag="file")
        next_of(self.link, ("fetchCancelled",), 10)
        self.assertEqual(self.saved(), [])
        self.server.wait_event("closed")

        self.server.serve("bytes", data=header(b"docs", 0, 2) + header(b"a.bin", 100, 1)
                          + b"x" * 50, hold=True)
        self.link.send("fetch", file=folder["id"], name=folder["name"], size=0, isFolder=True,
                       tag="folder", **base)
        inside = os.path.join(self.folder, "docs", "a.bin")
        deadline = time.monotonic() + 10
        while not os.path.exists(inside):
            self.assertLess(time.monotonic(), deadline, "the folder's file made within 10 s")
            time.sleep(0.02)
        self.link.send("cancelFetch", tag="folder")
        next_of(self.link, ("fetchCancelled",), 10)
        self.assertEqual(self.saved(), [])
        self.server.wait_event("closed")
        # Nothing more is told of either.
        time.sleep(0.5)
        self.link.send("cancelFetch", tag="file")
        after = next_of(self.link, ("fetchCancelled", "fetched", "fetchFailed"), 10)
        self.assertEqual((after["event"], after["tag"]), ("fetchCancelled", "file"))

    def test_a_size_beyond_the_disk(self):
        message = self.offered(b"1:huge.bin:%x:0:1:\a" % (1 << 60))
        done = fetch(self.link, message["offer"], message["files"][0], self.folder,
                     self.p.address)
        self.assertEqual(done["event"], "fetchFailed")
        self.assertTrue(done["reason"].startswith("磁盘空间不足：文件有 1152921504606846976 字节，"),
                        done["reason"])
        self.assertEqual(self.saved(), [])

    def test_an_empty_file(self):
        message = self.offered(b"1:empty.txt:0:0:1:\a", utf8=False)
        self.server.serve("exact", 0)
        done = fetch(self.link, message["offer"], message["files"][0], self.folder,
                     self.p.address)
        self.assertEqual(done["event"], "fetched", done)
        self.assertEqual(os.path.getsize(done["path"]), 0)



class OnASmallDisk(unittest.TestCase):
    """The link saves into a 3 MB file system of its own (a tmpfs in a mount namespace of
    its process), which the test fills through /proc/PID/root while a file comes."""

    def setUp(self):
        self.lan = Lan()
        self.a = self.lan.add_host("pc-a")
        self.p = self.lan.add_host("pc-peer")
        self.lan.start()
        self.folder = os.path.join(self.a.home, "small")
        os.makedirs(self.folder)
        self.link = self.a._start(LinkTool, [
            "unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs -o size=3m tmpfs "$0" && exec "$1"', self.folder, TOOL],
            "ipmsg-link")
        self.link.wait_event("ready")
        self.link.command("open", host=self.a.name, user="李四", address=self.a.address,
                          broadcast=self.lan.broadcast, sendingOnly=False)
        self.link.wait_event("opened")
        self.peer = ProtocolPeer(self.p, user=b"mallory", host_name=b"pc-peer")
        self.server = start_file_server(self.p)
        self.inside = f"/proc/{self.link.process.pid}/root{self.folder}"

    def tearDown(self):
        self.lan.close()

    def test_the_disk_fills_while_a_file_comes(self):
        size = 2 << 20
        number = self.peer.send(self.a.address, SENDMSG | FILEATTACHOPT | UTF8OPT,
                                b"\0" + b"1:a.bin:%x:0:1:\a2:b.bin:%x:0:1:\a\0" % (size, size))
        message = next_of(self.link, ("messageReceived",), 10)
        self.assertEqual(message["offer"], number)
        first, second = message["files"]
        # Another program fills the disk while the first file comes: its room was taken at
        # its start, so it arrives whole.
        self.server.serve("pause", size)
        self.link.send("fetch", **{"from": self.p.address, "offer": number, "file": first["id"],
                                   "name": first["name"], "size": size, "folder": self.folder})
        self.server.wait_event("request")
        filled = 0
        with open(os.path.join(self.inside, "filler"), "wb") as filler:
            try:
                while True:
                    filler.write(b"f" * 65536)
                    filler.flush()
                    filled += 65536
            except OSError:
                pass
        self.assertLess(filled, 2 << 20)
        done = next_of(self.link, ("fetched", "fetchFailed"), 20)
        self.assertEqual(done["event"], "fetched", done)
        with open(os.path.join(self.inside, "a.bin"), "rb") as data:
            self.assertEqual(data.read(), file_pattern(size))
        # The second does not fit what is left: said at once, nothing made.
        done = fetch(self.link, number, second, self.folder, self.p.address)
        self.assertEqual(done["event"], "fetchFailed")
        self.assertTrue(done["reason"].startswith(
            f"磁盘空间不足：文件有 {size} 字节，{self.folder} 只剩 "), done["reason"])
        self.assertEqual(sorted(os.listdir(self.inside)), ["a.bin", "filler"])


if __name__ == "__main__":
    unittest.main()
