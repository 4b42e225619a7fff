"""Computer list refresh on a simulated LAN: 20 answering computers out of 254 addresses,
then 200, names from the hosts files. Prints the refresh's wall time from the click on the
refresh button to the "finished" notice, and, on the same LAN, the times of
`fping -a -g SUBNET -r 0 -t 50 -i 1` and `nmap -sn -n SUBNET` with their ratios.
Goal: the refresh under 150 ms, at most half of fping's time.

Run inside tests/netns-run (the `bench` build target does):
    tests/netns-run python3 bench/scan.py BENCH_SCAN_REFRESH [--runs N] [--desktop]
where BENCH_SCAN_REFRESH is build/debug/bench/bench_scan_refresh. With --desktop the window
runs on an Xvfb desktop with a window manager instead of the offscreen platform.
"""

import argparse
import contextlib
import os
import random
import statistics
import subprocess
import tempfile
import time

from desktop import Desktop
from lan import SUBNET, Lan

SCANNER_NUMBER = 11
GOAL_MS = 150


def timed_command(host, argv):
    """Milliseconds the command takes in `host`, address cache flushed first."""
    host.run(["ip", "neigh", "flush", "all"], check=True)
    started = time.monotonic()
    done = host.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return (time.monotonic() - started) * 1000, done.stdout


def measure(answering, bench, runs, display):
    numbers = sorted(random.Random(answering).sample(
        [n for n in range(1, 255) if n != SCANNER_NUMBER], answering - 1))
    with Lan() as lan:
        scanner = lan.add_host("scanner", number=SCANNER_NUMBER)
        lan.add_host("crowd", number=numbers[0], extra_addresses=[SUBNET + str(n) for n in numbers[1:]],
                     reverse=False)
        for n in numbers:
            lan.add_name(f"pc{n:03d}", SUBNET + str(n))
        lan.start()
        expected = sorted([f"pc{n:03d}" for n in numbers] + ["scanner"],
                          key=lambda name: SCANNER_NUMBER if name == "scanner" else int(name[2:]))

        platform = ["env", f"DISPLAY={display}", "QT_QPA_PLATFORM=xcb"] if display else []
        out = scanner.run([*platform, bench, str(runs)],
                          stdout=subprocess.PIPE, text=True, check=True).stdout
        refresh = []
        for line in out.splitlines():
            milliseconds, *names = line.split()
            if names != expected:
                raise RuntimeError(f"the refresh listed {len(names)} names, expected {len(expected)}")
            refresh.append(float(milliseconds))

        subnet = SUBNET + "0/24"
        fping, fping_found, nmap = [], [], []
        for _ in range(runs):
            milliseconds, found = timed_command(scanner, ["fping", "-a", "-g", subnet, "-r", "0", "-t", "50", "-i", "1"])
            fping.append(milliseconds)
            fping_found.append(len(found.split()))
            nmap.append(timed_command(scanner, ["nmap", "-sn", "-n", subnet])[0])

    refresh_ms, fping_ms, nmap_ms = (statistics.median(times) for times in (refresh, fping, nmap))
    where = "X desktop" if display else "offscreen"
    print(f"{answering} answering of 254, window on {where} (median of {runs} runs):")
    print(f"  refresh  {refresh_ms:8.1f} ms   (runs: {', '.join(f'{t:.1f}' for t in refresh)})")
    print(f"  fping    {fping_ms:8.1f} ms   refresh/fping {refresh_ms / fping_ms:.2f}"
          f"   (found {', '.join(map(str, fping_found))} of {answering}; the refresh found all every time)")
    print(f"  nmap     {nmap_ms:8.1f} ms   refresh/nmap  {refresh_ms / nmap_ms:.2f}")
    print(f"  goal: refresh under {GOAL_MS} ms and at most half of fping: "
          + ("met" if refresh_ms < GOAL_MS and refresh_ms <= fping_ms / 2 else "NOT met"))


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("bench")
    arguments.add_argument("--runs", type=int, default=5)
    arguments.add_argument("--desktop", action="store_true")
    options = arguments.parse_args()
    with contextlib.ExitStack() as stack:
        display = None
        if options.desktop:
            display = stack.enter_context(Desktop(stack.enter_context(tempfile.TemporaryDirectory()))).display
        for answering in (20, 200):
            measure(answering, os.path.abspath(options.bench), options.runs, display)


if __name__ == "__main__":
    main()
