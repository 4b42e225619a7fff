"""The README's Samba receiver for messenger-service messages, exactly as written there,
on a real smbd in this test's namespace (10.77.0.7, tests/netns-run): a Chinese message
sent with smbclient -M, as the program sends it, reaches the system log intact and
leaves no message file behind.

smbd runs in a mount namespace of its own with what a stock Debian system has: /dev/log,
the system log's socket, here a socket of this test, and a /run of its own.
"""

import glob
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
ADDRESS = "10.77.0.7"
TEXT = "财务部：明天上午九点开会 <全体> ; 请准时|谢谢"


def readme_sample():
    """The smb.conf lines of the README's "Messenger-service send" section."""
    with open(README, encoding="utf-8") as readme:
        section = readme.read().split("## Messenger-service send", 1)[1]
    block = re.search(r"\n      \[global\]\n((?:      .+\n)+)", section)
    return "[global]\n" + "".join(line[6:] + "\n" for line in block.group(1).splitlines())


class ReadmeReceiver(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ombrel-samba.")
        os.chmod(self.folder, 0o755)
        settings = {"interfaces": ADDRESS, "bind interfaces only": "yes", "smb ports": "139",
                    "log file": f"{self.folder}/log/smbd.log"}
        for setting in ("private dir", "lock directory", "state directory", "cache directory",
                        "pid directory", "ncalrpc dir"):
            settings[setting] = os.path.join(self.folder, setting.split()[0])
            os.makedirs(settings[setting])
        os.makedirs(f"{self.folder}/log")
        self.sample = readme_sample()
        with open(f"{self.folder}/smb.conf", "w") as conf:
            conf.write(self.sample + "".join(f"{key} = {value}\n" for key, value in settings.items()))

        self.log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.log.bind(f"{self.folder}/log.sock")
        os.chmod(f"{self.folder}/log.sock", 0o666)
        nodes = " ".join(("null", "zero", "full", "random", "urandom"))
        script = (f"mkdir {self.folder}/dev && mount --bind /dev {self.folder}/dev && "
                  "mount -t tmpfs tmpfs /dev && "
                  f"for n in {nodes}; do touch /dev/$n && mount --bind {self.folder}/dev/$n /dev/$n; done && "
                  f"touch /dev/log && mount --bind {self.folder}/log.sock /dev/log && "
                  "mount -t tmpfs tmpfs /run && mkdir -p /run/samba && "
                  "exec unshare --pid --fork --kill-child -- smbd --foreground --no-process-group "
                  f"--configfile={self.folder}/smb.conf")
        self.smbd = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                                     start_new_session=True)
        deadline = time.monotonic() + 20
        while subprocess.run(["bash", "-c", f"exec 3<>/dev/tcp/{ADDRESS}/139"],
                             stderr=subprocess.DEVNULL).returncode != 0:
            self.assertLess(time.monotonic(), deadline, "smbd does not listen")
            time.sleep(0.2)

    def tearDown(self):
        os.killpg(self.smbd.pid, 9)
        self.smbd.wait()
        self.log.close()
        subprocess.run(["rm", "-rf", self.folder])

    def test_message_reaches_the_log(self):
        self.assertIn("message command = /bin/sh -c '", self.sample)
        before = set(glob.glob("/tmp/msg.*"))
        # What the program hands smbclient: the text in the Chinese code page.
        sent = subprocess.run(["smbclient", "-N", "-M", "ombrel-test", "-I", ADDRESS, "-p", "139",
                               "--option=client min protocol=NT1"],
                              input=TEXT.encode("gbk"), capture_output=True, timeout=30)
        self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr)
        # smbd logs there too.
        entry = ""
        deadline = time.monotonic() + 10
        while " samba-message: " not in entry:
            self.log.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                entry = self.log.recv(65536).decode("utf-8")
            except socket.timeout:
                self.fail("no samba-message line reached the log within 10 s")
        self.assertRegex(entry, r"^<\d+>")
        # %f is the sending user, %m the sending computer.
        self.assertTrue(entry.endswith(f" samba-message: root on ombrel-test: {TEXT}"), entry)
        deadline = time.monotonic() + 5
        while set(glob.glob("/tmp/msg.*")) - before and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(set(glob.glob("/tmp/msg.*")) - before, set())


if __name__ == "__main__":
    unittest.main(verbosity=2)
