"""The program's window and iptux on one simulated LAN: what an iptux user writes arrives in
the history under the user's nick and host name, a reply goes back the same way, and each
send to iptux ends with the receipt's notice, or an error naming the computer when none came.

pc-a runs the real main window, pc-iptux iptux's own engine (tests/ipmsg/iptux_headless.cpp).
"""

import hashlib
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ipmsg_peers import (ANSENTRY, BR_ENTRY, FEIQ_VERSION, FILEATTACHOPT, IPTUX_HEADLESS, RECVMSG, SENDCHECKOPT, SENDMSG,
                         UTF8OPT, IptuxPeer, ProtocolPeer, entry_extra, file_pattern,
                         lan_with_iptux, start_file_server)
from lan import Lan

DRIVER = os.environ["OMBREL_WINDOW_DRIVER"]
SEPARATOR = "-" * 56
TARGET_BOX = "编辑框目标计算机"
INPUT_BOX = "编辑框发送信息"
SIGNATURE_BOX = "编辑框签名"
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
IPTUX = "张三 (pc-iptux)"


def ombrel(host, *args):
    """The command line on `host`, away from any display: (exit status, stdout, stderr)."""
    argv = ["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
            os.environ["OMBREL_PROGRAM"], *args]
    result = host.run(argv, capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


@unittest.skipUnless(IPTUX_HEADLESS, "iptux's headers and libiptux-core are not installed")
class WindowWithIptux(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b, self.iptux = lan_with_iptux()
        self.window = self.a.start_driver(DRIVER)
        # The window's entry reaches iptux, which answers it: each lists the other.
        self.iptux.wait_line(r"ONLINE 10\.78\.0\.11:2425 .*version=1_ombrel ")

    def tearDown(self):
        self.lan.close()

    def send(self, target, body, signature="小李"):
        before = self.window.history()
        self.window.set_text(TARGET_BOX, target)
        self.window.set_text(INPUT_BOX, body)
        self.window.set_text(SIGNATURE_BOX, signature)
        self.window.key(INPUT_BOX, "Return", ["ctrl"])
        return before

    def wait_computers(self, computers):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.window.state()["computers"] != computers:
            time.sleep(0.1)
        self.assertEqual(self.window.state()["computers"], computers, "the list within 10 s")

    def test_listed_by_nick_and_host(self):
        # Listed as soon as it answered our entry, then merged with the scan's row for
        # pc-iptux: marked, and said as such.
        self.wait_computers([f"{IPTUX}（IPMsg）"])
        self.window.click("按钮刷新计算机列表")
        self.window.wait_history("计算机列表刷新完毕")
        self.wait_computers(["pc-a", f"{IPTUX}（IPMsg）"])
        state = self.window.state()
        self.assertEqual(state["accessible"]["computers"],
                         ["pc-a，运行本程序，可以接收信息",
                          f"{IPTUX}：运行IP Messenger类程序（飞秋、iptux等），可以接收信息"])
        # Picked in the list, the message goes to iptux.
        self.window.request("select", text=f"{IPTUX}（IPMsg）")
        self.assertEqual(self.window.state()["target"], IPTUX)
        start = self.iptux.mark()
        self.send(IPTUX, "从列表发送")
        self.window.wait_history(f"信息已送达计算机|{IPTUX}|。")
        self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11:2425 .*text=从列表发送——小李$",
                             start=start)
        # iptux's exit turns the row back into the scan's.
        self.iptux.quit()
        self.wait_computers(["pc-a", "pc-iptux"])

    def test_arrival_reply_and_receipts(self):
        before = self.window.history()
        self.iptux.command(f"msg {self.a.address} 你好，我是张三\\n第二行")
        self.window.wait_history("第二行")
        state = self.window.state()
        self.assertRegex(state["history"][len(before):],
                         rf"^\r\n{SEPARATOR}\r\n\|{re.escape(IPTUX)}\|于{TIME}给您发送的信息："
                         r"\r\n你好，我是张三\r\n第二行$")
        self.assertEqual(state["target"], IPTUX)

        # The reply goes back to iptux by the target box, and its receipt is told.
        start = self.iptux.mark()
        before = self.send(IPTUX, "收到\n谢谢")
        self.window.wait_history("信息已送达计算机")
        self.assertRegex(self.window.history()[len(before):],
                         rf"^\r\n{SEPARATOR}\r\n您于{TIME}发送给\|{re.escape(IPTUX)}\|的信息：\r\n"
                         r"收到\r\n谢谢\r\n★★★信息已送达计算机\|" + re.escape(IPTUX) + r"\|。★★★$")
        shown = self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11", start=start)
        self.assertEqual(shown.split(" text=", 1)[1], "收到\\r\\n谢谢——小李")

        # By the nick alone, typed.
        start = self.iptux.mark()
        self.send("张三", "再来一条")
        self.window.wait_history(r"信息已送达计算机|张三|。")
        self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11:2425 .*text=再来一条——小李$", start=start)

    def test_broadcast_tells_who_confirmed(self):
        # Listed by its answer to the window's entry, and reached by its protocol.
        start = self.iptux.mark()
        self.wait_computers([f"{IPTUX}（IPMsg）"])
        self.window.set_text(INPUT_BOX, "今晚七点聚餐")
        self.window.set_text(SIGNATURE_BOX, "老王")
        before = self.window.history()
        self.window.click("按钮广播信息")
        self.window.wait_history("确认收到了广播消息")
        self.assertEqual(self.window.history()[len(before):],
                         f"\r\n★★★广播消息被发送到下列计算机：|{IPTUX}|★★★"
                         f"\r\n★★★下列使用IP Messenger的计算机确认收到了广播消息：|{IPTUX}|★★★")
        self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11:2425 .*text=今晚七点聚餐——老王$",
                             start=start)

    def test_no_receipt(self):
        # iptux killed: no exit announced, so it is still listed, and nothing confirms.
        os.killpg(self.iptux.process.pid, signal.SIGKILL)
        self.iptux.process.wait()
        before = self.send("张三", "在吗")
        self.window.wait_history("没有确认收到", timeout=10)
        self.assertRegex(self.window.history()[len(before):],
                         rf"^\r\n{SEPARATOR}\r\n您于{TIME}发送给\|张三\|的信息：\r\n在吗\r\n"
                         r"×××计算机\|张三\|没有确认收到信息，对方可能没有收到！"
                         r"对方的信息程序可能已经退出，或对方已关机、断网；请稍后重新发送。×××$")



    def test_command_line_through_the_window(self):
        # The command hands its request to the window, which holds 2425 and hears receipts.
        self.wait_computers([f"{IPTUX}（IPMsg）"])
        start = self.iptux.mark()
        self.assertEqual(ombrel(self.a, "send", "--signature", "小李", "张三", "命令行来的"),
                         (0, "★★★信息已送达计算机|张三|。★★★\n", ""))
        self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11:2425 .*text=命令行来的——小李$", start=start)
        # The list says what receives at each row; without the option it is as it always was.
        self.assertEqual(ombrel(self.a, "list", "--receivers"),
                         (0, f"pc-a {self.a.address} ombrel\n{IPTUX} {self.b.address} ipmsg\n", ""))
        self.assertEqual(ombrel(self.a, "list"), (0, f"pc-a {self.a.address}\n{IPTUX} {self.b.address}\n", ""))
        self.assertEqual(ombrel(self.a, "list", "--names-only"), (0, f"pc-a\n{IPTUX}\n", ""))
        # A new nick and an exit are in the next list.
        self.iptux.quit()
        self.wait_computers(["pc-a", "pc-iptux"])
        self.assertEqual(ombrel(self.a, "list", "--receivers"),
                         (0, f"pc-a {self.a.address} ombrel\npc-iptux {self.b.address} ping-only\n", ""))
        self.iptux = IptuxPeer(self.b, nick="张三丰", group="")
        self.wait_computers(["pc-a", "张三丰 (pc-iptux)（IPMsg）"])
        self.assertEqual(ombrel(self.a, "list", "--receivers"),
                         (0, f"pc-a {self.a.address} ombrel\n张三丰 (pc-iptux) {self.b.address} ipmsg\n", ""))
        # No receipt: exit 1, and the window's input box keeps what the user was writing.
        self.window.set_text(INPUT_BOX, "写了一半")
        os.killpg(self.iptux.process.pid, signal.SIGKILL)
        self.iptux.process.wait()
        self.assertEqual(ombrel(self.a, "send", "张三丰", "在吗"),
                         (1, "", "×××计算机|张三丰|没有确认收到信息，对方可能没有收到！"
                                 "对方的信息程序可能已经退出，或对方已关机、断网；请稍后重新发送。×××\n"))
        self.assertEqual(self.window.control(INPUT_BOX)["text"], "写了一半")

    def test_command_line_sends_files_through_the_window(self):
        # iptux's engine, started again to fetch what it is offered; the window serves it.
        self.iptux.quit()
        into = os.path.join(self.b.home, "received")
        os.makedirs(into)
        self.iptux = IptuxPeer(self.b, nick="张三", group="研发部", fetch_into=into)
        self.wait_computers([f"{IPTUX}（IPMsg）"])
        files = []
        for name, size in (("季度报告.pdf", 1 << 20), ("notes.txt", 3000)):
            files.append(os.path.join(self.a.home, name))
            with open(files[-1], "wb") as out:
                out.write(os.urandom(size))
        before = self.window.history()
        status, out, err = ombrel(self.a, "send", "--file", files[0], "--file", files[1], "张三", "两个文件")
        lines = out.splitlines()
        # The offers, the receipt, then each fetch as it ends (in either order).
        self.assertEqual((status, lines[:3], sorted(lines[3:]), err),
                         (0, ["★★★已向|张三|提供文件|季度报告.pdf|（1.0 MB），对方取走后会在这里告知。★★★",
                              "★★★已向|张三|提供文件|notes.txt|（2.9 KB），对方取走后会在这里告知。★★★",
                              "★★★信息已送达计算机|张三|。★★★"],
                          ["★★★|张三|已取走文件|notes.txt|。★★★", "★★★|张三|已取走文件|季度报告.pdf|。★★★"], ""))
        for path in files:
            with open(path, "rb") as sent, open(os.path.join(into, os.path.basename(path)), "rb") as got:
                self.assertEqual(hashlib.sha256(got.read()).digest(), hashlib.sha256(sent.read()).digest())
        self.assertIn("已取走文件|季度报告.pdf|", self.window.history()[len(before):])
        # Refused before anything goes: a path that is not there; a computer that runs only
        # this program, whose datagram has no room for files.
        missing = os.path.join(self.a.home, "没有这个文件")
        self.assertEqual(ombrel(self.a, "send", "--file", missing, "张三", "看"),
                         (1, "", f"×××找不到要发送的文件|{missing}|，信息未发送！×××\n"))
        self.assertEqual(ombrel(self.a, "send", "--file", files[1], "pc-a", "看"),
                         (1, "", "×××无法向|pc-a|发送文件：只有使用IP Messenger（飞秋、iptux等）的计算机能"
                                 "接收文件，本程序之间的信息（UDP端口40027）无法附带文件。信息未发送！×××\n"))

    def test_receives_an_offered_file(self):
        folder = os.path.join(self.a.home, "下载")
        os.makedirs(folder)
        offered = os.path.join(self.b.home, "季度报告.pdf")
        with open(offered, "wb") as out:
            out.write(os.urandom(1 << 20))
        self.iptux.command(f"file {self.a.address} {offered}")
        self.window.wait_history(f"★★★|{IPTUX}|发来文件|季度报告.pdf|（1.0 MB），"
                                 "可以点击“接收文件”保存。★★★")
        button = self.window.request("control", name="按钮接收文件")
        self.assertEqual((button["visible"], button["enabled"], button["accessibleName"]),
                         (True, True, f"接收文件：季度报告.pdf，来自{IPTUX}"))
        # The user cancels the dialog: the file still waits.
        self.window.request("answer_save", path="")
        self.window.click("按钮接收文件")
        self.assertTrue(self.window.request("control", name="按钮接收文件")["visible"])
        # Then saves it, the name proposed kept.
        self.window.request("answer_save", path=os.path.join(folder, "季度报告.pdf"))
        self.window.click("按钮接收文件")
        saved = os.path.join(folder, "季度报告.pdf")
        self.window.wait_history(f"★★★已收到文件|季度报告.pdf|，保存在{saved}。★★★")
        with open(saved, "rb") as got, open(offered, "rb") as sent:
            self.assertEqual(hashlib.sha256(got.read()).digest(),
                             hashlib.sha256(sent.read()).digest())
        requests = self.window.request("save_requests")["requests"]
        self.assertEqual([r["title"] for r in requests], ["接收文件", "接收文件"])
        self.assertEqual(os.path.basename(requests[0]["proposed"]), "季度报告.pdf")
        self.assertFalse(self.window.request("control", name="按钮接收文件")["visible"])
        self.iptux.command(f"file {self.a.address} {offered}")
        self.window.wait_history("|发来文件|季度报告.pdf|", count=2)
        # From the keyboard this time; the dialog opens in the folder chosen last.
        self.window.request("answer_save", path="")
        self.window.key("按钮接收文件", "Space")
        requests = self.window.request("save_requests")["requests"]
        self.assertEqual(len(requests), 3)
        self.assertEqual(requests[-1]["proposed"], saved)


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


@unittest.skipUnless(IPTUX_HEADLESS, "iptux's headers and libiptux-core are not installed")
class AttachInWindow(unittest.TestCase):
    """Files attached in the window go to iptux's engine, which fetches each as it comes."""

    def setUp(self):
        self.lan = Lan()
        self.a = self.lan.add_host("pc-a")
        b = self.lan.add_host("pc-iptux")
        self.lan.start()
        self.fetched = os.path.join(b.home, "fetched")
        os.makedirs(self.fetched)
        self.iptux = IptuxPeer(b, nick="张三", fetch_into=self.fetched)
        self.window = self.a.start_driver(DRIVER)
        self.iptux.wait_line(r"ONLINE 10\.78\.0\.11:2425 ")

    def tearDown(self):
        self.lan.close()

    def attach(self, caption, paths):
        self.window.request("answer_open", paths=paths)
        self.window.request("button_menu", name="按钮附加文件", text=caption)

    def attached(self):
        return self.window.request("control", name="列表附加的文件")["items"]

    def test_sent_with_the_message_and_fetched_whole(self):
        report = os.path.join(self.a.home, "季度报告.pdf")
        photo = os.path.join(self.a.home, "照片 1.jpg")
        for path, size in ((report, 1 << 20), (photo, 300000)):
            with open(path, "wb") as out:
                out.write(os.urandom(size))
        self.attach("文件(&F)…", [report])
        self.attach("文件(&F)…", [photo, report])
        self.assertEqual(self.attached(), ["季度报告.pdf（1.0 MB）", "照片 1.jpg（293.0 KB）"])
        # To this program's own computer, which cannot take files: refused, and the files
        # and the text stay for the next try.
        before = self.window.history()
        self.window.set_text(TARGET_BOX, "10.78.0.11")
        self.window.set_text(INPUT_BOX, "请看附件")
        self.window.key(INPUT_BOX, "Return", ["ctrl"])
        self.assertEqual(self.window.history()[len(before):],
                         "\r\n×××无法向|10.78.0.11|发送文件：只有使用IP Messenger（飞秋、iptux等）"
                         "的计算机能接收文件，本程序之间的信息（UDP端口40027）无法附带文件。"
                         "信息未发送！×××")
        self.assertEqual(self.attached(), ["季度报告.pdf（1.0 MB）", "照片 1.jpg（293.0 KB）"])
        self.assertEqual(self.window.state()["input"], "请看附件")

        before = self.window.history()
        self.window.set_text(TARGET_BOX, IPTUX)
        self.window.set_text(SIGNATURE_BOX, "小李")
        self.window.click("按钮发送信息")
        self.window.wait_history(f"|{IPTUX}|已取走文件|照片 1.jpg|。", timeout=20)
        self.window.wait_history(f"|{IPTUX}|已取走文件|季度报告.pdf|。", timeout=20)
        lines = self.window.history()[len(before):]
        self.assertRegex(lines,
                         rf"^\r\n{SEPARATOR}\r\n您于{TIME}发送给\|{re.escape(IPTUX)}\|的信息："
                         r"\r\n请看附件\r\n"
                         rf"★★★已向\|{re.escape(IPTUX)}\|提供文件\|季度报告\.pdf\|（1\.0 MB），"
                         r"对方取走后会在这里告知。★★★\r\n"
                         rf"★★★已向\|{re.escape(IPTUX)}\|提供文件\|照片 1\.jpg\|（293\.0 KB），"
                         r"对方取走后会在这里告知。★★★\r\n")
        for told in (f"★★★信息已送达计算机|{IPTUX}|。★★★",
                     f"★★★|{IPTUX}|已取走文件|季度报告.pdf|。★★★",
                     f"★★★|{IPTUX}|已取走文件|照片 1.jpg|。★★★"):
            self.assertEqual(lines.count(told), 1, lines)
        # Gone with the message.
        self.assertEqual(self.attached(), [])
        self.assertFalse(self.window.request("control", name="列表附加的文件")["visible"])
        self.assertEqual(self.window.state()["input"], "")
        for path in (report, photo):
            self.assertEqual(sha256(os.path.join(self.fetched, os.path.basename(path))),
                             sha256(path))


class CancelInWindow(unittest.TestCase):
    """A sender of the test's own on pc-peer: it sends part of a file and falls silent."""

    def setUp(self):
        self.lan = Lan()
        self.a = self.lan.add_host("pc-a")
        self.p = self.lan.add_host("pc-peer")
        self.lan.start()
        self.window = self.a.start_driver(DRIVER)
        self.peer = ProtocolPeer(self.p, user=b"lisi", host_name=b"pc-peer")
        self.server = start_file_server(self.p)
        self.peer.send(self.a.address, BR_ENTRY, entry_extra("李四"))
        self.folder = os.path.join(self.a.home, "下载")
        os.makedirs(self.folder)

    def tearDown(self):
        self.lan.close()

    def control(self, name):
        found = self.window.request("control", name=name)
        return found["visible"], found["enabled"], found["accessibleName"]

    def test_cancel_while_it_comes_then_take_it_again(self):
        size = 4 << 20
        sender = "李四 (pc-peer)"
        self.peer.send(self.a.address, SENDMSG | SENDCHECKOPT | FILEATTACHOPT | UTF8OPT,
                       "数据".encode() + b"\0" + b"1:data.bin:%x:0:1:\a\0" % size)
        self.window.wait_history(f"★★★|{sender}|发来文件|data.bin|（4.0 MB），"
                                 "可以点击“接收文件”保存。★★★")
        self.assertEqual(self.control("按钮取消接收"), (False, True, "取消接收"))
        self.server.serve("stall", size)
        saved = os.path.join(self.folder, "data.bin")
        self.window.request("answer_save", path=saved)
        self.window.click("按钮接收文件")
        # A quarter comes, then nothing: the bar shows some, the cancel button is there.
        deadline = time.monotonic() + 10
        while self.window.request("control", name="进度条接收文件")["value"] == 0:
            self.assertLess(time.monotonic(), deadline, "progress shown within 10 s")
            time.sleep(0.05)
        self.assertEqual(self.control("按钮取消接收"), (True, True, "取消接收：data.bin"))
        self.assertEqual(self.window.request("control", name="按钮取消接收")["text"],
                         "&C取消接收")
        self.assertTrue(self.control("进度条接收文件")[0])
        self.assertFalse(self.control("按钮接收文件")[0])
        self.assertEqual(os.listdir(self.folder), ["data.bin"])
        # From the keyboard.
        before = self.window.history()
        self.window.key("按钮取消接收", "Space")
        self.assertEqual(self.window.history()[len(before):],
                         "\r\n★★★已取消接收文件|data.bin|，收到的部分已删除。★★★")
        self.assertEqual(os.listdir(self.folder), [])
        self.server.wait_event("closed")
        self.assertEqual(self.control("按钮取消接收")[0], False)
        self.assertEqual(self.control("进度条接收文件")[0], False)
        # Still offered: taken again, it comes whole.
        self.assertEqual(self.control("按钮接收文件"),
                         (True, True, f"接收文件：data.bin，来自{sender}"))
        self.server.serve("exact", size)
        self.window.click("按钮接收文件")
        self.window.wait_history(f"★★★已收到文件|data.bin|，保存在{saved}。★★★")
        with open(saved, "rb") as got:
            self.assertEqual(got.read(), file_pattern(size))
        self.assertEqual(self.control("按钮取消接收")[0], False)



@unittest.skipUnless(IPTUX_HEADLESS, "iptux's headers and libiptux-core are not installed")
class CommandLineWithoutWindow(unittest.TestCase):
    """No window on pc-a: the command takes UDP 2425 itself, asks only as much as it must
    (the computer it sends to; the LAN for a list) and says goodbye when it ends."""

    def setUp(self):
        self.lan, self.a, self.b, self.iptux = lan_with_iptux()

    def tearDown(self):
        self.lan.close()


    def test_send_and_list(self):
        start = self.iptux.mark()
        self.assertEqual(ombrel(self.a, "send", "pc-iptux", "没有窗口"),
                         (0, "★★★信息已送达计算机|pc-iptux|。★★★\n", ""))
        self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11:2425 .*text=没有窗口——$", start=start)
        # Listed while the command ran, gone once it ended.
        self.iptux.wait_line(r"ONLINE 10\.78\.0\.11:2425 ", start=start)
        self.iptux.wait_line(r"OFFLINE 10\.78\.0\.11:2425", start=start)
        start = self.iptux.mark()
        self.assertEqual(ombrel(self.a, "list", "--receivers"),
                         (0, f"pc-a {self.a.address} ombrel\n{IPTUX} {self.b.address} ipmsg\n", ""))
        self.iptux.wait_line(r"OFFLINE 10\.78\.0\.11:2425", start=start)
        # A file, served by the command itself on TCP 2425; iptux's engine here takes none, so
        # the command waits: stopped by Ctrl+C it exits 1 and says goodbye.
        offered = os.path.join(self.a.home, "报告.txt")
        with open(offered, "w") as out:
            out.write("季度数字")
        start = self.iptux.mark()
        command = subprocess.Popen(self.a.command(["env", "-u", "DISPLAY", os.environ["OMBREL_PROGRAM"], "send",
                                                   "--file", offered, "pc-iptux"]),
                                   env=self.a._env("run"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.iptux.wait_line(r"FILEOFFER from=10\.78\.0\.11:2425 path=报告\.txt size=12 ", start=start)
        time.sleep(0.5)
        command.send_signal(signal.SIGINT)
        out, err = command.communicate(timeout=10)
        self.assertEqual((command.returncode, out.decode(), err.decode()),
                         (1, "★★★已向|pc-iptux|提供文件|报告.txt|（12字节），对方取走后会在这里告知。★★★\n"
                             "★★★信息已送达计算机|pc-iptux|。★★★\n", ""))
        self.iptux.wait_line(r"OFFLINE 10\.78\.0\.11:2425", start=start)
        # Another program holds 2425 here (iptux): nobody can be asked, the message goes by
        # this program's own protocol, which pc-iptux refuses; the command says why. The list
        # lacks the IP Messenger users and says so.
        holder = IptuxPeer(self.a, nick="同一台电脑")
        held = f"端口被程序“iptux_headless”（进程号{holder.process.pid}，用户root）占用，请关闭这个程序"
        self.assertEqual(ombrel(self.a, "send", "pc-iptux", "在吗"),
                         (1, "★★★信息已发送到目标计算机。★★★\n",
                          "×××无法打开通信端口2425，不能询问|pc-iptux|是否使用IP Messenger（飞秋、iptux等），"
                          f"信息只按本程序的方式发送了！{held}，然后重新发送。×××\n"
                          "×××计算机|pc-iptux|没有运行本程序，信息未被接收！请对方启动本程序后再发送。×××\n"))
        self.assertEqual(ombrel(self.a, "list", "--receivers"),
                         (1, f"pc-a {self.a.address} ombrel\npc-iptux {self.b.address} ping-only\n",
                          "×××无法打开通信端口2425，不能询问局域网上谁使用IP Messenger（飞秋、iptux等），"
                          f"列表中没有他们！{held}。×××\n"))


@unittest.skipUnless(IPTUX_HEADLESS, "iptux's headers and libiptux-core are not installed")
class CommandLineByNickWithoutWindow(unittest.TestCase):
    """No window on pc-a: a user typed by the nick the window's list shows. pc-iptux runs
    iptux as 张三, pc-twin1 and pc-twin2 both as 李四; pc-late answers an entry 2 s after it
    came, as Windows IP Messenger may."""

    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.a = cls.lan.add_host("pc-a")
        cls.hosts = {name: cls.lan.add_host(name) for name in ("pc-iptux", "pc-twin1", "pc-twin2", "pc-late")}
        cls.lan.start()
        cls.iptux = IptuxPeer(cls.hosts["pc-iptux"], nick="张三")
        cls.twins = [IptuxPeer(cls.hosts[name], nick="李四") for name in ("pc-twin1", "pc-twin2")]
        cls.late = ProtocolPeer(cls.hosts["pc-late"])

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()


    def answer_late(self):
        _, source = self.late.expect(BR_ENTRY, timeout=20, from_address=self.a.address)
        time.sleep(2)
        self.late.send(self.a.address, ANSENTRY, entry_extra("王五"))
        message, _ = self.late.expect(SENDMSG, timeout=10, from_address=self.a.address)
        self.late.send(self.a.address, RECVMSG, str(message.number).encode())

    def test_by_nick(self):
        twins = "、".join(host.address for name, host in self.hosts.items() if name.startswith("pc-twin"))
        # (case, target, exit status, stdout, stderr)
        rows = [
            ("nick", "张三", 0, "★★★信息已送达计算机|张三|。★★★\n", ""),
            ("nick and host", "张三 (pc-iptux)", 0, "★★★信息已送达计算机|张三 (pc-iptux)|。★★★\n", ""),
            ("a nick that answers late", "王五", 0, "★★★信息已送达计算机|王五|。★★★\n", ""),
            ("two users with the nick", "李四", 1, "",
             f"×××局域网中有多台计算机名为|李四|：{twins}，不知道该发给哪一台，信息未发送！"
             "请改用要发给的那一台的地址发送。×××\n"),
            ("nobody with the nick", "赵六", 1, "",
             "×××找不到目标计算机|赵六|！请检查计算机名是否写对、对方是否已开机并连在本网络上；"
             "也可以用命令 ombrel list 列出本网络上的计算机，再用列出的名称或地址发送。×××\n"),
        ]
        for case, target, status, out, err in rows:
            with self.subTest(case):
                start = self.iptux.mark()
                answerer = None
                if target == "王五":
                    # The entries of the rows before are no question for this one.
                    while self.late.udp.receive(timeout=0.3) is not None:
                        pass
                    self.late.received.clear()
                    answerer = threading.Thread(target=self.answer_late)
                    answerer.start()
                self.assertEqual(ombrel(self.a, "send", target, "按昵称"), (status, out, err))
                if answerer:
                    answerer.join(20)
                if status == 0 and target.startswith("张三"):
                    self.iptux.wait_line(r"MESSAGE from=10\.78\.0\.11:2425 .*text=按昵称——$", start=start)


class CommandLineWithProtocolPeers(unittest.TestCase):
    """The command line through pc-a's window, to peers of this test's own: pc-feiq announces
    itself with FeiQ's version and confirms, pc-mute never confirms, pc-plain runs nothing."""

    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.a = cls.lan.add_host("pc-a")
        cls.hosts = {name: cls.lan.add_host(name) for name in ("pc-feiq", "pc-mute", "pc-plain")}
        cls.lan.start()
        cls.window = cls.a.start_driver(DRIVER)
        cls.feiq = ProtocolPeer(cls.hosts["pc-feiq"])
        cls.mute = ProtocolPeer(cls.hosts["pc-mute"])
        cls.feiq.send(cls.a.address, BR_ENTRY, entry_extra("王五", "财务"), version=FEIQ_VERSION)
        cls.mute.send(cls.a.address, BR_ENTRY, entry_extra("哑巴"))
        cls.window.click("按钮刷新计算机列表")

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()


    def test_commands(self):
        address = {name: host.address for name, host in self.hosts.items()}
        # (case, arguments, the peer that confirms, exit status, stdout, stderr)
        rows = [
            ("list", ["list", "--receivers"], None, 0,
             f"pc-a {self.a.address} ombrel\n王五 (pc-feiq) {address['pc-feiq']} ipmsg\n"
             f"哑巴 (pc-mute) {address['pc-mute']} ipmsg\npc-plain {address['pc-plain']} ping-only\n", ""),
            ("confirmed", ["send", "王五", "你好"], self.feiq, 0, "★★★信息已送达计算机|王五|。★★★\n", ""),
            ("no receipt", ["send", "哑巴", "你好"], None, 1, "",
             "×××计算机|哑巴|没有确认收到信息，对方可能没有收到！对方的信息程序可能已经退出，或对方已关机、断网；"
             "请稍后重新发送。×××\n"),
            ("nothing receives", ["send", "pc-plain", "在吗"], None, 1, "★★★信息已发送到目标计算机。★★★\n",
             "×××计算机|pc-plain|没有运行本程序，信息未被接收！请对方启动本程序后再发送。×××\n"),
            ("a file to a copy of this program", ["send", "--file", "/etc/hostname", "pc-a"], None, 1, "",
             "×××无法向|pc-a|发送文件：只有使用IP Messenger（飞秋、iptux等）的计算机能接收文件，"
             "本程序之间的信息（UDP端口40027）无法附带文件。信息未发送！×××\n"),
        ]
        for case, args, confirming, status, out, err in rows:
            with self.subTest(case):
                confirmer = None
                if confirming:
                    def confirm(peer=confirming):
                        message, _ = peer.expect(SENDMSG, timeout=10, from_address=self.a.address)
                        peer.send(self.a.address, RECVMSG, str(message.number).encode())
                    confirmer = threading.Thread(target=confirm)
                    confirmer.start()
                self.assertEqual(ombrel(self.a, *args), (status, out, err))
                if confirmer:
                    confirmer.join(10)

if __name__ == "__main__":
    unittest.main(verbosity=2)
