"""A box opened during a refresh: the shipped program (its window on Xvfb + openbox) in a LAN of
20 answering computers whose names come from a dnsmasq behind a forwarder that answers after
1 s (bench/name_servers.py). The refresh button is clicked; 0.2 s later the save dialog (Alt+B)
or the exit confirmation (the exit button) opens and is held open until the finished notice
is in the history (at most HOLD_LIMIT_S), then closed with Esc. The click comes once the
refresh the program makes at start has finished.

Prints the time from the click to the finished notice with each box, how long the box was
held, and the same refresh without a box (the reference), with the ratio of the medians of
three runs each (goal: the refresh goes on behind the box, ratio near 1). Each refresh runs
in a freshly started program, in a LAN of its own.

Run inside tests/netns-run (the `bench` build target does):
    tests/netns-run python3 bench/dialog_refresh.py build/release/ombrel
"""

import argparse
import os
import statistics
import tempfile
import time

import name_servers
from bench_support import Program
from refresh import ANSWERING, start_crowd

NAME_DELAY_S = 1.0
OPEN_AFTER_S = 0.2
# The refresh's time varies from run to run (the probe sweep): medians of a few runs.
RUNS = 3
# A box that holds the refresh is closed after this long, so the run ends.
HOLD_LIMIT_S = 20
FINISHED = "计算机列表刷新完毕。"
REFRESH_BUTTON = "按钮刷新计算机列表"
EXIT_BUTTON = "按钮退出"


def open_save_dialog(desktop, program):
    desktop.key("alt+b")


def open_exit_confirmation(desktop, program):
    desktop.click_control(program.window, EXIT_BUTTON)


# What opens each box, and its title.
BOXES = {"save dialog": (open_save_dialog, "保存信息历史"),
         "exit confirmation": (open_exit_confirmation, "确认退出")}


def finished_at(program, before, limit_s):
    """The monotonic second the finished notice was found in the history, or None."""
    deadline = time.monotonic() + limit_s
    while FINISHED not in program.history()[before:]:
        if time.monotonic() > deadline:
            return None
        time.sleep(0.01)
    return time.monotonic()


def one_refresh(desktop, options, box=None):
    """refresh_in a freshly started program, in a LAN of its own."""
    from lan import Lan

    with Lan() as lan:
        scanner, names = start_crowd(lan)
        name_servers.slow(lan, scanner, names, NAME_DELAY_S)
        program = Program(options.program, scanner, desktop)
        try:
            return refresh_in(desktop, program, box)
        finally:
            program.stop()


def refresh_in(desktop, program, box):
    """(ms from the click to the finished notice, ms the box was held open or None, whether the
    notice came while the box was open)."""
    # The first refresh runs at start: the click is for a refresh of its own, once it is over.
    if finished_at(program, 0, 60) is None:
        raise RuntimeError("the refresh at start did not finish within 60 s")
    desktop.activate(program.window)
    before = len(program.history())
    started = time.monotonic()
    desktop.click_control(program.window, REFRESH_BUTTON)
    held_ms, finished, while_open = None, None, False
    if box:
        open_box, title = box
        time.sleep(OPEN_AFTER_S)
        opened = time.monotonic()
        open_box(desktop, program)
        window = desktop.wait_window(name=title, timeout=10)
        finished = finished_at(program, before, HOLD_LIMIT_S)
        while_open = finished is not None
        desktop.activate(window)
        desktop.key("Escape")
        desktop.wait_no_window(name=title, timeout=10)
        held_ms = (time.monotonic() - opened) * 1000
    finished = finished or finished_at(program, before, 60)
    if finished is None:
        raise RuntimeError("the refresh did not finish")
    return (finished - started) * 1000, held_ms, while_open


def measure(options):
    from desktop import Desktop

    with tempfile.TemporaryDirectory() as artifacts, Desktop(artifacts) as desktop:
        print(f"refresh with a box open, {ANSWERING} answering computers, names from a dnsmasq answering after"
              f" {NAME_DELAY_S:.0f} s, Release ombrel on Xvfb + openbox ({RUNS} runs each, interleaved):", flush=True)
        plain, boxed = [], {label: [] for label in BOXES}
        for _ in range(RUNS):
            plain.append(one_refresh(desktop, options)[0])
            for label, box in BOXES.items():
                boxed[label].append(one_refresh(desktop, options, box))
        plain_ms = statistics.median(plain)
        print(f"  without a box: to the finished notice median {plain_ms:7.1f} ms ({listed(plain)})")
        for label, runs in boxed.items():
            refresh_ms = statistics.median(ms for ms, _, _ in runs)
            held_ms = statistics.median(held for _, held, _ in runs)
            while_open = sum(1 for _, _, came in runs if came)
            print(f"  {label} opened {OPEN_AFTER_S:.1f} s in, held median {held_ms:7.1f} ms from the opening key or"
                  f" click: to the finished notice median {refresh_ms:7.1f} ms ({listed(ms for ms, _, _ in runs)});"
                  f" the notice came while it was open in {while_open} of {RUNS};"
                  f" ratio to without {refresh_ms / plain_ms:.2f}", flush=True)


def listed(values):
    return ", ".join(f"{ms:.0f}" for ms in values)


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("program")
    options = arguments.parse_args()
    options.program = os.path.abspath(options.program)
    measure(options)


if __name__ == "__main__":
    main()
