"""The tray on a real desktop: trayer as the tray host, openbox as the window manager.

The program starts in the tray; double-clicks on its icon show and hide the window; a
right click opens the tray menu, whose exit ends the program without asking. Without a
tray the window stays reachable; a tray that comes later is taken up (and takes the
window while the user has not yet touched it), and one that goes away gives the window
back.
"""

import re
import socket
import subprocess
import time
import unittest

from desktop import MAIN_WINDOW_TITLE, ProgramTestCase, poll

MINIMIZE_BUTTON = "按钮最小化"
INPUT_BOX = "编辑框发送信息"
ICON_SIZE = 22
ABOUT_LINK = "标签关于"
ABOUT_CAPTION = "关于Ombrel Messenger"
RUNS = 5


def arrive(text):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.sendto(("|pc-b|于2026-12-13 10:00:00给您发送的信息：\r\n%s" % text).encode("gb18030"),
                   ("127.0.0.1", 40027))


class TrayChecks:
    def tray_icon_of(self, process, timeout=10):
        """The program's icon window docked in the tray."""
        def find():
            return [window for window in self.desktop.find_windows(pid=process.pid)
                    if self.desktop.geometry(window)[2:] == (ICON_SIZE, ICON_SIZE)]
        return poll(find, timeout, "the tray icon")[0]

    def main_window_of_any_state(self, process):
        return poll(lambda: [w for w in self.desktop.find_windows(pid=process.pid, visible=False)
                             if self.desktop.window_name(w) == MAIN_WINDOW_TITLE],
                    10, "the main window")[0]

    def centre(self, window):
        left, top, width, height = self.desktop.geometry(window)
        return left + width // 2, top + height // 2

    def wait_shown(self, window, shown, what):
        poll(lambda: self.desktop.is_viewable(window) == shown, 10, what)

    def wm_state(self, window):
        return self.desktop.x("xprop", "-id", window, "WM_STATE")

    def click_minimize(self, window):
        self.desktop.click_control(window, MINIMIZE_BUTTON)

    def active_window(self):
        return self.desktop.x("xdotool", "getactivewindow").strip()


class WithTray(TrayChecks, ProgramTestCase):
    tray = True

    def icon_marked_unread(self, icon, name):
        """Whether the docked icon shows the red unread badge at its top right."""
        path = self.desktop.screenshot(name, icon)
        pixels = subprocess.run(["convert", path, "-crop", "8x8+%d+1" % (ICON_SIZE - 9), "-format", "%c",
                                 "histogram:info:"], stdout=subprocess.PIPE, text=True, check=True).stdout
        return any(int(r) > 180 and int(g) < 60 and int(b) < 60
                   for r, g, b in re.findall(r"\(\s*(\d+),\s*(\d+),\s*(\d+)", pixels))

    def test_unread_mark_only_while_the_arrival_is_unseen(self):
        """A message to the window while the user is in another program marks the icon until
        the window is activated; one that itself brings the window up as the active one (the
        user was in the program's about window) leaves no mark."""
        process = self.desktop.start(self.program)
        icon = self.tray_icon_of(process)
        window = self.main_window_of_any_state(process)
        self.wait_shown(window, False, "the window to go to the tray")
        for run in range(RUNS):
            # In another program: the mark stays until the window is activated.
            other = self.desktop.start("xmessage", "-title", "other-program", "another program")
            other_window = self.desktop.wait_window(name="other-program")
            self.desktop.activate(other_window)
            arrive("在别处——%d" % run)
            poll(lambda: self.icon_marked_unread(icon, "unread_%d" % run), 5, "run %d: the unread mark" % run)
            self.desktop.activate(window)
            poll(lambda: not self.icon_marked_unread(icon, "read_%d" % run), 5, "run %d: the mark to go" % run)
            self.desktop.stop(other)

            # In the program's about window: the arrival activates the main window.
            self.desktop.click_control(window, ABOUT_LINK)
            about = self.desktop.wait_window(name=ABOUT_CAPTION)
            self.desktop.activate(about)
            arrive("在本程序中——%d" % run)
            poll(lambda: self.active_window() == window, 5, "run %d: the arrival to activate the window" % run)
            time.sleep(0.3)
            self.assertFalse(self.icon_marked_unread(icon, "seen_%d" % run), "run %d: marked though seen" % run)
            self.desktop.activate(about)
            self.desktop.key("Escape")
            self.desktop.wait_no_window(name=ABOUT_CAPTION)

    def test_icon_toggles_window_and_menu_exits_without_asking(self):
        process = self.desktop.start(self.program)
        icon = self.tray_icon_of(process)
        window = self.main_window_of_any_state(process)
        # First activation sends the window to the tray.
        self.wait_shown(window, False, "the window to go to the tray")
        self.desktop.screenshot("started_in_tray")

        self.desktop.double_click(*self.centre(icon))
        self.wait_shown(window, True, "a double-click to show the window")
        poll(lambda: self.active_window() == window, 5, "the shown window to be active")
        self.desktop.screenshot("shown_by_double_click")

        self.desktop.double_click(*self.centre(icon))
        self.wait_shown(window, False, "a second double-click to hide the window")

        # The minimize button sends it to the tray too.
        self.desktop.double_click(*self.centre(icon))
        self.wait_shown(window, True, "a double-click to show the window again")
        self.click_minimize(window)
        self.wait_shown(window, False, "the minimize button to hide the window")

        self.desktop.click(*self.centre(icon), button=3)
        menu = poll(lambda: [w for w in self.desktop.find_windows(pid=process.pid) if w not in (icon, window)],
                    5, "the tray menu")[0]
        self.desktop.screenshot("tray_menu")
        self.desktop.screenshot("tray_menu_alone", menu)
        self.assertFalse(self.desktop.is_viewable(window))
        # "&T.退出" by its accelerator.
        self.desktop.key("t")
        self.assertEqual(self.desktop.wait_exit(process), 0)
        self.assertFalse(self.desktop.find_windows(name="确认退出"))


class WithoutTray(TrayChecks, ProgramTestCase):
    def start_tray_host(self):
        tray = self.desktop.start("trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                  "--width", "120", "--height", "24", "--SetDockType", "true",
                                  "--transparent", "false")
        self.desktop.wait_window(cls="trayer", timeout=15)
        return tray

    def test_tray_coming_after_the_start_takes_the_untouched_window(self):
        # (what the user did before the tray came, whether the window goes to the tray)
        rows = [("nothing", True), ("clicked into the input box", False)]
        for done, taken in rows:
            with self.subTest(done=done):
                try:
                    process, window = self.start_program()
                    # The first activation found no tray and left the window in view.
                    time.sleep(1)
                    self.assertTrue(self.desktop.is_viewable(window), "the window left the screen without a tray")
                    if not taken:
                        self.desktop.click_control(window, INPUT_BOX)
                    self.start_tray_host()
                    icon = self.tray_icon_of(process, timeout=15)
                    self.desktop.screenshot("tray_came_after_%s" % ("untouched" if taken else "click"))
                    if taken:
                        self.wait_shown(window, False, "the new tray to take the window")
                        self.desktop.double_click(*self.centre(icon))
                        self.wait_shown(window, True, "a double-click to show the window")
                    else:
                        # The window goes before the icon is shown, so it is still there now.
                        self.assertTrue(self.desktop.is_viewable(window))
                        self.assertNotIn("Iconic", self.wm_state(window))
                finally:
                    self.desktop.stop_programs()

    def test_window_stays_reachable_and_trays_are_followed(self):
        process, window = self.start_program()
        # The first refresh runs with the window in view.
        time.sleep(1)
        self.assertTrue(self.desktop.is_viewable(window), "the window left the screen without a tray")
        self.desktop.screenshot("no_tray_after_first_refresh", window)

        self.click_minimize(window)
        poll(lambda: "Iconic" in self.wm_state(window), 5, "the window to be minimized")
        self.desktop.activate(window)
        self.wait_shown(window, True, "the minimized window to come back from the window manager")

        # A tray that comes later gets the icon, and the window can go there.
        tray = self.start_tray_host()
        icon = self.tray_icon_of(process, timeout=15)
        self.desktop.screenshot("tray_came_later")
        self.click_minimize(window)
        self.wait_shown(window, False, "the minimize button to hide the window in the new tray")
        self.desktop.double_click(*self.centre(icon))
        self.wait_shown(window, True, "a double-click to show the window")

        # A tray that goes away while the window is in it gives the window back, minimized.
        self.click_minimize(window)
        self.wait_shown(window, False, "the window to go to the tray again")
        self.desktop.stop(tray)
        poll(lambda: "Iconic" in self.wm_state(window), 10, "the window to come back minimized")
        self.desktop.activate(window)
        self.wait_shown(window, True, "the window to come back from the window manager")


if __name__ == "__main__":
    unittest.main(verbosity=2)
