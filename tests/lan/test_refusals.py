"""Sends that a computer refuses, on a simulated LAN.

pc-a runs the real main window. On pc-closed nothing receives on the program's port, so
its kernel answers port unreachable; pc-wall's firewall rejects the port with
administratively prohibited; pc-drop's firewall drops it without a word; pc-b is a peer
that receives.
"""

import os
import re
import unittest

from lan import PROGRAM_PORT, Lan

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
SEPARATOR = "-" * 56
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"


OPEN_PORT = "请对方在防火墙中允许UDP端口40027（例如 sudo ufw allow Ombrel）。"

def firewall(host, verdict):
    rules = ("table inet wall { chain input { type filter hook input priority 0; "
             f"udp dport {PROGRAM_PORT} {verdict}; }}; }}")
    host.run(["nft", "-f", "-"], input=rules.encode(), check=True)


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.a = cls.lan.add_host("pc-a")
        cls.b = cls.lan.add_host("pc-b")
        cls.lan.add_host("pc-closed")
        firewall(cls.lan.add_host("pc-wall"), "reject with icmp type admin-prohibited")
        firewall(cls.lan.add_host("pc-drop"), "drop")
        cls.lan.start()
        cls.window = cls.a.start_driver(DRIVER)
        cls.peer_b = cls.b.start_peer()

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def test_direct_send_names_the_refusing_computer(self):
        # (target, the error line after the notice, or None where nothing more is said)
        rows = [
            ("pc-drop", None),
            ("pc-closed", "×××计算机|pc-closed|没有运行本程序，信息未被接收！"
                          "请对方启动本程序后再发送；对方是Windows计算机的话，也可以使用信使服务发送。×××"),
            ("pc-wall", "×××计算机|pc-wall|的防火墙拒绝了信息，信息未被接收！%s×××" % OPEN_PORT),
            ("pc-b", None),
        ]
        before = self.window.history()
        expected = ""
        for target, error in rows:
            self.window.set_text("编辑框目标计算机", target)
            self.window.set_text("编辑框发送信息", "在吗？")
            self.window.click("按钮发送信息")
            expected += (rf"\r\n{SEPARATOR}\r\n您于{TIME}发送给\|{target}\|的信息：\r\n在吗？"
                         r"\r\n★★★信息已发送到目标计算机。★★★")
            if error:
                self.window.wait_history(error)
                expected += re.escape("\r\n" + error)
        # Each send's lines follow the one before directly: the dropped one said nothing more.
        self.assertRegex(self.window.history()[len(before):], f"^{expected}$")
        self.assertIsNotNone(self.peer_b.receive())

    def test_broadcast_names_the_refusing_computers_in_one_line(self):
        before = self.window.history()
        self.window.set_computers(["pc-closed", "pc-b", "pc-drop", "pc-wall"])
        self.window.set_text("编辑框发送信息", "开会了")
        self.window.click("按钮广播信息")
        error = ("×××下列计算机没有收到广播消息（未运行本程序或被防火墙拒绝）：|pc-closed|pc-wall|"
                 "请对方启动本程序；已在运行的话，%s×××" % OPEN_PORT)
        self.window.wait_history(error)
        self.assertEqual(self.window.history()[len(before):],
                         "\r\n★★★广播消息被发送到下列计算机：|pc-closed|pc-b|pc-drop|pc-wall|★★★\r\n" + error)
        self.assertIsNotNone(self.peer_b.receive())


if __name__ == "__main__":
    unittest.main(verbosity=2)
