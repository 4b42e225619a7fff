"""The about window on a real desktop: opened from the about label, owned by the main
window, modeless, and raised again rather than opened twice."""

import unittest

from desktop import ProgramTestCase, poll

ABOUT_CAPTION = "关于Ombrel Messenger"
ABOUT_LINK = "标签关于"
TARGET_BOX = "编辑框目标计算机"


class AboutWindowOnDesktop(ProgramTestCase):
    def about_windows(self, process):
        return [window for window in self.desktop.find_windows(pid=process.pid)
                if self.desktop.window_name(window) == ABOUT_CAPTION]

    def active_window(self):
        return self.desktop.x("xdotool", "getactivewindow").strip()

    def test_opens_once_owned_by_the_main_window(self):
        process, main = self.start_program()
        # Clicks go to the window once the window manager has placed and focused it.
        poll(lambda: self.active_window() == main, 10, "the main window to be active")
        self.desktop.click_control(main, ABOUT_LINK)
        about = poll(lambda: self.about_windows(process), 10, "the about window")[0]
        self.assertEqual(self.desktop.geometry(about)[2:], (245, 130))
        self.assertIn("window id # 0x%x" % int(main),
                      self.desktop.x("xprop", "-id", about, "WM_TRANSIENT_FOR"))
        poll(lambda: self.active_window() == about, 5, "the about window to be active")
        # Look at this one: three whole lines of text and two links.
        self.desktop.screenshot("about_window", about)

        # Modeless: the main window takes the focus back and its controls work.
        self.desktop.click_control(main, TARGET_BOX)
        poll(lambda: self.active_window() == main, 5, "the main window to be active")
        self.assertTrue(self.desktop.is_viewable(about))

        # A second click raises the window already open.
        self.desktop.click_control(main, ABOUT_LINK)
        poll(lambda: self.active_window() == about, 5, "the about window to come back")
        self.assertEqual(self.about_windows(process), [about])


if __name__ == "__main__":
    unittest.main(verbosity=2)
