"""A message to the active window, for a user who listens through a screen reader, on a real
desktop with a real accessibility bus: at-spi-bus-launcher on the test's session bus, whose
ScreenReaderEnabled property is what a screen reader sets when it starts.

A screen reader speaks notifications, but not text added to the history, which never has the
keyboard; so while one runs, a message to the active window posts its notification as one to
a window out of sight does. Without a screen reader the active window posts none.
"""

import json
import os
import socket
import subprocess
import unittest

from desktop import ProgramTestCase, SessionBus, poll, read_line

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ATSPI_ROLE_ALERT = 2
RUNS = 5


class ScreenReader(ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.bus = SessionBus()
            cls.server = cls.bus.start_notification_service()
            # The setting stays in the launcher's memory, out of the user's dconf database.
            cls.bus.start([LAUNCHER, "--launch-immediately"], env={"GSETTINGS_BACKEND": "memory"},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            poll(lambda: "boolean true" in cls.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus.NameHasOwner",
                                                        "string:org.a11y.Bus"),
                 15, "the accessibility bus launcher")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "bus"):
            cls.bus.close()
        super().tearDownClass()

    @classmethod
    def bus_call(cls, destination, path, method, *args):
        return subprocess.run(["dbus-send", "--bus=" + cls.bus.address, "--print-reply", "--dest=" + destination,
                               path, method, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              check=True, text=True, timeout=20).stdout

    def set_screen_reader(self, running):
        # As a screen reader does when it starts or quits.
        self.bus_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                      "string:org.a11y.Status", "string:ScreenReaderEnabled",
                      "variant:boolean:%s" % ("true" if running else "false"))

    def watch_screen_reader_questions(self):
        """dbus-monitor showing each ScreenReaderEnabled question on the bus and every answer."""
        # Line by line, unbuffered at both ends: read_line waits on the pipe itself.
        monitor = self.bus.start(["stdbuf", "-oL", "dbus-monitor", "--address", self.bus.address, "--monitor",
                                  "type='method_call',path='/org/a11y/bus',member='Get',"
                                  "arg1='ScreenReaderEnabled'",
                                  "type='method_return'", "type='error'"], stdout=subprocess.PIPE,
                                 bufsize=0)
        self.addCleanup(monitor.kill)
        # It gives up its name once it is a monitor.
        while "member=NameLost" not in read_line(monitor.stdout, 15, "the bus monitor"):
            pass
        return monitor

    def next_answer(self, monitor):
        """The answer to the next ScreenReaderEnabled question asked on the bus."""
        question = None
        while True:
            header = read_line(monitor.stdout, 15, "a question about the screen reader and its answer")
            fields = dict(field.split("=", 1) for field in header.replace(";", "").split() if "=" in field)
            if header.startswith("method call") and question is None:
                question = (fields["sender"], fields["serial"])
            elif question and (fields.get("destination"), fields.get("reply_serial")) == question:
                return read_line(monitor.stdout, 15, "the answer").strip()

    def focused_window(self):
        return self.desktop.x("xdotool", "getwindowfocus").strip()

    def arrive(self, text):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as peer:
            peer.sendto(("|localhost|于2026-12-13 10:00:00 给您发送的信息：\r\n%s" % text).encode("gb18030"),
                        ("127.0.0.1", 40027))

    def test_outcomes_reach_the_accessibility_bus_as_alerts(self):
        """What a screen reader hears: the alert objects the program shows on the
        accessibility bus, each with its role (ATSPI_ROLE_ALERT) and its text, read back from
        the program as a screen reader reads them; for an error of the send button, the same
        error again, and a message to the active window."""
        self.bus_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                      "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true")
        self.set_screen_reader(True)
        listener = self.bus.start([os.environ["OMBREL_ATSPI_LISTENER"]], stdout=subprocess.PIPE)
        self.assertEqual(read_line(listener.stdout, 15, "the accessibility listener"), "ready")
        process = self.desktop.start(self.program, env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        window = self.main_window_of(process)
        poll(lambda: self.focused_window() == window, 10, "the window to be the active one")

        def next_alert():
            while True:
                shown = json.loads(read_line(listener.stdout, 15, "an alert on the accessibility bus"))
                if shown["role"] == ATSPI_ROLE_ALERT:
                    return shown["name"]

        # The first refresh's notices, as it starts and ends.
        self.assertEqual(next_alert(), "正在刷新计算机列表，请稍候……")
        self.assertEqual(next_alert(), "计算机列表刷新完毕。")
        for run in range(RUNS):
            self.desktop.click_control(window, "按钮发送信息")
            self.assertEqual(next_alert(), "未指定目标计算机！", "run %d" % run)
        self.arrive("你好——张三")
        self.assertEqual(next_alert(), "localhost发来了信息：你好——张三")

    def test_arrival_to_the_active_window_is_notified_while_a_screen_reader_runs(self):
        self.set_screen_reader(False)
        process = self.desktop.start(self.program, env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        window = self.main_window_of(process)
        poll(lambda: self.focused_window() == window, 10, "the window to be the active one")
        monitor = self.watch_screen_reader_questions()

        # Without a screen reader: the program asks and hears no, so posts nothing.
        self.arrive("无人朗读——张三")
        self.assertEqual(self.next_answer(monitor), "variant       boolean false")

        # A screen reader starts while the program runs: the next message is announced.
        self.set_screen_reader(True)
        self.arrive("第一行\r\n第二行——张三")
        notification = json.loads(read_line(self.server.stdout, 15, "the notification"))
        self.assertEqual(notification, {
            "app_name": "ombrel", "replaces_id": 0, "app_icon": "ombrel", "summary": "localhost",
            "body": "第一行\n第二行——张三", "actions": ["default", "显示"],
            "hints": {"category": "im.received", "desktop-entry": "ombrel",
                      "sound-name": "message-new-instant"}})
        self.assertEqual(self.focused_window(), window)
        self.desktop.screenshot("announced", window)


if __name__ == "__main__":
    unittest.main(verbosity=2)
