"""A stranger's flood: for 60 s one LAN computer sends 65,507-byte datagrams to the shipped
program (its window on Xvfb + openbox) as fast as it can, while a colleague in another
computer sends one message every 3 s. Prints the program's resident memory every 5 s (goal
under 150 MB throughout, beside its size before the flood), the longest GUI stall (the worst
round trip of the window manager's _NET_WM_PING every 50 ms, bench_xping; goal under 300 ms),
each colleague message's time from send to shown (goal within 1 s), and then saves the
history through the window (Alt+B, the save dialog) and checks that the saved file holds
every message the program accepted: those shown plus those its error lines count as thrown
away make up everything that was sent.

Started outside a namespace, as receive_burst.py (rmem_max at the stock 212,992):
    python3 bench/flood.py build/release/ombrel build/release/bench/bench_xping [--seconds 60]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

from bench_support import (DROPPED, PORT, STOCK_RMEM_MAX, Program, inside_namespace,
                           run_with_rmem_max)

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench_support.py")
DATAGRAM = 65507
SEPARATOR = ("\r\n" + "-" * 56 + "\r\n").encode()


def measure(options):
    from desktop import Desktop
    from lan import Lan

    with tempfile.TemporaryDirectory() as artifacts, Desktop(artifacts) as desktop, Lan() as lan:
        receiver = lan.add_host("receiver")
        stranger = lan.add_host("stranger")
        colleague = lan.add_host("colleague")
        lan.start()
        program = Program(options.program, receiver, desktop)
        peer = colleague.start_peer(port=40028)
        try:
            time.sleep(2)
            print(f"flood of {DATAGRAM}-byte datagrams for {options.seconds} s, Release ombrel on Xvfb + openbox;"
                  f" resident before: {program.resident_mib():.0f} MiB", flush=True)
            ping = subprocess.Popen([options.xping, program.window, "50", str(options.seconds + 5)],
                                    env=desktop.env, stdout=subprocess.PIPE, text=True)
            flooder = subprocess.Popen(stranger.command([sys.executable, SUPPORT, "flood", receiver.address,
                                                         str(PORT), str(DATAGRAM), str(options.seconds)]),
                                       env=stranger._env("flood"), stdout=subprocess.PIPE, text=True)
            started = time.monotonic()
            offset, tail, waiting, latencies, resident = 0, b"", {}, [], []
            next_message, next_sample, number = started + 1.5, started + 5, 0
            while flooder.poll() is None or waiting:
                now = time.monotonic()
                if flooder.poll() is None and now >= next_message:
                    number += 1
                    mark = f"#colleague{number}#"
                    peer.send_bytes(receiver.address, f"|colleague|message {mark}".encode())
                    waiting[mark.encode()] = time.monotonic()
                    next_message += 3
                if now >= next_sample:
                    resident.append(program.resident_mib())
                    print(f"  {now - started:4.0f} s: resident {resident[-1]:6.1f} MiB", flush=True)
                    next_sample += 5
                new = program.history_bytes(offset)
                offset += len(new)
                chunk = tail + new
                for mark in [m for m in waiting if m in chunk]:
                    latencies.append((mark.decode(), (time.monotonic() - waiting.pop(mark)) * 1000))
                tail = chunk[-32:]
                if flooder.poll() is not None and now - started > options.seconds + 15:
                    break
                time.sleep(0.01)
            sent = json.loads(flooder.stdout.read())["sent"]
            pings = ping.communicate(timeout=30)[0].strip()
            worst = float(pings.split("worst ")[1].split()[0])
            time.sleep(2)  # the burst is over: its losses are told
            history = program.history_bytes()
            shown = history.count(SEPARATOR + b"|stranger|")
            text = history.decode("gb18030", errors="replace")
            told = sum(int(n) for n in DROPPED.findall(text))
            print(f"  resident: at most {max(resident):.1f} MiB (goal < 150 MB: {'met' if max(resident) < 143 else 'NOT met'})")
            print(f"  longest GUI stall {worst:.0f} ms (xping: {pings}; goal < 300 ms: {'met' if worst < 300 else 'NOT met'})")
            print("  colleague's messages, send to shown: " + ", ".join(f"{ms:.0f} ms" for _, ms in latencies)
                  + f"; missing {len(waiting)}; worst {max(ms for _, ms in latencies):.0f} ms (goal < 1000 ms: "
                  f"{'met' if not waiting and max(ms for _, ms in latencies) < 1000 else 'NOT met'})")
            print(f"  stranger sent {sent}, shown {shown}, told as thrown away {told}:"
                  f" {'all accounted for' if shown + told == sent else 'NOT accounted for'}")
            saved = save_through_window(desktop, program, artifacts)
            print(f"  saved through the window: {len(saved)} bytes; holds every accepted message (the history as kept,"
                  f" {len(history)} bytes, {shown} stranger and {len(latencies)} colleague messages):"
                  f" {'yes' if saved == history and saved.count(SEPARATOR) >= shown + len(latencies) else 'NO'}")
        finally:
            program.stop()


def save_through_window(desktop, program, folder):
    """Alt+B (保存历史到文件), a file name typed into the save dialog, Enter; the saved bytes
    once the program says it saved them."""
    path = os.path.join(folder, "saved.txt")
    desktop.activate(program.window)
    before = program.history().count("保存文件完毕")
    desktop.key("alt+b")
    dialog = desktop.wait_window(name="保存信息历史", timeout=20)
    desktop.activate(dialog)
    time.sleep(0.5)
    desktop.x("xdotool", "type", "--delay", "20", path)
    desktop.key("Return")
    deadline = time.monotonic() + 60
    while program.history().count("保存文件完毕") == before:
        if time.monotonic() > deadline:
            raise TimeoutError("the save did not finish within 60 s")
        time.sleep(0.2)
    with open(path, "rb") as saved:
        return saved.read()


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("program")
    arguments.add_argument("xping")
    arguments.add_argument("--seconds", type=int, default=60)
    options = arguments.parse_args()
    options.program, options.xping = os.path.abspath(options.program), os.path.abspath(options.xping)
    if not inside_namespace():
        sys.exit(run_with_rmem_max(STOCK_RMEM_MAX, [sys.executable, os.path.abspath(__file__), options.program,
                                                    options.xping, "--seconds", str(options.seconds)]))
    measure(options)


if __name__ == "__main__":
    main()
