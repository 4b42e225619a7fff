"""The LAN as the kernel uses it, on laptops and desktops whose network is more than one
plain interface.

"scanner" runs the real program at 10.78.0.10, named by nobody (so the list shows it under
its host name at the address it takes as its own). "quiet" at 10.78.0.21 drops ping
(nftables) and is named by the hosts files: only the kernel's neighbour table of the
interface that asked shows it is there.
"""

import os
import unittest

from lan import Lan

PROGRAM = os.environ["OMBREL_PROGRAM"]


def list_computers(host):
    """`ombrel list` run on `host` without a display: its lines."""
    argv = ["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", PROGRAM, "list"]
    result = host.run(argv, capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode().splitlines(), result.stderr.decode()


class WiredAndWifi(unittest.TestCase):
    """A laptop on one LAN by wire (eth0, 10.78.0.10) and by Wi-Fi (wlan0, 10.78.0.11, its
    subnet route at metric 600 as NetworkManager sets it), the default route on Wi-Fi
    only: the kernel sends to the LAN from eth0, so peers see 10.78.0.10 and eth0's
    neighbour table holds the ARP answers."""

    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.scanner = cls.lan.add_host("scanner", number=10, naming="none")
        cls.quiet = cls.lan.add_host("quiet", number=21, drops_ping=True)
        cls.lan.add_interface(cls.scanner, "wlan0", "10.78.0.11", metric=600)
        cls.scanner.run(["ip", "route", "replace", "default", "dev", "wlan0", "metric", "600"], check=True)
        cls.scanner.run(["ip", "route", "del", "default", "dev", "eth0"], check=True)
        cls.lan.start()

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def test_own_address_and_neighbours_of_the_interface_the_kernel_uses(self):
        route = self.scanner.run(["ip", "route", "get", "10.78.0.21"], capture_output=True, text=True).stdout
        self.assertIn("dev eth0 src 10.78.0.10", route)
        status, lines, errors = list_computers(self.scanner)
        self.assertEqual((status, errors), (0, ""))
        self.assertEqual(lines, ["scanner 10.78.0.10", "quiet 10.78.0.21"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
