"""Receive burst on the real X desktop (Xvfb + openbox): a peer computer sends 1,000, then
10,000 distinct messages as fast as it can to the real main window (tests' window_driver
on the xcb platform), with net.core.rmem_max at Debian's stock 212,992 for the run. Prints
for each burst how many were lost (goal 0) and how many losses the program told the user
in its error line, the time from the first send to the last one shown, and the longest GUI
stall meanwhile: the worst round trip of the window manager's _NET_WM_PING sent to the
program's window every 50 ms (bench_xping; goal < 100 ms).

net.core.rmem_max is host-wide and cannot be set from inside a network namespace, so
this script is started outside one: it sets the value, runs itself under tests/netns-run,
and puts the old value back however the run ends. Nothing else runs outside the namespace.
    python3 bench/receive_burst.py DRIVER XPING [--counts 1000 10000]
where DRIVER is build/release/tests/window_driver and XPING build/release/bench/bench_xping.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile

RMEM_MAX = "/proc/sys/net/core/rmem_max"
STOCK_RMEM_MAX = 212992
NETNS_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "netns-run")
MARK = "——连发测试"
PING_PERIOD_MS = 50
STALL_GOAL_MS = 100
# The error line that tells the user how many messages were lost.
DROPPED = re.compile("丢弃了(\\d+)条信息")


def with_stock_buffer_limit(argv):
    """Runs argv (this script, inside a namespace) with rmem_max at the stock value."""
    with open(RMEM_MAX) as current:
        saved = current.read().strip()

    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    try:
        with open(RMEM_MAX, "w") as limit:
            limit.write(str(STOCK_RMEM_MAX))
        return subprocess.run(argv).returncode
    finally:
        with open(RMEM_MAX, "w") as limit:
            limit.write(saved)


def reported_drops(lan_window):
    return sum(int(count) for count in DROPPED.findall(lan_window.history()))


def burst(lan_window, peer, desktop, window_id, xping, receiver_address, count, settle_s):
    mark = f"{MARK}{count}"
    payloads = [f"|sender|于2026-12-13 10:00:00给您发送的信息：\r\n第{i}条消息{mark}".encode("gb18030")
                for i in range(count)]
    reported_before = reported_drops(lan_window)
    waiting = lan_window.start_wait_history(mark, count, timeout=settle_s)
    ping = subprocess.Popen([xping, window_id, str(PING_PERIOD_MS), str(settle_s)], env=desktop.env,
                            stdout=subprocess.PIPE, text=True)
    try:
        sent = peer.send_many(receiver_address, payloads)
        shown = lan_window.result(waiting, timeout=settle_s + 30)
        pings = ping.communicate(timeout=settle_s + 40)[0].strip()
    finally:
        if ping.poll() is None:
            ping.kill()
            ping.wait()
    lost = count - shown["found"]
    reported = reported_drops(lan_window) - reported_before
    elapsed_ms = (shown["last_change"] - sent["first_send"]) * 1000
    worst = float(pings.split("worst ")[1].split()[0])
    print(f"  {count:6d} messages: sent {sent['sent']}, shown {shown['found']}, lost {lost} (goal 0; told to the user: {reported});"
          f" first send to last shown {elapsed_ms:.0f} ms;"
          f" longest GUI stall {worst:.0f} ms (xping: {pings}; goal < {STALL_GOAL_MS} ms:"
          f" {'met' if worst < STALL_GOAL_MS else 'NOT met'})")


def measure(options):
    from desktop import Desktop
    from lan import Lan

    with open(RMEM_MAX) as current:
        limit = current.read().strip()
    with tempfile.TemporaryDirectory() as artifacts, Desktop(artifacts) as desktop, Lan() as lan:
        receiver = lan.add_host("receiver")
        sender = lan.add_host("sender")
        lan.start()
        window = receiver.start_driver(options.driver, env={"DISPLAY": desktop.display, "QT_QPA_PLATFORM": "xcb"})
        window_id = desktop.wait_window(pid=window.process.pid, timeout=10)
        peer = sender.start_peer()
        print(f"receive burst on the X desktop (Xvfb + openbox), net.core.rmem_max {limit}, one run each:")
        for count in options.counts:
            # Time enough for a slow window to show them all; xping pings throughout.
            burst(window, peer, desktop, window_id, options.xping, receiver.address, count, 3 + count // 500)
        window.quit()


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("driver")
    arguments.add_argument("xping")
    arguments.add_argument("--counts", type=int, nargs="+", default=[1000, 10000])
    options = arguments.parse_args()
    options.driver, options.xping = os.path.abspath(options.driver), os.path.abspath(options.xping)
    if os.environ.get("OMBREL_NETNS") != "inside":
        sys.exit(with_stock_buffer_limit([NETNS_RUN, sys.executable, os.path.abspath(__file__), options.driver,
                                          options.xping, "--counts", *map(str, options.counts)]))
    measure(options)


if __name__ == "__main__":
    main()
