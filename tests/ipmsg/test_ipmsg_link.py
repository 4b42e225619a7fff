"""The IP Messenger link against real peers on a simulated LAN.

pc-a runs the link alone (tests/ipmsg/ipmsg_link_tool.cpp), pc-iptux iptux's own engine
(tests/ipmsg/iptux_headless.cpp, Debian's libiptux-core), pc-peer a peer of this test's own
that sends what iptux never does: FeiQ's entry, UTF8OPT and broadcast messages, a forged
receipt, floods.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipmsg_peers import (ANSENTRY, AUTORETOPT, BR_ENTRY, BR_EXIT, BROADCASTOPT, CAPUTF8OPT,
                         FEIQ_VERSION, GETINFO, IPTUX_HEADLESS, RECVMSG, SENDCHECKOPT, SENDINFO,
                         SENDMSG, UTF8OPT, IptuxPeer, ProtocolPeer, entry_extra, lan_with_iptux)
from lan import JsonLinesProcess, Lan

TOOL = os.environ.get("OMBREL_IPMSG_LINK_TOOL")
NICK = "李四"
SIGNATURE = "小李"


class LinkTool(JsonLinesProcess):
    def wait(self, event, timeout=10, **fields):
        """The next line of `event` whose fields have the given values."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{self.name}: no {event} {fields} within {timeout} s")
            line = self.wait_event(event, left)
            if all(line.get(k) == v for k, v in fields.items()):
                return line

    def command(self, cmd, **fields):
        self.send(cmd, **fields)


def start_link(host, lan, sending_only=False):
    tool = host._start(LinkTool, [TOOL], "ipmsg-link")
    tool.wait_event("ready")
    tool.command("open", host=host.name, user=NICK, address=host.address,
                 broadcast=lan.broadcast, sendingOnly=sending_only)
    return tool


@unittest.skipUnless(IPTUX_HEADLESS, "iptux's headers and libiptux-core are not installed")
class WithIptux(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b, self.iptux = lan_with_iptux()

    def tearDown(self):
        self.lan.close()

    def start_link(self):
        link = start_link(self.a, self.lan)
        self.assertTrue(link.wait_event("opened")["receiving"])
        return link

    def test_presence_both_ways(self):
        link = self.start_link()
        # iptux lists us by our nick; we list it by its nick, host name and group.
        listed = self.iptux.wait_line(r"ONLINE 10\.78\.0\.11:2425 ")
        self.assertIn(f"name={NICK} user=", listed)
        self.assertIn(" host=pc-a ", listed)
        self.assertIn(" version=1_ombrel ", listed)
        peer = link.wait("peerAnnounced", address=self.b.address)
        self.assertEqual((peer["link"], peer["name"], peer["hostName"], peer["group"]),
                         ("ipmsg", "张三", "pc-iptux", "研发部"))
        # iptux's exit takes it off; its next start puts it back.
        self.iptux.quit()
        left = link.wait("peerLeft", address=self.b.address)
        self.assertEqual(left["name"], "张三")
        self.iptux = IptuxPeer(self.b, nick="张三丰", group="")
        again = link.wait("peerAnnounced", address=self.b.address)
        self.assertEqual(again["name"], "张三丰")
        # Our exit takes us off iptux's list.
        self.iptux.wait_line(r"ONLINE 10\.78\.0\.11:2425 ")
        lines = self.iptux.mark()
        link.command("quit")
        link.wait_event("closed")
        self.iptux.wait_line(r"OFFLINE 10\.78\.0\.11:2425", start=lines)

    def test_messages_both_ways_with_receipts(self):
        link = self.start_link()
        link.wait("peerAnnounced", address=self.b.address)
        cases = ["你好，张三", "第一行\r\n第二行", "ASCII only", "𠀀 四字节 GB18030"]
        for text in cases:
            with self.subTest(text=text):
                start = self.iptux.mark()
                link.command("send", to=self.b.address, text=text, signature=SIGNATURE)
                sent = link.wait_event("sent")
                self.assertEqual(sent["outcome"], "sent")
                report = link.wait("sendReported", id=sent["id"])
                self.assertEqual(report["outcome"], "delivered")
                shown = self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11", start=start)
                flat = (text + "——" + SIGNATURE).replace("\r", "\\r").replace("\n", "\\n")
                self.assertEqual(shown.split(" text=", 1)[1], flat)
        for text, expected in [("iptux 说 你好", "iptux 说 你好"), ("两行\\n第二", "两行\r\n第二")]:
            with self.subTest(reply=text):
                self.iptux.command(f"msg {self.a.address} {text}")
                message = link.wait_event("messageReceived")
                self.assertEqual((message["from"], message["name"], message["hostName"],
                                  message["kind"], message["text"]),
                                 (self.b.address, "张三", "pc-iptux", "direct", expected))
        # Our receipt came: iptux does not tell its user the message was lost.
        time.sleep(1.5)
        self.assertFalse([l for l in self.iptux.lines if "didn't receive" in l])

    def test_the_longest_text_arrives_whole(self):
        link = self.start_link()
        link.wait("peerAnnounced", address=self.b.address)
        # "——小李" takes 12 UTF-8 bytes; the rest Chinese at 3 bytes and one ASCII letter.
        longest = "长" * ((8000 - 12) // 3) + "ab"[: (8000 - 12) % 3]
        start = self.iptux.mark()
        link.command("send", to=self.b.address, text=longest, signature=SIGNATURE)
        sent = link.wait_event("sent")
        self.assertEqual((sent["outcome"], sent["bytes"], sent["mostBytes"]), ("sent", 8000, 8000))
        self.assertEqual(link.wait("sendReported", id=sent["id"])["outcome"], "delivered")
        shown = self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11", start=start)
        self.assertEqual(shown.split(" text=", 1)[1], longest + "——" + SIGNATURE)
        # One character more is refused here, not cut there.
        link.command("send", to=self.b.address, text=longest + "c", signature=SIGNATURE)
        refused = link.wait_event("sent")
        self.assertEqual((refused["outcome"], refused["bytes"]), ("failed", 8001))

    def test_a_second_program_numbers_above_the_first(self):
        # The window and then the command line (another process, the same user) send to
        # iptux, which drops a number at or below the highest it saw from this address.
        first = self.start_link()
        first.wait("peerAnnounced", address=self.b.address)
        for text in ["一", "二", "三"]:
            first.command("send", to=self.b.address, text=text, signature="")
            first.wait("sendReported", id=first.wait_event("sent")["id"], outcome="delivered")
        # iptux's engine prints a message some time after it confirmed it: the lines of the
        # first three are all in before the mark below.
        self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11:.* text=三——$")
        first.command("quit")
        first.wait_event("closed")
        second = start_link(self.a, self.lan, sending_only=True)
        self.assertTrue(second.wait_event("opened"))
        start = self.iptux.mark()
        second.command("send", to=self.b.address, text="四", signature="")
        sent = second.wait_event("sent")
        self.assertEqual(second.wait("sendReported", id=sent["id"])["outcome"], "delivered")
        self.assertEqual(self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11", start=start)
                         .split(" text=", 1)[1], "四——")

    def test_iptux_already_holds_the_port(self):
        other = IptuxPeer(self.a, nick="同一台电脑")
        link = start_link(self.a, self.lan)
        problem = link.wait_event("portProblem")
        self.assertEqual((problem["port"], problem["holder"]), (2425, "iptux_headless"))
        self.assertFalse(link.wait_event("opened")["receiving"])
        other.quit()
        self.assertEqual(link.wait_event("portOpened", timeout=5)["port"], 2425)
        # Once the port is ours we announce ourselves: iptux on pc-iptux lists us.
        self.iptux.wait_line(r"ONLINE 10\.78\.0\.11:2425 .*version=1_ombrel ")


class WithProtocolPeer(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()
        self.a = self.lan.add_host("pc-a")
        self.p = self.lan.add_host("pc-peer")
        self.lan.start()
        self.peer = ProtocolPeer(self.p, user=b"Administrator", host_name=b"WIN-FEIQ")
        self.link = start_link(self.a, self.lan)
        self.link.wait_event("opened")
        # Our entry reaches the peer: to the LAN's broadcast address and 255.255.255.255.
        entry, _ = self.peer.expect(BR_ENTRY, from_address=self.a.address)
        self.assertEqual(entry.command, BR_ENTRY | CAPUTF8OPT)
        self.assertTrue(entry.version.startswith(b"1_ombrel "))

    def tearDown(self):
        self.lan.close()

    def test_feiq_is_listed_and_answered(self):
        self.peer.send(self.a.address, BR_ENTRY, entry_extra("王五", "财务"), version=FEIQ_VERSION)
        peer = self.link.wait("peerAnnounced", address=self.p.address)
        self.assertEqual((peer["link"], peer["name"], peer["hostName"], peer["group"]),
                         ("ipmsg", "王五", "WIN-FEIQ", "财务"))
        answer, source = self.peer.expect(ANSENTRY, from_address=self.a.address)
        self.assertEqual(source[1], 2425)
        self.assertEqual(answer.extra.split(b"\0")[0], NICK.encode("gbk"))
        # Asked for its version, it names this program; an exit takes the peer off.
        self.peer.send(self.a.address, GETINFO)
        info, _ = self.peer.expect(SENDINFO, from_address=self.a.address)
        self.assertTrue(info.text.startswith(b"1_ombrel "), info)
        self.peer.send(self.a.address, BR_EXIT, entry_extra("王五"), version=FEIQ_VERSION)
        self.assertEqual(self.link.wait("peerLeft", address=self.p.address)["name"], "王五")
        # Another copy of this program is told apart by its version.
        self.peer.send(self.a.address, BR_ENTRY, entry_extra("x"), version=b"1_ombrel 0.1")
        self.assertEqual(self.link.wait("peerAnnounced", address=self.p.address)["link"], "ombrel")

    def test_messages_the_peer_sends(self):
        cases = [
            ("UTF8OPT", SENDMSG | SENDCHECKOPT | UTF8OPT, "你好\n世界".encode(), True, "direct",
             "你好\r\n世界"),
            ("GBK", SENDMSG | SENDCHECKOPT, "你好".encode("gbk"), True, "direct", "你好"),
            ("broadcast", SENDMSG | SENDCHECKOPT | BROADCASTOPT, "大家好".encode("gbk"), False,
             "broadcast", "大家好"),
            ("auto-reply", SENDMSG | SENDCHECKOPT | AUTORETOPT, b"away", False, "direct", "away"),
        ]
        for name, command, text, receipt, kind, shown in cases:
            with self.subTest(name):
                number = self.peer.send(self.a.address, command, text)
                message = self.link.wait_event("messageReceived")
                self.assertEqual((message["kind"], message["text"], message["name"]),
                                 (kind, shown, "Administrator"))
                if receipt:
                    answer, _ = self.peer.expect(RECVMSG, from_address=self.a.address)
                    self.assertEqual(answer.text, str(number).encode())
                else:
                    self.peer.nothing_of(RECVMSG, 0.5)
        # Sent again (our receipt lost): confirmed again, shown once.
        number = self.peer.send(self.a.address, SENDMSG | SENDCHECKOPT, b"once")
        self.peer.send(self.a.address, SENDMSG | SENDCHECKOPT, b"once", number=number)
        for _ in range(2):
            self.assertEqual(self.peer.expect(RECVMSG)[0].text, str(number).encode())
        self.assertEqual(self.link.wait_event("messageReceived")["text"], "once")
        with self.assertRaises(TimeoutError):
            self.link.wait_event("messageReceived", timeout=1)

    def test_forged_receipt_and_resends(self):
        self.peer.send(self.a.address, BR_ENTRY, entry_extra("王五"), version=FEIQ_VERSION)
        self.link.wait("peerAnnounced", address=self.p.address)
        self.link.command("send", to=self.p.address, text="在吗", signature="")
        sent = self.link.wait_event("sent")
        message, _ = self.peer.expect(SENDMSG, from_address=self.a.address)
        # GBK to a peer that announced no UTF-8, with a NUL at the end.
        self.assertEqual(message.command, SENDMSG | SENDCHECKOPT)
        self.assertEqual(message.extra, "在吗——".encode("gbk") + b"\0")
        self.peer.send(self.a.address, RECVMSG, str(message.number + 1).encode())
        for _ in range(3):
            again, _ = self.peer.expect(SENDMSG, timeout=3, from_address=self.a.address)
            self.assertEqual(again.number, message.number)
        self.assertEqual(self.link.wait("sendReported", id=sent["id"], timeout=5)["outcome"],
                         "noReceipt")

    def test_no_amplifier(self):
        # 2,000 entries in a burst from one address.
        entries = [b"1:%d:u:h:%d:x\0" % (n, BR_ENTRY) for n in range(2000)]
        self.peer.send_many(self.a.address, entries)
        time.sleep(1.5)
        answers = 0
        while True:
            try:
                self.peer.expect(ANSENTRY, timeout=0.3)
                answers += 1
            except TimeoutError:
                break
        self.assertGreaterEqual(answers, 1)
        self.assertLessEqual(answers, 8 + 2 * 4)


if __name__ == "__main__":
    unittest.main(verbosity=2)
