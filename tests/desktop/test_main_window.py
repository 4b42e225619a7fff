"""The main window on a real desktop: how it looks, and moving it by its title label."""

import unittest

from desktop import ProgramTestCase, poll


class MainWindowOnDesktop(ProgramTestCase):
    def test_window_as_shown(self):
        _, window = self.start_program()
        self.assertEqual(self.desktop.geometry(window), (50, 50, 639, 458))
        # Look at this one: every caption must be whole and readable.
        self.desktop.screenshot("main_window", window)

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
