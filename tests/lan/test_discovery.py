"""The computer list refresh on a simulated LAN.

"scanner" runs the real main window at 10.78.0.11. "crowd" holds 10.78.0.3 and further
addresses spread over the subnet; the kernel there answers every ping. All crowd addresses
but 10.78.0.3 have a reverse name, chosen so that alphabetical order is not address order.
The names come from the hosts files in one LAN and from a dnsmasq on the crowd computer
(forward and reverse) in the other. The first LAN also holds "tardy" at 10.78.0.61, which
answers ping 200 ms late; it answers ARP at once, so it is listed in its place.
"""

import os
import subprocess
import time
import unittest

from lan import Lan

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
REFRESH_BUTTON = "按钮刷新计算机列表"
CANCEL_BUTTON = "按钮取消刷新"
STARTED = "\r\n★★★正在刷新计算机列表，请稍候……★★★"
FINISHED = "\r\n★★★计算机列表刷新完毕。★★★"
CANCELLED = "\r\n★★★已取消刷新计算机列表。★★★"

CROWD_NAMES = {"10.78.0.1": "zulu", "10.78.0.40": "mike", "10.78.0.200": "alpha", "10.78.0.254": "kilo"}
# Ascending address order; 10.78.0.3 answers but has no name.
EXPECTED_BY_NUMBER = [(1, "zulu"), (11, "scanner"), (40, "mike"), (200, "alpha"), (254, "kilo")]
EXPECTED = [name for _, name in EXPECTED_BY_NUMBER]
WITH_TARDY_BY_NUMBER = sorted(EXPECTED_BY_NUMBER + [(61, "tardy")])


def make_lan():
    lan = Lan()
    scanner = lan.add_host("scanner", number=11)
    crowd = lan.add_host("crowd", number=3, extra_addresses=list(CROWD_NAMES), reverse=False)
    return lan, scanner, crowd


def set_resolver(host, text):
    """Replaces the computer's resolv.conf; programs started afterwards use it."""
    with open(f"/etc/netns/{host.netns}/resolv.conf", "w") as resolv:
        resolv.write(text)


class RefreshChecks:
    expected_by_number = EXPECTED_BY_NUMBER

    def refresh(self):
        before = self.window.history()
        self.window.click(REFRESH_BUTTON)
        return before, self.window.state()

    def computers_once_settled(self, seconds=2):
        """The computer list once late answers (at most 1 s after the requests) are in."""
        time.sleep(seconds)
        return self.window.state()["computers"]

    def assert_idle(self, state):
        self.assertFalse(state["appState"]["refreshInProgress"])
        self.assertFalse(state["appState"]["cancelRequested"])
        self.assertFalse(state["progress"]["visible"])
        self.assertEqual(state["status"], "")
        self.assertTrue(self.window.control(REFRESH_BUTTON)["enabled"])
        self.assertFalse(self.window.control(CANCEL_BUTTON)["enabled"])

    def test_refresh_lists_answering_names_in_address_order(self):
        before, state = self.refresh()
        self.assertEqual(state["history"][len(before):], STARTED + FINISHED)
        self.assertEqual(self.computers_once_settled(), [name for _, name in self.expected_by_number])
        self.assertEqual(state["progress"]["value"], 254)
        self.assert_idle(state)


class NamesFromHostsFiles(RefreshChecks, unittest.TestCase):
    expected_by_number = WITH_TARDY_BY_NUMBER

    @classmethod
    def setUpClass(cls):
        cls.lan, scanner, _ = make_lan()
        for address, name in CROWD_NAMES.items():
            cls.lan.add_name(name, address)
        # Named, and its echo reply comes 200 ms after the request: too late for the 50 ms
        # time-out; its ARP answer, which the request makes the kernel ask for, comes at once.
        late = cls.lan.add_host("tardy", number=61)
        cls.lan.start()
        cls.lan.answer_ping_late(late, 0.2)
        # Names missing from the hosts file go to a name server that never answers, so
        # the nameless 10.78.0.3 holds the scan for a second: time to cancel it there.
        set_resolver(scanner, "nameserver 10.78.0.250\noptions timeout:1 attempts:1\n")
        cls.window = scanner.start_driver(DRIVER)

    def test_tardy_answers_only_late(self):
        # So its echo reply alone would not list it within the 50 ms.
        def fping(timeout_ms):
            return self.lan.hosts[0].run(["fping", "-r", "0", "-t", str(timeout_ms), "10.78.0.61"],
                                         capture_output=True, text=True).stdout
        self.assertEqual(fping(1000), "10.78.0.61 is alive\n")
        self.assertEqual(fping(50), "10.78.0.61 is unreachable\n")

    def test_cancel_mid_scan_then_next_refresh_completes(self):
        before = self.window.history()
        refresh = self.window.start_click(REFRESH_BUTTON)
        time.sleep(0.3)
        # Handled at the refresh's event processing, while 10.78.0.3's lookup runs.
        self.window.click(CANCEL_BUTTON)
        self.window.result(refresh, timeout=30)
        state = self.window.state()
        self.assertEqual(state["history"][len(before):], STARTED + CANCELLED)
        # It stopped after the host being probed when the cancel came (10.78.0.3 unless the
        # machine is very busy), with the names up to there.
        stopped_at = state["progress"]["value"]
        self.assertLess(stopped_at, 254)
        self.assertEqual(state["computers"],
                         [name for number, name in self.expected_by_number if number <= stopped_at])
        self.assert_idle(state)

        # tardy is still in the kernel's neighbour table from the first refresh, so no ARP
        # question is asked this time: its late echo reply lists it, after the end of the
        # refresh, in its place.
        before, state = self.refresh()
        self.assertEqual(state["history"][len(before):], STARTED + FINISHED)
        expected = [name for _, name in self.expected_by_number]
        self.assertEqual(self.computers_once_settled(), expected)
        self.assertEqual(self.window.history()[len(before):], STARTED + FINISHED)


class NamesFromNameServer(RefreshChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan, scanner, crowd = make_lan()
        cls.lan.start()
        # host-record gives each name both its address and its reverse entry.
        argv = ["dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
                "--listen-address=10.78.0.3", "--user=root", "--pid-file=", "--bogus-priv",
                *[f"--host-record={name},{address}" for address, name in CROWD_NAMES.items()]]
        cls.lan.processes.append(subprocess.Popen(crowd.command(argv), start_new_session=True,
                                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        set_resolver(scanner, "nameserver 10.78.0.3\n")
        deadline = time.monotonic() + 10
        while scanner.run(["getent", "hosts", "10.78.0.40"], capture_output=True).stdout.split()[1:] != [b"mike"]:
            if time.monotonic() > deadline:
                raise RuntimeError("the LAN's name server did not start")
            time.sleep(0.05)
        cls.window = scanner.start_driver(DRIVER)

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()


class PingDropperAtEveryRefresh(unittest.TestCase):
    """"quiet" at 10.78.0.21 drops ping (nftables) and is named by the hosts files only, so
    only the kernel's neighbour table shows it is there. The scanner's kernel holds an entry
    REACHABLE for 15 to 45 s after an answer by default; its base_reachable_time_ms is set
    to 1000 here (0.5 to 1.5 s), so within seconds the refreshes meet the entry in every
    state (REACHABLE, STALE, DELAY, PROBE) and a computer switched off is no longer held
    REACHABLE by the second refresh after."""

    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.scanner = cls.lan.add_host("scanner", number=11)
        cls.quiet = cls.lan.add_host("quiet", number=21, drops_ping=True)
        cls.lan.start()
        cls.scanner.run(["sysctl", "-q", "-w", "net.ipv4.neigh.eth0.base_reachable_time_ms=1000"], check=True)
        cls.window = cls.scanner.start_driver(DRIVER)

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def neighbour_state(self):
        out = self.scanner.run(["ip", "neigh", "show", self.quiet.address, "dev", "eth0"],
                               capture_output=True, text=True, check=True).stdout.split()
        return out[-1] if out else "none"

    def refresh_until(self, expected, within):
        """Refreshes; the list once it is `expected`, or after `within` seconds."""
        state_at_start = self.neighbour_state()
        started = time.monotonic()
        before = self.window.history()
        self.window.click(REFRESH_BUTTON)
        self.assertEqual(self.window.history()[len(before):], STARTED + FINISHED)
        while True:
            computers = self.window.state()["computers"]
            if computers == expected or time.monotonic() - started > within:
                break
            time.sleep(0.1)
        print(f"  entry {state_at_start} at the start: {computers} after "
              f"{time.monotonic() - started:.1f} s", flush=True)
        return computers

    def test_listed_at_every_refresh_and_gone_once_switched_off(self):
        # The kernel's verdict on an entry it no longer holds REACHABLE comes within 8 s.
        for _ in range(3):
            self.assertEqual(self.refresh_until(["scanner", "quiet"], within=10), ["scanner", "quiet"])
            time.sleep(2)
        self.quiet.run(["ip", "link", "set", "eth0", "down"], check=True)
        self.refresh_until(None, within=2)
        time.sleep(2)
        # Nothing may list it late either: watched for the whole verdict time and more.
        self.assertEqual(self.refresh_until(None, within=10), ["scanner"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
