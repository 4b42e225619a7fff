"""Messages between computers of a simulated LAN.

pc-a and pc-b run the real main window; pc-c is an independent peer that builds and
reads datagrams with Python's own gb18030 codec.
"""

import os
import re
import unittest

from lan import NOT_FOUND_REMEDY, PROGRAM_PORT, Lan

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
SEPARATOR = "-" * 56
TARGET_BOX = "编辑框目标计算机"
INPUT_BOX = "编辑框发送信息"
SIGNATURE_BOX = "编辑框签名"
SEND_BUTTON = "按钮发送信息"
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"


class Messaging(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.a = cls.lan.add_host("pc-a")
        cls.b = cls.lan.add_host("pc-b")
        cls.c = cls.lan.add_host("pc-c")
        cls.lan.start()
        cls.window_a = cls.a.start_driver(DRIVER)
        cls.window_b = cls.b.start_driver(DRIVER)
        cls.peer_c = cls.c.start_peer()

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def setUp(self):
        for window in (self.window_a, self.window_b):
            window.set_text(TARGET_BOX, "")
            window.set_text(INPUT_BOX, "")
            window.set_text(SIGNATURE_BOX, "*在此输入签名*")

    def send_from_a(self, target, body, signature="*在此输入签名*"):
        """Types into pc-a's window and presses Ctrl+Enter; returns pc-a's history before."""
        before = self.window_a.history()
        self.window_a.set_text(TARGET_BOX, target)
        self.window_a.set_text(INPUT_BOX, body)
        self.window_a.set_text(SIGNATURE_BOX, signature)
        self.window_a.key(INPUT_BOX, "Return", ["ctrl"])
        return before

    def assert_echo(self, added, target, body):
        pattern = (rf"\r\n{SEPARATOR}\r\n您于{TIME}发送给\|{re.escape(target)}\|的信息：\r\n"
                   rf"{re.escape(body)}\r\n★★★信息已发送到目标计算机。★★★")
        self.assertRegex(added, f"^{pattern}$")

    def test_a_sends_to_b_by_name(self):
        # Chinese, several lines, bars in the body and an empty signature arrive intact.
        body_typed = "你好，乙！\n第二行|有竖线|\n第三行"
        body = body_typed.replace("\n", "\r\n")
        before_a = self.window_a.history()
        before_b = self.window_b.history()
        self.send_from_a("pc-b", body_typed, signature="")

        self.window_b.wait_history("第三行——")
        b = self.window_b.state()
        received = b["history"][len(before_b):]
        self.assertRegex(received, rf"^\r\n{SEPARATOR}\r\n\|pc-a\|于{TIME}给您发送的信息：\r\n"
                                   rf"{re.escape(body)}——$")
        self.assertEqual(b["target"], "pc-a")
        self.assertEqual(b["input"], "")

        a = self.window_a.state()
        self.assert_echo(a["history"][len(before_a):], "pc-b", body)
        self.assertEqual(a["input"], "")
        self.assertEqual(a["target"], "pc-b")

    def test_datagram_bytes(self):
        body_typed = "东西|南北\n运输"
        signature = "张三|签名"
        sent_before = self.a.sent_packets()
        self.send_from_a("pc-c", body_typed, signature)
        received = self.peer_c.receive()
        self.assertIsNotNone(received, "pc-c got no datagram")
        payload, sender = received
        # Sent from the program's own port, so a reply by port goes back to it.
        self.assertEqual(sender, (self.a.address, PROGRAM_PORT))
        self.assertGreater(self.a.sent_packets(), sent_before)

        # An independently built payload, with the time pc-a put in its header.
        stamp = re.match(rb"\|pc-a\|\xd3\xda(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)", payload)
        self.assertIsNotNone(stamp, payload)
        expected = (b"|pc-a|" + "于".encode("gb18030") + stamp.group(1) + "给您发送的信息：".encode("gb18030")
                    + b"\r\n" + "东西|南北\r\n运输".encode("gb18030") + b"\xa1\xaa\xa1\xaa"
                    + signature.encode("gb18030"))
        self.assertEqual(payload, expected)
        self.assertEqual(self.peer_c.receive(timeout=0.3), None, "more than one datagram")

    def test_peer_text_with_dong_and_yun(self):
        # 東 and 運 end in the bytes of "|" (0x7C) and "\" (0x5C).
        sender = "東運"
        body = "第一行|東|運\r\n第二行||\r\n|"
        text = f"|{sender}|于2026-12-13 10:00:00给您发送的信息：\r\n{body}——簽名|運"
        payload = text.encode("gb18030")
        self.assertIn(b"\x96\x7c", payload)
        self.assertIn(b"\xdf\x5c", payload)
        before = self.window_a.history()
        self.window_a.set_text(TARGET_BOX, "pc-b")

        self.peer_c.send_bytes(self.a.address, payload)
        self.window_a.wait_history("簽名|運")
        a = self.window_a.state()
        self.assertEqual(a["history"][len(before):], f"\r\n{SEPARATOR}\r\n{text}")
        self.assertEqual(a["target"], sender)

    def test_bad_datagrams_are_shown_and_reception_goes_on(self):
        largest = b"|big|" + b"x" * (65507 - 5)
        datagrams = [
            (largest, largest.decode()),
            (b"|bad|\x80\xff\x81", "|bad|\ufffd\ufffd\ufffd"),
            (b"|zero|ab\0|other|cd", "|zero|ab"),
            (b"", ""),
            ("没有竖线".encode("gb18030"), "没有竖线"),
            (b"|bars" + b"|" * 1000, "|bars" + "|" * 1000),
            ("|pc-c|于2026-12-13 10:00:00给您发送的信息：\r\n之后——".encode("gb18030"),
             "|pc-c|于2026-12-13 10:00:00给您发送的信息：\r\n之后——"),
        ]
        before = self.window_b.history()
        self.peer_c.send_many(self.b.address, [payload for payload, _ in datagrams])
        self.window_b.wait_history("之后——")
        b = self.window_b.state()
        self.assertEqual(b["history"][len(before):], "".join(f"\r\n{SEPARATOR}\r\n{shown}" for _, shown in datagrams))
        self.assertEqual(b["target"], "pc-c")

    def test_send_to_own_name(self):
        before = self.send_from_a("pc-a", "给自己")
        self.window_a.wait_history("给自己——")
        a = self.window_a.state()
        added = a["history"][len(before):]
        echo, _, arrival = added.partition("★★★信息已发送到目标计算机。★★★")
        self.assert_echo(echo + "★★★信息已发送到目标计算机。★★★", "pc-a", "给自己")
        self.assertRegex(arrival, rf"^\r\n{SEPARATOR}\r\n\|pc-a\|于{TIME}给您发送的信息：\r\n给自己——\*在此输入签名\*$")
        self.assertEqual(a["target"], "pc-a")

    def test_unknown_name_sends_nothing(self):
        before = self.window_a.history()
        self.send_from_a("nosuchpc", "喂")
        self.assertEqual(self.window_a.history()[len(before):], "\r\n×××找不到目标计算机|nosuchpc|%s×××" % NOT_FOUND_REMEDY)
        self.assertEqual(self.window_a.state()["input"], "喂")
        # The name was asked on the LAN (NetBIOS), but no message went out.
        self.assertIsNone(self.peer_c.receive(timeout=0.3))


if __name__ == "__main__":
    unittest.main(verbosity=2)
