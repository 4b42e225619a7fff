"""Every computer of a LAN is listed and reached, whatever its firewall, the LAN's mask,
the alphabet of its name, or the other interfaces of the computer that scans.

The LAN is a /23 (10.78.0.0-10.78.1.255). "scanner" runs the real main window at
10.78.0.11 and is set up as a desktop: its own name on 127.0.1.1 (as Debian writes it), a
container bridge docker0 and a full-tunnel VPN's tun0 with the routes 0.0.0.0/1 and
128.0.0.0/1, both made before its LAN interface. One row keeps the LAN's default route,
the other has none (an office LAN without a gateway). The other computers:
  PC-WIN        10.78.0.21  drops ping (nftables); named only by its nmbd, also as BOSSPC
  laptop        10.78.0.31  answers ping 300 ms late, and is in the scanner's neighbour
                            table before the refresh, so only its late reply shows it
  caiwu         10.78.0.41  named only by its avahi-daemon, as 财务部的电脑.local
  farpc         10.78.1.20  in the far half of the /23
"""

import os
import time
import unittest

from lan import PROGRAM_PORT, Lan

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
STARTED = "\r\n★★★正在刷新计算机列表，请稍候……★★★"
FINISHED = "\r\n★★★计算机列表刷新完毕。★★★"
LISTED = ["scanner", "PC-WIN", "laptop", "财务部的电脑.local", "farpc"]


class EveryComputer:
    desktop = None

    @classmethod
    def setUpClass(cls):
        cls.lan = Lan(prefix_length=23)
        cls.scanner = cls.lan.add_host("scanner", number=11, naming="none", desktop=cls.desktop)
        cls.windows = cls.lan.add_host("PC-WIN", number=21, naming="netbios", drops_ping=True,
                                       netbios_aliases=["BOSSPC"])
        cls.laptop = cls.lan.add_host("laptop", number=31)
        cls.chinese = cls.lan.add_host("caiwu", number=41, naming="mdns", mdns_name="财务部的电脑")
        cls.far = cls.lan.add_host("farpc", address="10.78.1.20")
        cls.lan.start()
        cls.lan.answer_ping_late(cls.laptop, 0.3)
        cls.others = [cls.windows, cls.laptop, cls.chinese, cls.far]
        cls.peers = {host.name: host.start_peer() for host in cls.others}
        cls.window = cls.scanner.start_driver(DRIVER)

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def send(self, target, body):
        self.window.set_text("编辑框目标计算机", target)
        self.window.set_text("编辑框发送信息", body)
        self.window.click("按钮发送信息")

    def assert_received(self, host, body):
        datagram = self.peers[host.name].receive()
        self.assertIsNotNone(datagram, f"nothing reached {host.name}")
        payload, sender = datagram
        self.assertEqual(sender, (self.scanner.address, PROGRAM_PORT))
        self.assertIn("\r\n" + body + "——", payload.decode("gb18030"))

    def test_every_computer_listed_and_reached(self):
        state = self.window.state()
        self.assertEqual(state["appState"]["subnetPrefix"], "10.78.0.")
        self.assertEqual(state["progress"]["maximum"], 510)

        # By their own names before any scan: mDNS for the Chinese name, a NetBIOS query to
        # the /23's broadcast address for an alias that no list shows.
        self.send("财务部的电脑.local", "你好")
        self.assert_received(self.chinese, "你好")
        self.send("BOSSPC", "老板好")
        self.assert_received(self.windows, "老板好")

        # The laptop's link-layer address is known before the scan, as on a LAN in use.
        self.assertEqual(self.scanner.run(["fping", "-r", "0", "-t", "2000", self.laptop.address],
                                          capture_output=True).returncode, 0)
        before = self.window.history()
        started = time.monotonic()
        self.window.click("按钮刷新计算机列表")
        print(f"  refresh returned after {time.monotonic() - started:.2f} s", flush=True)
        time.sleep(2)  # late answers come within 1 s of their requests
        state = self.window.state()
        self.assertEqual(state["computers"], LISTED)
        self.assertEqual(state["history"][len(before):], STARTED + FINISHED)
        self.assertEqual(state["progress"]["value"], 510)

        self.window.set_text("编辑框发送信息", "全体注意")
        before = self.window.history()
        self.window.click("按钮广播信息")
        # The scanner's own copy may follow the notice.
        self.assertTrue(self.window.history()[len(before):].startswith(
            "\r\n★★★广播消息被发送到下列计算机：|" + "|".join(LISTED) + "|★★★"))
        for host in self.others:
            self.assert_received(host, "全体注意")


class WithDefaultRoute(EveryComputer, unittest.TestCase):
    desktop = "default route"


class WithoutDefaultRoute(EveryComputer, unittest.TestCase):
    desktop = "no default route"


if __name__ == "__main__":
    unittest.main(verbosity=2)
