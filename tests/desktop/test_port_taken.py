"""Port 40027 held by another program at start: with a tray, which would otherwise take the
window, the window stays in view so that the error line is read (the screenshot shows the
line naming the holder); once that program lets go, the program opens the port by itself,
without a restart. tst_startup checks the exact lines and a message arriving afterwards.
"""

import os
import subprocess
import time
import unittest

from desktop import ProgramTestCase, poll, read_line

HOLDER = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 40027))
print("bound", flush=True)
sys.stdin.read()
"""


def udp_port_holder_pids(port):
    """The processes with a socket bound to UDP `port`, from /proc as ss reads it."""
    inodes = set()
    with open("/proc/net/udp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add("socket:[%s]" % fields[9])
    pids = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
            if any(os.readlink("/proc/%s/fd/%s" % (pid, fd)) in inodes for fd in fds):
                pids.add(int(pid))
        except OSError:
            continue
    return pids


class PortTaken(ProgramTestCase):
    tray = True

    def test_window_stays_in_view_and_the_port_opens_once_free(self):
        holder = subprocess.Popen(["python3", "-c", HOLDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.kill)
        self.assertEqual(read_line(holder.stdout, 10, "the port holder to bind port 40027"), "bound")

        process, window = self.start_program()
        # First activation comes after the first paint (at most 2 s); with a tray it would
        # hide the window.
        time.sleep(4)
        self.assertTrue(self.desktop.is_viewable(window), "the window went to the tray")
        self.desktop.screenshot("port_taken")
        self.assertEqual(udp_port_holder_pids(40027), {holder.pid})

        holder.stdin.close()
        holder.wait(10)
        poll(lambda: udp_port_holder_pids(40027) == {process.pid}, 10, "the program to open the port")
        time.sleep(0.5)
        self.desktop.screenshot("port_opened")


if __name__ == "__main__":
    unittest.main()
