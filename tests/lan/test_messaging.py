"""Messages between computers of a simulated LAN: the real main window on each side."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lan import Lan  # noqa: E402

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
SEPARATOR = "-" * 56
TARGET_BOX = "编辑框目标计算机"
INPUT_BOX = "编辑框发送信息"
SEND_BUTTON = "按钮发送信息"
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"


class DirectMessages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.a = cls.lan.add_host("pc-a")
        cls.b = cls.lan.add_host("pc-b")
        cls.lan.start()
        cls.window_a = cls.a.start_driver(DRIVER)
        cls.window_b = cls.b.start_driver(DRIVER)

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def test_a_sends_to_b_by_name(self):
        body = "你好，乙！"
        before_b = self.window_b.history()
        self.window_a.set_text(TARGET_BOX, "pc-b")
        self.window_a.set_text(INPUT_BOX, body)
        self.window_a.click(SEND_BUTTON)

        self.window_b.wait_history(body)
        b = self.window_b.state()
        received = b["history"][len(before_b):]
        match = re.fullmatch(rf"\r\n{SEPARATOR}\r\n\|pc-a\|于({TIME})给您发送的信息：\r\n{body}——\*在此输入签名\*",
                             received)
        self.assertIsNotNone(match, repr(received))
        self.assertEqual(b["target"], "pc-a")
        self.assertEqual(self.window_a.state()["input"], "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
