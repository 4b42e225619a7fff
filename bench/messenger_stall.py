"""Messenger send to a computer that never answers: the shipped program (its window on Xvfb +
openbox) sends through smbclient to (a) a computer that drops every packet (nftables drops all
its input) and (b) one that takes the TCP connection on port 139 and never says a word.

For each it prints the longest GUI stall while the send runs: the worst round trip of the
window manager's _NET_WM_PING sent to the program's window every 50 ms (bench_xping; goal
< 100 ms), the line the send ended with and the time from the click to it, and beside it
smbclient run by hand to the same computer in the same run (the reference) with the ratio.

Run inside tests/netns-run (the `bench` build target does):
    tests/netns-run python3 bench/messenger_stall.py build/release/ombrel build/release/bench/bench_xping
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

from bench_support import Program

TARGET_BOX = "编辑框目标计算机"
INPUT_BOX = "编辑框发送信息"
MESSENGER_BUTTON = "按钮信使发送"
FAILED = "使用信使服务发送信息到计算机|{}|失败！"
SENT = "信息已成功发送到计算机|{}|"
PING_PERIOD_MS = 50
STALL_GOAL_MS = 100
# The send's time limit is 10 s; xping watches that long and a little more.
WATCH_S = 13
# smbclient by hand waits for its own time-outs (20 s and more).
BY_HAND_LIMIT_S = 90

DROP_ALL = "table inet wall { chain input { type filter hook input priority 0; policy drop; }; }\n"

# Takes connections on port 139 and never answers; holds them until killed.
SILENT_LISTENER = """
import socket
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("0.0.0.0", 139))
server.listen(16)
held = []
while True:
    held.append(server.accept()[0])
"""


def smbclient_by_hand(host, address):
    """Milliseconds smbclient takes to give up on `address`, and its last line."""
    started = time.monotonic()
    out = host.run(["smbclient", f"--message={address}", f"--ip-address={address}", "--no-pass"], input="hello",
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=BY_HAND_LIMIT_S).stdout
    lines = out.strip().splitlines()
    return (time.monotonic() - started) * 1000, lines[-1] if lines else ""


def send(desktop, program, xping, address):
    """(longest stall ms, xping's line, the line the send ended with, ms from the click to it)."""
    failed, sent = FAILED.format(address), SENT.format(address)
    before = program.history()
    desktop.activate(program.window)
    desktop.click_control(program.window, TARGET_BOX)
    desktop.key("ctrl+a")
    desktop.x("xdotool", "type", "--delay", "20", address)
    desktop.click_control(program.window, INPUT_BOX)
    desktop.key("ctrl+a")
    desktop.x("xdotool", "type", "--delay", "20", "hello")
    time.sleep(0.5)
    ping = subprocess.Popen([xping, program.window, str(PING_PERIOD_MS), str(WATCH_S)], env=desktop.env,
                            stdout=subprocess.PIPE, text=True)
    started = time.monotonic()
    desktop.click_control(program.window, MESSENGER_BUTTON)
    ended_ms, last_line = None, "(no end within %d s)" % WATCH_S
    while ping.poll() is None:
        if ended_ms is None:
            # The send's end: the success notice, or the failure line once its reason follows
            # (errors are written between ×××, each on a line of its own).
            lines = program.history()[len(before):].split("\r\n")
            ends = [n for n, line in enumerate(lines) if failed in line or sent in line]
            if ends and (sent in lines[ends[0]] or ends[0] + 1 < len(lines)):
                ended_ms = (time.monotonic() - started) * 1000
                last_line = lines[ends[0] + 1 if failed in lines[ends[0]] else ends[0]].strip("×★")
        time.sleep(0.01)
    pings = ping.communicate(timeout=10)[0].strip()
    worst = float(pings.split("worst ")[1].split()[0]) if "worst " in pings else float("nan")
    return worst, pings, last_line, ended_ms


def measure(options):
    from desktop import Desktop
    from lan import Lan

    with tempfile.TemporaryDirectory() as artifacts, Desktop(artifacts) as desktop, Lan() as lan:
        sender = lan.add_host("sender")
        dropping = lan.add_host("dropping")
        silent = lan.add_host("silent")
        lan.start()
        dropping.run(["nft", "-f", "-"], input=DROP_ALL, text=True, check=True)
        lan.processes.append(subprocess.Popen(silent.command([sys.executable, "-c", SILENT_LISTENER]),
                                              start_new_session=True))
        time.sleep(0.5)
        program = Program(options.program, sender, desktop)
        try:
            time.sleep(2)
            print("messenger send to a computer that never answers, Release ombrel on Xvfb + openbox, one run each:",
                  flush=True)
            for label, host in (("drops every packet", dropping), ("takes the connection, never answers", silent)):
                worst, pings, line, ended_ms = send(desktop, program, options.xping, host.address)
                by_hand_ms, by_hand_line = smbclient_by_hand(sender, host.address)
                print(f"  {label} ({host.address}): longest GUI stall {worst:.0f} ms (xping: {pings};"
                      f" goal < {STALL_GOAL_MS} ms: {'met' if worst < STALL_GOAL_MS else 'NOT met'})")
                if ended_ms is None:
                    print(f"    the send did not end within {WATCH_S} s")
                else:
                    print(f"    ended with {line!r} {ended_ms:.0f} ms after the click;"
                          f" smbclient by hand {by_hand_ms:.0f} ms ({by_hand_line!r});"
                          f" ratio {ended_ms / by_hand_ms:.2f}", flush=True)
        finally:
            program.stop()


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("program")
    arguments.add_argument("xping")
    options = arguments.parse_args()
    options.program, options.xping = os.path.abspath(options.program), os.path.abspath(options.xping)
    measure(options)


if __name__ == "__main__":
    main()
