"""Start-up time of ombrel: from starting the process until its datagram endpoint is
bound, its main window is mapped (the window manager lists it in _NET_CLIENT_LIST), and
the window's first painted frame is on the screen: bench_xpaint grabs the window's
contents every 2 ms from the moment it is mapped and takes the first grab holding more
than two colours (an unpainted window is one flat colour). Goal: painted and bound under
300 ms. The reference, started in turn with it: a bare Qt window showing one line of text
(bench_bare_window); goal: the first painted frame within 1.2x of its.

Both start as in a desktop session, with a session bus (a private one, which activates no
service). Without a bus, each start has libdbus try to launch one: a fork of the whole
process on the GUI thread that no user's start makes, and it costs a multi-threaded
program more than the bare window. Nothing is polled while a program starts: the bench
would take its processor time from the program measured, and the bare window binds
nothing. Whether the endpoint is bound is read once the window is painted; only if it is
not bound yet is it polled from then on.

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

from desktop import Desktop, SessionBus, instance_lock_held, poll, udp_port_bound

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


def one_start(desktop, program, xpaint, bus, binds=True):
    """Milliseconds until the window is shown and until it is painted, and until the endpoint
    is bound where the program `binds` one: None when it was bound by the first paint."""
    # The window manager lists a window in _NET_CLIENT_LIST as it maps it; xprop
    # reports each change as it happens, so nothing here polls the X server.
    spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"], env=desktop.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    try:
        known = window_ids(spy.stdout.readline())
        started = time.monotonic()
        process = desktop.start(program, env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
        shown_at = painted_at = None
        while painted_at is None:
            if process.poll() is not None:
                raise RuntimeError("%s ended during start-up (exit code %d)" % (program, process.returncode))
            if time.monotonic() - started > 10:
                raise TimeoutError("%s did not show its window within 10 s" % program)
            if select.select([spy.stdout], [], [], 0.1)[0]:
                new = window_ids(spy.stdout.readline()) - known
                if new:
                    shown_at = time.monotonic()
                    painted_at, upper_bound = first_paint(xpaint, desktop, new.pop())
        bound_at = None
        if binds and not udp_port_bound(PORT):
            while not udp_port_bound(PORT):
                if time.monotonic() - started > 10:
                    raise TimeoutError("ombrel did not bind its endpoint within 10 s")
                time.sleep(0.001)
            bound_at = (time.monotonic() - started) * 1000
        window = desktop.wait_window(pid=process.pid, timeout=5)
        assert desktop.is_viewable(window)
        desktop.stop_programs()
        if binds:
            poll(lambda: not instance_lock_held() and not udp_port_bound(PORT), 5, "the copy to be gone")
        return bound_at, (shown_at - started) * 1000, (painted_at - started) * 1000, upper_bound
    finally:
        spy.kill()
        spy.wait()


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: startup.py PATH_TO_OMBREL PATH_TO_BENCH_XPAINT PATH_TO_BENCH_BARE_WINDOW [runs]")
    program, xpaint, bare = (os.path.abspath(path) for path in sys.argv[1:4])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    with SessionBus() as bus, Desktop(os.path.join(os.path.dirname(program), "bench-artifacts")) as desktop:
        # Warm the file cache; not counted.
        one_start(desktop, program, xpaint, bus)
        one_start(desktop, bare, xpaint, bus, binds=False)
        figures, paints, bare_paints = [], [], []
        for run in range(runs):
            # In turn, who goes first alternating.
            for which in ("ombrel", "bare") if run % 2 == 0 else ("bare", "ombrel"):
                if which == "bare":
                    _, shown, painted, upper_bound = one_start(desktop, bare, xpaint, bus, binds=False)
                    bare_paints.append(painted)
                    print("run %2d: bare Qt window: window mapped %6.1f ms, first painted frame %6.1f ms%s"
                          % (run + 1, shown, painted, " (at most)" if upper_bound else ""))
                    continue
                bound, shown, painted, upper_bound = one_start(desktop, program, xpaint, bus)
                figures.append(painted if bound is None else max(bound, painted))
                paints.append(painted)
                print("run %2d: ombrel: window mapped %6.1f ms, first painted frame %6.1f ms%s, endpoint bound %s"
                      % (run + 1, shown, painted, " (at most: painted before the first grab)" if upper_bound else "",
                         "by then" if bound is None else "%.1f ms" % bound))
    median = statistics.median(figures)
    print("startup: median %.1f ms (min %.1f, max %.1f) over %d runs until painted and bound; goal < %d ms: %s"
          % (median, min(figures), max(figures), runs, GOAL_MS, "met" if median < GOAL_MS else "MISSED"))
    ratio = statistics.median(paints) / statistics.median(bare_paints)
    print("first painted frame: median %.1f ms against %.1f ms for a bare Qt window, %.2fx; goal within %.1fx: %s"
          % (statistics.median(paints), statistics.median(bare_paints), ratio, RATIO_GOAL,
             "met" if ratio <= RATIO_GOAL else "MISSED"))


if __name__ == "__main__":
    main()
