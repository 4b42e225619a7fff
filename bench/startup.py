"""Start-up time of ombrel: from starting the process until its datagram endpoint is
bound, its main window is mapped (the window manager lists it in _NET_CLIENT_LIST), and
the window's first painted frame is on the screen: bench_xpaint grabs the window's
contents every 2 ms from the moment it is mapped and takes the first grab holding more
than two colours (an unpainted window is one flat colour). Goal: painted and bound under
300 ms. The reference, started in turn with it: a bare Qt window showing one line of text
(bench_bare_window); goal: the first painted frame within 1.2x of its.

Run inside a namespace of its own on a throw-away desktop (Xvfb and openbox):
    tests/netns-run /usr/bin/python3 bench/startup.py build/release/ombrel build/release/bench/bench_xpaint \
        build/release/bench/bench_bare_window [runs]
or `make bench` (the Release build). Prints one line per run and the summary figures.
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
RATIO_GOAL = 1.2


def window_ids(line):
    return set(re.findall(r"0x[0-9a-f]+", line.split(":", 1)[-1]))


def first_paint(xpaint, desktop, window):
    """CLOCK_MONOTONIC second of the window's first painted frame, and whether it is only an
    upper bound (the window was painted before bench_xpaint's first grab)."""
    out = subprocess.run([xpaint, window, "10"], env=desktop.env, stdout=subprocess.PIPE, text=True).stdout
    if out.strip() == "none":
        raise TimeoutError("the window was not painted within 10 s")
    second, grabs = out.split()
    return float(second), grabs == "1"


def one_start(desktop, program, xpaint, binds=True):
    """Milliseconds until the endpoint is bound (where the program `binds` one), the window
    is shown and it is painted."""
    # The window manager lists a window in _NET_CLIENT_LIST as it maps it; xprop
    # reports each change as it happens, so nothing here polls the X server.
    spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"], env=desktop.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    try:
        known = window_ids(spy.stdout.readline())
        started = time.monotonic()
        process = desktop.start(program)
        bound_at = shown_at = painted_at = None
        if not binds:
            bound_at = started
        while bound_at is None or painted_at is None:
            if process.poll() is not None:
                raise RuntimeError("ombrel ended during start-up (exit code %d)" % process.returncode)
            if time.monotonic() - started > 10:
                raise TimeoutError("ombrel did not start within 10 s")
            if bound_at is None and udp_port_bound(PORT):
                bound_at = time.monotonic()
            if shown_at is None and select.select([spy.stdout], [], [], 0.001)[0]:
                new = window_ids(spy.stdout.readline()) - known
                if new:
                    shown_at = time.monotonic()
                    painted_at, upper_bound = first_paint(xpaint, desktop, new.pop())
        window = desktop.wait_window(pid=process.pid, timeout=5)
        assert desktop.is_viewable(window)
        desktop.stop_programs()
        if binds:
            poll(lambda: not instance_lock_held() and not udp_port_bound(PORT), 5, "the copy to be gone")
        return (*((moment - started) * 1000 for moment in (bound_at, shown_at, painted_at)), upper_bound)
    finally:
        spy.kill()
        spy.wait()


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: startup.py PATH_TO_OMBREL PATH_TO_BENCH_XPAINT PATH_TO_BENCH_BARE_WINDOW [runs]")
    program, xpaint, bare = (os.path.abspath(path) for path in sys.argv[1:4])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    with Desktop(os.path.join(os.path.dirname(program), "bench-artifacts")) as desktop:
        # Warm the file cache; not counted.
        one_start(desktop, program, xpaint)
        one_start(desktop, bare, xpaint, binds=False)
        figures, paints, bare_paints = [], [], []
        for run in range(runs):
            # In turn, who goes first alternating.
            for which in ("ombrel", "bare") if run % 2 == 0 else ("bare", "ombrel"):
                if which == "bare":
                    _, shown, painted, upper_bound = one_start(desktop, bare, xpaint, binds=False)
                    bare_paints.append(painted)
                    print("run %2d: bare Qt window: window mapped %6.1f ms, first painted frame %6.1f ms%s"
                          % (run + 1, shown, painted, " (at most)" if upper_bound else ""))
                    continue
                bound, shown, painted, upper_bound = one_start(desktop, program, xpaint)
                figures.append(max(bound, painted))
                paints.append(painted)
                print("run %2d: ombrel: endpoint bound %6.1f ms, window mapped %6.1f ms, first painted frame %6.1f ms%s"
                      % (run + 1, bound, shown, painted,
                         " (at most: painted before the first grab)" if upper_bound else ""))
    median = statistics.median(figures)
    print("startup: median %.1f ms (min %.1f, max %.1f) over %d runs until painted and bound; goal < %d ms: %s"
          % (median, min(figures), max(figures), runs, GOAL_MS, "met" if median < GOAL_MS else "MISSED"))
    ratio = statistics.median(paints) / statistics.median(bare_paints)
    print("first painted frame: median %.1f ms against %.1f ms for a bare Qt window, %.2fx; goal within %.1fx: %s"
          % (statistics.median(paints), statistics.median(bare_paints), ratio, RATIO_GOAL,
             "met" if ratio <= RATIO_GOAL else "MISSED"))


if __name__ == "__main__":
    main()
