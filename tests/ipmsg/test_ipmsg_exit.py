"""The program says goodbye to IP Messenger peers on every way out: its BR_EXIT reaches the
LAN when the session ends it (SIGTERM), Ctrl+C stops it (SIGINT) or its terminal closes
(SIGHUP), as when the user quits.

pc-a runs the real program (offscreen), pc-peer a hand-driven IP Messenger peer.
"""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipmsg_peers import BR_ENTRY, BR_EXIT, ProtocolPeer
from lan import Lan

PROGRAM = os.environ["OMBREL_PROGRAM"]


class ExitAnnounced(unittest.TestCase):
    def test_every_signal_that_ends_the_session(self):
        with Lan() as lan:
            a = lan.add_host("pc-a")
            p = lan.add_host("pc-peer")
            lan.start()
            peer = ProtocolPeer(p)
            # Each packet comes twice (to the LAN's broadcast address and 255.255.255.255);
            # packet numbers only grow, so each start's are told from the last one's.
            last = 0
            for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(signal=signum.name):
                    program = subprocess.Popen(a.command([PROGRAM]), env=a._env("ombrel"),
                                               stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL, start_new_session=True)
                    lan.processes.append(program)
                    entry, _ = peer.expect(BR_ENTRY, timeout=20, from_address=a.address,
                                           check=lambda packet: packet.number > last)
                    self.assertTrue(entry.version.startswith(b"1_ombrel "))
                    program.send_signal(signum)
                    exit_packet, source = peer.expect(
                        BR_EXIT, timeout=5, from_address=a.address,
                        check=lambda packet: packet.number > entry.number)
                    self.assertEqual(source[1], 2425)
                    self.assertEqual(program.wait(10), 0)
                    last = exit_packet.number


if __name__ == "__main__":
    unittest.main(verbosity=2)
