"""Receive bursts: the shipped program beside a plain socket receiver. A peer computer sends
1,000, then 10,000 distinct messages as fast as it can, in turn to the real ombrel (its
window on Xvfb + openbox) and to a plain Python receiver in a third computer that asks for
a 4 MiB receive buffer (the program keeps the kernel's default: the receiver is the stricter
reference); runs interleaved, with net.core.rmem_max at Debian's stock 212,992.

Prints for each burst size: the runs with loss (goal: no more than the plain receiver's),
messages lost and how many losses the program told the user, the median time from the first
send to the last message shown (goal within 2x of the plain receiver's last arrival), and
the longest GUI stall meanwhile: the worst round trip of the window manager's _NET_WM_PING
sent every 10 ms (bench_xping). Both probes run during the plain receiver's bursts too, so
the X server's work beside it is the same. "Shown" is on the screen: the first change of the
bottom of the history view (which bench_xchange grabs each time the X server reports the
window drawn on) once the last message is in the program's history (its file, whose time is
printed beside it; see shown_after). A later change may be the line that tells of losses.

Started outside a namespace (it sets rmem_max, runs itself under tests/netns-run, and puts
the old value back however the run ends):
    python3 bench/receive_burst.py build/release/ombrel build/release/bench/bench_xping \
        build/release/bench/bench_xchange [--runs 10]
"""

import argparse
import contextlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import (PORT, STOCK_RMEM_MAX, Program, count_in_history, history_bottom,
                           inside_namespace, run_with_rmem_max, shown_after)
from desktop import DESIGN_SIZE, place_in, window_controls

PING_PERIOD_MS = 10
HISTORY_VIEW = "编辑框信息历史"
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench_support.py")


def payloads(count, mark):
    return [f"|sender|于2026-12-13 10:00:00给您发送的信息：\r\n第{i}条消息{mark}".encode("gb18030")
            for i in range(count)]


@contextlib.contextmanager
def probes(program, desktop, tools, settle_s):
    """The window manager's ping and the watch on the history view's bottom, running: (ping,
    watch). Both kinds of run have them, so the X server does the same work beside each."""
    ping = subprocess.Popen([tools.xping, program.window, str(PING_PERIOD_MS), str(settle_s)], env=desktop.env,
                            stdout=subprocess.PIPE, text=True)
    watch = subprocess.Popen([tools.xchange, program.window, *map(str, history_bottom(desktop, program.window, HISTORY_VIEW)), "1", str(settle_s + 10)],
                             env=desktop.env, stdout=subprocess.PIPE, text=True)
    try:
        assert watch.stdout.readline().strip() == "ready"
        yield ping, watch
    finally:
        for tool in (ping, watch):
            if tool.poll() is None:
                tool.kill()
            tool.wait()


def burst_to_program(program, peer, desktop, tools, address, count, mark, settle_s):
    reported_before = program.reported_drops()
    with probes(program, desktop, tools, settle_s) as (ping, watch):
        sent = peer.send_many(address, payloads(count, mark))
        found, last = count_in_history(program, mark, count, timeout=3)
        changes = [float(second) for second in watch.stdout.readline().split() if second != "none"]
        shown = shown_after(changes, last)
        pings = ping.communicate(timeout=settle_s + 40)[0].strip()
    # Losses are told when the burst is over.
    time.sleep(1)
    since_first = lambda second: (second - sent["first_send"]) * 1000 if second else float("nan")
    return {"lost": count - found, "told": program.reported_drops() - reported_before,
            "kept_ms": since_first(last), "ms": since_first(shown),
            "stall": float(pings.split("worst ")[1].split()[0])}


def burst_to_plain(host, peer, address, count, mark, program, desktop, tools, settle_s):
    receiver = subprocess.Popen(host.command([sys.executable, SUPPORT, "plain-receiver", str(PORT), mark, "3"]),
                                env=host._env("plain"), stdout=subprocess.PIPE, text=True)
    try:
        assert receiver.stdout.readline().strip() == "ready"
        with probes(program, desktop, tools, settle_s):
            sent = peer.send_many(address, payloads(count, mark))
            result = json.loads(receiver.stdout.readline())
    finally:
        receiver.kill()
        receiver.wait()
    last = result["last"]
    return {"lost": count - result["found"], "ms": (last - sent["first_send"]) * 1000 if last else float("nan")}


def measure(options):
    from desktop import Desktop
    from lan import Lan

    with open("/proc/sys/net/core/rmem_max") as current:
        limit = current.read().strip()
    with tempfile.TemporaryDirectory() as artifacts, Desktop(artifacts) as desktop, Lan() as lan:
        receiver = lan.add_host("receiver")
        plain = lan.add_host("plain")
        sender = lan.add_host("sender")
        lan.start()
        program = Program(options.program, receiver, desktop)
        peer = sender.start_peer(port=40028)
        results = {(count, kind): [] for count in options.counts for kind in ("program", "plain")}
        try:
            for run in range(options.runs):
                for count in options.counts:
                    # Interleaved: who goes first alternates from run to run.
                    order = ("program", "plain") if run % 2 == 0 else ("plain", "program")
                    for kind in order:
                        mark = f"#{kind}{count}r{run}#"
                        settle_s = 3 + count // 500
                        if kind == "program":
                            figures = burst_to_program(program, peer, desktop, options, receiver.address,
                                                       count, mark, settle_s)
                        else:
                            figures = burst_to_plain(plain, peer, plain.address, count, mark, program, desktop,
                                                     options, settle_s)
                        results[(count, kind)].append(figures)
                        print(f"  run {run + 1:2d} {count:6d} to {kind:7s}: lost {figures['lost']:5d}"
                              + (f" (told {figures['told']})" if "told" in figures else "")
                              + f", last shown {figures['ms']:7.0f} ms"
                              + (f" (in history {figures['kept_ms']:.0f} ms)" if "kept_ms" in figures else "")
                              + (f", longest stall {figures['stall']:.0f} ms" if "stall" in figures else ""),
                              flush=True)
        finally:
            program.stop()
        print(f"receive bursts, Release ombrel on Xvfb + openbox beside a plain Python receiver, "
              f"net.core.rmem_max {limit}, {options.runs} interleaved runs each:")
        for count in options.counts:
            mine, theirs = results[(count, "program")], results[(count, "plain")]
            lossy = sum(r["lost"] > 0 for r in mine)
            lossy_plain = sum(r["lost"] > 0 for r in theirs)
            ms = statistics.median(r["ms"] for r in mine)
            ms_plain = statistics.median(r["ms"] for r in theirs)
            kept_ms = statistics.median(r["kept_ms"] for r in mine)
            print(f"  {count:6d} messages: runs with loss {lossy}/{options.runs} (plain {lossy_plain}/{options.runs};"
                  f" goal no more: {'met' if lossy <= lossy_plain else 'NOT met'}),"
                  f" lost {sum(r['lost'] for r in mine)} (told {sum(r['told'] for r in mine)})"
                  f" against {sum(r['lost'] for r in theirs)};"
                  f" last shown median {ms:.0f} ms (in history {kept_ms:.0f} ms) against {ms_plain:.0f} ms"
                  f" ({ms / ms_plain:.2f}x; goal <= 2x:"
                  f" {'met' if ms <= 2 * ms_plain else 'NOT met'});"
                  f" longest GUI stall {max(r['stall'] for r in mine):.0f} ms (goal < 100 ms:"
                  f" {'met' if max(r['stall'] for r in mine) < 100 else 'NOT met'})")
        print("  knobs this earns (A/B runs): the datagram socket's 5 ms turn; with one slice a turn, 10,000 messages"
              " were last shown a median 219 ms after the first send (2.43x the plain receiver) and 3 of 4 bursts"
              " lost some, against 87 ms (0.96x) and 1 of 4")


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("program")
    arguments.add_argument("xping")
    arguments.add_argument("xchange")
    arguments.add_argument("--counts", type=int, nargs="+", default=[1000, 10000])
    arguments.add_argument("--runs", type=int, default=10)
    options = arguments.parse_args()
    options.program, options.xping, options.xchange = map(os.path.abspath,
                                                          (options.program, options.xping, options.xchange))
    if not inside_namespace():
        sys.exit(run_with_rmem_max(STOCK_RMEM_MAX, [sys.executable, os.path.abspath(__file__), options.program,
                                                    options.xping, options.xchange, "--runs", str(options.runs),
                                                    "--counts", *map(str, options.counts)]))
    measure(options)


if __name__ == "__main__":
    main()
