"""An arriving message on a real desktop: the window comes up above the others, but the
keyboard stays with the program the user is typing into; only where the program itself
had the focus does the window take it.

A small Tk window stands for the other program: it has the focus when the datagram
arrives, and what is typed afterwards must reach it, not the program's input box. The
datagram is sent as soon as the focus has moved there, while Qt may still believe its own
window active.
"""

import os
import socket
import tempfile
import unittest

from desktop import MAIN_WINDOW_TITLE, ProgramTestCase, poll

MESSAGE = ("|pc-b|于2024-05-01 08:00:00给您发送的信息：\r\n你好——签名").encode("gb18030")
ABOUT_CAPTION = "关于Ombrel Messenger"
ABOUT_LINK = "标签关于"
TYPING_WINDOW_NAME = "typing-target"
# Prints each line typed into its entry when Return is pressed.
TYPING_WINDOW_SCRIPT = """
wm title . %s
wm geometry . 400x200+60+60
entry .typed
pack .typed -fill x
focus .typed
bind .typed <Return> {puts [.typed get]; flush stdout; .typed delete 0 end}
""" % TYPING_WINDOW_NAME
# Away from every window: with focus-follows-mouse the window manager would give the focus
# to whatever window comes up under the pointer, whatever the program asks.
NEUTRAL_POINTER = (1010, 750)


class Arrival:
    def setUp(self):
        super().setUp()
        self.desktop.move(*NEUTRAL_POINTER)

    def main_window_any_state(self, process):
        return poll(lambda: [w for w in self.desktop.find_windows(pid=process.pid, visible=False)
                             if self.desktop.window_name(w) == MAIN_WINDOW_TITLE], 30, "the main window")[0]

    def start_typing_window(self):
        script = tempfile.NamedTemporaryFile("w", suffix=".tcl", delete=False)
        self.addCleanup(os.unlink, script.name)
        with script:
            script.write(TYPING_WINDOW_SCRIPT)
        process = self.desktop.start("wish", script.name)
        window = self.desktop.wait_window(name=TYPING_WINDOW_NAME)
        self.desktop.activate(window)
        poll(lambda: self.focused_window() == window, 5, "the typing window to have the focus")
        return process, window

    def focused_window(self):
        return self.desktop.x("xdotool", "getwindowfocus").strip()

    def stacking(self):
        value = self.desktop.x("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
        return [str(int(word.strip(","), 16)) for word in value.split("#", 1)[1].split()]

    def above(self, window, other):
        stacking = self.stacking()
        return window in stacking and stacking.index(window) > stacking.index(other)

    def net_wm_state(self, window):
        return self.desktop.x("xprop", "-id", window, "_NET_WM_STATE")

    def send_message(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.sendto(MESSAGE, ("127.0.0.1", 40027))

    def assertKeysReach(self, typing_process, typing_window):
        self.assertEqual(self.focused_window(), typing_window)
        self.desktop.x("xdotool", "type", "secret")
        self.desktop.key("ctrl+Return", "Return")
        with open(typing_process.log_path) as log:
            poll(lambda: "secret" in log.read(), 10, "the typed keys to reach the typing window")
        self.assertEqual(self.focused_window(), typing_window)

    def assertComesUpWithoutTheKeyboard(self, window, typing_process, typing_window):
        self.send_message()
        poll(lambda: self.desktop.is_viewable(window), 10, "the arrival to bring the window up")
        poll(lambda: self.above(window, typing_window), 10, "the window to come above the typing window")
        self.desktop.screenshot("arrival_%s" % self._testMethodName)
        self.assertEqual(self.focused_window(), typing_window)
        poll(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" in self.net_wm_state(window), 10,
             "the window to ask for attention")
        self.assertKeysReach(typing_process, typing_window)


class ArrivalWithTray(Arrival, ProgramTestCase):
    tray = True

    def test_window_comes_from_the_tray_without_the_keyboard(self):
        process = self.desktop.start(self.program)
        window = self.main_window_any_state(process)
        poll(lambda: not self.desktop.is_viewable(window), 10, "the window to go to the tray")
        typing_process, typing_window = self.start_typing_window()
        self.assertComesUpWithoutTheKeyboard(window, typing_process, typing_window)


class ArrivalWithoutTray(Arrival, ProgramTestCase):
    def test_window_behind_another_comes_up_without_the_keyboard(self):
        _, window = self.start_program()
        typing_process, typing_window = self.start_typing_window()
        self.assertComesUpWithoutTheKeyboard(window, typing_process, typing_window)

    def test_minimized_window_flashes_in_the_task_bar(self):
        # Un-minimizing is the user's request to the window manager, focus included: the
        # window stays in the task bar and asks for attention there.
        process, window = self.start_program()
        self.desktop.x("xdotool", "windowminimize", "--sync", window)
        typing_process, typing_window = self.start_typing_window()
        self.send_message()
        poll(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" in self.net_wm_state(window), 10,
             "the window to ask for attention")
        self.assertIn("_NET_WM_STATE_HIDDEN", self.net_wm_state(window))
        self.assertFalse(self.desktop.is_viewable(window))
        self.assertKeysReach(typing_process, typing_window)

    def test_window_takes_the_focus_from_its_own_about_window(self):
        process, window = self.start_program()
        poll(lambda: self.focused_window() == window, 10, "the main window to have the focus")
        self.desktop.click_control(window, ABOUT_LINK)
        about = poll(lambda: [w for w in self.desktop.find_windows(pid=process.pid)
                              if self.desktop.window_name(w) == ABOUT_CAPTION], 10, "the about window")[0]
        self.desktop.move(*NEUTRAL_POINTER)
        _, typing_window = self.start_typing_window()
        self.desktop.activate(about)
        poll(lambda: self.focused_window() == about, 5, "the about window to have the focus")
        self.send_message()
        poll(lambda: self.focused_window() == window, 10, "the main window to take the focus")
        self.assertTrue(self.above(window, typing_window))


if __name__ == "__main__":
    unittest.main(verbosity=2)
