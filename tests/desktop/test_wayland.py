"""The real program on Wayland: weston's headless back-end, QT_QPA_PLATFORM=wayland.

What the program does is read from its own side of the Wayland connection (WAYLAND_DEBUG
prints every request it makes and every event it gets) and from a notification service of
the test's own on a private D-Bus. The title drag is not tested here: the headless back-end
has no input devices, and Debian's weston ships no test module that could make a pointer
press; under X11 the drag is tested in test_main_window.py."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from desktop import MAIN_WINDOW_TITLE, SessionBus, _die_with_parent, poll, read_line, require_own_network_namespace, terminate

SOCKET = "ombrel-wayland"


class Wayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_own_network_namespace()
        cls.program = os.environ["OMBREL_PROGRAM"]
        cls.artifacts = os.path.join(os.environ["OMBREL_ARTIFACTS"], cls.__name__)
        os.makedirs(cls.artifacts, exist_ok=True)
        cls.runtime = tempfile.mkdtemp(prefix="ombrel-wayland-")
        os.chmod(cls.runtime, 0o700)
        cls.processes = []
        try:
            cls.bus = SessionBus()
            cls.server = cls.bus.start_notification_service()
            cls._start_compositor()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            terminate(process)
        if hasattr(cls, "bus"):
            cls.bus.close()
        shutil.rmtree(cls.runtime, ignore_errors=True)

    @classmethod
    def _spawn(cls, command, **kwargs):
        process = subprocess.Popen(command, stdin=kwargs.pop("stdin", subprocess.DEVNULL),
                                   preexec_fn=_die_with_parent, **kwargs)
        cls.processes.append(process)
        return process

    @classmethod
    def _start_compositor(cls):
        log = open(os.path.join(cls.artifacts, "weston.log"), "wb")
        with log:
            cls._spawn(["weston", "--backend=headless-backend.so", "--use-pixman", "--width=1024",
                        "--height=768", "--socket=" + SOCKET, "--idle-time=0", "--debug"],
                       env=dict(os.environ, XDG_RUNTIME_DIR=cls.runtime), stdout=log, stderr=subprocess.STDOUT)
        poll(lambda: os.path.exists(os.path.join(cls.runtime, SOCKET)), 15, "weston's socket")

    def start_program(self):
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=SOCKET, QT_QPA_PLATFORM="wayland",
                   DBUS_SESSION_BUS_ADDRESS=self.bus.address, WAYLAND_DEBUG="client")
        self.log_path = os.path.join(self.artifacts, "ombrel.log")
        with open(self.log_path, "wb") as log:
            process = self._spawn([self.program], env=env, stdout=log, stderr=subprocess.STDOUT)
        return process

    def protocol(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def wait_in_protocol(self, process, pattern, what):
        def seen():
            if process.poll() is not None:
                raise AssertionError("the program ended (exit code %d); see %s" % (process.returncode,
                                                                                   self.log_path))
            return re.search(pattern, self.protocol())
        return poll(seen, 30, what)

    def screenshot(self, name):
        # weston-screenshooter saves into its working folder; --debug lets it ask.
        folder = tempfile.mkdtemp(dir=self.runtime)
        subprocess.run(["weston-screenshooter"], cwd=folder, stdin=subprocess.DEVNULL, timeout=30, check=True,
                       env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=SOCKET))
        (shot,) = os.listdir(folder)
        shutil.move(os.path.join(folder, shot), os.path.join(self.artifacts, name + ".png"))

    def test_window_shows_stays_without_tray_and_arrival_notifies(self):
        process = self.start_program()
        # The main window: a top-level titled as the program, which gets its configure
        # event, acknowledges it and commits a buffer.
        toplevel = self.wait_in_protocol(process, r'-> xdg_toplevel@(\d+)\.set_title\("%s"\)' % re.escape(MAIN_WINDOW_TITLE),
                                         "the main window's top-level").group(1)
        self.wait_in_protocol(process, r"-> xdg_surface@\d+\.ack_configure\(\d+\)[\s\S]*"
                                       r"-> wl_surface@\d+\.attach\(wl_buffer@\d+", "the window's first frame")

        # A message from a peer. Its notification comes after the first activation, which
        # on a desktop without a tray (no StatusNotifierWatcher on this bus) leaves the
        # window in view, as it is the user's only way to the program.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as peer:
            peer.sendto("|PC07|于2026-12-13 10:00:00 给您发送的信息：\r\n你好 <b>&\r\n第二行".encode("gb18030"),
                        ("127.0.0.1", 40027))
        notification = json.loads(read_line(self.server.stdout, 30, "the notification"))
        self.assertEqual(notification, {
            "app_name": "ombrel", "replaces_id": 0, "app_icon": "ombrel", "summary": "PC07",
            "body": "你好 <b>&\n第二行", "actions": ["default", "显示"],
            "hints": {"category": "im.received", "desktop-entry": "ombrel",
                      "sound-name": "message-new-instant"}})

        protocol = self.protocol()
        self.assertNotIn("xdg_toplevel@%s.set_minimized()" % toplevel, protocol)
        self.assertNotIn("xdg_toplevel@%s.destroy()" % toplevel, protocol)
        self.assertIsNone(process.poll())
        self.screenshot("window")


if __name__ == "__main__":
    unittest.main()
