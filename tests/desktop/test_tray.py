"""The tray on a real desktop: trayer as the tray host, openbox as the window manager.

The program starts in the tray; double-clicks on its icon show and hide the window; a
right click opens the tray menu, whose exit ends the program without asking. Without a
tray the window stays reachable; a tray that comes later is taken up (and takes the
window while the user has not yet touched it), and one that goes away gives the window
back.
"""

import time
import unittest

from desktop import ProgramTestCase, poll

MINIMIZE_BUTTON = "按钮最小化"
INPUT_BOX = "编辑框发送信息"
ICON_SIZE = 22


class TrayChecks:
    def tray_icon_of(self, process, timeout=10):
        """The program's icon window docked in the tray."""
        def find():
            return [window for window in self.desktop.find_windows(pid=process.pid)
                    if self.desktop.geometry(window)[2:] == (ICON_SIZE, ICON_SIZE)]
        return poll(find, timeout, "the tray icon")[0]

    def main_window_of_any_state(self, process):
        return poll(lambda: [w for w in self.desktop.find_windows(pid=process.pid, visible=False)
                             if self.desktop.window_name(w) == "局域网即时通信(OMBREL)v0.1"],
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
