"""The program and the real iptux, both with their windows on one X desktop, each in a
computer of a simulated LAN: iptux lists the program's user, a Chinese text typed into the
program's window reaches iptux, whose chat log (communicate.log) holds it, while the
program's history tells the receipt; the reply typed into iptux's chat window reaches the
program's history. Files attached in the program's window, one through the 附加文件… dialog
and one dragged onto the input box from another X client (tests/desktop/drag_source_tool.cpp,
a real XDND drag as a file manager makes it), go with a message; iptux's user accepts them
in its chat window and they arrive whole. Screenshots show both windows.

pc-a runs the shipped program, pc-iptux Debian's iptux (GTK) with its own home folder.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))

from bench_support import Program
from desktop import Desktop, poll
from lan import Lan

PROGRAM = os.environ["OMBREL_PROGRAM"]
ARTIFACTS = os.path.join(os.environ["OMBREL_ARTIFACTS"], "IptuxGui")
IPTUX = "/usr/bin/iptux"
DRAG_SOURCE = os.environ.get("OMBREL_DRAG_SOURCE", "")
RUNS = int(os.environ.get("OMBREL_IPTUX_FILE_RUNS", "3"))
TEXT = "你好，张三！这是本程序发来的信息。"
REPLY = "收到了，谢谢"


def read(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return b""


def start_iptux(host, lan, display, nick):
    home = os.path.join(host.home, "iptux-gui")
    for folder in ("run", "config/iptux/log", ".iptux", "recv", "cache"):
        os.makedirs(os.path.join(home, folder), exist_ok=True)
    os.chmod(os.path.join(home, "run"), 0o700)
    # record_log writes communicate.log; iptux opens it before it makes its folder.
    with open(os.path.join(home, ".iptux", "config.json"), "w") as config:
        json.dump({"nick_name": nick, "belong_group": "", "preference_encode": "utf-8",
                   "candidacy_encode": "gb18030,utf-16", "record_log": True,
                   "archive_path": os.path.join(home, "recv"), "open_chat": False,
                   "hide_startup": False, "open_transmission": False,
                   "scan_net_segment": []}, config, ensure_ascii=False)
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "HOME": home, "LANG": "C.UTF-8",
           "XDG_RUNTIME_DIR": os.path.join(home, "run"),
           "XDG_CONFIG_HOME": os.path.join(home, "config"),
           "XDG_CACHE_HOME": os.path.join(home, "cache")}
    with open(os.path.join(home, "iptux.log"), "wb") as log:
        process = subprocess.Popen(host.command([IPTUX, "-l", "DEBUG"]), env=env,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True)
    lan.processes.append(process)
    return process, os.path.join(home, "config", "iptux", "log", "communicate.log"), \
        os.path.join(home, "iptux.log")


def start_program_heard(desktop, a, debug_log):
    """The program in `a`, its window painted, once iptux has heard its entry."""
    program = Program(PROGRAM, a, desktop)
    try:
        desktop.wait_painted(program.window)
        poll(lambda: b"1_ombrel" in read(debug_log), 20, "iptux to hear the program's entry")
    except BaseException:
        program.stop()
        raise
    return program


def type_message(desktop, window, target, text):
    desktop.click_control(window, "编辑框目标计算机")
    desktop.x("xdotool", "type", "--delay", "20", target)
    desktop.click_control(window, "编辑框发送信息")
    desktop.x("xdotool", "type", "--delay", "50", text)


@unittest.skipUnless(os.path.exists(IPTUX), "iptux is not installed")
class IptuxGui(unittest.TestCase):
    def test_chinese_text_reaches_iptux(self):
        with Desktop(ARTIFACTS) as desktop, Lan() as lan:
            a = lan.add_host("pc-a")
            b = lan.add_host("pc-iptux")
            lan.start()
            iptux, chat_log, debug_log = start_iptux(b, lan, desktop.display, "张三")
            desktop.wait_window(pid=iptux.pid, timeout=30)
            # iptux answers our entry: the program lists its user by nick and host.
            program = start_program_heard(desktop, a, debug_log)
            try:
                window = program.window
                type_message(desktop, window, b.address, TEXT)
                desktop.key("ctrl+Return")
                # The echo says what was typed, as the program sent it.
                poll(lambda: "的信息：\r\n" + TEXT in program.history(), 20,
                     "the typed text's echo in the history")
                poll(lambda: "信息已送达计算机|10.78.0.12|。" in program.history(), 20,
                     "the receipt's notice in the program's history")
                try:
                    poll(lambda: TEXT.encode() in read(chat_log), 20,
                         "iptux's chat log to hold the text")
                except TimeoutError:
                    raise AssertionError(f"iptux's chat log: {read(chat_log).decode(errors='replace')!r}")
                desktop.screenshot("iptux-and-program")
                # iptux's reply: its user opens the chat with the program's user (the first
                # row of its list, at the top) and sends.
                iptux_window = desktop.find_windows(pid=iptux.pid)[0]
                x, y, _, _ = desktop.geometry(iptux_window)
                desktop.activate(iptux_window)
                desktop.double_click(x + 25, y + 115)
                chat = poll(lambda: [w for w in desktop.find_windows(pid=iptux.pid)
                                     if w != iptux_window], 10, "iptux's chat window")[0]
                desktop.activate(chat)
                cx, cy, width, height = desktop.geometry(chat)
                desktop.click(cx + width // 2, cy + height - 60)
                desktop.x("xdotool", "type", "--delay", "50", REPLY)
                desktop.screenshot("iptux-chat")
                desktop.key("ctrl+Return")
                poll(lambda: REPLY in program.history(), 10, "iptux's reply in the history")
            finally:
                program.stop()

    @unittest.skipUnless(DRAG_SOURCE, "OMBREL_DRAG_SOURCE names no drag source")
    def test_files_reach_iptux(self):
        for run in range(RUNS):
            with self.subTest(run=run):
                self.files_reach_iptux(run)

    def files_reach_iptux(self, run):
        with Desktop(os.path.join(ARTIFACTS, f"files-{run}")) as desktop, Lan() as lan:
            a = lan.add_host("pc-a")
            b = lan.add_host("pc-iptux")
            lan.start()
            report = os.path.join(a.home, "季度报告.pdf")
            photo = os.path.join(a.home, "照片 1.jpg")
            for path, size in ((report, 1 << 20), (photo, 300000)):
                with open(path, "wb") as out:
                    out.write(os.urandom(size))
            iptux, _, debug_log = start_iptux(b, lan, desktop.display, "张三")
            iptux_window = desktop.wait_window(pid=iptux.pid, timeout=30)
            program = start_program_heard(desktop, a, debug_log)
            try:
                window = program.window
                type_message(desktop, window, b.address, "请收文件")

                # Through the dialog: the button's menu, its first item by its letter, the
                # path typed into the file dialog's name box.
                desktop.click_control(window, "按钮附加文件")
                time.sleep(0.5)
                desktop.key("f")
                dialog = poll(lambda: [w for w in desktop.find_windows(pid=program.pid)
                                       if desktop.window_name(w) == "附加文件"], 10,
                              "the program's file dialog")[0]
                desktop.wait_painted(dialog)
                desktop.screenshot("file-dialog")
                desktop.x("xdotool", "type", "--delay", "30", report)
                desktop.key("Return")
                desktop.wait_no_window(name="附加文件", pid=program.pid)

                # Dragged from another program onto the input box.
                source = desktop.start(DRAG_SOURCE, photo)
                source_window = desktop.wait_window(name="drag-source")
                desktop.wait_painted(source_window)
                sx, sy, sw, sh = desktop.geometry(source_window)
                tx, ty = desktop.control_centre(window, "编辑框发送信息")
                desktop.drag((sx + sw // 2, sy + sh // 2), (tx, ty - 10), steps=20, settle=0.5)
                poll(lambda: b"ended copy" in read(source.log_path), 10,
                     "the drag to end in a copy")
                desktop.screenshot("attached")

                desktop.click_control(window, "编辑框发送信息")
                desktop.key("ctrl+Return")
                target = re.escape(b.address)
                self.poll_history(program, lambda: re.search(
                    rf"发送给\|{target}\|的信息：\r\n请收文件\r\n"
                    rf"★★★已向\|{target}\|提供文件\|季度报告\.pdf\|（1\.0 MB），对方取走后会在这里告知。★★★\r\n"
                    rf"★★★已向\|{target}\|提供文件\|照片 1\.jpg\|（293\.0 KB），对方取走后会在这里告知。★★★",
                    program.history()), "the send and its offers in the history")

                # iptux's user opens the chat with the program's user and accepts both.
                chat = self.open_chat(desktop, iptux, iptux_window, a.address)
                desktop.screenshot("iptux-offered")
                cx, cy, cw, _ = desktop.geometry(chat)
                desktop.activate(chat)
                desktop.click(cx + cw - 14, cy + 77)
                chooser = poll(lambda: [w for w in desktop.find_windows(pid=iptux.pid)
                                        if "select a folder" in desktop.window_name(w)], 10,
                               "iptux's folder chooser")[0]
                desktop.wait_painted(chooser)
                desktop.screenshot("iptux-chooser")
                # Its Save button, by its letter: the chooser can be taller than the screen,
                # its buttons out of sight.
                for attempt in range(3):
                    desktop.activate(chooser)
                    desktop.key("alt+s")
                    try:
                        desktop.wait_no_window(name=desktop.window_name(chooser), pid=iptux.pid,
                                               timeout=3)
                        break
                    except TimeoutError:
                        desktop.screenshot(f"iptux-chooser-stayed-{attempt}")
                else:
                    raise AssertionError("iptux's folder chooser did not take Alt+S")
                received = os.path.join(b.home, "iptux-gui", "recv")
                for path in (report, photo):
                    name = os.path.basename(path)
                    self.poll_history(
                        program, lambda: f"|{b.address}|已取走文件|{name}|。" in program.history(),
                        f"the history to tell {name} fetched")
                    with open(path, "rb") as sent, open(os.path.join(received, name), "rb") as got:
                        self.assertEqual(hashlib.sha256(got.read()).hexdigest(),
                                         hashlib.sha256(sent.read()).hexdigest(), name)
                desktop.screenshot("iptux-received")
                desktop.activate(window)
                time.sleep(0.3)
                desktop.screenshot("program-after")
            finally:
                program.stop()
                # What the program and iptux said, for a run that failed.
                for log in (program.stderr_path, debug_log):
                    shutil.copy(log, desktop.artifacts_dir)

    @staticmethod
    def poll_history(program, condition, what):
        try:
            poll(condition, 20, what)
        except TimeoutError as waited:
            raise AssertionError(f"{waited}; the history: {program.history()[-1500:]!r}") from None

    @staticmethod
    def open_chat(desktop, iptux, iptux_window, address):
        """iptux's chat window with the user at `address`, opened from its list (iptux lists
        itself too, so each row is tried from the top)."""
        x, y, _, _ = desktop.geometry(iptux_window)
        for row in range(4):
            desktop.activate(iptux_window)
            desktop.double_click(x + 60, y + 115 + 40 * row)
            try:
                chats = poll(lambda: [w for w in desktop.find_windows(pid=iptux.pid)
                                      if desktop.window_name(w).startswith("Talk with")], 5,
                             "iptux's chat window")
            except TimeoutError:
                continue
            for chat in chats:
                if f"IP:{address} " in desktop.window_name(chat) + " ":
                    desktop.wait_painted(chat)
                    return chat
        raise AssertionError(f"iptux opened no chat with {address}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
