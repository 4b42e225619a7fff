"""What the benches of the shipped program share: the host-wide socket buffer limit, the
program started in a computer of a simulated LAN (tests/lan/lan.py) on the X desktop
(tests/desktop/desktop.py), what its history holds, read from outside, and a plain socket
receiver to measure it against.

The program keeps its history, exactly as saving writes it (GB18030), in an unlinked file
of its own; the bench reads it through /proc/PID/fd. A line is in that file as soon as the
window has it: at the end of the turn of the event loop that delivered it. The view shows
it at the end of the same turn; what is on the screen is timed by bench_xchange.

    python3 bench_support.py plain-receiver PORT MARK QUIET_S   (in a LAN computer)
    python3 bench_support.py flood ADDRESS PORT SIZE SECONDS [FROM,...]   (in a LAN computer)
"""

import contextlib
import ctypes
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

RMEM_MAX = "/proc/sys/net/core/rmem_max"
STOCK_RMEM_MAX = 212992
NETNS_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "netns-run")
PORT = 40027
# The plain receiver asks for this receive buffer; the kernel caps it at rmem_max and doubles
# it (425,984 bytes at the stock limit, twice the default the program keeps): the stricter
# reference.
RECEIVE_BUFFER = 4 * 1024 * 1024
# The error lines that tell the user how many messages were thrown away.
DROPPED = re.compile("丢弃了(\\d+)条信息")


def inside_namespace():
    return os.environ.get("OMBREL_NETNS") == "inside"


def run_with_rmem_max(value, argv):
    """Runs argv (a bench, inside a namespace of its own) with the host-wide
    net.core.rmem_max at `value`; the old value is put back however the run ends.
    rmem_max cannot be set from inside a network namespace."""
    with open(RMEM_MAX) as current:
        saved = current.read().strip()

    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    try:
        with open(RMEM_MAX, "w") as limit:
            limit.write(str(value))
        return subprocess.run([NETNS_RUN, *argv]).returncode
    finally:
        with open(RMEM_MAX, "w") as limit:
            limit.write(saved)


class Program:
    """The shipped program in LAN computer `host`, its window on `desktop`."""

    def __init__(self, program, host, desktop):
        env = host._env("ombrel")
        env.update(DISPLAY=desktop.display, QT_QPA_PLATFORM="xcb")
        # ip netns exec, unshare and sh all exec: the pid is the program's.
        self.stderr_path = env["OMBREL_LOG"]
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(host.command([program]), env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=stderr,
                                            start_new_session=True)
        self.pid = self.process.pid
        try:
            self.window = desktop.wait_window(pid=self.pid, timeout=30)
        except TimeoutError as waited:
            with open(self.stderr_path, "rb") as stderr:
                said = stderr.read()[-2000:].decode(errors="replace")
            state = "running" if self.process.poll() is None else f"ended with {self.process.returncode}"
            raise TimeoutError(f"{waited}; the program is {state}, its standard error: {said!r}") from None
        self.history_path = self._history_file()

    def _history_file(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            folder = f"/proc/{self.pid}/fd"
            for fd in os.listdir(folder):
                try:
                    target = os.readlink(os.path.join(folder, fd))
                except OSError:
                    continue
                if "/ombrel/" in target and target.endswith("(deleted)"):
                    return os.path.join(folder, fd)
            time.sleep(0.05)
        raise RuntimeError("the program keeps no history file")

    def history_bytes(self, offset=0):
        with open(self.history_path, "rb") as history:
            history.seek(offset)
            return history.read()

    def history(self):
        return self.history_bytes().decode("gb18030", errors="replace")

    def reported_drops(self):
        return sum(int(count) for count in DROPPED.findall(self.history()))

    def resident_mib(self):
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def stop(self):
        try:
            os.killpg(self.pid, signal.SIGTERM)
            self.process.wait(5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()


class FileWrites:
    """Wakes on each write to the file at `path` (inotify), so a line is timed as it is
    written, not at the next turn of a polling loop."""

    IN_MODIFY = 0x2

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), self.IN_MODIFY) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + path)

    def wait(self, timeout):
        """The wall-clock second the file was written to, if it was within `timeout` seconds."""
        if not select.select([self.fd], [], [], timeout)[0]:
            return None
        written = time.time()
        while True:
            try:
                os.read(self.fd, 4096)
            except BlockingIOError:
                return written

    def close(self):
        os.close(self.fd)


def count_in_history(program, mark, count, timeout):
    """(how many lines holding `mark` the history has, wall-clock second the last one came),
    waiting until `count` have come or none came for `timeout` seconds. `mark` is ASCII that
    starts with a byte no GB18030 character contains ("#"), so it is found in the bytes."""
    found, last_change, offset, tail = 0, None, 0, b""
    quiet_since = time.monotonic()
    encoded = mark.encode()
    writes = FileWrites(program.history_path)
    written = time.time()
    try:
        while found < count and time.monotonic() - quiet_since < timeout:
            new = program.history_bytes(offset)
            # The write's time is when the bench woke for it, before it read what was written.
            now = written
            if new:
                offset += len(new)
                chunk = tail + new
                added = chunk.count(encoded)
                tail = chunk[-(len(encoded) - 1):]
                if added:
                    found += added
                    last_change = now
                    quiet_since = time.monotonic()
            if found < count:
                written = writes.wait(0.1) or time.time()
    finally:
        writes.close()
    return found, last_change


def plain_receiver(port, mark, quiet_s):
    """A plain socket loop, with a receive buffer of RECEIVE_BUFFER: prints "ready", then
    counts datagrams holding `mark` until none came for `quiet_s`; prints how many and when
    (wall clock) the last came."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    udp.bind(("0.0.0.0", port))
    print("ready", flush=True)
    encoded, found, last = mark.encode(), 0, None
    udp.settimeout(30)
    while True:
        try:
            data = udp.recv(65536)
        except socket.timeout:
            break
        if encoded in data:
            found += 1
            last = time.time()
            udp.settimeout(quiet_s)
    print(json.dumps({"found": found, "last": last}), flush=True)


def flood(address, port, size, seconds, sources=()):
    """Sends `size`-byte datagrams to address:port as fast as it can for `seconds`, from each of
    the `sources` addresses in turn (or the computer's own); prints how many."""
    sockets = []
    for source in sources or [None]:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if source:
            udp.bind((source, 0))
        sockets.append(udp)
    payload = b"|stranger|" + b"x" * (size - 10)
    sent, end = 0, time.monotonic() + seconds
    while time.monotonic() < end:
        for _ in range(64):
            for udp in sockets:
                try:
                    udp.sendto(payload, (address, port))
                    sent += 1
                except OSError:
                    pass
    print(json.dumps({"sent": sent}), flush=True)


def history_bottom(desktop, window, view):
    """The bottom lines of the history view `view` of `window` (in the window, as the window
    lays it out at its size), inside its frame and left of its scroll bar."""
    from desktop import place_in, window_controls
    left, top, width, height = place_in(window_controls()[view], desktop.geometry(window)[2:])
    return left + 2, top + height - 42, width - 22, 40


def shown_after(changes, written):
    """Of the history view's changes, the one that showed what was written at `written`: the
    first from then on (the bench notices the write a little after it happened), or where the
    bench noticed it only after the screen had changed, the last change before. The line that
    tells of losses comes a quarter of a second after the burst."""
    if not written:
        return None
    before = [second for second in changes if second < written - 0.001]
    after = [second for second in changes if written - 0.001 <= second < written + 0.2]
    return after[0] if after else before[-1] if before else None


class MemoryLimit:
    """A memory cgroup (v1, below this process's own) limited to `limit` bytes, for the
    process `pid`: whether the kernel's OOM killer struck in it, and the most it used."""

    def __init__(self, pid, limit):
        own = next(line.split(":", 2)[2].strip() for line in open("/proc/self/cgroup")
                   if line.split(":", 2)[1] == "memory")
        self.path = f"/sys/fs/cgroup/memory{own}/ombrel-bench-{pid}"
        os.mkdir(self.path)
        self._write("memory.limit_in_bytes", str(limit))
        self._write("cgroup.procs", str(pid))

    def _write(self, name, value):
        with open(os.path.join(self.path, name), "w") as control:
            control.write(value)

    def _read(self, name):
        with open(os.path.join(self.path, name)) as control:
            return control.read()

    def oom_kills(self):
        for line in self._read("memory.oom_control").splitlines():
            if line.startswith("oom_kill "):
                return int(line.split()[1])
        return 0

    def most_used_mib(self):
        return int(self._read("memory.max_usage_in_bytes")) / 2**20

    def close(self):
        """Once the process has ended."""
        with contextlib.suppress(OSError):
            os.rmdir(self.path)


if __name__ == "__main__":
    if sys.argv[1] == "plain-receiver":
        plain_receiver(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
    elif sys.argv[1] == "flood":
        flood(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]),
              sys.argv[6].split(",") if len(sys.argv) > 6 else ())
