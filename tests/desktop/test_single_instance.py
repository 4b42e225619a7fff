"""One copy per user: the refusal box, copies started together, no stale lock after a crash."""

import signal
import unittest

from desktop import ProgramTestCase, instance_lock_held, poll, udp_port_bound

PROGRAM_TITLE = "局域网即时通信(OMBREL)v0.1"


class SingleInstance(ProgramTestCase):
    def assertRefusedAndDismissed(self, process):
        box = self.dialog_of(process)
        self.assertEqual(self.desktop.window_name(box), PROGRAM_TITLE)
        self.assertEqual(self.desktop.find_windows(pid=process.pid), [box], "a refused copy shows only the box")
        self.desktop.activate(box)
        self.desktop.key("Return")
        self.assertEqual(self.desktop.wait_exit(process), 0)

    def test_second_copy_shows_the_box_and_ends(self):
        first, window = self.start_program()
        self.assertTrue(instance_lock_held())

        second = self.desktop.start(self.program)
        box = self.dialog_of(second)
        self.desktop.screenshot("refusal_box", box)
        self.assertRefusedAndDismissed(second)

        self.assertIsNone(first.poll())
        self.assertTrue(self.desktop.is_viewable(window))
        self.assertTrue(instance_lock_held())
        self.assertTrue(udp_port_bound(40027))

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
                if found:
                    shown[process] = self.desktop.window_type(found[0])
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

        self.start_program()
        self.assertTrue(instance_lock_held())


if __name__ == "__main__":
    unittest.main(verbosity=2)
