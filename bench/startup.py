"""Start-up time of ombrel: from starting the process until its main window is on the
screen and its datagram endpoint is bound. Goal: under 300 ms.

Run inside a namespace of its own on a throw-away desktop (Xvfb and openbox):
    tests/netns-run /usr/bin/python3 bench/startup.py build/release/ombrel [runs]
or `make bench` (which measures the test build's binary). Prints one line per run and the summary figure.
"""

import os
import re
import select
import statistics
import subprocess
import sys
import time

from desktop import Desktop, instance_lock_held, poll, udp_port_bound

PORT = 40027
GOAL_MS = 300


def window_ids(line):
    return set(re.findall(r"0x[0-9a-f]+", line.split(":", 1)[-1]))


def one_start(desktop, program):
    """Milliseconds until the endpoint is bound and until the window is shown."""
    # The window manager lists a window in _NET_CLIENT_LIST as it maps it; xprop
    # reports each change as it happens, so nothing here polls the X server.
    spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"], env=desktop.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    try:
        known = window_ids(spy.stdout.readline())
        started = time.monotonic()
        process = desktop.start(program)
        bound_at = shown_at = None
        while bound_at is None or shown_at is None:
            if process.poll() is not None:
                raise RuntimeError("ombrel ended during start-up (exit code %d)" % process.returncode)
            if time.monotonic() - started > 10:
                raise TimeoutError("ombrel did not start within 10 s")
            if bound_at is None and udp_port_bound(PORT):
                bound_at = time.monotonic()
            if shown_at is None and select.select([spy.stdout], [], [], 0.001)[0]:
                if window_ids(spy.stdout.readline()) - known:
                    shown_at = time.monotonic()
        window = desktop.wait_window(pid=process.pid, timeout=5)
        assert desktop.is_viewable(window)
        desktop.stop_programs()
        poll(lambda: not instance_lock_held() and not udp_port_bound(PORT), 5, "the copy to be gone")
        return (bound_at - started) * 1000, (shown_at - started) * 1000
    finally:
        spy.kill()
        spy.wait()


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: startup.py PATH_TO_OMBREL [runs]")
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with Desktop(os.path.join(os.path.dirname(program), "bench-artifacts")) as desktop:
        one_start(desktop, program)  # warms the file cache; not counted
        figures = []
        for run in range(runs):
            bound, shown = one_start(desktop, program)
            figures.append(max(bound, shown))
            print("run %2d: endpoint bound %6.1f ms, window shown %6.1f ms" % (run + 1, bound, shown))
    median = statistics.median(figures)
    print("startup: median %.1f ms (min %.1f, max %.1f) over %d runs until shown and bound; goal < %d ms: %s"
          % (median, min(figures), max(figures), runs, GOAL_MS, "met" if median < GOAL_MS else "MISSED"))


if __name__ == "__main__":
    main()
