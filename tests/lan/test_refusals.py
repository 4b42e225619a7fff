"""Sends that a computer refuses, on a simulated LAN.

pc-a runs the real main window. On pc-closed nothing receives on the program's port, so
its kernel answers port unreachable; pc-wall's firewall rejects the port with
administratively prohibited; pc-drop's firewall drops it without a word; pc-b is a peer
that receives. pc-x is a stranger who makes up ICMP errors in other computers' names.
"""

import os
import re
import socket
import struct
import sys
import time
import unittest

from lan import PROGRAM_PORT, SUBNET, Lan

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
SEPARATOR = "-" * 56
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"


OPEN_PORT = "请对方在防火墙中允许UDP端口40027（例如 sudo ufw allow Ombrel）。"

def firewall(host, verdict):
    rules = ("table inet wall { chain input { type filter hook input priority 0; "
             f"udp dport {PROGRAM_PORT} {verdict}; }}; }}")
    host.run(["nft", "-f", "-"], input=rules.encode(), check=True)


# Run in the stranger's computer: sends an ICMP destination unreachable (code) from `source`
# to `to`, quoting a UDP datagram from `to` to `quoted_to`, both on the program's port, whose
# payload is `payload` (hex).
FORGE_ICMP = """
import socket, struct, sys
source, to, quoted_to, code, payload, port = sys.argv[1:]
def checksum(data):
    data += b"\\0" * (len(data) % 2)
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return struct.pack("!H", ~total & 0xFFFF)
def ip(protocol, source, to, data):
    header = struct.pack("!BBHHHBB2x4s4s", 0x45, 0, 20 + len(data), 0x4242, 0x4000, 64, protocol,
                         socket.inet_aton(source), socket.inet_aton(to))
    return header[:10] + checksum(header) + header[12:] + data
port = int(port)
payload = bytes.fromhex(payload)
quoted = ip(17, to, quoted_to, struct.pack("!HHHH", port, port, 8 + len(payload), 0) + payload)
icmp = struct.pack("!BBHI", 3, int(code), 0, 0) + quoted
icmp = icmp[:2] + checksum(icmp) + icmp[4:]
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
raw.sendto(ip(1, source, to, icmp), (to, 0))
"""
PORT_UNREACHABLE = 3
ADMIN_PROHIBITED = 13


# An address of the subnet no computer has.
NOBODY = SUBNET + "99"

class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.a = cls.lan.add_host("pc-a")
        cls.b = cls.lan.add_host("pc-b")
        cls.lan.add_host("pc-closed")
        firewall(cls.lan.add_host("pc-wall"), "reject with icmp type admin-prohibited")
        firewall(cls.lan.add_host("pc-drop"), "drop")
        cls.stranger = cls.lan.add_host("pc-x")
        cls.gone = cls.lan.add_host("pc-gone")
        cls.lan.start()
        # Every hosts file still names it; nobody answers for its address any more.
        cls.gone.run(["ip", "addr", "flush", "dev", "eth0"], check=True)
        cls.window = cls.a.start_driver(DRIVER)
        cls.peer_b = cls.b.start_peer()

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def test_direct_send_names_the_refusing_computer(self):
        # (target, the error line after the notice, or None where nothing more is said)
        rows = [
            ("pc-drop", None),
            ("pc-closed", "×××计算机|pc-closed|没有运行本程序，信息未被接收！"
                          "请对方启动本程序后再发送；对方是Windows计算机的话，也可以使用信使服务发送。×××"),
            ("pc-wall", "×××计算机|pc-wall|的防火墙拒绝了信息，信息未被接收！%s×××" % OPEN_PORT),
            # Nobody answers the kernel's ARP questions for the address: the message went nowhere.
            (NOBODY, "×××地址%s上没有计算机，信息未被接收！"
                     "请检查地址是否写对、对方是否已开机并连在本网络上，然后重新发送。×××" % NOBODY),
            ("pc-gone", "×××计算机|pc-gone|不在网络上：它的地址%s上没有计算机应答，信息未被接收！"
                        "请确认对方已开机并连在本网络上，然后重新发送。×××" % self.gone.address),
            ("pc-b", None),
        ]
        before = self.window.history()
        expected = ""
        for target, error in rows:
            self.window.set_text("编辑框目标计算机", target)
            self.window.set_text("编辑框发送信息", "在吗？")
            self.window.click("按钮发送信息")
            expected += (rf"\r\n{SEPARATOR}\r\n您于{TIME}发送给\|{target}\|的信息：\r\n在吗？"
                         r"\r\n★★★信息已发送到目标计算机。★★★")
            if error:
                self.window.wait_history(error)
                expected += re.escape("\r\n" + error)
        # Each send's lines follow the one before directly: the dropped one said nothing more.
        self.assertRegex(self.window.history()[len(before):], f"^{expected}$")
        self.assertIsNotNone(self.peer_b.receive())

    def test_broadcast_names_the_refusing_computers_in_one_line(self):
        # The list a refresh finds: this window, and pc-x, where nothing receives.
        self.window.click("按钮刷新计算机列表")
        self.assertEqual(self.window.state()["computers"],
                         ["pc-a", "pc-b", "pc-closed", "pc-wall", "pc-drop", "pc-x"])
        before = self.window.history()
        self.window.set_text("编辑框发送信息", "开会了")
        self.window.click("按钮广播信息")
        error = ("×××下列计算机没有收到广播消息（未运行本程序或被防火墙拒绝）：|pc-closed|pc-wall|"
                 "pc-x|请对方启动本程序；已在运行的话，%s×××" % OPEN_PORT)
        self.window.wait_history(error)
        added = self.window.history()[len(before):]
        self.assertTrue(added.startswith(
            "\r\n★★★广播消息被发送到下列计算机：|pc-a|pc-b|pc-closed|pc-wall|pc-drop|pc-x|★★★"), added)
        self.assertTrue(added.endswith("\r\n" + error), added)
        self.assertIsNotNone(self.peer_b.receive())

    def test_command_line_broadcast_names_every_refusal_every_run(self):
        # On pc-x, where no window runs: its own copy is refused too, and is no computer that
        # missed the message.
        error = ("×××下列计算机没有收到广播消息（未运行本程序或被防火墙拒绝）：|pc-closed|pc-wall|"
                 "请对方启动本程序；已在运行的话，%s×××\n" % OPEN_PORT)
        argv = ["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                os.environ["OMBREL_PROGRAM"], "broadcast", "开会了"]
        # What reaches pc-b's peer is read away, so the later tests read their own datagrams.
        self.addCleanup(lambda: [None for _ in iter(lambda: self.peer_b.receive(timeout=0.5), None)])
        outcomes = []
        for _ in range(20):
            run = self.stranger.run(argv, capture_output=True, timeout=60)
            outcomes.append((run.returncode, run.stderr.decode()))
        # Exit status 1: not every computer found received it.
        self.assertEqual(outcomes, [(1, error)] * 20)

    def forge(self, code, payload, in_name_of):
        """The stranger's ICMP error, as if `in_name_of` had refused `payload` sent by pc-a."""
        self.stranger.run([sys.executable, "-c", FORGE_ICMP, in_name_of.address, self.a.address,
                           in_name_of.address, str(code), payload.hex(), str(PROGRAM_PORT)], check=True)

    def send_to_b(self, body):
        """pc-a's direct send to pc-b; gives the datagram pc-b got."""
        self.window.set_text("编辑框目标计算机", "pc-b")
        self.window.set_text("编辑框发送信息", body)
        self.window.click("按钮发送信息")
        datagram = self.peer_b.receive()
        self.assertIsNotNone(datagram)
        return datagram[0]

    def test_forged_refusals_of_a_delivered_datagram(self):
        before = self.window.history()
        delivered = self.send_to_b("forged, within the window")
        head, _, _ = delivered.partition(b"\r\n")
        # Only the headers, as a router may quote: anyone could make that up.
        self.forge(PORT_UNREACHABLE, b"", self.b)
        # The header line the stranger can guess, with another text.
        self.forge(PORT_UNREACHABLE, head + b"\r\n" + "在吗？——".encode("gb18030"), self.b)
        # The datagram itself, as quoted by a computer that saw it: this cannot be told from a
        # real refusal, and is said once for the one send, whatever follows.
        self.forge(ADMIN_PROHIBITED, delivered, self.b)
        error = "×××计算机|pc-b|的防火墙拒绝了信息，信息未被接收！%s×××" % OPEN_PORT
        self.window.wait_history(error)
        self.forge(PORT_UNREACHABLE, delivered, self.b)
        self.forge(ADMIN_PROHIBITED, delivered, self.b)

        # Long after the send, a quote of it is no refusal of it any more.
        late = self.send_to_b("forged, long after")
        # Beyond the 5 s a refusal is awaited (an ARP verdict takes 3.1 s).
        time.sleep(6)
        self.forge(ADMIN_PROHIBITED, late, self.b)
        # A real refusal after them, which the program hears after the forged ones.
        self.window.set_text("编辑框目标计算机", "pc-closed")
        self.window.set_text("编辑框发送信息", "在吗？")
        self.window.click("按钮发送信息")
        self.window.wait_history("×××计算机|pc-closed|没有运行本程序，信息未被接收！"
                                 "请对方启动本程序后再发送；对方是Windows计算机的话，也可以使用信使服务发送。×××")

        added = self.window.history()[len(before):]
        self.assertEqual(added.count("\r\n×××"), 2, added)
        self.assertEqual(added.count(error), 1, added)


if __name__ == "__main__":
    unittest.main(verbosity=2)
