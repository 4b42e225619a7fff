"""The main window on a real desktop: how it looks at its design size, larger and maximized
(the views take the room, the right-hand column keeps its width), and moving it by its title
label."""

import socket
import time
import unittest

from desktop import DESIGN_SIZE, ProgramTestCase, poll

SCREEN = (1280, 800)
ABOUT_CAPTION = "关于Ombrel Messenger"


class MainWindowOnDesktop(ProgramTestCase):
    screen = "%dx%dx24" % SCREEN
    def test_window_as_shown(self):
        _, window = self.start_program()
        self.assertEqual(self.desktop.geometry(window), (50, 50, 639, 458))
        # The task bar tells two copies on one screen apart by the computer.
        self.assertEqual(self.desktop.window_name(window), "局域网即时通信(OMBREL)v0.1 — ombrel-test")
        # Look at this one: every caption must be whole and readable.
        self.desktop.screenshot("main_window", window)

    def test_larger_and_maximized(self):
        _, window = self.start_program()
        # Smaller than the design size is refused; larger gives the views the room.
        for size, name in (((500, 400), None), ((1100, 700), "main_window_1100x700")):
            self.desktop.x("xdotool", "windowsize", "--sync", window, str(size[0]), str(size[1]))
            expected = tuple(max(a, b) for a, b in zip(size, DESIGN_SIZE))
            poll(lambda: self.desktop.geometry(window)[2:] == expected, 5, "the window at %r" % (expected,))
            self.assertControlsFollow(window)
            if name:
                self.desktop.screenshot(name, window)
        self.desktop.maximize(window)
        poll(lambda: self.desktop.geometry(window)[2:] == SCREEN, 5, "the window to fill the screen")
        self.assertControlsFollow(window)
        self.desktop.screenshot("main_window_maximized", window)

    def assertControlsFollow(self, window):
        """The drivers find the moved controls where the window put them: the about link and
        the exit button at the right-hand end each open their window."""
        self.desktop.click_control(window, "标签关于")
        about = self.desktop.wait_window(name=ABOUT_CAPTION)
        self.desktop.activate(about)
        self.desktop.key("Escape")
        self.desktop.wait_no_window(name=ABOUT_CAPTION)
        self.desktop.click_control(window, "按钮退出")
        confirm = self.desktop.wait_window(name="确认退出")
        self.desktop.activate(confirm)
        self.desktop.key("Escape")
        self.desktop.wait_no_window(name="确认退出")

    def test_long_message_from_a_long_name(self):
        """Look at this one: 目标计算机 shows both ends of the sender's name, and the history
        shows the message's header, not its 1,000th line."""
        _, window = self.start_program()
        time.sleep(1)
        sender = "销售部李华的台式电脑" + "甲" * 20 + "尾"
        lines = "\r\n".join("第%d行" % i for i in range(1, 1001))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.sendto(("|%s|于2026-12-13 08:00:00给您发送的信息：\r\n%s" % (sender, lines)).encode("gb18030"),
                       ("127.0.0.1", 40027))
        time.sleep(1.5)
        self.desktop.screenshot("long_message_from_a_long_name", window)

    def test_dragging_the_title_label_moves_the_window(self):
        _, window = self.start_program()
        left, top, width, height = self.desktop.geometry(window)
        self.desktop.drag((left + 200, top + 9), (left + 320, top + 89))
        # The window manager moves the window from the pointer position at which the program
        # handed the move over, normally the press; on a busy machine a little later.
        moved = poll(lambda: self.desktop.geometry(window)[:2] != (left, top) and self.desktop.geometry(window),
                     5, "the window to follow the drag")
        self.assertEqual(moved[2:], (width, height))
        self.assertTrue(0 < moved[0] - left <= 120 and 0 < moved[1] - top <= 80, moved)


if __name__ == "__main__":
    unittest.main(verbosity=2)
