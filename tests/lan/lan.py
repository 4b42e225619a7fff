"""A simulated LAN for tests: computers as network namespaces on one bridge.

    with Lan() as lan:
        a = lan.add_host("pc-a")                  # 10.78.0.11, named pc-a
        b = lan.add_host("pc-b", extra_addresses=["10.78.0.99"])
        lan.add_name("ghost", "10.78.0.50", reverse=False)   # resolves, no reverse entry
        lan.add_host("pc-m", naming="mdns")       # named only by its avahi-daemon: pc-m.local
        lan.add_host("WINBOX", naming="netbios")  # named only by its nmbd
        lan.add_host("quiet", naming="none", drops_name_queries=True)
        lan.start()                               # writes every host's hosts file, starts daemons
        window = a.start_driver(driver_path)      # the real main window, offscreen
        window.set_text("编辑框目标计算机", "pc-b")
        peer = b.start_peer()                     # a plain UDP peer speaking the same JSON lines

Every computer is a namespace of its own with its host name (own UTS namespace per
process), its addresses on 10.78.0.0/24, a hosts file naming all computers, and a resolver
at 127.0.0.1. Names without a reverse entry are answered by a dnsmasq in each namespace
(forward only). The bridge lives in a namespace of its own. Everything is removed on
exit, also when a test fails or the interpreter is stopped.

A computer named by mDNS runs a real avahi-daemon, unpacked by tests/lan/fetch-avahi
into the test cache (OMBREL_TEST_CACHE, /var/cache/ombrel-test by default) before the
test runs; one named by NetBIOS runs a real nmbd. Each daemon has a private /run and
sees only its computer's interface.

Run tests that use this under tests/netns-run, so even the bridge namespace is made
inside a namespace that cannot reach the machine's network.

`python3 lan.py peer` is the UDP peer (see Peer).
"""

import atexit
import base64
import ipaddress
import json
import os
import queue
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from desktop import read_line

SUBNET = "10.78.0."
PROGRAM_PORT = 760923 & 0xFFFF
# What the program tells after "找不到目标计算机|name|".
NOT_FOUND_REMEDY = "！请检查计算机名是否写对、对方是否已开机并连在本网络上；也可以点击“刷新网上邻居”，再从列表中选择。"
TEST_CACHE = os.environ.get("OMBREL_TEST_CACHE", "/var/cache/ombrel-test")
AVAHI_ROOT = os.path.join(TEST_CACHE, "avahi", "root")
# Debian's hosts line once libnss-mdns is installed: mdns4_minimal does no reverse
# lookups of ordinary addresses, and the module need not be there to get what users get.
MDNS_HOSTS_LINE = "files mdns4_minimal [NOTFOUND=return] dns"


def _ip(*args):
    subprocess.run(["ip", *args], check=True)


class JsonLinesProcess:
    """A child process that speaks one JSON object per line on stdin/stdout."""

    def __init__(self, argv, env, name):
        self.name = name
        self.stderr_path = env["OMBREL_LOG"]
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr,
            env=env, start_new_session=True)
        self._lines = queue.Queue()
        self._pending = {}
        self._next_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self._lines.put(json.loads(line))
        self._lines.put(None)

    def stderr_text(self):
        with open(self.stderr_path, "rb") as log:
            return log.read().decode(errors="replace")

    def _next(self, timeout):
        try:
            message = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"{self.name}: no answer within {timeout} s") from None
        if message is None:
            raise RuntimeError(f"{self.name} ended (exit {self.process.wait()}); stderr:\n"
                               + self.stderr_text())
        return message

    def wait_event(self, event, timeout=20):
        """The next unsolicited line whose "event" is `event`."""
        deadline = time.monotonic() + timeout
        while True:
            message = self._next(max(0.01, deadline - time.monotonic()))
            if message.get("event") == event:
                return message
            if "id" in message:
                self._pending[message["id"]] = message

    def send(self, cmd, **fields):
        """Sends a request without waiting; returns its id for result()."""
        self._next_id += 1
        fields.update(cmd=cmd, id=self._next_id)
        self.process.stdin.write((json.dumps(fields, ensure_ascii=False) + "\n").encode())
        self.process.stdin.flush()
        return self._next_id

    def result(self, request_id, timeout=20):
        deadline = time.monotonic() + timeout
        while request_id not in self._pending:
            message = self._next(max(0.01, deadline - time.monotonic()))
            if "id" in message:
                self._pending[message["id"]] = message
        return self._pending.pop(request_id)

    def request(self, cmd, timeout=20, check=True, **fields):
        reply = self.result(self.send(cmd, **fields), timeout)
        if check and not reply.get("ok"):
            raise AssertionError(f"{self.name}: {cmd} failed: {reply.get('error')}")
        return reply

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()
        self._stderr.close()


class WindowDriver(JsonLinesProcess):
    """The program's main window in one computer (tests/lan/window_driver.cpp)."""

    def state(self):
        return self.request("state")

    def history(self):
        return self.state()["history"]

    def set_text(self, form_name, text):
        self.request("set_text", name=form_name, text=text)

    def click(self, form_name, timeout=60):
        return self.request("click", name=form_name, timeout=timeout)

    def start_click(self, form_name):
        """Clicks without waiting for the handler to return; result() takes its reply."""
        return self.send("click", name=form_name)

    def control(self, form_name):
        """The text, enabled and visible of one control."""
        return self.request("control", name=form_name)

    def key(self, form_name, key, modifiers=()):
        """Presses a key (a Qt key name without "Key_") in a control."""
        self.request("key", name=form_name, key=key, modifiers=list(modifiers))

    def wait_history(self, text, count=1, timeout=10):
        return self.result(self.start_wait_history(text, count, timeout), timeout + 10)

    def start_wait_history(self, text, count=1, timeout=10):
        """Starts waiting until the history holds `text` `count` times; result() takes the
        reply."""
        return self.send("wait_history", text=text, count=count, timeout_ms=int(timeout * 1000))

    def quit(self):
        if self.process.poll() is None:
            self.request("quit")
            self.process.wait(timeout=10)


class UdpPeer(JsonLinesProcess):
    """A plain UDP endpoint in one computer, bound to the program's port unless told otherwise.

    Requests: send {to, port, datagrams: [base64]} -> {sent, first_send};
    recv {wait} -> {data (base64, null when nothing came), from, port}.
    """

    def send_bytes(self, address, payload, port=PROGRAM_PORT):
        return self.send_many(address, [payload], port)

    def send_many(self, address, payloads, port=PROGRAM_PORT):
        """Sends each payload as one datagram, as fast as possible; the reply holds "sent"
        (how many went out whole) and "first_send" (wall-clock second of the first send)."""
        return self.request("send", to=address, port=port, timeout=60,
                            datagrams=[base64.b64encode(p).decode() for p in payloads])

    def receive(self, timeout=5):
        """(bytes, (sender address, sender port)), or None when nothing came within `timeout`."""
        reply = self.request("recv", timeout=timeout + 10, wait=timeout)
        if reply.get("data") is None:
            return None
        return base64.b64decode(reply["data"]), (reply["from"], reply["port"])


class Host:
    def __init__(self, lan, name, address, extra_addresses, naming, hosts_line):
        self.lan = lan
        self.name = name
        self.address = address
        self.addresses = [address, *extra_addresses]
        self.naming = naming
        self.hosts_line = hosts_line
        self.netns = f"ombrel-{lan.tag}-{len(lan.hosts)}"
        self.home = os.path.join(lan.scratch, self.netns)

    def _env(self, label):
        env = dict(os.environ)
        env.update(
            QT_QPA_PLATFORM="offscreen",
            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
            XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"),
            HOME=os.path.join(self.home, "home"),
            OMBREL_LOG=os.path.join(self.home, f"{label}.stderr"))
        if os.path.isdir("/usr/share/fonts/truetype/wqy"):
            env["QT_QPA_FONTDIR"] = "/usr/share/fonts/truetype/wqy"
        return env

    def command(self, argv):
        """argv run in this computer: its network namespace, its files in /etc, its host name."""
        return ["ip", "netns", "exec", self.netns, "unshare", "--uts", "--",
                "sh", "-c", 'hostname "$0" && exec "$@"', self.name, *argv]

    def run(self, argv, **kwargs):
        return subprocess.run(self.command(argv), env=self._env("run"), **kwargs)

    def private_run_command(self, script):
        """A shell script run in this computer with a mount namespace and an empty /run of its
        own, so a daemon's pid files and sockets stay out of the machine's."""
        return self.command(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                             "mount -t tmpfs tmpfs /run && " + script])

    def sent_packets(self):
        """How many packets this computer has put on the LAN so far."""
        out = self.run(["cat", "/sys/class/net/eth0/statistics/tx_packets"], capture_output=True, check=True)
        return int(out.stdout)

    def _start(self, kind, argv, label, env=None):
        environment = self._env(label)
        environment.update(env or {})
        process = kind(self.command(argv), environment, f"{label}@{self.name}")
        self.lan.processes.append(process)
        return process

    def start_driver(self, driver_path, timeout=30, env=None, arguments=()):
        """Starts the main window here and waits until its startup has run. `env` adds to
        or overrides its environment (e.g. DISPLAY and QT_QPA_PLATFORM=xcb for an X desktop);
        `arguments` are the program's (--interface NAME)."""
        driver = self._start(WindowDriver, [driver_path, *arguments], "window", env)
        driver.ready = driver.wait_event("ready", timeout)
        return driver

    def start_peer(self, port=PROGRAM_PORT):
        peer = self._start(UdpPeer, [sys.executable, os.path.abspath(__file__), "peer", str(port)], "peer")
        peer.wait_event("ready")
        return peer


class Lan:
    def __init__(self, prefix_length=24):
        self.prefix_length = prefix_length
        self.tag = f"{os.getpid()}-{int(time.monotonic() * 1000) % 100000}"
        self.hub = f"ombrel-{self.tag}-hub"
        self.hosts = []
        self.names = []  # (name, address, reverse)
        self.processes = []
        self.scratch = tempfile.mkdtemp(prefix="ombrel-lan.")
        self._netns = []
        self._etc = []
        self._closed = False
        atexit.register(self.close)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, self._on_signal)
        self._add_netns(self.hub)
        _ip("-n", self.hub, "link", "add", "br0", "type", "bridge")
        _ip("-n", self.hub, "link", "set", "br0", "up")

    @property
    def broadcast(self):
        """The LAN's broadcast address."""
        return str(ipaddress.ip_network(f"{SUBNET}0/{self.prefix_length}").broadcast_address)

    def _on_signal(self, signum, _frame):
        self.close()
        sys.exit(128 + signum)

    def _add_netns(self, name):
        _ip("netns", "add", name)
        self._netns.append(name)
        _ip("-n", name, "link", "set", "lo", "up")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def add_host(self, name, number=None, extra_addresses=(), reverse=True, naming="hosts",
                 drops_name_queries=False, hosts_line=None, silent_name_server=False,
                 address=None, drops_ping=False, netbios_aliases=(), desktop=None, mdns_name=None):
        """A computer called `name` at 10.78.0.`number` (11, 12, ... by default), with
        further addresses on the same interface.

        naming says who knows its name: "hosts" every computer's hosts file (with
        reverse=False its addresses have no reverse entry: its name resolves, its addresses
        give no name); "mdns" only its own avahi-daemon (as `name`.local); "netbios" only its
        own nmbd; "none" nobody. drops_name_queries: it answers ping but silently drops UDP
        to ports 5353 and 137. hosts_line replaces the hosts line of its nsswitch.conf (e.g.
        MDNS_HOSTS_LINE). silent_name_server: its resolver's name server reads every query
        and never answers, as on a LAN whose DNS is down (glibc gives up after 10 s).
        address: its whole address instead of 10.78.0.`number` (every computer's mask is the
        Lan's). drops_ping: its firewall drops ICMP echo requests (ARP is still answered).
        netbios_aliases: further names its nmbd answers for. mdns_name: the host name its
        avahi-daemon publishes instead of `name` (any UTF-8, which hostname refuses). desktop: the interfaces a desktop
        has besides its LAN, made before it (see add_desktop_interfaces): "default route" or
        "no default route"; its own name on 127.0.1.1 in its hosts file, as Debian writes it."""
        if naming not in ("hosts", "mdns", "netbios", "none"):
            raise ValueError(f"unknown naming {naming!r}")
        number = number if number is not None else 11 + len(self.hosts)
        host = Host(self, name, address or SUBNET + str(number), list(extra_addresses), naming, hosts_line)
        host.silent_name_server = silent_name_server
        host.netbios_aliases = list(netbios_aliases)
        host.mdns_name = mdns_name or name
        host.desktop = desktop
        self.hosts.append(host)
        if naming == "hosts":
            for address in host.addresses:
                self.names.append((name, address, reverse))
        self._add_netns(host.netns)
        # No IPv6 chatter: a computer's interface carries only what its programs send.
        subprocess.run(["ip", "netns", "exec", host.netns, "sysctl", "-q", "-w",
                        "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"],
                       stderr=subprocess.DEVNULL)
        if desktop:
            self._add_desktop_interfaces(host)
        port = f"p{len(self.hosts) - 1}"
        _ip("-n", self.hub, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", host.netns)
        _ip("-n", self.hub, "link", "set", port, "master", "br0", "up")
        for address in host.addresses:
            _ip("-n", host.netns, "addr", "add", f"{address}/{self.prefix_length}", "dev", "eth0")
        _ip("-n", host.netns, "link", "set", "eth0", "up")
        # An office LAN without a gateway has none; the VPN's halves stay.
        if desktop != "no default route":
            _ip("-n", host.netns, "route", "add", "default", "dev", "eth0")
        # Unprivileged ICMP echo sockets, as on a desktop.
        subprocess.run(["ip", "netns", "exec", host.netns, "sysctl", "-q", "-w",
                        "net.ipv4.ping_group_range=0 2147483647"], check=True)
        for folder in ("config", "runtime", "home"):
            os.makedirs(os.path.join(host.home, folder), mode=0o700)
        dropped = (["udp dport { 137, 5353 } drop;"] if drops_name_queries else []) + \
                  (["icmp type echo-request drop;"] if drops_ping else [])
        if dropped:
            rules = "table inet ombrel { chain input { type filter hook input priority 0; " \
                    + " ".join(dropped) + " }; }"
            subprocess.run(["ip", "netns", "exec", host.netns, "nft", "-f", "-"], input=rules.encode(),
                           check=True)
        return host

    def _add_desktop_interfaces(self, host):
        """What a desktop has besides its LAN, made before the LAN interface so they come
        first: a container bridge docker0 (172.17.0.1/16) with a container behind a veth, and
        a full-tunnel VPN: a tun device (10.8.0.6/24) with the routes 0.0.0.0/1 and
        128.0.0.0/1, listed before any default route."""
        container = f"{host.netns}-container"
        self._add_netns(container)
        _ip("-n", host.netns, "link", "add", "docker0", "type", "bridge")
        _ip("-n", host.netns, "addr", "add", "172.17.0.1/16", "dev", "docker0")
        _ip("-n", host.netns, "link", "add", "vethc0", "type", "veth", "peer", "name", "eth0", "netns", container)
        _ip("-n", host.netns, "link", "set", "vethc0", "master", "docker0", "up")
        _ip("-n", host.netns, "link", "set", "docker0", "up")
        _ip("-n", container, "addr", "add", "172.17.0.2/16", "dev", "eth0")
        _ip("-n", container, "link", "set", "eth0", "up")
        _ip("-n", host.netns, "tuntap", "add", "dev", "tun0", "mode", "tun")
        _ip("-n", host.netns, "addr", "add", "10.8.0.6/24", "dev", "tun0")
        _ip("-n", host.netns, "link", "set", "tun0", "up")
        for half in ("0.0.0.0/1", "128.0.0.0/1"):
            _ip("-n", host.netns, "route", "add", half, "dev", "tun0")

    def add_interface(self, host, name, address, metric=0):
        """A further interface of `host` on the same LAN (a laptop's Wi-Fi beside its wired
        port), with `address`; its subnet route gets `metric` (NetworkManager gives Wi-Fi
        600, wired 100)."""
        port = f"p{len(self.hosts) - 1}{name}"
        _ip("-n", self.hub, "link", "add", port, "type", "veth", "peer", "name", name, "netns", host.netns)
        _ip("-n", self.hub, "link", "set", port, "master", "br0", "up")
        _ip("-n", host.netns, "addr", "add", f"{address}/{self.prefix_length}", "dev", name, "metric", str(metric))
        _ip("-n", host.netns, "link", "set", name, "up")

    def answer_ping_late(self, host, delay):
        """The computer answers echo requests itself, `delay` seconds late; the kernel's own
        answers are switched off (ARP is still answered at once)."""
        host.run(["sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"], check=True)
        responder = subprocess.Popen(host.command([sys.executable, os.path.abspath(__file__), "late-responder",
                                                   str(delay)]),
                                     start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(responder)
        if read_line(responder.stdout, 15, "the late ping responder to start") != "ready":
            raise RuntimeError("the late responder did not start")

    def answer_llmnr(self, host, names, source=None):
        """The computer answers LLMNR (RFC 4795) queries for each of `names` with its
        address, as Windows does, from `source` (an address it is given for this) when set;
        nothing else of it answers for these names."""
        argv = [sys.executable, os.path.abspath(__file__), "llmnr-responder", host.address, source or host.address, *names]
        if source:
            host.run(["ip", "addr", "add", f"{source}/24", "dev", "eth0"], check=True)
        responder = subprocess.Popen(host.command(argv), start_new_session=True, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.processes.append(responder)
        if responder.stdout.readline() != b"ready\n":
            raise RuntimeError("the LLMNR responder did not start")

    def add_name(self, name, address, reverse=True):
        """A further name in every hosts file (or, without reverse entry, in the resolver)."""
        self.names.append((name, address, reverse))

    def start(self):
        """Writes every computer's /etc files; call after the last add_host/add_name."""
        forward_only = [(n, a) for n, a, reverse in self.names if not reverse]
        for host in self.hosts:
            etc = f"/etc/netns/{host.netns}"
            os.makedirs(etc)
            self._etc.append(etc)
            lines = ["127.0.0.1\tlocalhost"]
            if host.desktop:
                lines.append(f"127.0.1.1\t{host.name}")
            lines += [f"{address}\t{name}" for name, address, reverse in self.names if reverse]
            with open(f"{etc}/hosts", "w") as hosts:
                hosts.write("\n".join(lines) + "\n")
            with open(f"{etc}/resolv.conf", "w") as resolv:
                resolv.write("nameserver 127.0.0.1\n")
            if host.hosts_line is not None:
                self._write_nsswitch(etc, host.hosts_line)
            if host.silent_name_server:
                self._start_silent_name_server(host)
            elif forward_only:
                self._start_resolver(host, forward_only)
        for host in self.hosts:
            if host.naming == "mdns":
                self._start_avahi(host)
            elif host.naming == "netbios":
                self._start_nmbd(host)
        for host in self.hosts:
            if host.naming == "mdns":
                self._wait_for_avahi(host)
            elif host.naming == "netbios":
                self._wait_for_nmbd(host)

    @staticmethod
    def _write_nsswitch(etc, hosts_line):
        with open("/etc/nsswitch.conf") as system:
            lines = [line for line in system if not line.startswith("hosts:")]
        with open(f"{etc}/nsswitch.conf", "w") as nsswitch:
            nsswitch.writelines(lines)
            nsswitch.write(f"hosts: {hosts_line}\n")

    def _start_daemon(self, host, script, log):
        with open(os.path.join(host.home, log), "wb") as output:
            process = subprocess.Popen(host.private_run_command(script), start_new_session=True,
                                       stdout=output, stderr=subprocess.STDOUT)
        self.processes.append(process)

    def _start_avahi(self, host):
        if not os.access(os.path.join(AVAHI_ROOT, "usr/sbin/avahi-daemon"), os.X_OK):
            raise RuntimeError(f"no avahi-daemon in {AVAHI_ROOT}: run scripts/install-deps test first")
        folder = os.path.join(host.home, "avahi")
        os.makedirs(folder)
        with open(os.path.join(folder, "avahi.conf"), "w") as conf:
            conf.write(f"[server]\nhost-name={host.mdns_name}\nuse-ipv4=yes\nuse-ipv6=no\n"
                       "enable-dbus=no\nallow-interfaces=eth0\n"
                       "[wide-area]\nenable-wide-area=no\n"
                       "[publish]\npublish-addresses=yes\npublish-hinfo=no\npublish-workstation=no\n")
        # It insists on a user called avahi, and on its folder in /run.
        for table, entry in (("passwd", "avahi:x:0:0::/run/avahi-daemon:/usr/sbin/nologin"),
                             ("group", "avahi:x:0:")):
            with open(f"/etc/{table}") as system, open(os.path.join(folder, table), "w") as own:
                own.write(system.read() + entry + "\n")
        libraries = os.path.join(AVAHI_ROOT, "usr/lib/x86_64-linux-gnu")
        script = (f"mount --bind {folder}/passwd /etc/passwd && mount --bind {folder}/group /etc/group && "
                  f"mkdir -p /run/avahi-daemon && LD_LIBRARY_PATH={libraries} "
                  f"exec {AVAHI_ROOT}/usr/sbin/avahi-daemon -f {folder}/avahi.conf "
                  "--no-drop-root --no-chroot --no-rlimits")
        self._start_daemon(host, script, "avahi.log")

    def _start_nmbd(self, host):
        folder = os.path.join(host.home, "samba")
        os.makedirs(folder)
        settings = {"netbios name": host.name, "workgroup": "OMBRELTEST", "interfaces": "eth0",
                    "netbios aliases": " ".join(host.netbios_aliases),
                    "bind interfaces only": "yes", "local master": "no", "domain master": "no",
                    "preferred master": "no", "log file": f"{folder}/nmbd.log"}
        for setting in ("lock directory", "state directory", "cache directory", "pid directory",
                        "private dir", "ncalrpc dir"):
            settings[setting] = os.path.join(folder, setting.split()[0])
            os.makedirs(settings[setting])
        with open(os.path.join(folder, "smb.conf"), "w") as conf:
            conf.write("[global]\n" + "".join(f"{key} = {value}\n" for key, value in settings.items()))
        # nmbd writes under /run/samba whatever its configuration says.
        script = f"mkdir -p /run/samba && exec nmbd -F --no-process-group -s {folder}/smb.conf"
        self._start_daemon(host, script, "nmbd.stdout")

    @staticmethod
    def _wait_for_avahi(host, timeout=30):
        """Until the computer's avahi-daemon has claimed its name (it probes the LAN first)."""
        deadline = time.monotonic() + timeout
        while True:
            with open(os.path.join(host.home, "avahi.log"), "rb") as log:
                content = log.read().decode(errors="replace")
            if "Server startup complete" in content:
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"avahi-daemon on {host.name} did not start:\n{content}")
            time.sleep(0.1)

    @staticmethod
    def _wait_for_nmbd(host, timeout=30):
        """Until the computer's nmbd answers a broadcast query for its name, which it does
        only once it has claimed the name on the LAN, seconds after it started."""
        conf = os.path.join(host.home, "samba", "smb.conf")
        deadline = time.monotonic() + timeout
        while True:
            query = host.run(["nmblookup", "-s", conf, "-B", host.lan.broadcast, f"{host.name}#00"],
                             capture_output=True, text=True)
            if any(f"{address} {host.name.upper()}<00>" in query.stdout for address in host.addresses):
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"nmbd on {host.name} did not start:\n{query.stdout}{query.stderr}")
            time.sleep(0.2)

    def _start_silent_name_server(self, host):
        script = ("import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                  "s.bind(('127.0.0.1', 53)); print('ready', flush=True)\n"
                  "while True: s.recv(4096)")
        process = subprocess.Popen(host.command([sys.executable, "-c", script]), start_new_session=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        if read_line(process.stdout, 15, "the silent name server to start") != "ready":
            raise RuntimeError("the silent name server did not start")

    def _start_resolver(self, host, forward_only):
        # dnsmasq answers these names forward only: --address makes no PTR record.
        argv = ["dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
                "--listen-address=127.0.0.1", "--user=root", "--pid-file=", "--bogus-priv",
                *[f"--address=/{name}/{address}" for name, address in forward_only]]
        process = subprocess.Popen(host.command(argv), start_new_session=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        deadline = time.monotonic() + 10
        while host.run(["getent", "ahostsv4", forward_only[0][0]],
                       stdout=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("dnsmasq did not start")
            time.sleep(0.05)

    def close(self):
        if self._closed:
            return
        self._closed = True
        for process in self.processes:
            if isinstance(process, JsonLinesProcess):
                process.stop()
            elif process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        for name in reversed(self._netns):
            subprocess.run(["ip", "netns", "delete", name], stderr=subprocess.DEVNULL)
        for etc in self._etc:
            shutil.rmtree(etc, ignore_errors=True)
        if self._etc:
            # Another test's LAN may be using it still, or have just made a folder in it.
            try:
                os.rmdir("/etc/netns")
            except OSError:
                pass
        shutil.rmtree(self.scratch, ignore_errors=True)


def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


SOL_RAW = 255
ICMP_FILTER = 1
ICMP_ECHO = 8


def serve_late_replies(delay):
    """Answers every echo request `delay` seconds late (see Lan.answer_ping_late)."""
    icmp = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    # Only echo requests queue: the host's other ICMP traffic (its own errors, the replies it
    # sends) cannot fill the socket's buffer and drop a request.
    icmp.setsockopt(SOL_RAW, ICMP_FILTER, struct.pack("I", ~(1 << ICMP_ECHO) & 0xFFFFFFFF))
    print("ready", flush=True)

    def reply(request, source):
        time.sleep(delay)
        answer = b"\0\0\0\0" + request[4:]
        answer = answer[:2] + struct.pack("!H", _checksum(answer)) + answer[4:]
        icmp.sendto(answer, (source, 0))

    while True:
        packet, (source, _) = icmp.recvfrom(2048)
        request = packet[(packet[0] & 0x0F) * 4:]
        if request[:1] == b"\x08":
            threading.Thread(target=reply, args=(request, source), daemon=True).start()


def serve_llmnr(address, source, names):
    """An LLMNR responder (RFC 4795) for `names`: joins 224.0.0.252 on the interface with
    `address`, answers each A query for one of them (case-insensitively) with `address`,
    sent from `source` port 5355 to the asker."""
    group = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    group.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    group.bind(("224.0.0.252", 5355))
    group.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton("224.0.0.252") + socket.inet_aton(address))
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sender.bind((source, 5355))
    wanted = {name.encode().lower() for name in names}
    print("ready", flush=True)
    while True:
        query, asker = group.recvfrom(2048)
        if len(query) < 12 or query[2] & 0x80 or struct.unpack("!H", query[4:6])[0] != 1:
            continue
        labels, at = [], 12
        while at < len(query) and query[at] != 0:
            labels.append(query[at + 1:at + 1 + query[at]])
            at += 1 + query[at]
        question_end = at + 5
        if question_end > len(query):
            continue
        qtype, qclass = struct.unpack("!HH", query[at + 1:question_end])
        if b".".join(labels).lower() not in wanted or qtype not in (1, 255) or qclass != 1:
            continue
        answer = (query[:2] + struct.pack("!HHHHH", 0x8000, 1, 1, 0, 0) + query[12:question_end]
                  + struct.pack("!HHHIH", 0xC00C, 1, 1, 30, 4) + socket.inet_aton(address))
        sender.sendto(answer, asker)


def serve_peer(port):
    """The UDP peer: JSON-lines requests on stdin (see UdpPeer)."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    udp.bind(("0.0.0.0", port))

    def answer(reply):
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()

    answer({"event": "ready"})
    for line in sys.stdin:
        request = json.loads(line)
        reply = {"id": request.get("id"), "ok": True}
        if request["cmd"] == "send":
            datagrams = [base64.b64decode(d) for d in request["datagrams"]]
            destination = (request["to"], request["port"])
            reply["first_send"] = time.time()
            reply["sent"] = sum(udp.sendto(d, destination) == len(d) for d in datagrams)
        elif request["cmd"] == "recv":
            udp.settimeout(request.get("wait", 5))
            try:
                data, sender = udp.recvfrom(65536)
                reply.update(data=base64.b64encode(data).decode(), port=sender[1], **{"from": sender[0]})
            except socket.timeout:
                reply["data"] = None
        elif request["cmd"] == "quit":
            answer(reply)
            return
        else:
            reply.update(ok=False, error="unknown command")
        answer(reply)


if __name__ == "__main__" and sys.argv[1:2] == ["peer"]:
    serve_peer(int(sys.argv[2]))
elif __name__ == "__main__" and sys.argv[1:2] == ["llmnr-responder"]:
    serve_llmnr(sys.argv[2], sys.argv[3], sys.argv[4:])
elif __name__ == "__main__" and sys.argv[1:2] == ["late-responder"]:
    serve_late_replies(float(sys.argv[2]))
