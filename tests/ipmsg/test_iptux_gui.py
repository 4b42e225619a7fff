"""The program and the real iptux, both with their windows on one X desktop, each in a
computer of a simulated LAN: iptux lists the program's user, a Chinese text typed into the
program's window reaches iptux, whose chat log (communicate.log) holds it, while the
program's history tells the receipt; the reply typed into iptux's chat window reaches the
program's history. Screenshots show both windows.

pc-a runs the shipped program, pc-iptux Debian's iptux (GTK) with its own home folder.
"""

import json
import os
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


@unittest.skipUnless(os.path.exists(IPTUX), "iptux is not installed")
class IptuxGui(unittest.TestCase):
    def test_chinese_text_reaches_iptux(self):
        with Desktop(ARTIFACTS) as desktop, Lan() as lan:
            a = lan.add_host("pc-a")
            b = lan.add_host("pc-iptux")
            lan.start()
            iptux, chat_log, debug_log = start_iptux(b, lan, desktop.display, "张三")
            desktop.wait_window(pid=iptux.pid, timeout=30)
            program = Program(PROGRAM, a, desktop)
            try:
                window = program.window
                desktop.wait_painted(window)
                # iptux answers our entry: the program lists its user by nick and host.
                poll(lambda: b"1_ombrel" in read(debug_log), 20, "iptux to hear the program's entry")
                desktop.click_control(window, "编辑框目标计算机")
                desktop.x("xdotool", "type", "--delay", "20", b.address)
                desktop.click_control(window, "编辑框发送信息")
                desktop.x("xdotool", "type", "--delay", "50", TEXT)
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
