"""A refresh on a LAN whose name server never answers.

pc-a runs the real main window; its resolver's name server reads every query and never
answers, so each reverse lookup of an address without a hosts-file name waits 10 s in
glibc. pc-b and pc-c are named in the hosts files; "nameless-1" and "nameless-2" answer
ping and are named nowhere. The lookups of one refresh all wait at once, a cancel does not
wait for them, and the next refresh can start at once.
"""

import os
import time
import unittest

from lan import NOT_FOUND_REMEDY, Lan

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
REFRESH_BUTTON = "按钮刷新计算机列表"
CANCEL_BUTTON = "按钮取消刷新"
STARTED = "★★★正在刷新计算机列表，请稍候……★★★"
FINISHED = "★★★计算机列表刷新完毕。★★★"
CANCELLED = "★★★已取消刷新计算机列表。★★★"


class SlowNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.me = cls.lan.add_host("pc-a", silent_name_server=True)
        cls.lan.add_host("pc-b")
        cls.lan.add_host("pc-c")
        cls.lan.add_host("nameless-1", naming="none")
        cls.lan.add_host("nameless-2", naming="none")
        cls.lan.start()
        cls.window = cls.me.start_driver(DRIVER)

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def test_cancel_does_not_wait_and_the_next_refresh_completes(self):
        before = self.window.history()
        refresh = self.window.start_click(REFRESH_BUTTON)
        self.window.wait_history(STARTED, count=before.count(STARTED) + 1)
        # The scan soon waits for a nameless address's lookup on the silent name server.
        self.window.click(CANCEL_BUTTON)
        self.assertTrue(self.window.result(refresh, timeout=60)["ok"])
        added = self.window.history()[len(before):]
        self.assertEqual(added, "\r\n" + STARTED + "\r\n" + CANCELLED)

        before = self.window.history()
        self.window.click(REFRESH_BUTTON, timeout=60)
        state = self.window.state()
        self.assertEqual(state["history"][len(before):], "\r\n" + STARTED + "\r\n" + FINISHED)
        self.assertEqual(state["computers"], ["pc-a", "pc-b", "pc-c"])

    def test_status_line_says_what_a_send_waits_for(self):
        # Named nowhere: the resolver waits 10 s on the silent name server before the LAN is
        # asked.
        self.window.set_text("编辑框目标计算机", "nobody-here")
        self.window.set_text("编辑框发送信息", "在吗")
        send = self.window.start_click("按钮发送信息")
        waiting = "正在等待名称服务器回答|nobody-here|的地址，请稍候……"
        started = time.monotonic()
        deadline = started + 5
        while self.window.state()["status"] != waiting:
            self.assertLess(time.monotonic(), deadline, "the status line never said what the send waits for")
            time.sleep(0.05)
        print(f"  status line after {time.monotonic() - started:.2f} s", flush=True)
        self.assertTrue(self.window.result(send, timeout=60)["ok"])
        state = self.window.state()
        self.assertEqual(state["status"], "")
        self.assertTrue(state["history"].endswith("×××找不到目标计算机|nobody-here|" + NOT_FOUND_REMEDY + "×××"),
                        state["history"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
