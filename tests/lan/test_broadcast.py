"""Broadcast on a simulated LAN: pc-a's real window sends to the computer list a
refresh finds, where pc-b and pc-c are plain UDP peers (and pc-a is this window).
"""

import os
import re
import unittest

from lan import PROGRAM_PORT, Lan


class Broadcast(unittest.TestCase):
    def test_reaches_every_resolvable_listed_computer(self):
        with Lan() as lan:
            a = lan.add_host("pc-a")
            receivers = [lan.add_host("pc-b"), lan.add_host("pc-c")]
            lan.start()
            window = a.start_driver(os.environ["OMBREL_WINDOW_DRIVER"])
            peers = [host.start_peer() for host in receivers]

            body_typed = "今晚七点聚餐|地点：食堂\n不见不散"
            window.click("按钮刷新计算机列表")
            self.assertEqual(window.state()["computers"], ["pc-a", "pc-b", "pc-c"])
            window.set_text("编辑框发送信息", body_typed)
            window.set_text("编辑框签名", "老王")
            before = window.history()

            window.click("按钮广播信息")

            state = window.state()
            # Its own copy arrives after the notice.
            self.assertEqual(state["history"][len(before):].split("\r\n")[:2],
                             ["", "★★★广播消息被发送到下列计算机：|pc-a|pc-b|pc-c|★★★"])
            self.assertEqual(state["input"], "")
            received = []
            for peer in peers:
                datagram = peer.receive()
                self.assertIsNotNone(datagram, f"nothing reached {peer.name}")
                payload, sender = datagram
                self.assertEqual(sender, (a.address, PROGRAM_PORT))
                received.append(payload)
                self.assertIsNone(peer.receive(timeout=0.5), f"a second datagram reached {peer.name}")

        self.assertEqual(received[0], received[1])
        body = body_typed.replace("\n", "\r\n")
        self.assertRegex(received[0].decode("gb18030"),
                         r"^\|pc-a\|于\d{4}-\d\d-\d\d \d\d:\d\d:\d\d发布的广播信息：\r\n"
                         rf"{re.escape(body)}——老王$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
