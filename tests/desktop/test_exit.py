"""Leaving the program: the exit button and the window manager's close ask first."""

import unittest

from desktop import ProgramTestCase, instance_lock_held

CONFIRM_TITLE = "确认退出"
EXIT_BUTTON_CENTRE = (588 + 41 // 2, 53 + 20 // 2)


class ExitConfirmation(ProgramTestCase):
    def click_exit_button(self, window):
        left, top, _, _ = self.desktop.geometry(window)
        self.desktop.click(left + EXIT_BUTTON_CENTRE[0], top + EXIT_BUTTON_CENTRE[1])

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
