"""Receive burst: a peer computer sends 1,000 distinct messages as fast as it can to
the real main window; prints how many were shown, how many were lost, and the time
from the first send to the last one shown. Goal: 0 lost, under 0.5 s.

Run inside tests/netns-run (the `bench` build target does):
    tests/netns-run python3 bench/receive_burst.py DRIVER [--count N] [--desktop]
where DRIVER is build/debug/tests/window_driver. With --desktop the window runs on an
Xvfb desktop with a window manager instead of the offscreen platform.
"""

import argparse
import contextlib
import os
import tempfile

from lan import Lan

MARK = "——连发测试"


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("driver")
    arguments.add_argument("--count", type=int, default=1000)
    arguments.add_argument("--desktop", action="store_true")
    options = arguments.parse_args()
    count = options.count
    with Lan() as lan, contextlib.ExitStack() as stack:
        receiver = lan.add_host("receiver")
        sender = lan.add_host("sender")
        lan.start()
        env = None
        if options.desktop:
            from desktop import Desktop
            desktop = stack.enter_context(Desktop(stack.enter_context(tempfile.TemporaryDirectory())))
            env = {"DISPLAY": desktop.display, "QT_QPA_PLATFORM": "xcb"}
        window = receiver.start_driver(options.driver, env=env)
        peer = sender.start_peer()
        payloads = [f"|sender|于2026-12-13 10:00:00给您发送的信息：\r\n第{i}条消息{MARK}".encode("gb18030")
                    for i in range(count)]
        waiting = window.start_wait_history(MARK, count, timeout=10)
        sent = peer.send_many(receiver.address, payloads)
        shown = window.result(waiting, timeout=30)
        elapsed = shown["last_change"] - sent["first_send"]
        where = "X desktop" if options.desktop else "offscreen"
        print(f"receive burst ({where}): sent {sent['sent']}, shown {shown['found']}, lost {count - shown['found']}, "
              f"first send to last shown {elapsed * 1000:.0f} ms (goal: 0 lost, < 500 ms)")
        window.quit()


if __name__ == "__main__":
    main()
