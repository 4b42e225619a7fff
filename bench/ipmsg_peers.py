"""IP Messenger peers: the shipped program (its window on Xvfb + openbox) in a LAN of 50
computers that run iptux's engine headless (tests/ipmsg/iptux_headless.cpp), against iptux's
own engine in the same place, runs interleaved.

Listing: from starting the process until its window's computer list shows every peer. The
window is made tall enough (-geometry) that the list shows all its rows at once; bench_xrows
counts the lines of text in the list on the screen from the moment the window is mapped (the
peers' addresses have no name, so the scan lists only this computer: 51 lines are the 50
peers and it). The peers' rows come with their answers to the start's entry and stay while the
first refresh scans; the last line is this computer's, which that scan lists in its turn (--wire
prints when the entry went out and the answers came). Goal: under 300 ms. Beside it, iptux's engine started on the same computer,
until it has reported the 50 peers online (its own list, no window).

Sending: the text typed into the window, Ctrl+Enter pressed through XTEST (bench_xkey, one
connection, so no process start is timed), until the receipt's notice is on the screen: the
first change of the history view (bench_xchange) once the notice is in the program's history
(bench_support.shown_after). Beside it, what a user sees from a bare Qt window in another of
the computers (bench_bare_messenger: Ctrl+Enter sends a SENDMSG to the same peer, the echo and
then the receipt's notice go into a plain text view of the history view's size, its scroll
bar shown as the program's is), timed the same way until its notice is
on the screen; and one headless iptux sending to another, from its send command. Each
computer's IP Messenger packets are timed by a packet socket in its namespace, which splits
each send into Ctrl+Enter (or the command) to the SENDMSG and on to the RECVMSG, and the rest
to the screen. Goals, within 2x: the program's SENDMSG to its RECVMSG against iptux's engine's
(the same receiving peer: like with like on the wire), and its Ctrl+Enter to the notice on
the screen against the bare window's (iptux's engine has no window to draw on).

Run inside a namespace of its own (the `bench` build target does):
    tests/netns-run python3 bench/ipmsg_peers.py build/release/ombrel build/release/bench/bench_xrows \
        build/release/bench/bench_xchange build/release/bench/bench_xkey build/release/tests/iptux_headless \
        build/release/bench/bench_bare_messenger [--runs 10] [--listing-runs N]
"""

import argparse
import os
import queue
import re
import select
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ipmsg"))

from bench_support import FileWrites, shown_after
from desktop import Desktop, SessionBus, place_in, window_controls
import ipmsg_peers
from ipmsg_peers import ANSENTRY, BR_ENTRY, RECVMSG, SENDMSG, IptuxPeer
from lan import Lan

PEERS = 50
LISTING_GOAL_MS = 300
RATIO_GOAL = 2.0
# Tall enough for 51 rows of the computer list at once.
WINDOW_SIZE = (639, 1020)
COMPUTER_LIST = "计算机列表框"
HISTORY_VIEW = "编辑框信息历史"
INPUT_BOX = "编辑框发送信息"
TARGET_BOX = "编辑框目标计算机"
RECEIPT = "信息已送达计算机".encode("gb18030")


def window_ids(line):
    return set(re.findall(r"0x[0-9a-f]+", line.split(":", 1)[-1]))


class Window:
    """The program started in `host`, measured until its computer list shows `rows` lines."""

    def __init__(self, options, host, desktop, bus, rows):
        spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"], env=desktop.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        try:
            known = window_ids(spy.stdout.readline())
            env = host._env("ombrel")
            env.update(DISPLAY=desktop.display, QT_QPA_PLATFORM="xcb", DBUS_SESSION_BUS_ADDRESS=bus.address)
            geometry = "%dx%d+0+0" % WINDOW_SIZE
            started, self.started_wall = time.monotonic(), time.time()
            with open(os.path.join(host.home, "ombrel.out"), "ab") as log:
                self.process = subprocess.Popen(host.command([options.program, "-geometry", geometry]), env=env,
                                                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                start_new_session=True)
            self.pid = self.process.pid
            self.window = None
            while self.window is None:
                if time.monotonic() - started > 10 or self.process.poll() is not None:
                    raise RuntimeError("the program showed no window within 10 s (exit status %s): %s"
                                       % (self.process.poll(), open(os.path.join(host.home, "ombrel.out")).read()))
                if select.select([spy.stdout], [], [], 0.1)[0]:
                    new = window_ids(spy.stdout.readline()) - known
                    if new:
                        self.window = new.pop()
            left, top, width, height = place_in(window_controls()[COMPUTER_LIST], WINDOW_SIZE)
            # Inside the list's frame.
            out = subprocess.run([options.xrows, self.window, str(left + 3), str(top + 3), str(width - 6),
                                  str(height - 6), str(rows), "10"], env=desktop.env, stdout=subprocess.PIPE,
                                 text=True, check=True).stdout.split()
        finally:
            spy.kill()
            spy.wait()
        size = tuple(desktop.geometry(self.window)[2:])
        if size != WINDOW_SIZE:
            raise RuntimeError(f"the window is {size}, not {WINDOW_SIZE}: the list's place is not known")
        if out[0] == "none":
            raise TimeoutError(f"the list showed {out[2]} lines, not {rows}, within 10 s")
        self.listed_ms = (float(out[0]) - started) * 1000
        self.upper_bound = out[1] == "1"
        # The first frame that showed the list with any line, and how many.
        self.first_ms, self.first_lines = (float(out[3]) - started) * 1000, int(out[4])
        self.history_path = self._history_file()

    def _history_file(self):
        folder = f"/proc/{self.pid}/fd"
        for fd in os.listdir(folder):
            target = os.readlink(os.path.join(folder, fd))
            if "/ombrel/" in target and target.endswith("(deleted)"):
                return os.path.join(folder, fd)
        raise RuntimeError("the program keeps no history file")

    def stop(self):
        # SIGTERM: the program says BR_EXIT, so the peers forget it before the next start.
        os.killpg(self.pid, signal.SIGTERM)
        self.process.wait(10)


def iptux_listing(host, nick):
    """Milliseconds from starting iptux's engine in `host` until it reported the 50 peers."""
    started = time.monotonic()
    iptux = IptuxPeer(host, nick=nick)
    online, index = set(), 0
    while len(online) < PEERS:
        line = iptux.wait_line(r"ONLINE 10\.78\.0\.", timeout=10, start=index)
        index = iptux.lines.index(line, index) + 1
        address = line.split()[1].split(":")[0]
        if address != host.address:
            online.add(address)
    listed = (time.monotonic() - started) * 1000
    iptux.quit()
    return listed


def send_from_window(program, desktop, options, keyboard, text):
    """The wall-clock seconds of Ctrl+Enter and of the receipt's notice on the screen."""
    desktop.click_control(program.window, INPUT_BOX)
    desktop.key("ctrl+a", "BackSpace")
    desktop.x("xdotool", "type", "--delay", "0", text)
    with open(program.history_path, "rb") as history:
        offset = len(history.read())
    # The whole history view inside its frame, left of its scroll bar: the history is short.
    left, top, width, height = place_in(window_controls()[HISTORY_VIEW], WINDOW_SIZE)
    watch = subprocess.Popen([options.xchange, program.window, str(left + 2), str(top + 2), str(width - 22),
                              str(height - 4), "1", "10"],
                             env=desktop.env, stdout=subprocess.PIPE, text=True)
    writes = FileWrites(program.history_path)
    try:
        assert watch.stdout.readline().strip() == "ready"
        keyboard.stdin.write("ctrl+Return\n")
        keyboard.stdin.flush()
        pressed = float(keyboard.stdout.readline())
        written, deadline = None, time.monotonic() + 10
        while written is None:
            if time.monotonic() > deadline:
                raise TimeoutError("no receipt's notice in the history within 10 s")
            at = writes.wait(0.5)
            with open(program.history_path, "rb") as history:
                history.seek(offset)
                if RECEIPT in history.read():
                    written = at or time.time()
        changes = [float(second) for second in watch.communicate(timeout=20)[0].split() if second != "none"]
    finally:
        writes.close()
        if watch.poll() is None:
            watch.kill()
            watch.wait()
    shown = shown_after(changes, written)
    if shown is None:
        desktop.screenshot("send", program.window)
        raise RuntimeError(f"the history view did not change for the receipt: written {written}, changes {changes}, pressed {pressed}")
    return pressed, shown


class BareMessenger:
    """The reference: bench_bare_messenger in `host`, sending to `peer_address`, its window beside
    the program's."""

    def __init__(self, options, host, desktop, peer_address):
        env = host._env("bare")
        env.update(DISPLAY=desktop.display, QT_QPA_PLATFORM="xcb")
        self.xchange = options.xchange
        # Its history as large as the program's history view.
        self.size = place_in(window_controls()[HISTORY_VIEW], WINDOW_SIZE)[2:]
        self.process = subprocess.Popen(host.command([options.bare_messenger, peer_address, *map(str, self.size)]),
                                        env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                                        start_new_session=True)
        host.lan.processes.append(self.process)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the bare messenger did not start (it holds UDP 2425 of its computer)")
        self.window = desktop.wait_window(pid=self.process.pid, timeout=10)
        self.left, self.top, width, _ = desktop.geometry(self.window)
        if self.left < WINDOW_SIZE[0]:
            raise RuntimeError(f"the bare messenger's window is at x {self.left}, over the program's")

    def send(self, desktop, keyboard, text):
        """The wall-clock seconds of Ctrl+Enter and of the receipt's notice on the screen."""
        desktop.click(self.left + 10 + self.size[0] // 2, self.top + self.size[1] + 115)
        desktop.key("ctrl+a", "BackSpace")
        desktop.x("xdotool", "type", "--delay", "0", text)
        # Inside its frame, left of its scroll bar, as for the program's view.
        watch = subprocess.Popen([self.xchange, self.window, "12", "12", str(self.size[0] - 22), str(self.size[1] - 4),
                                  "1", "10"],
                                 env=desktop.env, stdout=subprocess.PIPE, text=True)
        try:
            assert watch.stdout.readline().strip() == "ready"
            keyboard.stdin.write("ctrl+Return\n")
            keyboard.stdin.flush()
            pressed = float(keyboard.stdout.readline())
            # The second its receipt was read: the notice is painted after it.
            read = float(self.process.stdout.readline())
            changes = [float(second) for second in watch.communicate(timeout=20)[0].split() if second != "none"]
        finally:
            if watch.poll() is None:
                watch.kill()
                watch.wait()
        shown = next((second for second in changes if second >= read), None)
        if shown is None:
            raise RuntimeError(f"the bare messenger's history did not change for the receipt: read {read}, "
                               f"changes {changes}")
        return pressed, shown

    def stop(self):
        self.process.kill()
        self.process.wait()


class Wire:
    """The IP Messenger packets `host` sends and receives, timed as its network interface
    has them (a packet socket in its namespace, `sniff` below)."""

    def __init__(self, host):
        self.host = host
        self.process = subprocess.Popen(host.command([sys.executable, os.path.abspath(__file__), "sniff",
                                                      host.address]),
                                        stdout=subprocess.PIPE, text=True, env=host._env("sniff"))
        host.lan.processes.append(self.process)
        self.packets = queue.Queue()
        assert self.process.stdout.readline().strip() == "ready"
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            direction, mode, number, extra, second = line.split()
            self.packets.put((direction, int(mode), number, extra, float(second)))

    def entry_and_answers(self, since):
        """When, from the wall-clock second `since`, the computer's entry went out and the
        answers came."""
        time.sleep(0.3)
        seen = []
        while not self.packets.empty():
            seen.append(self.packets.get_nowait())
        entries = [packet[4] for packet in seen if packet[0] == "out" and packet[1] & 0xFF == BR_ENTRY]
        answers = [packet[4] for packet in seen if packet[0] == "in" and packet[1] & 0xFF == ANSENTRY]
        if not entries or not answers:
            return "on the wire: no entry or no answers"
        return "on the wire: its entry at %.1f ms, %d answers from %.1f to %.1f ms" % (
            (min(entries) - since) * 1000, len(answers), (min(answers) - since) * 1000, (max(answers) - since) * 1000)

    def drain(self):
        while not self.packets.empty():
            self.packets.get_nowait()

    def round_trip(self, timeout=10):
        """The wall-clock seconds of the next SENDMSG it sends and of the RECVMSG that confirms it."""
        deadline, sent = time.monotonic() + timeout, {}
        while True:
            try:
                direction, mode, number, extra, second = self.packets.get(
                    timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                raise TimeoutError(f"{self.host.name}: no send and its receipt within {timeout} s") from None
            if direction == "out" and mode == SENDMSG:
                sent.setdefault(number, second)
            elif direction == "in" and mode == RECVMSG and extra in sent:
                return sent[extra], second

    def stop(self):
        self.process.kill()
        self.process.wait()


def sniff(own_address):
    """Prints "ready", then for each IP Messenger packet from or to UDP port 2425 of this
    computer a line: out|in MODE NUMBER EXTRA WALL-CLOCK-SECOND (the extra up to its first
    NUL, or "-")."""
    capture = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    own = socket.inet_aton(own_address)
    print("ready", flush=True)
    while True:
        frame = capture.recv(65536)
        second = time.time()
        # Ethernet, IPv4, UDP.
        if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
            continue
        header = (frame[14] & 0x0F) * 4
        udp = 14 + header
        ports = struct.unpack("!HH", frame[udp:udp + 4])
        if ipmsg_peers.PORT not in ports:
            continue
        packet = ipmsg_peers.parse(frame[udp + 8:])
        if packet is None:
            continue
        direction = "out" if frame[26:30] == own else "in"
        extra = packet.text.decode("ascii", "replace").strip() or "-"
        print(direction, packet.mode, packet.number, extra.split()[0], "%.6f" % second, flush=True)


def summary(figures):
    return "median %.2f ms (min %.2f, max %.2f) over %d runs" % (
        statistics.median(figures), min(figures), max(figures), len(figures))


def private_x_sockets():
    """X servers' sockets in a folder of this mount namespace only. The computers of the LAN
    reach the X server by its socket's path (its abstract socket is in this network namespace),
    and /tmp is the machine's: where another desktop's socket of the same number appeared
    there, the program would open its window on that desktop."""
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"], check=True)


def measure(options):
    private_x_sockets()
    with tempfile.TemporaryDirectory() as artifacts, SessionBus() as bus, \
            Desktop(options.artifacts or artifacts, screen="1100x1100x24") as desktop, Lan() as lan:
        own = lan.add_host("pc-a")
        hosts = [lan.add_host(f"pc-p{number}", reverse=False) for number in range(1, PEERS + 1)]
        lan.start()
        peers = [IptuxPeer(host, nick=f"用户{number}") for number, host in enumerate(hosts, 1)]
        for peer in peers:
            peer.wait_line(r"ONLINE", timeout=10)
        if options.artifacts:
            shown = Window(options, own, desktop, bus, PEERS + 1)
            desktop.screenshot("listed", shown.window)
            shown.stop()
        # Warm the file cache; not counted.
        Window(options, own, desktop, bus, PEERS + 1).stop()
        iptux_listing(own, "参照")
        program_ms, iptux_ms = [], []  # the listing
        for run in range(options.listing_runs):
            for which in ("program", "iptux") if run % 2 == 0 else ("iptux", "program"):
                if which == "program":
                    wire = Wire(own) if options.wire else None
                    program = Window(options, own, desktop, bus, PEERS + 1)
                    program.stop()
                    if wire:
                        print("        " + wire.entry_and_answers(program.started_wall), flush=True)
                        wire.stop()
                    program_ms.append(program.listed_ms)
                    print("run %2d: ombrel: every peer listed on the screen %6.1f ms%s; the list first shown %6.1f ms "
                          "with %d lines" % (run + 1, program.listed_ms,
                                             " (at most: listed at the first grab)" if program.upper_bound else "",
                                             program.first_ms, program.first_lines), flush=True)
                else:
                    iptux_ms.append(iptux_listing(own, "参照"))
                    print("run %2d: iptux's engine: every peer reported %6.1f ms" % (run + 1, iptux_ms[-1]), flush=True)

        program = Window(options, own, desktop, bus, PEERS + 1)
        # The bare window's computer: one of the peers, whose engine leaves (BR_EXIT) for it.
        peers[2].quit()
        bare = BareMessenger(options, hosts[2], desktop, hosts[0].address)
        own_wire, iptux_wire, bare_wire = Wire(own), Wire(hosts[1]), Wire(hosts[2])
        keyboard = subprocess.Popen([options.xkey], env=desktop.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    text=True)
        try:
            assert keyboard.stdout.readline().strip() == "ready"
            desktop.click_control(program.window, TARGET_BOX)
            desktop.key("ctrl+a", "BackSpace")
            desktop.x("xdotool", "type", "--delay", "0", hosts[0].address)
            send_from_window(program, desktop, options, keyboard, "warm")
            bare.send(desktop, keyboard, "warm")
            bare_wire.drain()
            # Per kind: Ctrl+Enter (iptux: its send command) to the SENDMSG on the wire, on to the
            # RECVMSG on the wire, and Ctrl+Enter to the receipt's notice on the screen.
            figures = {kind: {"to_send": [], "wire": [], "screen": []} for kind in ("program", "iptux", "bare")}
            kinds = ["program", "iptux", "bare"]
            for run in range(options.runs):
                for which in kinds[run % 3:] + kinds[:run % 3]:
                    mine = figures[which]
                    if which in ("program", "bare"):
                        wire = own_wire if which == "program" else bare_wire
                        wire.drain()
                        if which == "program":
                            pressed, shown = send_from_window(program, desktop, options, keyboard, f"ping {run}")
                        else:
                            pressed, shown = bare.send(desktop, keyboard, f"ping {run}")
                        sent, confirmed = wire.round_trip()
                        mine["screen"].append((shown - pressed) * 1000)
                    else:
                        iptux_wire.drain()
                        start = peers[1].mark()
                        pressed = time.time()
                        peers[1].command(f"msg {hosts[0].address} ping {run}")
                        sent, confirmed = iptux_wire.round_trip()
                        # Its engine looks for the receipt a second after the send.
                        if peers[1].wait_line(r"SENT ", start=start) != "SENT ok":
                            raise RuntimeError("iptux's engine says its send was not confirmed")
                    mine["to_send"].append((sent - pressed) * 1000)
                    mine["wire"].append((confirmed - sent) * 1000)
                    print("run %2d: %-18s to its SENDMSG %.2f ms, on to the RECVMSG %.2f ms%s"
                          % (run + 1, {"program": "ombrel:", "iptux": "iptux's engine:", "bare": "bare Qt window:"}[which],
                             mine["to_send"][-1], mine["wire"][-1],
                             ", Ctrl+Enter to the receipt's notice on the screen %.2f ms" % mine["screen"][-1]
                             if mine["screen"] else ""), flush=True)
        finally:
            keyboard.kill()
            keyboard.wait()
            program.stop()
            bare.stop()
            own_wire.stop()
            iptux_wire.stop()
            bare_wire.stop()

    if program_ms:
        listed = statistics.median(program_ms)
        print("ipmsg listing: ombrel %s until its list shows all %d peers; goal < %d ms: %s"
              % (summary(program_ms), PEERS, LISTING_GOAL_MS, "met" if listed < LISTING_GOAL_MS else "MISSED"))
        print("ipmsg listing: iptux's engine %s until it reported them; ombrel %.2fx of it"
              % (summary(iptux_ms), listed / statistics.median(iptux_ms)))
    median = lambda kind, part: statistics.median(figures[kind][part])
    ombrel_trip = [a + b for a, b in zip(figures["program"]["to_send"], figures["program"]["wire"])]
    iptux_trip = [a + b for a, b in zip(figures["iptux"]["to_send"], figures["iptux"]["wire"])]
    ratio = median("program", "wire") / median("iptux", "wire")
    print("ipmsg send, on the wire: ombrel's SENDMSG to its RECVMSG %s; iptux's engine's %s; %.2fx; goal within %.1fx: %s"
          % (summary(figures["program"]["wire"]), summary(figures["iptux"]["wire"]), ratio, RATIO_GOAL,
             "met" if ratio <= RATIO_GOAL else "MISSED"))
    print("ipmsg send, to the wire: ombrel from Ctrl+Enter to its SENDMSG median %.2f ms, the bare Qt window's %.2f ms,"
          " iptux's engine from its send command %.2f ms; to the receipt on the wire ombrel %s, iptux's engine %s"
          % (median("program", "to_send"), median("bare", "to_send"), median("iptux", "to_send"),
             summary(ombrel_trip), summary(iptux_trip)))
    ratio = median("program", "screen") / median("bare", "screen")
    print("ipmsg send, on the screen: ombrel from Ctrl+Enter to the receipt's notice %s; the bare Qt window's %s;"
          " %.2fx; goal within %.1fx: %s"
          % (summary(figures["program"]["screen"]), summary(figures["bare"]["screen"]), ratio, RATIO_GOAL,
             "met" if ratio <= RATIO_GOAL else "MISSED"))


def main():
    if sys.argv[1:2] == ["sniff"]:
        return sniff(sys.argv[2])
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("xrows")
    parser.add_argument("xchange")
    parser.add_argument("xkey")
    parser.add_argument("iptux_headless")
    parser.add_argument("bare_messenger")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--listing-runs", type=int, help="runs of the listing (default: --runs)")
    parser.add_argument("--artifacts", help="a folder to keep a screenshot of the full list in")
    parser.add_argument("--wire", action="store_true",
                        help="also print when each start's entry went out and the answers came")
    options = parser.parse_args()
    if options.listing_runs is None:
        options.listing_runs = options.runs
    for name in ("program", "xrows", "xchange", "xkey", "iptux_headless", "bare_messenger"):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    ipmsg_peers.IPTUX_HEADLESS = options.iptux_headless
    measure(options)


if __name__ == "__main__":
    main()
