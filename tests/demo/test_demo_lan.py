"""scripts/demo-lan: its LAN of three named computers, the program on two of them under a
virtual display, and nothing left behind when the user or the program ends the demo.

Needs real root (the demo makes namespaces with `ip netns add`); skipped otherwise.
"""

import glob
import os
import signal
import subprocess
import time
import unittest

from desktop import read_line

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(REPO, "scripts", "demo-lan")
PROGRAM = os.path.realpath(os.environ["OMBREL_PROGRAM"])
COMPUTERS = {"zhangsan-pc": "10.78.7.11", "lisi-pc": "10.78.7.12", "wangwu-pc": "10.78.7.13"}
READY_LINE = "to end the demo."


def real_root():
    with open("/proc/self/uid_map") as mapping:
        return os.getuid() == 0 and mapping.read().split() == ["0", "0", "4294967295"]


def executable_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def children_of(parent):
    children = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The fourth field, after the command name in parentheses.
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == parent:
                    children.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return children


class DemoLan(unittest.TestCase):
    def setUp(self):
        if not real_root():
            self.skipTest("the demo needs root")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.demo = subprocess.Popen([DEMO, PROGRAM], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env, text=True)
        self.addCleanup(self.stop_demo)
        self.prefix = f"ombrel-demo-{self.demo.pid}-"
        self.output = []
        try:
            while READY_LINE not in (line := read_line(self.demo.stdout, 90, "the demo's ready line")):
                self.output.append(line + "\n")
        except AssertionError:
            self.fail("the demo ended early:\n" + "".join(self.output))
        # Xvfb, openbox, trayer and the starters of the copies.
        self.helpers = children_of(self.demo.pid)
        self.assertIn("/usr/bin/Xvfb", [executable_of(pid) for pid in self.helpers])
        self.copies = self.wait_copies()
        self.assertEqual(sorted(self.copies), ["lisi-pc", "zhangsan-pc"])
        # The demo's folder, which holds each copy's config folder.
        self.scratch = os.path.dirname(os.path.dirname(self.config_folder_of("zhangsan-pc")))
        self.assertRegex(self.scratch, r"^/tmp/ombrel-demo\.\w+$")

    def stop_demo(self):
        # Ctrl+C, so that the demo still cleans up after a failed check.
        if self.demo.poll() is None:
            self.demo.send_signal(signal.SIGINT)
            try:
                self.demo.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.demo.kill()
                self.demo.communicate()

    def in_computer(self, computer, *command, input=None):
        return subprocess.run(["ip", "netns", "exec", self.prefix + computer, *command],
                              input=input, capture_output=True, text=True, timeout=20)

    def find_copies(self):
        """{computer: pid} of the program copies in the demo's computers."""
        found = {}
        for computer in COMPUTERS:
            pids = subprocess.run(["ip", "netns", "pids", self.prefix + computer],
                                  capture_output=True, text=True).stdout.split()
            found.update({computer: int(pid) for pid in pids if executable_of(pid) == PROGRAM})
        return found

    def config_folder_of(self, computer):
        with open(f"/proc/{self.copies[computer]}/environ", "rb") as environ:
            for variable in environ.read().decode().split("\0"):
                if variable.startswith("XDG_CONFIG_HOME="):
                    return variable.split("=", 1)[1]
        return None

    def wait_copies(self):
        # Generous: on a loaded machine the two copies take a while to start.
        deadline = time.monotonic() + 60
        while len(copies := self.find_copies()) < 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        return copies

    def finish(self):
        """The rest of the demo's output once it has ended, and its exit status."""
        rest, _ = self.demo.communicate(timeout=30)
        return "".join(self.output) + rest, self.demo.returncode

    def assert_nothing_left(self, output):
        self.assertTrue(output.rstrip().endswith("demo-lan: cleaned up"), output)
        self.assertEqual([n for n in os.listdir("/run/netns") if n.startswith(self.prefix)], [])
        self.assertEqual(glob.glob(f"/etc/netns/{self.prefix}*"), [])
        self.assertFalse(os.path.exists(self.scratch))
        for pid in self.copies.values():
            self.assertNotEqual(executable_of(pid), PROGRAM)
        self.assertEqual([pid for pid in self.helpers if executable_of(pid)], [])

    def test_ctrl_c_ends_the_demo(self):
        for computer, pid in self.copies.items():
            host_name = subprocess.run(["nsenter", "-t", str(pid), "-u", "hostname"],
                                       capture_output=True, text=True).stdout.strip()
            self.assertEqual(host_name, computer)
            # Its log-on entry goes to the demo's own folder, not the user's.
            self.assertEqual(self.config_folder_of(computer), f"{self.scratch}/{computer}/config")
        # Every computer knows the others by name and reaches them.
        for computer in COMPUTERS:
            for other, address in COMPUTERS.items():
                self.assertEqual(self.in_computer(computer, "getent", "hosts", other).stdout.split(),
                                 [address, other])
        self.assertEqual(self.in_computer("zhangsan-pc", "fping", "-q", "-r9", COMPUTERS["wangwu-pc"])
                         .returncode, 0)
        # The machine's own network is not part of the LAN.
        self.assertEqual(self.in_computer("zhangsan-pc", "ip", "-4", "route").stdout.split(),
                         ["10.78.7.0/24", "dev", "eth0", "proto", "kernel", "scope", "link", "src",
                          COMPUTERS["zhangsan-pc"]])

        self.demo.send_signal(signal.SIGINT)
        output, status = self.finish()
        self.assertEqual(status, 130)
        self.assert_nothing_left(output)

    def test_wangwu_pc_shows_messenger_messages(self):
        # What the program's messenger send runs, from zhangsan-pc.
        send = self.in_computer("zhangsan-pc", "smbclient", "--message=wangwu-pc",
                                "--ip-address=" + COMPUTERS["wangwu-pc"], "--no-pass",
                                "--option=unix charset=UTF-8", "--option=dos charset=CP936",
                                input="你好，王五——张三")
        self.assertEqual(send.returncode, 0, send.stdout + send.stderr)
        line = read_line(self.demo.stdout, 30, "the demo's line about the messenger-service message")
        self.assertEqual(line, "demo-lan: wangwu-pc got a messenger-service message: 你好，王五——张三")

    def test_program_ending_ends_the_demo(self):
        # Killed: the program cannot end well (SIGTERM would end it well once it has started,
        # with status 0, and before that kill it, as the moment falls).
        os.kill(self.copies["zhangsan-pc"], signal.SIGKILL)
        output, status = self.finish()
        self.assertEqual(status, 0)
        self.assertIn("the program on zhangsan-pc ended with an error", output)
        self.assert_nothing_left(output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
