"""Where the keyboard is when the window comes up, on a real desktop.

Each way the window is shown or activated (first start, a click and a double-click on the
tray icon, an arrival and then a click on the window, a notification's action, the task
bar) is followed by what a user does next: type a message at once, name the target and
press the send button. The peer (a packet socket on the loopback) must get the typed text
with the signature as it was. Keys that went to the signature box would replace the
signature and send nothing.

The fault this guards against showed in about half the runs, so each path is taken RUNS
times in one test run.
"""

import ctypes
import json
import select
import socket
import struct
import time
import unittest

from desktop import MAIN_WINDOW_TITLE, ProgramTestCase, SessionBus, poll, read_line

RUNS = 8
SIGNATURE = "*在此输入签名*"
TARGET_BOX = "编辑框目标计算机"
SEND_BUTTON = "按钮发送信息"
STATUS_LINE = "标签状态条"
MINIMIZE_BUTTON = "按钮最小化"
ICON_SIZE = 22
# Away from every window: with focus-follows-mouse the window manager would give the focus
# to whatever window comes up under the pointer.
NEUTRAL_POINTER = (1010, 700)
ETH_P_IP = 0x0800
SO_ATTACH_FILTER = 26
# Classic BPF over a loopback frame (a 14-byte Ethernet header first): IPv4, UDP, not a
# later fragment, destination port 40027; anything else never reaches the socket's buffer.
# The first scan's unanswered pings come back on lo as bursts of hundreds of host-unreachable
# errors, which would otherwise fill it and drop the message the test waits for.
UDP_TO_40027 = [
    (0x28, 0, 0, 12),          # ldh [12]               ethertype
    (0x15, 0, 8, ETH_P_IP),    # jeq IPv4, else drop
    (0x30, 0, 0, 23),          # ldb [23]               IP protocol
    (0x15, 0, 6, socket.IPPROTO_UDP),
    (0x28, 0, 0, 20),          # ldh [20]               flags and fragment offset
    (0x45, 4, 0, 0x1FFF),      # jset offset: drop
    (0xB1, 0, 0, 14),          # ldxb 4*([14]&0xf)      IP header length
    (0x48, 0, 0, 16),          # ldh [x+16]             UDP destination port
    (0x15, 0, 1, 40027),
    (0x06, 0, 0, 0x40000),     # ret: the whole frame
    (0x06, 0, 0, 0),           # ret: nothing
]


def attach_filter(sock, program):
    code = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *op) for op in program))
    sock.setsockopt(socket.SOL_SOCKET, SO_ATTACH_FILTER,
                    struct.pack("HL", len(program), ctypes.addressof(code)))


class LoopbackPeer:
    """The datagrams the program sends to port 40027 on the loopback, as they leave it."""

    def __init__(self):
        # Protocol 0: the socket takes no frame until bound, so the filter is in place before
        # the first one queues.
        self.socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
        attach_filter(self.socket, UDP_TO_40027)
        self.socket.bind(("lo", ETH_P_IP))

    def close(self):
        self.socket.close()

    def payloads(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.socket], [], [], remaining)[0]:
                return
            frame = self.socket.recv(65536)
            ip = frame[14:]
            if len(ip) < 28 or ip[0] >> 4 != 4 or ip[9] != socket.IPPROTO_UDP:
                continue
            udp = ip[(ip[0] & 0x0F) * 4:]
            if int.from_bytes(udp[2:4], "big") == 40027:
                yield udp[8:]

    def wait_message(self, text, timeout):
        """The text of the first datagram whose message is `text`; None if none came."""
        for payload in self.payloads(timeout):
            decoded = payload.decode("gb18030", errors="replace")
            if "\r\n%s——" % text in decoded:
                return decoded
        return None


class FocusChecks:
    def setUp(self):
        super().setUp()
        self.desktop.move(*NEUTRAL_POINTER)
        self.peer = LoopbackPeer()
        self.addCleanup(self.peer.close)
        self.typed = 0

    def main_window_any_state(self, process):
        return poll(lambda: [w for w in self.desktop.find_windows(pid=process.pid, visible=False)
                             if self.desktop.window_name(w) == MAIN_WINDOW_TITLE], 30, "the main window")[0]

    def tray_icon_of(self, process):
        return poll(lambda: [w for w in self.desktop.find_windows(pid=process.pid)
                             if self.desktop.geometry(w)[2:] == (ICON_SIZE, ICON_SIZE)], 15, "the tray icon")[0]

    def centre(self, window):
        left, top, width, height = self.desktop.geometry(window)
        return left + width // 2, top + height // 2

    def focused_window(self):
        return self.desktop.x("xdotool", "getwindowfocus").strip()

    def wait_shown(self, window, shown, what):
        poll(lambda: self.desktop.is_viewable(window) == shown, 10, what)

    def arrive(self, text):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.sendto(("|localhost|于2026-12-13 10:00:00 给您发送的信息：\r\n%s" % text).encode("gb18030"),
                       ("127.0.0.1", 40027))

    def assertTypingSends(self, window, path, run):
        """Types at once, as the user does when the window has come up, then names the
        target and presses the send button: the peer gets the typed text and the signature."""
        try:
            poll(lambda: self.focused_window() == window, 10, "the window to have the keyboard (%s)" % path)
        except TimeoutError:
            self.desktop.screenshot("no_keyboard_%s_%d" % (path, run))
            raise
        self.typed += 1
        text = "%s-%d" % (path, self.typed)
        self.desktop.x("xdotool", "type", "--delay", "20", text)
        self.desktop.click_control(window, TARGET_BOX)
        self.desktop.key("ctrl+a")
        self.desktop.x("xdotool", "type", "--delay", "20", "localhost")
        self.desktop.click_control(window, SEND_BUTTON)
        got = self.peer.wait_message(text, 5)
        if got is None:
            self.desktop.screenshot("typing_lost_%s_%d" % (path, run), window)
        self.assertIsNotNone(got, "run %d, %s: the typed text was not sent (keys went elsewhere)" % (run, path))
        self.assertTrue(got.endswith("\r\n%s——%s" % (text, SIGNATURE)), "run %d, %s: %r" % (run, path, got))
        self.desktop.move(*NEUTRAL_POINTER)


class FocusWithTray(FocusChecks, ProgramTestCase):
    tray = True

    def start_in_tray(self):
        process = self.desktop.start(self.program)
        window = self.main_window_any_state(process)
        icon = self.tray_icon_of(process)
        self.wait_shown(window, False, "the window to go to the tray")
        return process, window, icon

    def test_tray_clicks_give_the_input_box_the_keyboard(self):
        # A fresh start each run: the first show from the tray is where it went wrong most.
        for run in range(RUNS):
            process, window, icon = self.start_in_tray()
            self.desktop.click(*self.centre(icon))
            self.wait_shown(window, True, "a click on the icon to show the window")
            self.assertTypingSends(window, "click", run)
            # Away and back by double-clicks, after the user's clicks in the window.
            self.desktop.double_click(*self.centre(icon))
            self.wait_shown(window, False, "a double-click to hide the window")
            self.desktop.double_click(*self.centre(icon))
            self.wait_shown(window, True, "a double-click to show the window")
            self.assertTypingSends(window, "double-click", run)
            self.desktop.stop(process)

    def test_arrival_then_a_click_on_the_window(self):
        process, window, icon = self.start_in_tray()
        for run in range(RUNS):
            self.arrive("arrival %d" % run)
            self.wait_shown(window, True, "the arrival to bring the window up")
            self.desktop.click_control(window, STATUS_LINE)
            self.assertTypingSends(window, "arrival", run)
            # Back to the tray: the icon shows the window first, since the arrival left it
            # sent away; a second toggle hides it.
            self.desktop.click_control(window, MINIMIZE_BUTTON)
            self.wait_shown(window, False, "the minimize button to hide the window")


class FocusFromNotification(FocusChecks, ProgramTestCase):
    tray = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = SessionBus()
        cls.server = cls.bus.start_notification_service()

    @classmethod
    def tearDownClass(cls):
        cls.bus.close()
        super().tearDownClass()

    def notification_of(self, text):
        """The id of the notification of the arrival of `text`. The typed messages go to the
        program itself too: one that came back after the window was sent away has a
        notification of its own, from this computer, before it."""
        while True:
            notification = json.loads(read_line(self.server.stdout, 15, "the notification"))
            self.posted += 1
            if notification["body"] == text:
                self.assertEqual(notification["summary"], "localhost")
                # The server hands out ids from 41 on, one per call.
                return 40 + self.posted
            self.assertEqual(notification["summary"], socket.gethostname())
            self.assertTrue(notification["body"].endswith("——" + SIGNATURE), notification["body"])

    def test_notification_action_gives_the_input_box_the_keyboard(self):
        process = self.desktop.start(self.program, env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        window = self.main_window_any_state(process)
        self.tray_icon_of(process)
        self.wait_shown(window, False, "the window to go to the tray")
        self.posted = 0
        for run in range(RUNS):
            self.arrive("notified %d" % run)
            self.server.stdin.write(b"invoke %d default\n" % self.notification_of("notified %d" % run))
            self.server.stdin.flush()
            self.assertTypingSends(window, "notification", run)
            self.desktop.click_control(window, MINIMIZE_BUTTON)
            self.wait_shown(window, False, "the minimize button to hide the window")


class FocusWithoutTray(FocusChecks, ProgramTestCase):
    def test_first_start_gives_the_input_box_the_keyboard(self):
        for run in range(RUNS):
            process, window = self.start_program()
            self.assertTypingSends(window, "first-start", run)
            self.desktop.stop(process)

    def test_task_bar_gives_the_input_box_the_keyboard(self):
        _, window = self.start_program()
        for run in range(RUNS):
            # Sent to the task bar by the "*" button, then brought back as a task bar does.
            self.desktop.click_control(window, MINIMIZE_BUTTON)
            poll(lambda: "Iconic" in self.desktop.x("xprop", "-id", window, "WM_STATE"), 10,
                 "the window to be minimized")
            self.desktop.activate(window)
            self.wait_shown(window, True, "the task bar to bring the window back")
            self.assertTypingSends(window, "task-bar", run)


if __name__ == "__main__":
    unittest.main(verbosity=2)
