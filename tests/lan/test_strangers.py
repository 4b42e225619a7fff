"""A stranger on the LAN who answers name questions with other computers' names.

pc-a runs the real main window and resolves as Debian does with libnss-mdns installed.
pc-b is named by every hosts file, pc-m only by its own avahi-daemon (pc-m.local), WINBOX
only by its own nmbd; each has a plain UDP peer on the program's port. The stranger has
addresses 10.78.0.30 to .37 and a responder of this test's own on ports 5353 and 137: asked
for the names of its addresses it gives real computers' names, look-alikes and a blank one,
and it answers every NetBIOS and mDNS question for WINBOX and pc-m.local with its own
addresses, racing nmbd and avahi-daemon. A peer on the stranger reads what reaches it.
pc-c runs a second main window that never refreshes, so the names it is given are asked
on the LAN, where the stranger races the real computers.
"""

import json
import os
import socket
import struct
import subprocess
import sys
import unittest

from desktop import read_line
from lan import MDNS_HOSTS_LINE, SUBNET, Lan

DRIVER = os.environ.get("OMBREL_WINDOW_DRIVER")
PROGRAM = os.environ.get("OMBREL_PROGRAM")
# Linux value; Python names it on few builds.
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
TARGET_BOX = "编辑框目标计算机"
INPUT_BOX = "编辑框发送信息"
SEND_BUTTON = "按钮发送信息"
BROADCAST_BUTTON = "按钮广播信息"
REFRESH_BUTTON = "按钮刷新计算机列表"
CANCEL_BUTTON = "按钮取消刷新"
FINISHED = "★★★计算机列表刷新完毕。★★★"
CANCELLED = "\r\n★★★已取消刷新计算机列表。★★★"
SENT = "★★★信息已发送到目标计算机。★★★"

STRANGER = [SUBNET + str(number) for number in range(30, 38)]
# What the stranger says each of its addresses is called, by mDNS (a PTR answer) or NetBIOS
# (a node status answer).
STRANGER_NAMES = {
    STRANGER[0]: ("mdns", "pc-b"),
    STRANGER[1]: ("netbios", "WINBOX"),
    STRANGER[2]: ("mdns", "pc-m.local"),
    STRANGER[3]: ("netbios", "WIN\u202eXOB"),
    STRANGER[4]: ("netbios", "WIN\u200bBOX"),
    STRANGER[5]: ("netbios", "WINBOX\x7f"),
    STRANGER[6]: ("netbios", "WIN\u2028|\\BOX"),
    STRANGER[7]: ("netbios", "\u3000"),
}
# Asked where these are, the stranger says: here.
STRANGER_CLAIMS = {"WINBOX": STRANGER[1], "pc-m.local": STRANGER[2]}


def dns_name(name):
    return b"".join(bytes([len(label)]) + label for label in
                    (part.encode() for part in name.split("."))) + b"\0"


def read_dns_question(query):
    """(name as text, type, offset after the question) of a DNS query's first question."""
    labels, at = [], 12
    while query[at]:
        labels.append(query[at + 1:at + 1 + query[at]])
        at += 1 + query[at]
    qtype = struct.unpack("!H", query[at + 1:at + 3])[0]
    return b".".join(labels).decode(errors="replace"), qtype, at + 5


def netbios_name(encoded):
    """The 15-byte name and suffix of a first-level encoded NetBIOS name."""
    raw = bytes(((encoded[i] - 65) << 4) | (encoded[i + 1] - 65) for i in range(0, 32, 2))
    return raw[:15], raw[15]


def dns_answer(query, rtype, rdata):
    _, _, end = read_dns_question(query)
    return (query[:2] + b"\x84\x00\x00\x01\x00\x01\x00\x00\x00\x00" + query[12:end] +
            b"\xc0\x0c" + struct.pack("!HHIH", rtype, 1, 10, len(rdata)) + rdata)


def netbios_answer(query, rtype, rdata):
    # The question's name is 34 bytes (length, 32 letters, end) after the header.
    return (query[:2] + b"\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00" + query[12:46] +
            struct.pack("!HHIH", rtype, 1, 0, len(rdata)) + rdata)


def claimed_address(name):
    return next((a for n, a in STRANGER_CLAIMS.items() if n.upper() == name.upper()), None)


def answer(port, query, local):
    """The stranger's answer to `query`, a question to `port` that reached its address `local`
    (or the LAN's broadcast or multicast address), and the address it answers from; None
    for no answer."""
    if len(query) < 12 or query[2] & 0x80:
        return None
    if port == 5353:
        name, qtype, _ = read_dns_question(query)
        kind, own = STRANGER_NAMES.get(local, (None, None))
        if qtype == 12 and kind == "mdns":  # PTR: the name of an address
            return dns_answer(query, 12, dns_name(own)), local
        address = claimed_address(name)
        if qtype == 1 and address:  # A: where a name is
            return dns_answer(query, 1, socket.inet_aton(address)), address
        return None
    qtype = struct.unpack("!H", query[46:48])[0]
    kind, own = STRANGER_NAMES.get(local, (None, None))
    if qtype == 0x21 and kind == "netbios":  # node status: the names of this address
        entry = own.encode("gb18030").ljust(15, b" ") + b"\0" + b"\x04\x00"
        return netbios_answer(query, 0x21, b"\x01" + entry + b"\0" * 46), local
    name, suffix = netbios_name(query[13:45])
    address = claimed_address(name.rstrip(b" ").decode("gb18030", errors="replace"))
    if qtype == 0x20 and suffix == 0 and address:  # name query: where a name is
        return netbios_answer(query, 0x20, b"\x00\x00" + socket.inet_aton(address)), address
    return None


def serve(port):
    """The stranger's responder on `port`, for every address of its computer."""
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    server.bind(("0.0.0.0", port))
    if port == 5353:
        group = socket.inet_aton("224.0.0.251") + socket.inet_aton("0.0.0.0")
        server.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, group)
    print("ready", flush=True)
    while True:
        query, control, _flags, sender = server.recvmsg(4096, 1024)
        local = None
        for level, kind, data in control:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                local = socket.inet_ntoa(data[8:12])
        reply = answer(port, query, local)
        if reply is None:
            continue
        pktinfo = struct.pack("=I4s4s", 0, socket.inet_aton(reply[1]), b"\0" * 4)
        server.sendmsg([reply[0]], [(socket.IPPROTO_IP, IP_PKTINFO, pktinfo)], 0, sender)


def start_responder(lan, host, port):
    responder = subprocess.Popen(host.command([sys.executable, os.path.abspath(__file__), "serve", str(port)]),
                                 start_new_session=True, stdout=subprocess.PIPE)
    lan.processes.append(responder)
    if read_line(responder.stdout, 15, "the stranger's responder on port %d to start" % port) != "ready":
        raise RuntimeError("the stranger's responder did not start")


class Strangers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.me = cls.lan.add_host("pc-a", naming="none", hosts_line=MDNS_HOSTS_LINE)
        cls.named = cls.lan.add_host("pc-b")
        cls.mdns = cls.lan.add_host("pc-m", naming="mdns")
        cls.netbios = cls.lan.add_host("WINBOX", naming="netbios")
        cls.stranger = cls.lan.add_host("stranger", number=30, extra_addresses=STRANGER[1:],
                                        naming="none")
        cls.newcomer = cls.lan.add_host("pc-c", naming="none", hosts_line=MDNS_HOSTS_LINE)
        cls.lan.start()
        for port in (5353, 137):
            start_responder(cls.lan, cls.stranger, port)
        cls.window = cls.me.start_driver(DRIVER)
        cls.unscanned = cls.newcomer.start_driver(DRIVER)
        cls.peers = {host: host.start_peer() for host in (cls.named, cls.mdns, cls.netbios)}
        cls.stranger_peer = cls.stranger.start_peer()
        cls.window.click(REFRESH_BUTTON)
        cls.window.wait_history(FINISHED)

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def assert_nothing_reached(self, peer):
        received = peer.receive(timeout=0.5)
        self.assertIsNone(received, received and received[0].decode("gb18030", errors="replace"))

    @staticmethod
    def ambiguous(name, *addresses):
        return (f"\r\n×××局域网中有多台计算机名为|{name}|：{'、'.join(addresses)}，"
                "不知道该发给哪一台，信息未发送！请在计算机列表中点选要发给的那一台，"
                "或在目标计算机中输入它的地址。×××")

    def test_names_show_codes_in_the_list_and_the_target_box(self):
        shown = ["pc-a", "pc-b", "pc-m.local", "WINBOX", "pc-b", "WINBOX", "pc-m.local",
                 "WIN<U+202E>XOB", "WIN<U+200B>BOX", "WINBOX<U+007F>", "WIN<U+2028><U+007C><U+005C>BOX"]
        state = self.window.state()
        self.assertEqual(state["computers"], shown)
        # The screen reader hears what receives messages there: this program on pc-a itself,
        # nothing known on the others (plain UDP peers).
        self.assertEqual(state["accessible"]["computers"],
                         [shown[0] + "，运行本程序，可以接收信息"] +
                         [name + "，只回应了网络探测，没有发现接收信息的程序" for name in shown[1:]])
        self.window.request("select", text="WIN<U+202E>XOB")
        state = self.window.state()
        self.assertEqual(state["target"], "WIN<U+202E>XOB")
        self.assertEqual(state["accessible"]["target"], "WIN<U+202E>XOB")

    def test_command_line_prints_the_names_as_codes(self):
        """No control of a stranger's name reaches the terminal, in any command's output."""
        def ombrel(*args):
            result = self.me.run(["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", PROGRAM, *args],
                                 capture_output=True, timeout=60)
            return result.returncode, result.stdout.decode(), result.stderr.decode()

        listed = ["pc-a", "pc-b", "pc-m.local", "WINBOX", "pc-b", "WINBOX", "pc-m.local",
                  "WIN<U+202E>XOB", "WIN<U+200B>BOX", "WINBOX<U+007F>", "WIN<U+2028><U+007C><U+005C>BOX"]
        self.assertEqual(ombrel("list", "--names-only"), (0, "".join(name + "\n" for name in listed), ""))
        # In a line of the history "|" and "\\" are plain characters; the controls are codes.
        reached = "|".join(listed[:-1] + ["WIN<U+2028>|\\BOX"])
        self.assertEqual(ombrel("broadcast", "大家好"), (0, "★★★广播消息被发送到下列计算机：|%s|★★★\n" % reached, ""))
        for peer in [*self.peers.values(), self.stranger_peer]:
            while peer.receive(timeout=0.5) is not None:
                pass

    def arrived(self, host):
        received = self.peers[host].receive(timeout=5)
        self.assertIsNotNone(received, f"nothing arrived at {host.name}")
        return received[0].decode("gb18030")

    def send(self, target, body, window=None):
        window = window or self.window
        window.set_text(TARGET_BOX, target)
        window.set_text(INPUT_BOX, body)
        before = window.history()
        window.click(SEND_BUTTON)
        return window.history()[len(before):]

    def forget_target(self):
        """Picks this computer's own row, so no earlier pick or sender names the target."""
        self.window.request("select", row=0)
        self.assertEqual(self.window.state()["target"], "pc-a")

    def test_broadcast_reaches_each_listed_computer_once(self):
        self.window.set_text(INPUT_BOX, "大家好")
        self.window.click(BROADCAST_BUTTON)
        for host in self.peers:
            self.assertTrue(self.arrived(host).endswith("发布的广播信息：\r\n大家好——*在此输入签名*"))
            self.assertIsNone(self.peers[host].receive(timeout=0.5), f"a second copy reached {host.name}")
        # The stranger is listed under seven names at seven addresses: one copy each.
        copies = []
        while (received := self.stranger_peer.receive(timeout=0.5)) is not None:
            copies.append(received)
        self.assertEqual(len(copies), 7, copies)

    def test_send_by_name_never_reaches_the_stranger(self):
        # The resolver knows pc-b; the picked row is the computer picked.
        self.assertTrue(self.send("pc-b", "你好").endswith(SENT))
        self.assertTrue(self.arrived(self.named).endswith("你好——*在此输入签名*"))
        self.window.request("select", row=3)
        self.assertEqual(self.window.state()["target"], "WINBOX")
        self.window.set_text(INPUT_BOX, "选中的")
        self.window.click(SEND_BUTTON)
        self.assertTrue(self.arrived(self.netbios).endswith("选中的——*在此输入签名*"))
        self.assert_nothing_reached(self.stranger_peer)

    def test_a_name_two_computers_carry_is_refused(self):
        self.forget_target()
        for name, real in (("WINBOX", self.netbios), ("pc-m.local", self.mdns)):
            with self.subTest(name=name):
                self.assertEqual(self.send(name, "在吗"), self.ambiguous(name, real.address, STRANGER_CLAIMS[name]))
        self.assert_nothing_reached(self.stranger_peer)

    def test_a_name_two_computers_claim_on_the_lan_is_refused(self):
        # pc-c has no scan: the name is asked on the LAN, and both answer. The first answer
        # was taken once, and the stranger's came first in about half the races.
        for name, real in (("WINBOX", self.netbios), ("pc-m.local", self.mdns)):
            for attempt in range(5):
                with self.subTest(name=name, attempt=attempt):
                    self.assertEqual(self.send(name, "在吗", self.unscanned),
                                     self.ambiguous(name, real.address, STRANGER_CLAIMS[name]))
            self.assert_nothing_reached(self.peers[real])
        self.assert_nothing_reached(self.stranger_peer)

    def test_cancelled_refresh_keeps_the_last_complete_scan(self):
        self.forget_target()
        before = self.window.history()
        refresh = self.window.start_click(REFRESH_BUTTON)
        self.window.click(CANCEL_BUTTON)
        self.window.result(refresh, timeout=30)
        self.assertTrue(self.window.history()[len(before):].endswith(CANCELLED))
        # The last complete scan still knows both computers called WINBOX: nothing is asked
        # on the LAN and nothing sent.
        sent = self.me.sent_packets()
        self.assertEqual(self.send("WINBOX", "在吗"), self.ambiguous("WINBOX", self.netbios.address, STRANGER[1]))
        self.assertEqual(self.me.sent_packets(), sent)
        # The list of the complete scan, for the other tests.
        self.window.click(REFRESH_BUTTON)
        self.assertTrue(self.window.history().endswith(FINISHED))

    def test_reply_goes_to_the_sender(self):
        message = "|WINBOX|于2026-12-13 10:00:00给您发送的信息：\r\n在吗——WINBOX"
        # Nothing half-written keeps the target where it was.
        self.window.set_text(INPUT_BOX, "")
        self.peers[self.netbios].send_bytes(self.me.address, message.encode("gb18030"))
        self.window.wait_history(message)
        self.window.set_text(INPUT_BOX, "在")
        self.window.click(SEND_BUTTON)
        self.assertTrue(self.arrived(self.netbios).endswith("给您发送的信息：\r\n在——*在此输入签名*"))
        self.assert_nothing_reached(self.stranger_peer)


if __name__ == "__main__" and sys.argv[1:2] == ["serve"]:
    serve(int(sys.argv[2]))
elif __name__ == "__main__":
    unittest.main(verbosity=2)
