"""Broadcast on a simulated LAN: pc-a's real window sends to its computer list, where
pc-b and pc-c are plain UDP peers and "pc-gone" is a name nobody can resolve.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lan import PROGRAM_PORT, Lan  # noqa: E402

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
INPUT_BOX = "编辑框发送信息"
SIGNATURE_BOX = "编辑框签名"
BROADCAST_BUTTON = "按钮广播信息"
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"


class Broadcast(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.a = cls.lan.add_host("pc-a")
        cls.b = cls.lan.add_host("pc-b")
        cls.c = cls.lan.add_host("pc-c")
        cls.lan.start()
        cls.window_a = cls.a.start_driver(DRIVER)
        cls.peers = [cls.b.start_peer(), cls.c.start_peer()]

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def test_reaches_every_resolvable_listed_computer(self):
        body_typed = "今晚七点聚餐|地点：食堂\n不见不散"
        self.window_a.request("set_computers", items=["pc-b", "pc-gone", "pc-c"])
        self.window_a.set_text(INPUT_BOX, body_typed)
        self.window_a.set_text(SIGNATURE_BOX, "老王")
        before = self.window_a.history()

        self.window_a.click(BROADCAST_BUTTON)

        a = self.window_a.state()
        self.assertEqual(a["history"][len(before):],
                         "\r\n★★★广播消息被发送到下列计算机：|pc-b|pc-c|★★★")
        self.assertEqual(a["input"], "")
        received = []
        for peer in self.peers:
            datagram = peer.receive()
            self.assertIsNotNone(datagram, f"nothing reached {peer.name}")
            payload, sender = datagram
            self.assertEqual(sender, (self.a.address, PROGRAM_PORT))
            received.append(payload)
            self.assertIsNone(peer.receive(timeout=0.5), f"a second datagram reached {peer.name}")
        self.assertEqual(received[0], received[1])
        body = body_typed.replace("\n", "\r\n")
        self.assertRegex(received[0].decode("gb18030"),
                         rf"^\|pc-a\|于{TIME}发布的广播信息：\r\n{re.escape(body)}——老王$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
