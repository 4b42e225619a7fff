"""Receive burst: a peer computer sends 1,000 distinct messages as fast as it can to
the real main window; prints how many were shown, how many were lost, and the time
from the first send to the last one shown. Goal: 0 lost, under 0.5 s.

Run inside tests/netns-run (the `bench` build target does):
    tests/netns-run python3 bench/receive_burst.py build/debug/tests/window_driver [count]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lan"))
from lan import Lan  # noqa: E402

MARK = "——连发测试"


def main():
    driver = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    with Lan() as lan:
        receiver = lan.add_host("receiver")
        sender = lan.add_host("sender")
        lan.start()
        window = receiver.start_driver(driver)
        peer = sender.start_peer()
        payloads = [f"|sender|于2026-12-13 10:00:00给您发送的信息：\r\n第{i}条消息{MARK}".encode("gb18030")
                    for i in range(count)]
        waiting = window.send("wait_history", text=MARK, count=count, timeout_ms=10000)
        sent = peer.send_many(receiver.address, payloads)
        shown = window.result(waiting, timeout=30)
        elapsed = shown["last_change"] - sent["first_send"]
        print(f"receive burst: sent {sent['sent']}, shown {shown['found']}, lost {count - shown['found']}, "
              f"first send to last shown {elapsed * 1000:.0f} ms (goal: 0 lost, < 500 ms)")
        window.quit()


if __name__ == "__main__":
    main()
