"""Computers named by mDNS or NetBIOS, on a LAN built like the ones users have.

pc-a runs the real main window and resolves as Debian does with libnss-mdns installed;
nothing names pc-a itself. pc-b is named only by its own avahi-daemon (pc-b.local), WINBOX
only by its own nmbd, pc-c by every hosts file. "plain" answers ping and has no name
anywhere; "dropper" answers ping and silently drops UDP to ports 5353 and 137.
DESKTOP-AB12CD answers LLMNR only (as Windows 10 and 11 with NetBIOS off), for its name and
for TWIN, which WINBOX's nmbd answers too. "outsider" answers LLMNR for DESKTOP-AB12CD
from 10.99.0.5, an address off the LAN. pc-b, WINBOX, pc-c and DESKTOP-AB12CD each have a
plain UDP peer on the program's port, which reads what arrives.
"""

import os
import unittest

from lan import MDNS_HOSTS_LINE, NOT_FOUND_REMEDY, Lan

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
TARGET_BOX = "编辑框目标计算机"
INPUT_BOX = "编辑框发送信息"
SEND_BUTTON = "按钮发送信息"
BROADCAST_BUTTON = "按钮广播信息"
REFRESH_BUTTON = "按钮刷新计算机列表"
FINISHED = "★★★计算机列表刷新完毕。★★★"
SENT = "★★★信息已发送到目标计算机。★★★"


class Names(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.me = cls.lan.add_host("pc-a", naming="none", hosts_line=MDNS_HOSTS_LINE)
        cls.mdns = cls.lan.add_host("pc-b", naming="mdns")
        cls.netbios = cls.lan.add_host("WINBOX", naming="netbios", netbios_aliases=["TWIN"])
        cls.named = cls.lan.add_host("pc-c")
        cls.lan.add_host("plain", naming="none")
        cls.lan.add_host("dropper", naming="none", drops_name_queries=True)
        cls.llmnr = cls.lan.add_host("DESKTOP-AB12CD", naming="none")
        outsider = cls.lan.add_host("outsider", naming="none")
        cls.lan.start()
        cls.lan.answer_llmnr(cls.llmnr, ["DESKTOP-AB12CD", "TWIN"])
        cls.lan.answer_llmnr(outsider, ["DESKTOP-AB12CD"], source="10.99.0.5")
        cls.window = cls.me.start_driver(DRIVER)
        cls.peers = {host: host.start_peer() for host in (cls.mdns, cls.netbios, cls.named, cls.llmnr)}
        cls.window.click(REFRESH_BUTTON)
        cls.window.wait_history(FINISHED)

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def arrived(self, host):
        """The text of the next datagram `host`'s peer received, and from where."""
        received = self.peers[host].receive(timeout=5)
        self.assertIsNotNone(received, f"nothing arrived at {host.name}")
        payload, (address, _port) = received
        return payload.decode("gb18030"), address

    def send(self, target, body):
        self.window.set_text(TARGET_BOX, target)
        self.window.set_text(INPUT_BOX, body)
        before = self.window.history()
        self.window.click(SEND_BUTTON)
        return self.window.history()[len(before):]

    def test_list_holds_the_named_computers_and_this_one(self):
        state = self.window.state()
        self.assertEqual(state["computers"], ["pc-a", "pc-b.local", "WINBOX", "pc-c"])
        self.assertNotIn("×××", state["history"])

    def test_direct_send_reaches_each_listed_name(self):
        for host, name in ((self.mdns, "pc-b.local"), (self.netbios, "WINBOX"), (self.named, "pc-c")):
            with self.subTest(name=name):
                added = self.send(name, f"你好，{name}")
                self.assertTrue(added.endswith("★★★信息已发送到目标计算机。★★★"), added)
                text, address = self.arrived(host)
                self.assertTrue(text.startswith("|pc-a|于"), text)
                self.assertTrue(text.endswith(f"给您发送的信息：\r\n你好，{name}——*在此输入签名*"), text)
                self.assertEqual(address, self.me.address)

    def test_names_not_listed_are_asked_on_the_lan(self):
        # Spelled otherwise than the list shows: NetBIOS and mDNS names ignore case.
        for host, name in ((self.netbios, "winbox"), (self.mdns, "PC-B.local")):
            with self.subTest(name=name):
                added = self.send(name, "问一下")
                self.assertTrue(added.endswith("★★★信息已发送到目标计算机。★★★"), added)
                self.assertTrue(self.arrived(host)[0].endswith("问一下——*在此输入签名*"))
        self.assertTrue(self.send("nobody", "有人吗").endswith("×××找不到目标计算机|nobody|%s×××" % NOT_FOUND_REMEDY))

    def test_names_bare_asked_by_llmnr_mdns_and_netbios_at_once(self):
        # LLMNR for the Windows name (the outsider's answer off the LAN does not count), mDNS
        # for pc-b.local when "pc-b" is typed.
        for host, name in ((self.llmnr, "DESKTOP-AB12CD"), (self.llmnr, "desktop-ab12cd"), (self.mdns, "pc-b")):
            with self.subTest(name=name):
                added = self.send(name, f"喂，{name}")
                self.assertTrue(added.endswith("★★★信息已发送到目标计算机。★★★"), added)
                text, address = self.arrived(host)
                self.assertTrue(text.endswith(f"给您发送的信息：\r\n喂，{name}——*在此输入签名*"), text)
        # Claimed by LLMNR and by NetBIOS: two computers, refused as any name two carry.
        self.assertTrue(self.send("TWIN", "你是谁").endswith(
            f"×××局域网中有多台计算机名为|TWIN|：{self.netbios.address}、{self.llmnr.address}，"
            "不知道该发给哪一台，信息未发送！请在计算机列表中点选要发给的那一台，或在目标计算机中输入它的地址。×××"))

    def test_broadcast_reaches_every_listed_computer(self):
        self.window.set_text(INPUT_BOX, "大家好")
        before = self.window.history()
        self.window.click(BROADCAST_BUTTON)
        # pc-a's own copy may already follow the notice.
        self.assertTrue(self.window.history()[len(before):].startswith(
            "\r\n★★★广播消息被发送到下列计算机：|pc-a|pc-b.local|WINBOX|pc-c|★★★"))
        for host in (self.mdns, self.netbios, self.named):
            self.assertTrue(self.arrived(host)[0].endswith("发布的广播信息：\r\n大家好——*在此输入签名*"))
        # Its arrival names pc-a as the target: a later test must not type a target before it.
        self.window.wait_history("发布的广播信息：\r\n大家好——*在此输入签名*")

    def test_reply_to_a_bare_host_name_goes_back(self):
        # Headers carry the bare host name: "pc-b" resolves nowhere, yet the reply finds it
        # where the message came from; "WINBOX" where the scan found it.
        for host, name in ((self.mdns, "pc-b"), (self.netbios, "WINBOX")):
            with self.subTest(name=name):
                # Nothing half-written in the input box, which would keep the target.
                self.window.set_text(INPUT_BOX, "")
                message = f"|{name}|于2026-12-13 10:00:00给您发送的信息：\r\n在吗——{name}"
                self.peers[host].send_bytes(self.me.address, message.encode("gb18030"))
                self.window.wait_history(message)
                self.assertEqual(self.window.state()["target"], name)
                self.window.set_text(INPUT_BOX, "在")
                self.window.click(SEND_BUTTON)
                text, _ = self.arrived(host)
                self.assertTrue(text.endswith("给您发送的信息：\r\n在——*在此输入签名*"), text)

    def test_who_a_name_means(self):
        """pc-c's peer writes headers of its choosing: another computer's name, an address,
        none, a name nobody carries."""
        def arrives_from_pc_c(header, target):
            self.window.set_text(INPUT_BOX, "")
            message = f"|{header}|于2026-12-13 10:00:00给您发送的信息：\r\n你好——{header}"
            self.peers[self.named].send_bytes(self.me.address, message.encode("gb18030"))
            self.window.wait_history(message)
            self.assertEqual(self.window.state()["target"], target)

        def reply(expected_host, notice=""):
            self.window.set_text(INPUT_BOX, "回复")
            before = self.window.history()
            self.window.click(SEND_BUTTON)
            added = self.window.history()[len(before):]
            self.assertTrue(added.startswith(notice) and added.endswith(SENT), added)
            text, _ = self.arrived(expected_host)
            self.assertTrue(text.endswith("回复——*在此输入签名*"), text)

        # A reply to an arrival goes where it came from, whatever name it carries.
        arrives_from_pc_c("WINBOX", "WINBOX")
        reply(self.named)
        # Typed again by hand (the last letter taken away and typed back, in lower case:
        # NetBIOS names ignore case): the real WINBOX, not the last sender.
        for key in ("End", "Backspace", "X"):
            self.window.key(TARGET_BOX, key)
        self.assertEqual(self.window.state()["target"], "WINBOx")
        reply(self.netbios)
        # Typed after the box showed another name: the list's WINBOX, not the last sender.
        self.window.request("select", text="pc-b.local")
        self.window.set_text(TARGET_BOX, "WINBOX")
        reply(self.netbios)
        # An address as header, or none: the box shows the address it came from.
        for header in ("10.78.0.99", ""):
            with self.subTest(header=header):
                arrives_from_pc_c(header, self.named.address)
                reply(self.named)
        # A name nothing else knows, typed after the box showed another: the latest sender
        # under it, and the history says so.
        arrives_from_pc_c("ghost-pc", "ghost-pc")
        self.window.request("select", text="pc-b.local")
        self.window.set_text(TARGET_BOX, "ghost-pc")
        reply(self.named, f"\r\n★★★系统、计算机列表和局域网中都没有名为|ghost-pc|的计算机，"
                          f"按署这个名的最近一条信息的来源地址{self.named.address}发送。★★★\r\n" + "-" * 56)


if __name__ == "__main__":
    unittest.main()
