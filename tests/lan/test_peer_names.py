"""Names of LAN computers asked in their own protocols, of a real avahi-daemon and a real nmbd.

"asker" runs tests/lan/peer_names_tool (lan/peer_names.h) and resolves as Debian does
with libnss-mdns installed. pc-b is named only by its avahi-daemon, and has a second
address (avahi answers from one of them, whichever was asked). WINBOX is named only by
its nmbd.
"plain" answers ping and has no name anywhere: nothing listens on its ports 5353 and 137,
so it refuses the questions at once. "dropper" answers ping but silently drops UDP to
ports 5353 and 137, so every question to it waits its time out.
"""

import json
import os
import sys
import unittest

from lan import MDNS_HOSTS_LINE, SUBNET, Lan

TOOL = os.environ["OMBREL_PEER_NAMES_TOOL"]


class PeerNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.asker = cls.lan.add_host("asker", hosts_line=MDNS_HOSTS_LINE)
        cls.mdns = cls.lan.add_host("pc-b", naming="mdns", extra_addresses=[SUBNET + "112"])
        cls.netbios = cls.lan.add_host("WINBOX", naming="netbios")
        cls.plain = cls.lan.add_host("plain", naming="none")
        cls.dropper = cls.lan.add_host("dropper", naming="none", drops_name_queries=True)
        cls.lan.start()

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def ask(self, *questions):
        """Asks every question at once; {question: answer}. The tool ends only once every
        question has its answer, so its ending shows that each was bounded."""
        run = self.asker.run([TOOL, SUBNET + "255", *questions], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        for line in lines:
            print(f"  {line['asked']}: {line['answer']!r} after {line['ms']} ms", file=sys.stderr)
        self.assertEqual(sorted(line["asked"] for line in lines), sorted(questions))
        return {line["asked"]: line["answer"] for line in lines}

    def test_system_resolver_knows_none_of_them(self):
        # What the program would have without these questions.
        for key in ("pc-b.local", "pc-b", "WINBOX", self.mdns.address, self.netbios.address):
            self.assertNotEqual(self.asker.run(["getent", "hosts", key], capture_output=True).returncode, 0, key)

    def test_every_computer_answers_ping(self):
        addresses = [*self.mdns.addresses, self.netbios.address, self.plain.address, self.dropper.address]
        run = self.asker.run(["fping", "-r", "1", "-t", "500", *addresses], capture_output=True, text=True)
        self.assertEqual(run.stdout, "".join(f"{address} is alive\n" for address in addresses))

    def test_names_of_addresses(self):
        second = self.mdns.addresses[1]
        self.assertEqual(self.ask(self.mdns.address, second, self.netbios.address, self.plain.address,
                                  self.dropper.address),
                         {self.mdns.address: "pc-b.local", second: "pc-b.local", self.netbios.address: "WINBOX",
                          self.plain.address: "", self.dropper.address: ""})

    def test_addresses_of_names(self):
        answers = self.ask("pc-b.local", "PC-B.local", "WINBOX", "winbox", "nobody.local", "NOBODY",
                           "plain", "pc-b", "pc-b.example")
        # One computer gives one address, either of pc-b's: either reaches it. The bare name
        # is asked as pc-b.local too.
        for asked in ("pc-b.local", "PC-B.local", "pc-b"):
            found = answers.pop(asked)
            self.assertEqual(len(found), 1, found)
            self.assertIn(found[0], self.mdns.addresses)
        self.assertEqual(answers,
                         {"WINBOX": [self.netbios.address], "winbox": [self.netbios.address],
                          "nobody.local": [], "NOBODY": [], "plain": [],
                          # A dotted name that is not .local is no LAN name.
                          "pc-b.example": []})


if __name__ == "__main__":
    unittest.main(verbosity=2)
