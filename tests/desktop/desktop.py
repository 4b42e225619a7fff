"""A throw-away X desktop for driving the real ombrel executable.

Runs only inside a network namespace made by tests/netns-run (or any namespace
other than the machine's own); it refuses to start anywhere else.

API
---
require_own_network_namespace()
    Raises RuntimeError unless this process is in a network namespace of its own.

Desktop(artifacts_dir, tray=False, screen="1024x768x24")      context manager
    Starts Xvfb (display chosen by -displayfd), openbox and, with tray=True,
    trayer as a tray host. close() (or leaving the `with`) ends every process the
    desktop started, programs first. Every child also gets SIGKILL when this
    Python process dies, so nothing outlives a killed test.

    .display, .env                 DISPLAY value and the environment for X clients
    .start(program, *args, env=None) -> subprocess.Popen
                                   starts a program on this display (QT_QPA_PLATFORM=xcb);
                                   its output goes to the file process.log_path
    .stop(process)                 SIGTERM to its process group, then SIGKILL after 3 s
    .stop_programs()               stop() for every program start() began
    .wait_exit(process, timeout=10) -> exit code (raises TimeoutError)
    .x(*command) -> str            runs an X client (xdotool, xprop, ...) and returns stdout

    Windows (ids are decimal strings as xdotool prints them):
    .find_windows(name=None, cls=None, pid=None, visible=True) -> [id]
                                   name/cls are exact texts (not patterns); all given
                                   criteria must hold
    .wait_window(..., timeout=10) -> id      first window matching, polled
    .wait_no_window(..., timeout=10)         until none matches
    .window_name(id) -> str
    .window_type(id) -> str                  _NET_WM_WINDOW_TYPE without its prefix: "NORMAL", "DIALOG"
    .geometry(id) -> (x, y, width, height)   absolute position on the screen
    .is_viewable(id) -> bool                 mapped and all ancestors mapped
    .wait_painted(id, timeout=10)            until the window shows more than one colour (an
                                             unpainted X window is one flat colour, black) or
                                             is no longer viewable
    .activate(id)                            focus and raise it through the window manager
    .maximize(id)                            ask the window manager to maximize it

    Input (real X input through XTEST, positions in screen coordinates):
    .move(x, y), .click(x, y, button=1), .double_click(x, y, button=1)
    .drag(from_xy, to_xy, steps=10, hold=0.3)
                                             press, wait `hold` s, move in steps, release
    .key(*keys)                              xdotool key names, e.g. "Return", "alt+F4"

    .screenshot(name, window=None) -> path   the whole screen (or one window) as
                                             artifacts_dir/name.png

    The main window's controls, by form name (their object names in app/window_controls.h):
    .control_rect(window, name) -> (x, y, width, height)   on the screen, at the window's size
    .control_centre(window, name) -> (x, y)
    .click_control(window, name)             a click at its centre

ProgramTestCase(unittest.TestCase)
    Base of ombrel's desktop tests: one Desktop per test class (class attribute
    `tray` asks for a tray host, `screen` sets the screen's size), the program from $OMBREL_PROGRAM, screenshots in
    $OMBREL_ARTIFACTS/<class name>/; every copy started is stopped after each test.
    .start_program() -> (process, main window id)   waits until the window is shown and
                                                    painted
    .main_window_of(process, timeout=30) -> id      its normal (non-dialog) window
    .dialog_of(process, timeout=30) -> id           its dialog window (message box)

SessionBus()                                 context manager: a private D-Bus session bus that
                                             activates no service: only what the test starts
                                             answers on it
    .address                                 its address
    .start(command, env=None, **popen_args)  starts a process connected to it
    .start_notification_service() -> Popen   $OMBREL_NOTIFICATION_SERVER on it, once ready: one
                                             JSON line per notification on its stdout
    .close()                                 ends what it started, the bus last

Helpers
    PROGRAM_TITLE, MAIN_WINDOW_TITLE         the program's title (message boxes), and the main
                                             window's: the title, " — " and the host name
    instance_lock_path() -> str              the per-user lock the program takes
    instance_lock_held() -> bool             true while some process holds it
    udp_port_bound(port) -> bool             an IPv4 UDP socket is bound to the port
    window_controls() -> {name: {"x", "y", "width", "height", "follow"}}
                                             the control table app/window_controls.h, as the
                                             build exports it to $OMBREL_WINDOW_CONTROLS: each
                                             control's place inside the main window at its
                                             design size, and how its edges follow a larger one
    place_in(control, size) -> (x, y, width, height)
                                             that control's place in a main window of `size`
    poll(condition, timeout, what)           calls condition() every 50 ms until it gives a
                                             true value and returns that; TimeoutError naming
                                             `what` after timeout seconds
    terminate(process, grace=5)              SIGTERM, SIGKILL after grace seconds; waits for it
    read_line(stream, timeout, what) -> str  one line from a child's pipe, without its end;
                                             TimeoutError after timeout seconds. It reads the
                                             pipe itself, so read the stream through it only
"""

import ctypes
import fcntl
import functools
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

_PR_SET_PDEATHSIG = 1
# The program's title (the tray tooltip's and message boxes'), and the main window's: the
# title with the name of the computer it runs on (the test namespace's host name).
PROGRAM_TITLE = "局域网即时通信(OMBREL)v0.1"
MAIN_WINDOW_TITLE = PROGRAM_TITLE + " — " + socket.gethostname()
# The main window's design size, its smallest (window_controls::kDesignSize).
DESIGN_SIZE = (639, 458)
_WINDOW_MANAGER_READY = ("_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA", "_NET_CLIENT_LIST")


def _die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def require_own_network_namespace():
    own = os.readlink("/proc/self/ns/net")
    try:
        machine = os.readlink("/proc/1/ns/net")
    except PermissionError:
        machine = None
    if os.environ.get("OMBREL_NETNS") != "inside" or own == machine:
        raise RuntimeError("refusing to start the program outside a namespace made by tests/netns-run")


def instance_lock_path():
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        return os.path.join(runtime, "ombrel.net.zindle.lock")
    return "/tmp/ombrel.net.zindle-%d.lock" % os.getuid()


def instance_lock_held():
    try:
        fd = os.open(instance_lock_path(), os.O_RDWR)
    except FileNotFoundError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def udp_port_bound(port):
    with open("/proc/net/udp") as table:
        next(table)
        return any(line.split()[1].endswith(":%04X" % port) for line in table)


@functools.cache
def window_controls():
    with open(os.environ["OMBREL_WINDOW_CONTROLS"], encoding="utf-8") as table:
        return json.load(table)


def place_in(control, size):
    """A control's (x, y, width, height) in a main window of `size`, as the window lays it
    out (window_controls::placeIn): each edge moves by its share of the extra room."""
    wider = size[0] - DESIGN_SIZE[0]
    taller = size[1] - DESIGN_SIZE[1]
    follow = control["follow"]
    left = control["x"] + wider * follow["left"] // 4
    top = control["y"] + taller * follow["top"] // 4
    right = control["x"] + control["width"] + wider * follow["right"] // 4
    bottom = control["y"] + control["height"] + taller * follow["bottom"] // 4
    return left, top, right - left, bottom - top


def poll(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(0.05)


def terminate(process, grace=5):
    """SIGTERM, then SIGKILL if it still runs after grace seconds; waits for the end."""
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def read_line(stream, timeout, what):
    """One line from a child's pipe, waiting at most timeout seconds."""
    # A byte at a time from the pipe itself: a buffered stream's readline takes in what else
    # is there, and a line held in its buffer is one select() cannot see.
    pipe = getattr(getattr(stream, "buffer", stream), "raw", stream)
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([pipe], [], [], remaining)[0]:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        byte = pipe.read(1)
        if not byte:
            raise AssertionError("%s: the process ended instead" % what)
        line += byte
    return line.decode().rstrip("\n")


class SessionBus:
    def __init__(self):
        self._folder = tempfile.mkdtemp(prefix="ombrel-bus-")
        self._processes = []
        config = os.path.join(self._folder, "bus.conf")
        with open(config, "w") as out:
            out.write('<busconfig><type>session</type><listen>unix:dir=%s</listen>'
                      '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                      '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' % self._folder)
        try:
            bus = self._spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"],
                              os.environ, stdout=subprocess.PIPE)
            self.address = read_line(bus.stdout, 15, "the bus address")
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _spawn(self, command, env, **kwargs):
        process = subprocess.Popen(command, env=env, stdin=kwargs.pop("stdin", subprocess.DEVNULL),
                                   preexec_fn=_die_with_parent, **kwargs)
        self._processes.append(process)
        return process

    def start(self, command, env=None, **kwargs):
        return self._spawn(command, dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, **(env or {})),
                           **kwargs)

    def start_notification_service(self):
        server = self.start([os.environ["OMBREL_NOTIFICATION_SERVER"]], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
        if read_line(server.stdout, 15, "the notification service") != "ready":
            raise RuntimeError("the notification service did not start")
        return server

    def close(self):
        # Terminated, not killed: a service may have started helpers of its own to end.
        for process in reversed(self._processes):
            terminate(process)
        self._processes.clear()
        shutil.rmtree(self._folder, ignore_errors=True)


class Desktop:
    def __init__(self, artifacts_dir, tray=False, screen="1024x768x24"):
        require_own_network_namespace()
        self.artifacts_dir = artifacts_dir
        os.makedirs(artifacts_dir, exist_ok=True)
        self._infrastructure = []
        self._programs = []
        self._started = 0
        try:
            self._start_x_server(screen)
            self._start_window_manager()
            if tray:
                self._start_tray_host()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- set-up -------------------------------------------------------------

    def _spawn(self, command, env=None, **kwargs):
        return subprocess.Popen(command, env=env if env is not None else self.env, stdin=subprocess.DEVNULL,
                                start_new_session=True, preexec_fn=_die_with_parent, **kwargs)

    def _start_x_server(self, screen):
        read_end, write_end = os.pipe()
        try:
            server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=_die_with_parent)
            self._infrastructure.append(server)
            os.close(write_end)
            write_end = -1
            number = b""
            deadline = time.monotonic() + 15
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended before reporting its display")
                number += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)

    def _start_window_manager(self):
        self._infrastructure.append(self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
        # openbox names itself (_NET_SUPPORTING_WM_CHECK) as it takes the screen, but sets the
        # work area and the client list only once it has finished starting. A window mapped
        # in between is taken over half-way: trayer's panel stayed unmapped in 9 of 1,500
        # starts that did not wait for these.
        poll(lambda: self._root_has(*_WINDOW_MANAGER_READY), 15,
             "openbox to finish starting (%s on the root window)" % ", ".join(_WINDOW_MANAGER_READY))

    def _root_has(self, *properties):
        answer = self.x("xprop", "-root", *properties)
        return len(answer.splitlines()) == len(properties) and "not found" not in answer \
            and "no such atom" not in answer

    def _start_tray_host(self):
        self._infrastructure.append(self._spawn(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120",
             "--height", "24", "--SetDockType", "true", "--transparent", "false", "--tint", "0xc0c0c0"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # trayer takes the tray selection before it maps its panel.
        self.wait_window(cls="trayer", timeout=15)

    # --- processes ----------------------------------------------------------

    def start(self, program, *args, env=None):
        environment = dict(self.env)
        environment.update(env or {})
        self._started += 1
        log_path = os.path.join(self.artifacts_dir, "%s-%d.log" % (os.path.basename(program), self._started))
        with open(log_path, "wb") as log:
            process = self._spawn([program, *args], env=environment, stdout=log, stderr=subprocess.STDOUT)
        process.log_path = log_path
        self._programs.append(process)
        return process

    def stop(self, process):
        # Each child leads a process group of its own; whatever it started goes with it.
        for sig, grace in ((signal.SIGTERM, 3), (signal.SIGKILL, None)):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                break
            try:
                process.wait(grace)
                break
            except subprocess.TimeoutExpired:
                pass
        process.wait()

    def wait_exit(self, process, timeout=10):
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("process %d still running after %.1f s" % (process.pid, timeout)) from None

    def stop_programs(self):
        for process in reversed(self._programs):
            self.stop(process)
        self._programs.clear()

    def close(self):
        self.stop_programs()
        for process in reversed(self._infrastructure):
            self.stop(process)
        self._infrastructure.clear()

    def x(self, *command):
        return subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=20).stdout

    # --- windows ------------------------------------------------------------

    def find_windows(self, name=None, cls=None, pid=None, visible=True):
        command = ["xdotool", "search", "--all"]
        if visible:
            command.append("--onlyvisible")
        if name is not None:
            command += ["--name", "^%s$" % re.escape(name)]
        if cls is not None:
            command += ["--class", "^%s$" % re.escape(cls)]
        if pid is not None:
            command += ["--pid", str(pid)]
        if name is None and cls is None and pid is None:
            command += ["--name", ""]
        return self.x(*command).split()

    def wait_window(self, name=None, cls=None, pid=None, visible=True, timeout=10):
        found = poll(lambda: self.find_windows(name, cls, pid, visible), timeout,
                      "a window (name=%r, class=%r, pid=%r)" % (name, cls, pid))
        return found[0]

    def wait_no_window(self, name=None, cls=None, pid=None, visible=True, timeout=10):
        poll(lambda: not self.find_windows(name, cls, pid, visible), timeout,
              "no window (name=%r, class=%r, pid=%r)" % (name, cls, pid))

    def window_name(self, window):
        return self.x("xdotool", "getwindowname", window).rstrip("\n")

    def window_type(self, window):
        value = self.x("xprop", "-id", window, "_NET_WM_WINDOW_TYPE")
        # Qt lists _KDE_NET_WM_WINDOW_TYPE_OVERRIDE first for frameless windows.
        found = re.search(r"(?<!KDE)_NET_WM_WINDOW_TYPE_(\w+)", value)
        return found.group(1) if found else ""

    def _window_info(self, window):
        info = {}
        for line in self.x("xwininfo", "-id", window).splitlines():
            key, sep, value = line.strip().partition(":")
            if sep:
                info[key] = value.strip()
        return info

    def geometry(self, window):
        info = self._window_info(window)
        return tuple(int(info[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                                "Height"))

    def is_viewable(self, window):
        return self._window_info(window).get("Map State") == "IsViewable"

    def colours(self, window):
        """How many colours the window shows now."""
        return int(subprocess.run(["import", "-display", self.display, "-window", window, "-format", "%k",
                                   "info:"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, timeout=30).stdout or 0)

    def wait_painted(self, window, timeout=10):
        try:
            # One that went away meanwhile (to the tray) had been painted first.
            poll(lambda: not self.is_viewable(window) or self.colours(window) > 1, timeout,
                 "window %s to be painted" % window)
        except TimeoutError:
            self.screenshot("unpainted_%s" % window)
            raise

    def activate(self, window):
        self.x("xdotool", "windowactivate", "--sync", window)

    def maximize(self, window):
        """Asks the window manager to maximize it (_NET_WM_STATE), as its maximize button does."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            raise RuntimeError("cannot open display %s" % self.display)
        try:
            atom = lambda name: x11.XInternAtom(display, name, 0)
            event = ClientMessage(type=33, send_event=1, display=display, window=int(window),
                                  message_type=atom(b"_NET_WM_STATE"), format=32)
            # _NET_WM_STATE_ADD both directions, from an application.
            event.data[:] = [1, atom(b"_NET_WM_STATE_MAXIMIZED_VERT"), atom(b"_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0]
            substructure = (1 << 19) | (1 << 20)
            x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, substructure, ctypes.byref(event))
        finally:
            x11.XCloseDisplay(display)

    def control_rect(self, window, name):
        left, top, width, height = self.geometry(window)
        x, y, width, height = place_in(window_controls()[name], (width, height))
        return left + x, top + y, width, height

    def control_centre(self, window, name):
        x, y, width, height = self.control_rect(window, name)
        return x + width // 2, y + height // 2

    def click_control(self, window, name):
        self.click(*self.control_centre(window, name))

    # --- input --------------------------------------------------------------

    def move(self, x, y):
        self.x("xdotool", "mousemove", str(x), str(y))

    def click(self, x, y, button=1):
        self.move(x, y)
        self.x("xdotool", "click", str(button))

    def double_click(self, x, y, button=1):
        self.move(x, y)
        self.x("xdotool", "click", "--repeat", "2", "--delay", "80", str(button))

    def drag(self, start, end, steps=10, hold=0.3, settle=0):
        """Press at `start`, move to `end`, release there after `settle` seconds (an X
        drag and drop wants the target's answer to the last move before the release)."""
        self.move(*start)
        self.x("xdotool", "mousedown", "1")
        # Time for the program to react to the press (a window manager move, say)
        # before the pointer leaves.
        time.sleep(hold)
        for step in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * step // steps,
                      start[1] + (end[1] - start[1]) * step // steps)
            time.sleep(0.02)
        time.sleep(settle)
        self.x("xdotool", "mouseup", "1")

    def key(self, *keys):
        self.x("xdotool", "key", "--clearmodifiers", *keys)

    def screenshot(self, name, window=None):
        path = os.path.join(self.artifacts_dir, name + ".png")
        subprocess.run(["import", "-display", self.display, "-window", window or "root", path], env=self.env,
                       stdin=subprocess.DEVNULL, check=True, timeout=30)
        return path


class ProgramTestCase(unittest.TestCase):
    tray = False
    screen = "1024x768x24"

    @classmethod
    def setUpClass(cls):
        cls.program = os.environ["OMBREL_PROGRAM"]
        cls.desktop = Desktop(os.path.join(os.environ["OMBREL_ARTIFACTS"], cls.__name__), tray=cls.tray,
                              screen=cls.screen)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def tearDown(self):
        self.desktop.stop_programs()

    def _window_of(self, process, window_type, timeout):
        def find():
            if process.poll() is not None:
                raise AssertionError("the program ended (exit code %d) before showing a %s window"
                                     % (process.returncode, window_type.lower()))
            return [window for window in self.desktop.find_windows(pid=process.pid)
                    if self.desktop.window_type(window) == window_type]
        return poll(find, timeout, "a %s window of process %d" % (window_type.lower(), process.pid))[0]

    def main_window_of(self, process, timeout=30):
        return self._window_of(process, "NORMAL", timeout)

    def dialog_of(self, process, timeout=30):
        return self._window_of(process, "DIALOG", timeout)

    def start_program(self):
        process = self.desktop.start(self.program)
        window = self.main_window_of(process)
        # A window left unpainted is the program's fault, named here rather than as a key
        # or click that went nowhere later.
        self.desktop.wait_painted(window)
        return process, window
