"""Computer list refresh on a simulated /24 LAN, one LAN per way the computers are named:
20 answering computers named by DNS (a dnsmasq answering reverse lookups), 20 named only by
their own avahi-daemon (mDNS), 20 named only by their own nmbd (NetBIOS), 20 that drop UDP
5353 and 137 silently (no name anywhere), 20 whose firewall drops ping, named only by their
own nmbd (found by their ARP answers), and 200 named by DNS; and a /22 LAN (1,022
addresses) with 60 computers named by DNS. Prints the refresh's wall time from the click
on the refresh button to the "finished" notice, the longest GUI stall during it (a 5 ms
probe timer in the program's event loop), and, on the same LAN,
`fping -a -g SUBNET -r 0 -t 50 -i 1`. Goals: DNS-named under 150 ms on the /24 (nobody
drops ping), under 300 ms on the /22; mDNS, NetBIOS, dropping names and dropping ping under
400 ms each.

Run inside tests/netns-run (the `bench` build target does):
    tests/netns-run python3 bench/scan.py BENCH_SCAN_REFRESH [--runs N] [--desktop] [--only CASE]
where BENCH_SCAN_REFRESH is build/release/bench/bench_scan_refresh. With --desktop the window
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

import name_servers
from desktop import Desktop
from lan import MDNS_HOSTS_LINE, SUBNET, Lan

SCANNER_NUMBER = 11
# (case, answering computers besides the scanner, LAN prefix length, goal in ms)
CASES = [("dns", 20, 24, 150), ("mdns", 20, 24, 400), ("netbios", 20, 24, 400), ("dropping", 20, 24, 400),
         ("no-ping", 20, 24, 400), ("dns", 200, 24, 150), ("dns", 60, 22, 300)]
WHAT = {"dns": "named by DNS (dnsmasq)", "mdns": "named only by mDNS (an avahi-daemon each)",
        "netbios": "named only by NetBIOS (an nmbd each)", "dropping": "dropping UDP 5353/137, no name",
        "no-ping": "dropping ping, named only by NetBIOS (an nmbd each)"}


def address(number):
    """The LAN's `number`-th address: 10.78.0.1 is 1, 10.78.1.0 is 256."""
    return f"{SUBNET[:-2]}{number // 256}.{number % 256}"


def timed_command(host, argv):
    """Milliseconds the command takes in `host`, address cache flushed first."""
    host.run(["ip", "neigh", "flush", "all"], check=True)
    started = time.monotonic()
    done = host.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return (time.monotonic() - started) * 1000, done.stdout


def build_lan(lan, case, numbers):
    """The scanner and the answering computers; returns the scanner and the names a
    refresh should list, in address order."""
    scanner = lan.add_host("scanner", number=SCANNER_NUMBER,
                           hosts_line=MDNS_HOSTS_LINE if case == "mdns" else None)
    if case in ("dns", "dropping"):
        lan.add_host("crowd", address=address(numbers[0]), extra_addresses=[address(n) for n in numbers[1:]],
                     naming="none", drops_name_queries=case == "dropping")
    else:
        for n in numbers:
            lan.add_host(f"pc{n:03d}" if case == "mdns" else f"PC{n:03d}", address=address(n),
                         naming="netbios" if case == "no-ping" else case, drops_ping=case == "no-ping")
    lan.start()
    if case == "dns":
        name_servers.answering(lan, scanner, {address(n): f"pc{n:03d}" for n in numbers})
    names = {SCANNER_NUMBER: "scanner"}
    if case != "dropping":
        names.update({n: {"dns": f"pc{n:03d}", "mdns": f"pc{n:03d}.local", "netbios": f"PC{n:03d}",
                          "no-ping": f"PC{n:03d}"}[case]
                      for n in numbers})
    return scanner, [names[n] for n in sorted(names)]


def measure(case, answering, prefix_length, goal, bench, runs, display):
    size = 2 ** (32 - prefix_length)
    numbers = sorted(random.Random(answering).sample(
        [n for n in range(1, size - 1) if n != SCANNER_NUMBER], answering))
    with Lan(prefix_length) as lan:
        started = time.monotonic()
        scanner, expected = build_lan(lan, case, numbers)
        setup_s = time.monotonic() - started
        platform = ["env", f"DISPLAY={display}", "QT_QPA_PLATFORM=xcb"] if display else []
        out = scanner.run([*platform, bench, str(runs)], stdout=subprocess.PIPE, text=True, check=True).stdout
        refresh, stall, listed = [], [], []
        for line in out.splitlines():
            _, milliseconds, _, stalled, *names = line.split()
            refresh.append(float(milliseconds))
            stall.append(float(stalled))
            listed.append("all, in order" if names == expected else f"{len(set(names) & set(expected))}")

        subnet = f"{SUBNET}0/{prefix_length}"
        fping, fping_found = [], []
        for _ in range(runs):
            milliseconds, found = timed_command(scanner, ["fping", "-a", "-g", subnet, "-r", "0", "-t", "50", "-i", "1"])
            fping.append(milliseconds)
            fping_found.append(len(found.split()))

    refresh_ms, fping_ms = statistics.median(refresh), statistics.median(fping)
    where = "X desktop" if display else "offscreen"
    print(f"{answering} answering of {size - 2} (a /{prefix_length}), {WHAT[case]}; window {where}; median of {runs} runs "
          f"(LAN set up in {setup_s:.1f} s):")
    print(f"  refresh  {refresh_ms:8.1f} ms   goal < {goal} ms: {'met' if refresh_ms < goal else 'NOT met'}"
          f"   (runs: {', '.join(f'{t:.1f}' for t in refresh)})")
    print(f"  longest GUI stall {max(stall):.1f} ms (probe timer; goal < 100 ms:"
          f" {'met' if max(stall) < 100 else 'NOT met'})")
    whose = "this computer only" if case == "dropping" else "the answering computers and this computer"
    print(f"  listed   {'all' if set(listed) == {'all, in order'} else '; '.join(listed)}"
          f" of the {len(expected)} expected names ({whose}){', in order, every run' if set(listed) == {'all, in order'} else ''}")
    print(f"  fping -i1 {fping_ms:7.1f} ms   refresh/fping {refresh_ms / fping_ms:.2f}"
          f"   (fping found {', '.join(map(str, fping_found))} of {answering + 1})")


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("bench")
    arguments.add_argument("--runs", type=int, default=3)
    arguments.add_argument("--desktop", action="store_true")
    arguments.add_argument("--only", choices=sorted(WHAT))
    options = arguments.parse_args()
    with contextlib.ExitStack() as stack:
        display = None
        if options.desktop:
            display = stack.enter_context(Desktop(stack.enter_context(tempfile.TemporaryDirectory()))).display
        for case, answering, prefix_length, goal in CASES:
            if options.only in (None, case):
                measure(case, answering, prefix_length, goal, os.path.abspath(options.bench), options.runs,
                        display)


if __name__ == "__main__":
    main()
