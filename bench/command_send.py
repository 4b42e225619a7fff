"""How long `ombrel send` takes to a computer that answers ping, beside two plain senders
that put one datagram on the wire and end, knowing nothing of what became of it: the
Python one-liner a script author writes (socket.sendto) and a C program
(bench_one_datagram), all in one interleaved run on a simulated LAN (tests/lan/lan.py):
pc-a sends, pc-b receives on the program's port.

`ombrel send` ends once it knows what became of the message: here at pc-b's answer to the
echo request it sends behind the datagram. Each figure is the whole command as a script
sees it, from its start to its exit; the ratios are against each plain sender (the goal:
at most 1.5 against a plain sender as scripts use one).

    python3 command_send.py OMBREL BENCH_ONE_DATAGRAM [RUNS]
"""

import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lan"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))

from lan import PROGRAM_PORT, Lan  # noqa: E402

# Runs each command this many times, the two taking turns.
RUNS = 40


def time_runs(commands, runs):
    """Inside pc-a: each command run `runs` times, in turns; the wall times in ms."""
    times = [[] for _ in commands]
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for _ in range(runs):
        for i, command in enumerate(commands):
            start = time.monotonic()
            result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            times[i].append((time.monotonic() - start) * 1000)
            if result.returncode != 0:
                raise SystemExit("%s failed: %s" % (command, result.stderr.decode()))
    return times


def main():
    if sys.argv[1] == "time-runs":
        print(json.dumps(time_runs(json.loads(sys.argv[3]), int(sys.argv[2]))))
        return
    program, one_datagram = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else RUNS
    with Lan() as lan:
        a = lan.add_host("pc-a")
        b = lan.add_host("pc-b")
        lan.start()
        peer = b.start_peer()
        commands = [[program, "send", "-q", b.address, "bench"],
                    [sys.executable, "-c", "import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
                     ".sendto(b'bench', ('%s', %d))" % (b.address, PROGRAM_PORT)],
                    [one_datagram, b.address, str(PROGRAM_PORT), "bench"]]
        # One of each first, so neither pays for a cold cache or the first ARP question.
        a.run([sys.executable, os.path.abspath(__file__), "time-runs", "1", json.dumps(commands)],
              check=True, capture_output=True)
        out = a.run([sys.executable, os.path.abspath(__file__), "time-runs", str(runs), json.dumps(commands)],
                    check=True, capture_output=True).stdout
        times = json.loads(out)
        while peer.receive(timeout=0.2) is not None:
            pass
    medians = [statistics.median(each) for each in times]
    print("command-line send to a computer that answers ping, %d runs each, interleaved" % runs)
    for name, each, median in zip(("ombrel send", "Python one-liner", "C sender"), times, medians):
        print("  %-17s median %6.1f ms  (min %.1f, max %.1f)" % (name + ":", median, min(each), max(each)))
    print("  ratio against the Python one-liner: %.2f  (goal: at most 1.5)" % (medians[0] / medians[1]))
    print("  ratio against the C sender:         %.2f" % (medians[0] / medians[2]))


if __name__ == "__main__":
    main()
