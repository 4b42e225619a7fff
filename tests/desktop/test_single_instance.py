"""One copy per user: a second start brings the running copy's window into view and
activates it, then shows the box (worded for a desktop with a tray and for one without);
copies started together leave one; no stale lock after a crash.

The user's other program (an xmessage window) has the keyboard when the second copy starts,
and on the desktop without a tray the running window is minimized: the window manager must
still give the running window the keyboard, which it refuses to a request stamped too old.
"""

import signal
import unittest

from desktop import MAIN_WINDOW_TITLE, PROGRAM_TITLE, ProgramTestCase, instance_lock_held, poll, udp_port_bound

RUNS = 5
# Window-relative (the window is frameless).
MINIMIZE_BUTTON = (614 + 8, 2 + 8)
NEUTRAL_POINTER = (1010, 700)


class SecondStart:
    def focused_window(self):
        return self.desktop.x("xdotool", "getwindowfocus").strip()

    def send_to_tray(self, window):
        """The window's own minimize button: to the tray, or minimized where there is none."""
        left, top, _, _ = self.desktop.geometry(window)
        self.desktop.click(left + MINIMIZE_BUTTON[0], top + MINIMIZE_BUTTON[1])
        self.desktop.move(*NEUTRAL_POINTER)

    def start_other_program(self):
        other = self.desktop.start("xmessage", "-title", "other-program", "another program")
        window = self.desktop.wait_window(name="other-program")
        self.desktop.activate(window)
        poll(lambda: self.focused_window() == window, 5, "the other program to have the keyboard")
        return other, window

    def assertRefusedAndDismissed(self, process):
        box = self.dialog_of(process)
        self.assertEqual(self.desktop.window_name(box), PROGRAM_TITLE)
        self.assertEqual(self.desktop.find_windows(pid=process.pid), [box], "a refused copy shows only the box")
        self.desktop.activate(box)
        self.desktop.key("Return")
        self.assertEqual(self.desktop.wait_exit(process), 0)

    def assertSecondStartShowsTheWindow(self, first, window, run):
        second = self.desktop.start(self.program)
        box = self.dialog_of(second)
        # The window was shown before the box: it is in view under it.
        poll(lambda: self.desktop.is_viewable(window), 5, "the running window to come into view")
        if run == 0:
            self.desktop.screenshot("second_start_%s" % ("tray" if self.tray else "no_tray"))
        self.assertRefusedAndDismissed(second)
        # Activated: once the box is gone, the keyboard is back in the running window, not
        # in the other program's.
        try:
            poll(lambda: self.focused_window() == window, 5, "run %d: the running window to have the keyboard" % run)
        except TimeoutError:
            self.desktop.screenshot("second_start_not_active_%d" % run)
            raise
        self.assertIsNone(first.poll())
        self.assertTrue(instance_lock_held())
        self.assertTrue(udp_port_bound(40027))


class SingleInstance(SecondStart, ProgramTestCase):
    def test_second_start_shows_the_minimized_window_and_the_box(self):
        first, window = self.start_program()
        self.assertTrue(instance_lock_held())
        for run in range(RUNS):
            with self.subTest(run=run):
                # Without a tray the window is minimized to the task bar, not hidden.
                self.send_to_tray(window)
                poll(lambda: "_NET_WM_STATE_HIDDEN" in self.desktop.x("xprop", "-id", window, "_NET_WM_STATE"),
                     10, "the window to be minimized")
                other, _ = self.start_other_program()
                self.assertSecondStartShowsTheWindow(first, window, run)
                self.desktop.stop(other)

    def test_copies_started_together_leave_one(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                try:
                    self.assertOneOfTwoRuns()
                finally:
                    self.desktop.stop_programs()

    def assertOneOfTwoRuns(self):
        copies = [self.desktop.start(self.program) for _ in range(2)]
        shown = {}

        def both_shown():
            for process in copies:
                self.assertIsNone(process.poll(), "a copy ended before showing a window")
                found = self.desktop.find_windows(pid=process.pid)
                types = {self.desktop.window_type(window) for window in found}
                if types:
                    shown[process] = "DIALOG" if "DIALOG" in types else "NORMAL"
            return len(shown) == 2

        poll(both_shown, 10, "both copies to show a window")
        refused = [process for process in copies if shown[process] == "DIALOG"]
        running = [process for process in copies if shown[process] == "NORMAL"]
        self.assertEqual((len(running), len(refused)), (1, 1), shown)
        self.assertRefusedAndDismissed(refused[0])
        self.assertIsNone(running[0].poll())
        self.assertTrue(instance_lock_held())

    def test_no_stale_lock_after_kill(self):
        first, _ = self.start_program()
        first.send_signal(signal.SIGKILL)
        self.assertEqual(self.desktop.wait_exit(first), -signal.SIGKILL)
        self.assertFalse(instance_lock_held())

        # The socket the killed copy left does not keep the next one from answering.
        second, window = self.start_program()
        self.assertTrue(instance_lock_held())
        other, _ = self.start_other_program()
        self.assertSecondStartShowsTheWindow(second, window, 1)
        self.desktop.stop(other)


class SingleInstanceWithTray(SecondStart, ProgramTestCase):
    tray = True

    def test_second_start_shows_the_window_from_the_tray_and_the_box(self):
        first = self.desktop.start(self.program)
        window = poll(lambda: [w for w in self.desktop.find_windows(pid=first.pid, visible=False)
                               if self.desktop.window_name(w) == MAIN_WINDOW_TITLE], 30, "the main window")[0]
        for run in range(RUNS):
            with self.subTest(run=run):
                # In the tray, as after the start.
                if self.desktop.is_viewable(window):
                    self.send_to_tray(window)
                poll(lambda: not self.desktop.is_viewable(window), 10, "the window to be in the tray")
                other, _ = self.start_other_program()
                self.assertSecondStartShowsTheWindow(first, window, run)
                self.desktop.stop(other)


if __name__ == "__main__":
    unittest.main(verbosity=2)
