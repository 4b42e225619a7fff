"""A start-up error that comes with the first refresh, after the tray took the window: the
user may not send ping (the kernel's default ping_group_range "1 0", no CAP_NET_RAW), so the
refresh ends with an error line. The window comes back into view so that it is read, on a
desktop with a tray, each of several starts.
"""

import time
import unittest

from desktop import MAIN_WINDOW_TITLE, ProgramTestCase, poll

PING_GROUP_RANGE = "/proc/sys/net/ipv4/ping_group_range"
RUNS = 5


class PingRefused(ProgramTestCase):
    tray = True

    def setUp(self):
        super().setUp()
        # This namespace's own setting: the machine's is untouched.
        with open(PING_GROUP_RANGE) as current:
            saved = current.read().strip()
        self.addCleanup(self.write_range, saved)
        self.write_range("1 0")

    @staticmethod
    def write_range(value):
        with open(PING_GROUP_RANGE, "w") as sysctl:
            sysctl.write(value)

    def test_window_stays_in_view_with_the_ping_error(self):
        for run in range(RUNS):
            with self.subTest(run=run):
                # Without CAP_NET_RAW, as a user who is not root.
                process = self.desktop.start("setpriv", "--bounding-set", "-net_raw", self.program)
                window = poll(lambda: [w for w in self.desktop.find_windows(pid=process.pid, visible=False)
                                       if self.desktop.window_name(w) == MAIN_WINDOW_TITLE], 30, "the main window")[0]
                # The first activation comes after the first paint (at most 2 s) and the
                # refresh's end right after it.
                time.sleep(3)
                if not self.desktop.is_viewable(window):
                    self.desktop.screenshot("ping_error_hidden_%d" % run)
                self.assertTrue(self.desktop.is_viewable(window), "run %d: the window stayed in the tray" % run)
                if run == 0:
                    self.desktop.screenshot("ping_error")
                self.desktop.stop_programs()


if __name__ == "__main__":
    unittest.main(verbosity=2)
