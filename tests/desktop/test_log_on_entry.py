"""Start at log-on: an installed copy registers itself at every start; a copy run from its
build tree (make run, the tests, the demo) does so only when asked with --autostart."""

import os
import shutil
import tempfile
import unittest

from desktop import ProgramTestCase

ENTRY = os.path.join(os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config"),
                     "autostart", "ombrel.desktop")


class LogOnEntry(ProgramTestCase):
    def setUp(self):
        if os.path.exists(ENTRY):
            os.remove(ENTRY)

    def tearDown(self):
        super().tearDown()
        if os.path.exists(ENTRY):
            os.remove(ENTRY)

    def start_and_read_entry(self, program, *args):
        process = self.desktop.start(program, *args)
        self.main_window_of(process)
        # The entry is written in the start-up sequence, before the window is shown.
        if not os.path.exists(ENTRY):
            return None
        with open(ENTRY, encoding="utf-8") as entry:
            return entry.read().splitlines()

    def test_copy_in_its_build_tree_leaves_log_on_alone(self):
        self.assertIsNone(self.start_and_read_entry(self.program), "a tried copy registered itself")

    def test_autostart_option_registers_the_tried_copy(self):
        lines = self.start_and_read_entry(self.program, "--autostart")
        self.assertIsNotNone(lines, "no log-on entry after --autostart")
        self.assertIn('Exec="%s"' % self.program, lines)

    def test_installed_copy_registers_itself(self):
        prefix = tempfile.mkdtemp(prefix="ombrel-installed.")
        self.addCleanup(shutil.rmtree, prefix)
        installed = os.path.join(prefix, "usr", "bin", "ombrel")
        os.makedirs(os.path.dirname(installed))
        shutil.copy2(self.program, installed)

        lines = self.start_and_read_entry(installed)
        self.assertIsNotNone(lines, "the installed copy wrote no log-on entry")
        self.assertEqual(lines[0], "[Desktop Entry]")
        self.assertIn('Exec="%s"' % installed, lines)
        self.assertIn("TryExec=%s" % installed, lines)
        self.assertIn("X-GNOME-Autostart-enabled=true", lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
