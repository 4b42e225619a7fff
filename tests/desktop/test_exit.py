"""Leaving the program: the exit button and the window manager's close ask first, also
while a flood of messages comes in."""

import socket
import threading
import time
import unittest

from desktop import ProgramTestCase, instance_lock_held

CONFIRM_TITLE = "确认退出"
EXIT_BUTTON = "按钮退出"
FLOOD_PER_SECOND = 4000


class Flood:
    """A peer sending messages to the program's port at a steady rate until stopped."""

    def __init__(self):
        self.sent = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _run(self):
        batch = FLOOD_PER_SECOND // 100
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            while not self._stop.wait(0.01):
                for _ in range(batch):
                    self.sent += 1
                    text = f"|flooder|于2026-12-13 10:00:00给您发送的信息：\r\n第{self.sent}条"
                    udp.sendto(text.encode("gb18030"), ("127.0.0.1", 40027))


class ExitConfirmation(ProgramTestCase):
    def click_exit_button(self, window):
        self.desktop.click_control(window, EXIT_BUTTON)

    def close_through_window_manager(self, window):
        self.desktop.activate(window)
        self.desktop.key("alt+F4")

    def answer(self, box, keys):
        self.assertEqual(self.desktop.window_name(box), CONFIRM_TITLE)
        self.desktop.activate(box)
        self.desktop.key(keys)

    def test_no_keeps_running_yes_ends(self):
        for name, ask in (("exit button", self.click_exit_button),
                          ("window manager close", self.close_through_window_manager)):
            with self.subTest(name):
                process, window = self.start_program()

                ask(window)
                box = self.dialog_of(process)
                self.desktop.screenshot("confirmation", box)
                # No is the default button.
                self.answer(box, "Return")
                self.desktop.wait_no_window(name=CONFIRM_TITLE)
                self.assertIsNone(process.poll())
                self.assertTrue(self.desktop.is_viewable(window))
                self.assertTrue(instance_lock_held())

                ask(window)
                self.answer(self.dialog_of(process), "alt+y")
                self.assertEqual(self.desktop.wait_exit(process), 0)
                self.assertFalse(instance_lock_held())

    def test_answered_during_a_flood(self):
        process, window = self.start_program()
        with Flood() as flood:
            time.sleep(1)
            self.click_exit_button(window)
            box = self.dialog_of(process, timeout=10)
            self.desktop.screenshot("confirmation_during_flood", box)
            self.answer(box, "Return")
            self.desktop.wait_no_window(name=CONFIRM_TITLE)
            self.assertIsNone(process.poll())
            self.desktop.screenshot("flooded_window", window)

            self.click_exit_button(window)
            self.answer(self.dialog_of(process, timeout=10), "alt+y")
            self.assertEqual(self.desktop.wait_exit(process), 0)
            self.assertGreater(flood.sent, FLOOD_PER_SECOND)


if __name__ == "__main__":
    unittest.main(verbosity=2)
