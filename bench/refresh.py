"""Computer list refresh under slow name servers: a LAN of 20 answering computers whose
names are in no hosts file, the program's computer resolving through (a) a dnsmasq that
answers, (b) a name server that never answers (glibc waits 5 s, retries, gives up after
10 s per lookup), (c) the dnsmasq behind a forwarder that answers after 1 s.

For each it prints the time from the click on the refresh button to the finished notice
beside 20 parallel `getent hosts ADDRESS` in the same computer (goal: within 1.2x of them),
the longest GUI stall during the refresh (a 5 ms probe timer in the program's event loop;
goal < 100 ms), and the time from an Esc key press on the window during a second refresh
to the cancelled notice (goal < 100 ms). The window is on the offscreen platform. One
refresh and one cancel per name server: the silent one alone costs half a minute today.

Run inside tests/netns-run (the `bench` build target does):
    tests/netns-run python3 bench/refresh.py BENCH_SCAN_REFRESH [--only answering|silent|slow]
"""

import argparse
import os
import random
import subprocess
import tempfile

import name_servers
from lan import SUBNET, Lan

SCANNER_NUMBER = 11
ANSWERING = 20
GETENT_RATIO_GOAL = 1.2
STALL_GOAL_MS = 100
CANCEL_GOAL_MS = 100
# Esc this long after the click, or halfway through a refresh that is over sooner: lookups
# are in flight by then.
ESC_AFTER_MS = 300
SERVERS = {"answering": "a dnsmasq that answers",
           "silent": "a name server that never answers",
           "slow": "a dnsmasq answering after 1 s"}


def parallel_getent(host, addresses):
    """Milliseconds until `getent hosts` of every address, all started at once, has ended,
    timed inside the computer so starting the namespace is not counted; and how many were named."""
    script = ('started=$(date +%s%N); for a; do getent hosts "$a" >"$0/$a" & done; wait; '
              'echo $(( ($(date +%s%N) - started) / 1000000 )); cat "$0"/*')
    with tempfile.TemporaryDirectory() as answers:
        out = host.run(["sh", "-c", script, answers, *addresses], stdout=subprocess.PIPE, text=True,
                       check=True).stdout.splitlines()
    return float(out[0]), len(out) - 1


def refresh(host, bench, *esc_after):
    """(ending, milliseconds, longest stall, names) of one refresh in a fresh window."""
    line = host.run([bench, "1", *map(str, esc_after)], stdout=subprocess.PIPE, text=True,
                    check=True, timeout=90).stdout.split()
    return line[0], float(line[1]), float(line[3]), line[4:]


def start_crowd(lan):
    """Starts `lan` with the scanning computer and the answering ones, whose names are in no
    hosts file: (the scanner, {address: name} of the answering computers)."""
    numbers = sorted(random.Random(ANSWERING).sample(
        [n for n in range(1, 255) if n != SCANNER_NUMBER], ANSWERING))
    addresses = [SUBNET + str(n) for n in numbers]
    scanner = lan.add_host("scanner", number=SCANNER_NUMBER)
    lan.add_host("crowd", number=numbers[0], extra_addresses=addresses[1:], naming="none")
    lan.start()
    return scanner, {address: f"pc{n:03d}" for address, n in zip(addresses, numbers)}


def measure(server, bench):
    with Lan() as lan:
        scanner, names = start_crowd(lan)
        addresses = list(names)
        if server == "answering":
            name_servers.answering(lan, scanner, names)
        elif server == "silent":
            name_servers.silent(lan, scanner)
        else:
            name_servers.slow(lan, scanner, names, 1.0)
        getent_ms, named = parallel_getent(scanner, addresses)
        ending, refresh_ms, stall_ms, listed = refresh(scanner, bench)
        esc_after_ms = int(min(ESC_AFTER_MS, refresh_ms / 2))
        cancel_ending, cancel_ms, cancel_stall_ms, _ = refresh(scanner, bench, esc_after_ms)

    ratio = refresh_ms / getent_ms
    print(f"refresh, {ANSWERING} answering computers, names from {SERVERS[server]} (1 run each):")
    print(f"  to the {ending} notice {refresh_ms:8.1f} ms, {len(listed)} listed;"
          f" 20 parallel getent {getent_ms:8.1f} ms ({named} named);"
          f" ratio {ratio:.2f} (goal <= {GETENT_RATIO_GOAL}: {'met' if ratio <= GETENT_RATIO_GOAL else 'NOT met'})")
    print(f"  longest GUI stall {stall_ms:8.1f} ms (probe timer; goal < {STALL_GOAL_MS} ms:"
          f" {'met' if stall_ms < STALL_GOAL_MS else 'NOT met'})")
    if cancel_ending == "cancelled":
        print(f"  Esc {esc_after_ms} ms after the click to the cancelled notice {cancel_ms:8.1f} ms"
              f" (goal < {CANCEL_GOAL_MS} ms: {'met' if cancel_ms < CANCEL_GOAL_MS else 'NOT met'}),"
              f" longest stall meanwhile {cancel_stall_ms:.1f} ms")
    else:
        print(f"  Esc {esc_after_ms} ms after the click: the refresh had {cancel_ending} at {cancel_ms:.1f} ms"
              " without a cancelled notice")


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("bench")
    arguments.add_argument("--only", choices=sorted(SERVERS))
    options = arguments.parse_args()
    for server in SERVERS:
        if options.only in (None, server):
            measure(server, os.path.abspath(options.bench))


if __name__ == "__main__":
    main()
