"""IP Messenger peers for tests, each in one computer of a lan.Lan:

    peer = ProtocolPeer(lan.add_host("pc-feiq"))       # packets by hand on UDP 2425
    number = peer.send(address, BR_ENTRY, entry_extra("王五", "财务"), version=FEIQ_VERSION)
    reply, source = peer.expect(ANSENTRY, from_address=address)

    iptux = IptuxPeer(lan.add_host("pc-iptux"), nick="张三", group="研发部")
    iptux.wait_line("ONLINE 10.78.0.11:")            # iptux's engine, headless
    iptux.command("msg 10.78.0.11 你好")

The packet format is written here from the protocol's public description, on its own.
"""

import json
import os
import queue
import re
import subprocess
import sys
import threading
import time

PORT = 2425

BR_ENTRY, BR_EXIT, ANSENTRY, BR_ABSENCE = 0x01, 0x02, 0x03, 0x04
SENDMSG, RECVMSG, GETINFO, SENDINFO = 0x20, 0x21, 0x40, 0x41
SENDCHECKOPT, BROADCASTOPT, AUTORETOPT = 0x100, 0x400, 0x2000
UTF8OPT, CAPUTF8OPT, FILEATTACHOPT = 0x800000, 0x1000000, 0x200000

# FeiQ's version field, as FeiQ 2.5 writes it: its own words after "1_".
FEIQ_VERSION = b"1_lbt6_0#128#6C626D3E7C2C#0#0#0#4001#9"

IPTUX_HEADLESS = os.environ.get("OMBREL_IPTUX_HEADLESS", "")


class Packet:
    def __init__(self, version, number, user, host, command, extra):
        self.version, self.number, self.user, self.host = version, number, user, host
        self.command, self.extra = command, extra

    @property
    def mode(self):
        return self.command & 0xFF

    @property
    def text(self):
        """The extra up to its first NUL."""
        return self.extra.split(b"\0", 1)[0]

    def __repr__(self):
        return (f"Packet({self.version!r}, {self.number}, {self.user!r}, {self.host!r}, "
                f"{self.command:#x}, {self.extra!r})")


def build(number, command, extra=b"", version=b"1", user=b"peer", host=b"peer-host"):
    return b"%s:%d:%s:%s:%d:%s\0" % (version, number, user, host, command, extra)


def parse(datagram):
    """The packet, or None. The five header fields end at the first five ':' bytes."""
    fields = datagram.split(b":", 5)
    if len(fields) < 6 or not fields[1].isdigit() or not fields[4].isdigit():
        return None
    return Packet(fields[0], int(fields[1]), fields[2], fields[3], int(fields[4]), fields[5])


def entry_extra(nick, group="", encoding="gbk"):
    return nick.encode(encoding) + b"\0" + group.encode(encoding) + b"\0"


class ProtocolPeer:
    """A peer driven packet by packet: lan.UdpPeer on UDP 2425 of `host`."""

    def __init__(self, host, version=b"1", user=b"peer", host_name=None):
        self.host = host
        self.udp = host.start_peer(port=PORT)
        self.version, self.user = version, user
        self.host_name = host_name if host_name is not None else host.name.encode()
        self.number = int(time.time())
        self.received = []  # (Packet, (address, port)) not yet expected

    def send(self, address, command, extra=b"", number=None, version=None, port=PORT):
        """Sends one packet; returns its number."""
        if number is None:
            self.number += 1
            number = self.number
        datagram = build(number, command, extra, version or self.version, self.user,
                         self.host_name)
        self.udp.send_bytes(address, datagram, port)
        return number

    def send_many(self, address, datagrams, port=PORT):
        return self.udp.send_many(address, datagrams, port)

    def expect(self, mode, timeout=5, from_address=None, check=None):
        """The first packet of `mode` (from `from_address`, passing `check`) received within
        `timeout`, and its source; the others are kept in `received`."""
        deadline = time.monotonic() + timeout
        for kept in self.received:
            if self._matches(kept, mode, from_address, check):
                self.received.remove(kept)
                return kept
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{self.host.name}: no packet of mode {mode:#x}"
                                   f"{' from ' + from_address if from_address else ''} within "
                                   f"{timeout} s; got {self.received}")
            got = self.udp.receive(timeout=min(left, 1))
            if got is None:
                continue
            packet = parse(got[0])
            if packet is None:
                continue
            if self._matches((packet, got[1]), mode, from_address, check):
                return packet, got[1]
            self.received.append((packet, got[1]))

    def nothing_of(self, mode, seconds, from_address=None):
        """Fails when a packet of `mode` comes within `seconds`."""
        try:
            packet = self.expect(mode, seconds, from_address)
        except TimeoutError:
            return
        raise AssertionError(f"{self.host.name}: unexpected {packet}")

    @staticmethod
    def _matches(item, mode, from_address, check):
        packet, source = item
        return (packet.mode == mode and (from_address is None or source[0] == from_address)
                and (check is None or check(packet)))


def start_file_server(host):
    """The hostile file server (tests/ipmsg/file_server_peer.py) on TCP 2425 of `host`,
    ready; serve(MODE, ...) sets how it answers the next fetch."""
    from lan import JsonLinesProcess

    class FileServer(JsonLinesProcess):
        def serve(self, mode, size=0, data=b"", hold=False):
            self.request("serve", mode=mode, size=size, data=data.hex(), hold=hold)

    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_server_peer.py")
    server = host._start(FileServer, [sys.executable, script], "file-server")
    server.wait_event("ready")
    return server


def file_pattern(size):
    """What the file server sends of a file of `size` bytes."""
    return (bytes(i * 7 % 251 for i in range(251)) * (size // 251 + 1))[:size]


def lan_with_iptux(nick="张三", group="研发部", fetch_into=None):
    """A LAN of pc-a (10.78.0.11, for the program) and pc-iptux running iptux's engine; with
    `fetch_into`, a folder it makes in pc-iptux's home, the engine fetches every file offered
    to it there."""
    from lan import Lan
    lan = Lan()
    a = lan.add_host("pc-a")
    b = lan.add_host("pc-iptux")
    lan.start()
    if fetch_into:
        fetch_into = os.path.join(b.home, fetch_into)
        os.makedirs(fetch_into)
    return lan, a, b, IptuxPeer(b, nick=nick, group=group, fetch_into=fetch_into)


class IptuxPeer:
    """iptux's protocol engine (tests/ipmsg/iptux_headless.cpp) in `host`, with its own
    configuration and folders; every line it prints is kept for wait_line. With
    `fetch_into`, it fetches every file offered to it into that folder."""

    def __init__(self, host, nick, group="", binary=None, fetch_into=None, **config):
        binary = binary or IPTUX_HEADLESS
        if not binary:
            raise RuntimeError("OMBREL_IPTUX_HEADLESS names no iptux_headless")
        self.host = host
        self.home = os.path.join(host.home, "iptux")
        os.makedirs(os.path.join(self.home, "config", "iptux", "log"), exist_ok=True)
        os.makedirs(os.path.join(self.home, "cache"), exist_ok=True)
        settings = {"nick_name": nick, "belong_group": group, "archive_path": self.home}
        settings.update(config)
        configuration = os.path.join(self.home, "config.json")
        with open(configuration, "w") as out:
            json.dump(settings, out, ensure_ascii=False)
        environment = {"PATH": "/usr/bin:/bin", "HOME": self.home,
                       "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                       "XDG_CACHE_HOME": os.path.join(self.home, "cache")}
        with open(os.path.join(self.home, "stderr"), "wb") as stderr:
            self.process = subprocess.Popen(
                host.command([binary, configuration] + ([fetch_into] if fetch_into else [])),
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=stderr, env=environment, start_new_session=True)
        host.lan.processes.append(self.process)
        self.lines = []
        self._new = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_line("STARTED", timeout=10)

    def _read(self):
        for raw in self.process.stdout:
            self._new.put(raw.decode(errors="replace").rstrip("\n"))
        self._new.put(None)

    def mark(self):
        """Where lines printed from now on begin, for wait_line's `start`."""
        while True:
            try:
                line = self._new.get_nowait()
            except queue.Empty:
                return len(self.lines)
            if line is None:
                self._new.put(None)
                return len(self.lines)
            self.lines.append(line)

    def command(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def wait_line(self, pattern, timeout=10, start=0):
        """The first line from index `start` on that matches the regular expression
        `pattern` at its beginning."""
        deadline = time.monotonic() + timeout
        index = start
        while True:
            while index < len(self.lines):
                if re.match(pattern, self.lines[index]):
                    return self.lines[index]
                index += 1
            try:
                line = self._new.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                raise TimeoutError(f"iptux@{self.host.name}: no line {pattern!r} within "
                                   f"{timeout} s; it printed {self.lines}") from None
            if line is None:
                raise RuntimeError(f"iptux@{self.host.name} ended (exit {self.process.wait()}) "
                                   f"waiting for {pattern!r}; it printed {self.lines}")
            self.lines.append(line)

    def quit(self, timeout=10):
        self.command("quit")
        self.wait_line("STOPPED", timeout)
        self.process.wait(timeout)
