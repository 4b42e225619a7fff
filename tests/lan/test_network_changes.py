"""The LAN as the kernel uses it, on laptops and desktops whose network is more than one
plain interface.

"scanner" runs the real program at 10.78.0.10, named by nobody (so the list shows it under
its host name at the address it takes as its own). "quiet" at 10.78.0.21 drops ping
(nftables) and is named by the hosts files: only the kernel's neighbour table of the
interface that asked shows it is there.
"""

import os
import subprocess
import time
import unittest

from lan import PROGRAM_PORT, Lan

PROGRAM = os.environ["OMBREL_PROGRAM"]
DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
FINISHED = "★★★计算机列表刷新完毕。★★★"
NO_ADDRESS = ("×××找不到本机的网络地址，无法刷新计算机列表！"
              "请检查网线或无线网络是否已连接，连上后本程序会自动刷新计算机列表。×××")
NO_NETWORK = "×××本机没有连上网络，信息未发送到|pc-b|！请检查网线或无线网络是否已连接。×××"
LOST = ("×××网络已断开：找不到本机的网络地址，暂时不能刷新计算机列表，也不能按名称发送信息。"
        "网络恢复后本程序会自动继续。×××")


def list_computers(host):
    """`ombrel list` run on `host` without a display: its lines."""
    argv = ["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", PROGRAM, "list"]
    result = host.run(argv, capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode().splitlines(), result.stderr.decode()


class WiredAndWifi(unittest.TestCase):
    """A laptop on one LAN by wire (eth0, 10.78.0.10) and by Wi-Fi (wlan0, 10.78.0.11, its
    subnet route at metric 600 as NetworkManager sets it), the default route on Wi-Fi
    only: the kernel sends to the LAN from eth0, so peers see 10.78.0.10 and eth0's
    neighbour table holds the ARP answers."""

    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.scanner = cls.lan.add_host("scanner", number=10, naming="none")
        cls.quiet = cls.lan.add_host("quiet", number=21, drops_ping=True)
        cls.lan.add_interface(cls.scanner, "wlan0", "10.78.0.11", metric=600)
        cls.scanner.run(["ip", "route", "replace", "default", "dev", "wlan0", "metric", "600"], check=True)
        cls.scanner.run(["ip", "route", "del", "default", "dev", "eth0"], check=True)
        cls.lan.start()

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def test_own_address_and_neighbours_of_the_interface_the_kernel_uses(self):
        route = self.scanner.run(["ip", "route", "get", "10.78.0.21"], capture_output=True, text=True).stdout
        self.assertIn("dev eth0 src 10.78.0.10", route)
        status, lines, errors = list_computers(self.scanner)
        self.assertEqual((status, errors), (0, ""))
        self.assertEqual(lines, ["scanner 10.78.0.10", "quiet 10.78.0.21"])


class WiderThanTheScan(unittest.TestCase):
    """An office /21 (10.78.0.0-10.78.7.255): the scanner at 10.78.0.11 scans the /22 around
    it; "colleague" at 10.78.5.20 is beyond it, named by the hosts files."""

    @classmethod
    def setUpClass(cls):
        cls.lan = Lan(prefix_length=21)
        cls.scanner = cls.lan.add_host("scanner", number=11)
        cls.colleague = cls.lan.add_host("colleague", address="10.78.5.20")
        cls.lan.start()
        cls.peer = cls.colleague.start_peer()
        cls.window = cls.scanner.start_driver(DRIVER)

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def test_finished_notice_says_what_was_scanned(self):
        before = self.window.history()
        self.window.click("按钮刷新计算机列表")
        self.assertEqual(self.window.history()[len(before):],
                         "\r\n★★★正在刷新计算机列表，请稍候……★★★"
                         "\r\n★★★计算机列表刷新完毕。本网络10.78.0.0/21比扫描的范围大：只扫描了10.78.0.0/22，"
                         "其外的计算机不会列出，但按名称发送仍能送达。★★★")
        self.assertEqual(self.window.state()["computers"], ["scanner"])
        self.window.set_text("编辑框目标计算机", "colleague")
        self.window.set_text("编辑框发送信息", "你在哪")
        self.window.click("按钮发送信息")
        received = self.peer.receive(timeout=5)
        self.assertIsNotNone(received, "nothing reached the colleague")
        self.assertTrue(received[0].decode("gb18030").endswith("你在哪——*在此输入签名*"))


def now_using(interface, address):
    return f"★★★网络已变化：现在使用{interface} {address}/24★★★"


class FollowsTheNetwork(unittest.TestCase):
    """The real main window on "scanner" (10.78.0.11) while its network changes under it,
    as the kernel changes it for NetworkManager or a DHCP client. "pc-b" (10.78.0.12) and
    "pc-c" (10.78.7.20, another subnet on the same wire) are named by the hosts files and
    run a UDP peer each. Each row is a list of steps: ("ip", command run on the scanner),
    ("expect", a line the history gains, in order), ("list", the computer list once the
    refresh the change started has finished), ("send", name, what the history says)."""

    CASES = {
        "LAN comes up after the start": [
            ("ip", "addr flush dev eth0"), ("ip", "link set eth0 down"),
            ("start",), ("expect", NO_ADDRESS),
            ("send", "pc-b", NO_NETWORK),
            ("ip", "link set eth0 up"), ("ip", "addr add 10.78.0.11/24 dev eth0"),
            ("ip", "route add default dev eth0"),
            ("expect", now_using("eth0", "10.78.0.11")), ("list", ["scanner", "pc-b"]),
            ("send", "pc-b", "★★★信息已发送到目标计算机。★★★"), ("received", "pc-b"),
        ],
        "DHCP moves it to another subnet": [
            ("start",), ("refresh",), ("list", ["scanner", "pc-b"]),
            ("ip", "addr del 10.78.0.11/24 dev eth0"), ("ip", "addr add 10.78.7.11/24 dev eth0"),
            ("ip", "route replace default dev eth0"),
            ("expect", now_using("eth0", "10.78.7.11")), ("list", ["scanner", "pc-c"]),
            ("prefix", "10.78.7."),
            ("send", "pc-c", "★★★信息已发送到目标计算机。★★★"), ("received", "pc-c"),
        ],
        "--interface's interface appears": [
            ("start", "--interface", "wlan0"),
            ("expect", "×××网络接口wlan0不存在、未启用或没有IPv4地址，无法刷新计算机列表！"
                       "请用命令 ip -4 addr 查看本机的网络接口，再用 --interface 选项指定其中连着局域网的那一个。×××"),
            ("wlan", "10.78.0.31"),
            ("expect", now_using("wlan0", "10.78.0.31")),
            # Its wired address answers as "scanner" too.
            ("list", ["scanner", "pc-b", "scanner"]),
        ],
        "link down and up": [
            ("start",), ("refresh",), ("list", ["scanner", "pc-b"]),
            ("ip", "link set eth0 down"), ("expect", LOST),
            ("send", "pc-b", NO_NETWORK),
            # The kernel takes the default route away with the link: the first interface
            # with an address is the LAN again.
            ("ip", "link set eth0 up"), ("expect", now_using("eth0", "10.78.0.11")),
            ("list", ["scanner", "pc-b"]),
        ],
    }

    def run_case(self, steps):
        with Lan() as lan:
            scanner = lan.add_host("scanner", number=11)
            peers = {"pc-b": lan.add_host("pc-b", number=12), "pc-c": lan.add_host("pc-c", address="10.78.7.20")}
            lan.start()
            listeners = {name: host.start_peer() for name, host in peers.items()}
            window = None
            seen = 0  # history characters already matched
            finished = 0
            for step in steps:
                kind, *args = step
                if kind == "ip":
                    scanner.run(["ip", *args[0].split()], check=True)
                elif kind == "start":
                    window = scanner.start_driver(DRIVER, arguments=args)
                    seen = 0
                elif kind == "wlan":
                    lan.add_interface(scanner, "wlan0", args[0])
                elif kind == "refresh":
                    window.click("按钮刷新计算机列表")
                elif kind == "expect":
                    reply = window.wait_history(args[0], count=window.history()[:seen].count(args[0]) + 1,
                                                timeout=10)
                    self.assertTrue(reply["ok"], f"the history never said {args[0]}:\n{window.history()}")
                    seen = window.history().index(args[0], seen) + len(args[0])
                    finished = window.history()[:seen].count(FINISHED)
                elif kind == "list":
                    # The refresh the change started, to its end; late finds within 1 s.
                    reply = window.wait_history(FINISHED, count=finished + 1, timeout=15)
                    self.assertTrue(reply["ok"], f"no refresh finished:\n{window.history()}")
                    finished += 1
                    time.sleep(1.2)
                    self.assertEqual(window.state()["computers"], args[0])
                elif kind == "prefix":
                    self.assertEqual(window.state()["appState"]["subnetPrefix"], args[0])
                elif kind == "send":
                    window.set_text("编辑框目标计算机", args[0])
                    window.set_text("编辑框发送信息", "网络好了吗")
                    before = window.history()
                    window.click("按钮发送信息")
                    self.assertTrue(window.history()[len(before):].endswith(args[1]), window.history()[len(before):])
                    seen = len(window.history())
                elif kind == "received":
                    received = listeners[args[0]].receive(timeout=5)
                    self.assertIsNotNone(received, f"nothing reached {args[0]}")
                    self.assertTrue(received[0].decode("gb18030").endswith("网络好了吗——*在此输入签名*"))
                    self.assertEqual(received[1][1], PROGRAM_PORT)
            # Each change is said once.
            history = window.history()
            for kind, *args in steps:
                if kind == "expect":
                    self.assertEqual(history.count(args[0]), sum(1 for k, *a in steps if k == "expect" and a == args),
                                     history)

    def test_changes(self):
        for name, steps in self.CASES.items():
            with self.subTest(name):
                started = time.monotonic()
                self.run_case(steps)
                print(f"  {name}: {time.monotonic() - started:.1f} s", flush=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
