"""A stranger's flood: for 60 s one LAN computer sends 65,507-byte datagrams to the shipped
program (its window on Xvfb + openbox) as fast as it can, from one address or, with
--senders N, from N addresses in turn, while a colleague in another computer sends one
message every 3 s. The program runs in a memory cgroup limited to 512 MiB (--limit-mib).
Prints the program's resident memory every 5 s (goal under 150 MB throughout, and never
killed under the limit), the longest GUI stall (the worst round trip of the window
manager's _NET_WM_PING every 10 ms, bench_xping; goal under 100 ms), each colleague
message's time from send to shown on the screen (goal within 1 s: the first change of the
bottom of the history view, bench_xchange, once the message is in the program's history),
the loss lines told while the flood lasts (goal: at least one each second), and then saves
the history through the window (Alt+B, the save dialog) halfway through the flood and at
its end, and checks that each save holds the losses told so far and the last holds every
message the program accepted: those kept plus those its error lines count as thrown away
make up everything that was sent.

Started outside a namespace, as receive_burst.py (rmem_max at the stock 212,992):
    python3 bench/flood.py build/release/ombrel build/release/bench/bench_xping \
        build/release/bench/bench_xchange [--seconds 60] [--senders 50]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

from bench_support import (DROPPED, PORT, STOCK_RMEM_MAX, MemoryLimit, Program, history_bottom,
                           inside_namespace, run_with_rmem_max)

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench_support.py")
DATAGRAM = 65507
SEPARATOR = ("\r\n" + "-" * 56 + "\r\n").encode()
HISTORY_VIEW = "编辑框信息历史"
# The lines told while a flood lasts ("到目前已丢弃"), and the kernel's and memory limit's.
# What this bench showed of builds without the receive knobs that stay (A/B runs, Release,
# 20 s floods); the knobs' comments give the same figures.
KNOBS_EARNED = (
    "knobs this earns (A/B runs): the datagram socket's slices of 64 datagrams or 1 MiB; the whole queue "
    "taken at once stalled the window 76 and 100 ms, against 48 and 42 ms",
    "knobs this earns (A/B runs): the history view's two steps for a long text; in one step the window "
    "stalled 210 ms and 3 of 7 colleague messages were never shown, against 36 ms and 24 ms at most")
LOSS_LINE = re.compile("×××(?:来自[0-9.]+的信息太多|同时到达的信息太多)")


def watch_bottom(desktop, program, options, seconds):
    """bench_xchange on the bottom lines of the history view for `seconds`."""
    watch = subprocess.Popen([options.xchange, program.window,
                              *map(str, history_bottom(desktop, program.window, HISTORY_VIEW)), str(seconds),
                              str(seconds)],
                             env=desktop.env, stdout=subprocess.PIPE, text=True)
    assert watch.stdout.readline().strip() == "ready"
    return watch


def measure(options):
    from desktop import Desktop
    from lan import Lan

    with tempfile.TemporaryDirectory() as artifacts, Desktop(artifacts) as desktop, Lan() as lan:
        receiver = lan.add_host("receiver")
        sources = [f"10.78.0.{100 + n}" for n in range(options.senders)] if options.senders > 1 else []
        stranger = lan.add_host("stranger", extra_addresses=sources)
        colleague = lan.add_host("colleague")
        lan.start()
        program = Program(options.program, receiver, desktop)
        limit = MemoryLimit(program.pid, options.limit_mib * 2**20)
        peer = colleague.start_peer(port=40028)
        try:
            time.sleep(2)
            print(f"flood of {DATAGRAM}-byte datagrams from {max(options.senders, 1)} addresses for"
                  f" {options.seconds} s, Release ombrel on Xvfb + openbox in {options.limit_mib} MiB;"
                  f" resident before: {program.resident_mib():.0f} MiB", flush=True)
            ping = subprocess.Popen([options.xping, program.window, "10", str(options.seconds + 5)],
                                    env=desktop.env, stdout=subprocess.PIPE, text=True)
            flooder = subprocess.Popen(stranger.command([sys.executable, SUPPORT, "flood", receiver.address,
                                                         str(PORT), str(DATAGRAM), str(options.seconds),
                                                         *([",".join(sources)] if sources else [])]),
                                       env=stranger._env("flood"), stdout=subprocess.PIPE, text=True)
            started = time.monotonic()
            offset, tail, waiting, latencies, resident, saves = 0, b"", {}, [], [], []
            unread_seconds = range(0)
            next_message, next_sample, number = started + 1.5, started + 5, 0
            loss_lines = []  # the second of the flood each loss line was seen in
            while flooder.poll() is None or waiting:
                now = time.monotonic()
                if flooder.poll() is None and now >= next_message and program.process.poll() is None:
                    number += 1
                    mark = f"#colleague{number}#"
                    watch = watch_bottom(desktop, program, options, 2.5)
                    sent_at = time.time()
                    peer.send_bytes(receiver.address, f"|colleague|message {mark}".encode())
                    waiting[mark.encode()] = (sent_at, watch, None)
                    next_message += 3
                if now >= next_sample:
                    resident.append(program.resident_mib())
                    print(f"  {now - started:4.0f} s: resident {resident[-1]:6.1f} MiB", flush=True)
                    next_sample += 5
                if (options.senders <= 1 and not saves and now - started > options.seconds / 2
                        and program.process.poll() is None):
                    told = loss_count(program.history())
                    saving = int(now - started)
                    saves.append((told, save_through_window(desktop, program, artifacts, "half.txt")))
                    # The bench reads no history while it saves: those seconds are not judged.
                    unread_seconds = range(saving, int(time.monotonic() - started) + 2)
                if program.process.poll() is not None:
                    break
                new = program.history_bytes(offset)
                offset += len(new)
                chunk = tail + new
                loss_lines += [int(now - started)] * len(LOSS_LINE.findall(new.decode("gb18030", "replace")))
                for mark, (sent_at, watch, written) in list(waiting.items()):
                    if written is None and mark in chunk:
                        waiting[mark] = (sent_at, watch, time.time())
                    elif written is not None and watch.poll() is not None:
                        changes = [float(t) for t in watch.stdout.read().split() if t != "none"]
                        # Beside the colleague's message only the fold line changes there, once a
                        # second: the change nearest to the write (which the view shows just
                        # before the history's file has it, and the bench notices a little after).
                        near = [second for second in changes if written - 0.1 <= second <= written + 1.0]
                        shown = min(near, key=lambda second: abs(second - written)) if near else None
                        latencies.append((mark.decode(), (shown - sent_at) * 1000 if shown else float("inf")))
                        del waiting[mark]
                    elif time.time() - sent_at > 10:
                        watch.kill()
                        latencies.append((mark.decode(), float("inf")))
                        del waiting[mark]
                tail = chunk[-32:]
                time.sleep(0.01)
            killed = program.process.poll() is not None
            sent = json.loads(flooder.communicate(timeout=30)[0])["sent"]
            pings = ping.communicate(timeout=30)[0].strip()
            worst = float(pings.split("worst ")[1].split()[0]) if "worst " in pings else float("inf")
            time.sleep(2)  # the flood is over: its final counts are told
            print(f"  killed under the {options.limit_mib} MiB limit: {'YES' if killed else 'no'}"
                  f" (OOM kills in its cgroup: {limit.oom_kills()}; most charged {limit.most_used_mib():.0f} MiB)")
            if killed:
                return
            seconds_without = [second for second in range(1, options.seconds)
                               if second not in loss_lines and second not in unread_seconds]
            print(f"  resident: at most {max(resident):.1f} MiB (goal < 150 MB: {'met' if max(resident) < 143 else 'NOT met'})")
            print(f"  longest GUI stall {worst:.0f} ms (xping: {pings}; goal < 100 ms: {'met' if worst < 100 else 'NOT met'})")
            print("  " + KNOBS_EARNED[options.senders > 1])
            finite = [ms for _, ms in latencies]
            print("  colleague's messages, send to shown on the screen: " + ", ".join(f"{ms:.0f} ms" for ms in finite)
                  + f"; worst {max(finite):.0f} ms (goal < 1000 ms: {'met' if max(finite) < 1000 else 'NOT met'})")
            print(f"  loss lines while the flood lasted: {len(loss_lines)}, seconds of the flood without one:"
                  f" {seconds_without or 'none'} (goal none: {'met' if not seconds_without else 'NOT met'})")
            # Many senders keep gigabytes: the history is not read back whole, nor saved.
            if options.senders > 1:
                return
            history = program.history_bytes()
            shown = history.count(SEPARATOR + b"|stranger|")
            text = history.decode("gb18030", errors="replace")
            told = sum(int(n) for n in DROPPED.findall(text))
            print(f"  stranger sent {sent}, kept {shown}, told as thrown away {told}:"
                  f" {'all accounted for' if shown + told == sent else 'NOT accounted for'}")
            for told_then, saved in saves:
                print(f"  saved halfway: {len(saved)} bytes, told thrown away so far {told_then},"
                      f" the save holds {loss_count(saved.decode('gb18030', 'replace'))}"
                      f" ({'all' if loss_count(saved.decode('gb18030', 'replace')) >= told_then else 'NOT all'})")
            saved = save_through_window(desktop, program, artifacts, "saved.txt")
            print(f"  saved at the end: {len(saved)} bytes; holds every accepted message (the history as kept,"
                  f" {len(history)} bytes, {shown} stranger and {len(latencies)} colleague messages):"
                  f" {'yes' if saved == history and saved.count(SEPARATOR) >= shown + len(latencies) else 'NO'}")
        finally:
            program.stop()
            limit.close()


def loss_count(text):
    """The messages the loss lines in `text` count: each flood's latest count, and the rest."""
    counts = {}
    for sender, count in re.findall("来自([0-9.]+)的信息太多，(?:到目前已|共)丢弃了?(\\d+)条", text):
        counts[sender] = int(count)
    return sum(counts.values()) + sum(int(n) for n in re.findall("来不及接收，丢弃了(\\d+)条", text))


def save_through_window(desktop, program, folder, name):
    """Alt+B (保存历史到文件), a file name typed into the save dialog, Enter; the saved bytes
    once the program says it saved them."""
    path = os.path.join(folder, name)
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
    arguments.add_argument("xchange")
    arguments.add_argument("--seconds", type=int, default=60)
    arguments.add_argument("--senders", type=int, default=1)
    arguments.add_argument("--limit-mib", type=int, default=512)
    options = arguments.parse_args()
    options.program, options.xping, options.xchange = map(os.path.abspath,
                                                          (options.program, options.xping, options.xchange))
    if not inside_namespace():
        sys.exit(run_with_rmem_max(STOCK_RMEM_MAX, [sys.executable, os.path.abspath(__file__), options.program,
                                                    options.xping, options.xchange, "--seconds", str(options.seconds),
                                                    "--senders", str(options.senders),
                                                    "--limit-mib", str(options.limit_mib)]))
    measure(options)


if __name__ == "__main__":
    main()
