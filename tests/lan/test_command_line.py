"""The command line (`ombrel send`, `ombrel broadcast`, `ombrel list`) on a simulated LAN.

pc-a runs the real main window, and every command runs on pc-a beside it, with no display:
it hands its request to that window, which sends from the program's port and prints back.
pc-b is named by every hosts file and WINBOX only by its own nmbd; each has a plain UDP
peer on the program's port that reads what arrives. pc-closed is named by the resolver
alone (no reverse entry, so no scan lists it) and nothing receives there.
"""

import os
import re
import subprocess
import unittest

from lan import NOT_FOUND_REMEDY, PROGRAM_PORT, SUBNET, Lan

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
PROGRAM = os.environ["OMBREL_PROGRAM"]
TIME = rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
SENT = "★★★信息已发送到目标计算机。★★★\n"
FINISHED = "★★★计算机列表刷新完毕。★★★"
# A script is told what to do in commands, not in the window's buttons.
NOT_FOUND = ("×××找不到目标计算机|nosuchpc|！请检查计算机名是否写对、对方是否已开机并连在本网络上；"
             "也可以用命令 ombrel list 列出本网络上的计算机，再用列出的名称或地址发送。×××\n")
NOT_LISTENING = "×××计算机|pc-closed|没有运行本程序，信息未被接收！请对方启动本程序后再发送。×××\n"
# An address of the subnet no computer has: nobody answers the kernel's ARP questions.
NOBODY = SUBNET + "99"
NO_COMPUTER = ("×××地址%s上没有计算机，信息未被接收！"
               "请检查地址是否写对、对方是否已开机并连在本网络上，然后重新发送。×××\n" % NOBODY)


def gb(text):
    return text.encode("gb18030")


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.a = cls.lan.add_host("pc-a")
        cls.b = cls.lan.add_host("pc-b")
        cls.winbox = cls.lan.add_host("WINBOX", naming="netbios")
        # Its firewall drops echo requests: its refusals are awaited the whole wait. Like
        # pc-closed, no scan lists it.
        cls.quiet = cls.lan.add_host("pc-quiet", drops_ping=True, reverse=False)
        cls.lan.add_host("pc-closed", reverse=False)
        cls.lan.start()
        cls.window = cls.a.start_driver(DRIVER)
        cls.peers = {host.name: host.start_peer() for host in (cls.b, cls.winbox, cls.quiet)}

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def tearDown(self):
        self.assert_window_receives()

    def ombrel(self, *args, stdin=b""):
        """Runs the program on pc-a without a display: (exit status, stdout, stderr)."""
        argv = ["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", PROGRAM, *args]
        result = self.a.run(argv, input=stdin, capture_output=True, timeout=60)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def arrived(self, name):
        received = self.peers[name].receive(timeout=5)
        self.assertIsNotNone(received, f"nothing arrived at {name}")
        payload, (address, port) = received
        self.assertEqual(address, self.a.address)
        # The window ran the command: from the program's port.
        self.assertEqual(port, PROGRAM_PORT)
        self.assertIsNone(self.peers[name].receive(timeout=0.3), f"a second datagram reached {name}")
        return payload

    def assert_window_receives(self):
        """pc-a's window still takes messages on the program's port."""
        text = "|pc-b|于2026-12-13 10:00:00给您发送的信息：\r\n还在吗——"
        self.peers["pc-b"].send_bytes(self.a.address, gb(text))
        self.assertTrue(self.window.wait_history(text)["ok"])

    def assert_message(self, payload, kind, body, signature):
        stamp = re.match(rb"\|pc-a\|" + gb("于") + b"(" + TIME + b")", payload)
        self.assertIsNotNone(stamp, payload)
        self.assertEqual(payload, b"|pc-a|" + gb("于") + stamp.group(1) + gb(kind) + b"\r\n" + gb(body)
                         + b"\xa1\xaa\xa1\xaa" + gb(signature))

    def test_send(self):
        # (case, arguments, standard input, exit status, stdout, stderr, receiver, body, signature)
        rows = [
            ("by hosts name", ["send", "pc-b", "你好，", "乙|丙"], b"", 0, SENT, "", "pc-b", "你好， 乙|丙", ""),
            # Where the window's last refresh found it.
            ("by NetBIOS name", ["send", "--signature", "张三", "WINBOX", "开会"], b"", 0, SENT, "",
             "WINBOX", "开会", "张三"),
            ("from standard input", ["send", "pc-b"], "备份完成|東運\n第二行\n".encode(), 0, SENT, "",
             "pc-b", "备份完成|東運\r\n第二行", ""),
            ("from standard input, quiet", ["send", "-q", "pc-b", "-"], "一行".encode(), 0, "", "",
             "pc-b", "一行", ""),
            ("words that look like options", ["send", "pc-b", "-5", "--quiet"], b"", 0, SENT, "",
             "pc-b", "-5 --quiet", ""),
            ("unknown name", ["send", "nosuchpc", "喂"], b"", 1, "", NOT_FOUND,
             None, None, None),
            ("empty standard input", ["send", "pc-b"], b"", 1, "", "×××发送内容不能为空！×××\n", None, None, None),
            ("nothing listens", ["send", "pc-closed", "在吗"], b"", 1, SENT, NOT_LISTENING, None, None, None),
            ("no answer to ping", ["send", "pc-quiet", "在吗"], b"", 0, SENT, "", "pc-quiet", "在吗", ""),
            ("nobody at the address", ["send", NOBODY, "在吗"], b"", 1, SENT, NO_COMPUTER, None, None, None),
        ]
        self.window.click("按钮刷新计算机列表")
        for case, args, stdin, status, out, err, receiver, body, signature in rows:
            with self.subTest(case):
                self.assertEqual(self.ombrel(*args, stdin=stdin), (status, out, err))
                if receiver:
                    self.assert_message(self.arrived(receiver), "给您发送的信息：", body, signature)
                else:
                    for peer in self.peers.values():
                        self.assertIsNone(peer.receive(timeout=0.2))
                self.assert_window_receives()

    def test_standard_input_within_bounds(self):
        """A message is one datagram: standard input is read only as far as a message could
        go, so an endless pipe ends the command too; a NUL byte is refused."""
        # The header ("|pc-a|于" time "给您发送的信息：" CR LF) and "——" take 49 bytes.
        longest = 65507 - 49
        too_long = ("ombrel send: the text on standard input is longer than one message can carry "
                    "(65507 bytes); nothing was sent. Shorten it, or send it in parts.\n")
        has_nul = ("ombrel send: the text on standard input holds a NUL byte, which no message can "
                   "carry; nothing was sent.\n")
        rows = [
            ("the longest text", b"x" * longest + b"\n", 0, SENT, "", "x" * longest),
            ("a byte more", b"x" * (longest + 1), 1, "",
             "×××信息太长，无法发送：共65508字节，一条信息最多65507字节！请缩短信息，或分几次发送。×××\n", None),
            ("far more than a message", "好".encode() * 40000, 1, "", too_long, None),
            ("a NUL byte", b"before\0after\n", 1, "", has_nul, None),
        ]
        for case, stdin, status, out, err, body in rows:
            with self.subTest(case):
                self.assertEqual(self.ombrel("send", "pc-b", stdin=stdin), (status, out, err))
                if body:
                    self.assert_message(self.arrived("pc-b"), "给您发送的信息：", body, "")
                else:
                    self.assertIsNone(self.peers["pc-b"].receive(timeout=0.2))
        with self.subTest("an endless pipe"):
            result = self.a.run(["sh", "-c", 'yes 一行 | env -u DISPLAY -u WAYLAND_DISPLAY "$0" send pc-b', PROGRAM],
                                capture_output=True, timeout=60)
            self.assertEqual((result.returncode, result.stdout.decode(), result.stderr.decode()), (1, "", too_long))
            self.assertIsNone(self.peers["pc-b"].receive(timeout=0.2))

    def test_broadcast_reaches_the_computers_found(self):
        before = self.window.history()
        self.assertEqual(self.ombrel("broadcast", "--signature", "老王", "今晚聚餐"),
                         (0, "★★★广播消息被发送到下列计算机：|pc-a|pc-b|WINBOX|★★★\n", ""))
        for name in ("pc-b", "WINBOX"):
            self.assert_message(self.arrived(name), "发布的广播信息：", "今晚聚餐", "老王")
        # pc-a's window ran it (its history says so) and got its copy too.
        self.window.wait_history("今晚聚餐——老王")
        self.assertRegex(self.window.history()[len(before):],
                         r"\r\n★★★广播消息被发送到下列计算机：\|pc-a\|pc-b\|WINBOX\|★★★"
                         r"\r\n-{56}\r\n\|pc-a\|于[-0-9: ]{19}发布的广播信息：\r\n今晚聚餐——老王$")

    def test_list_matches_the_window(self):
        self.window.click("按钮刷新计算机列表")
        self.window.wait_history(FINISHED)
        computers = self.window.state()["computers"]
        self.assertEqual(computers, ["pc-a", "pc-b", "WINBOX"])
        addresses = {"pc-a": self.a.address, "pc-b": self.b.address, "WINBOX": self.winbox.address}
        self.assertEqual(self.ombrel("list"), (0, "".join(f"{n} {addresses[n]}\n" for n in computers), ""))
        self.assertEqual(self.ombrel("list", "--names-only"), (0, "".join(f"{n}\n" for n in computers), ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
