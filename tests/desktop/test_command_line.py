"""The command line: --help and --version, Qt's own switches, unknown options, and no
display or one that cannot be reached; the commands' --help and their wrong usage.

Each run ends at once; none may leave a lock file or a log-on entry behind, which would
mean the program got as far as starting."""

import os
import subprocess
import unittest

from desktop import ProgramTestCase, instance_lock_path

NO_DISPLAY = ("ombrel: no desktop display: neither DISPLAY nor WAYLAND_DISPLAY is set; "
              "start Ombrel from a desktop session\n")
UNREACHABLE = "ombrel: cannot open the desktop display (%s): could not connect to display :99\n"
UNREACHABLE_WAYLAND = ("ombrel: cannot open the desktop display (%s): "
                       "Failed to create wl_display (No such file or directory)\n")
TRY_HELP = "Try 'ombrel --help' for the options.\n"
COMMAND_EXIT_STATUS = ("\n"
                       "Exit status:\n"
                       "  0  sent (or listed)\n"
                       "  1  not sent: unknown name, empty or too long text, refused,\n"
                       "     no network\n"
                       "  2  wrong usage\n")
SEND_HELP = ("Usage: ombrel send [options] NAME [TEXT...]\n"
             "Sends TEXT to the computer NAME as one message, as the window's send button does,\n"
             "and prints the program's notice or error line. NAME is looked up as the window looks\n"
             "it up (name services, else mDNS or NetBIOS on the LAN). Without TEXT, or with TEXT\n"
             "\"-\", the text is read from standard input; its last line break is not sent.\n"
             "Options come before NAME; every word after NAME is part of the text.\n"
             "\n"
             "Options:\n"
             "  --signature TEXT  Put TEXT after the message as its signature (default: none).\n"
             "  -q, --quiet       Print nothing when the message went out.\n"
             "  --interface NAME  Use network interface NAME (e.g. eth0) as the LAN.\n"
             "  -h, --help        Print this text and exit.\n")


def autostart_entry_path():
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config")
    return os.path.join(config, "autostart", "ombrel.desktop")


class CommandLine(ProgramTestCase):
    def run_program(self, args, env):
        result = subprocess.run([self.program, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=30)
        self.assertFalse(os.path.exists(instance_lock_path()), "lock file made")
        self.assertFalse(os.path.exists(autostart_entry_path()), "log-on entry written")
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def without_display(self, **extra):
        env = {key: value for key, value in self.desktop.env.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(extra)
        return env

    def test_help_and_version_end_before_starting(self):
        help_text = ("Usage: %s [options]\n"
                     "Ombrel: instant messages between the computers of one local network.\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help          Print this text and exit.\n"
                     "  --version           Print the version and exit.\n"
                     "  --interface <name>  Find computers on network interface <name> (e.g. eth0),\n"
                     "                      not on the default route's.\n"
                     "  --autostart         Register to start at log-on even when run from a build\n"
                     "                      tree (an installed copy always does).\n" % self.program)
        # With a display they must not go on to start; without one they still work.
        for environment in ("display", "no display"):
            env = self.desktop.env if environment == "display" else self.without_display()
            for args, output in ((["--help"], help_text), (["-h"], help_text), (["--version"], "ombrel 0.1\n"),
                                 (["--version", "--help"], help_text)):
                with self.subTest(environment=environment, args=args):
                    self.assertEqual(self.run_program(args, env), (0, output, ""))

    def test_commands_help(self):
        for command, first_line in (("send", "Usage: ombrel send [options] NAME [TEXT...]\n"),
                                    ("broadcast", "Usage: ombrel broadcast [options] [TEXT...]\n"),
                                    ("list", "Usage: ombrel list [options]\n")):
            for environment in ("display", "no display"):
                env = self.desktop.env if environment == "display" else self.without_display()
                for args in ([command, "--help"], [command, "-h"], [command, "--help", "NAME", "TEXT"]):
                    with self.subTest(environment=environment, args=args):
                        status, out, err = self.run_program(args, env)
                        self.assertEqual((status, err), (0, ""))
                        self.assertTrue(out.startswith(first_line), out)
                        self.assertTrue(out.endswith(COMMAND_EXIT_STATUS), out)
        self.assertEqual(self.run_program(["send", "--help"], self.desktop.env)[1], SEND_HELP + COMMAND_EXIT_STATUS)

    def test_commands_wrong_usage_ends_with_status_2(self):
        for args, error in ((["send"], "Missing the computer's NAME."),
                            (["send", "--bogus", "pc-b", "hi"], "Unknown option 'bogus'."),
                            (["send", "--signature"], "Missing value after '--signature'."),
                            (["broadcast", "--names-only", "hi"], "Unknown option 'names-only'."),
                            (["list", "pc-b"], "Unexpected argument 'pc-b'."),
                            (["list", "--quiet"], "Unknown option 'quiet'.")):
            with self.subTest(args=args):
                self.assertEqual(self.run_program(args, self.without_display()),
                                 (2, "", "ombrel %s: %s\nTry 'ombrel %s --help' for the options.\n"
                                  % (args[0], error, args[0])))

    def test_help_in_the_users_language(self):
        chinese_help = ("用法：%s [选项]\n"
                        "Ombrel：在同一局域网的计算机之间收发即时信息。\n"
                        "\n"
                        "选项：\n"
                        "  -h, --help          显示本说明并退出。\n"
                        "  --version           显示版本号并退出。\n"
                        "  --interface <name>  在网络接口<name>（例如eth0）上查找计算机，而不是默认路由所在的接口。\n"
                        "  --autostart         即使从编译目录运行，也登记为登录时自动运行（安装的程序每次启动都会登记）。\n"
                        % self.program)
        try_help = "可用的选项请看“ombrel --help”。\n"
        for name, locale in (("LANG", {"LANG": "zh_CN.UTF-8"}), ("LC_ALL", {"LC_ALL": "zh_CN.UTF-8"}),
                             ("LC_MESSAGES", {"LC_MESSAGES": "zh_CN.UTF-8", "LANG": "C.UTF-8"}),
                             ("LANGUAGE", {"LANGUAGE": "zh_CN", "LANG": "en_US.UTF-8"})):
            env = {key: value for key, value in self.desktop.env.items()
                   if key not in ("LANG", "LANGUAGE") and not key.startswith("LC_")}
            env.update(locale)
            with self.subTest(name):
                self.assertEqual(self.run_program(["--help"], env), (0, chinese_help, ""))
                self.assertEqual(self.run_program(["--bogus"], env), (2, "", "ombrel: 未知选项“bogus”。\n" + try_help))
                self.assertEqual(self.run_program(["somewhere"], env),
                                 (2, "", "ombrel: 多余的参数“somewhere”。\n" + try_help))
        # English otherwise.
        env = dict(self.desktop.env, LANGUAGE="en_GB", LC_ALL="en_GB.UTF-8")
        self.assertEqual(self.run_program(["--help"], env)[1].splitlines()[0], "Usage: %s [options]" % self.program)

    def test_unknown_options_end_with_status_2(self):
        for args, error in ((["--bogus"], "Unknown option 'bogus'."),
                            (["-x"], "Unknown option 'x'."),
                            (["--help", "--verbose"], "Unknown option 'verbose'."),
                            (["somewhere"], "Unexpected argument 'somewhere'.")):
            with self.subTest(args=args):
                self.assertEqual(self.run_program(args, self.desktop.env), (2, "", "ombrel: %s\n%s" % (error, TRY_HELP)))

    def test_qt_switches_go_to_qt(self):
        # Accepted (hidden from --help); with --version nothing starts.
        for args in (["--version", "-style", "fusion", "-reverse", "-platform", "xcb"],
                     ["--version", "-style=fusion", "--platformtheme", "gtk3", "-qwindowtitle", "x"],
                     ["--version", "-display", ":0", "-geometry", "640x480", "-widgetcount"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_program(args, self.desktop.env), (0, "ombrel 0.1\n", ""))
        # Qt reads them: the display and the platform named here are the ones it tries.
        for args, env, error in (
                (["-display", ":99"], self.desktop.env, UNREACHABLE % "DISPLAY=%s" % self.desktop.display),
                (["-platform", "xcb"], self.without_display(QT_QPA_PLATFORM="offscreen"), NO_DISPLAY)):
            with self.subTest(args=args):
                self.assertEqual(self.run_program(args, env), (1, "", error))

    def test_unreachable_display_says_so_in_one_line(self):
        for env, error in ((self.without_display(DISPLAY=":99"), UNREACHABLE % "DISPLAY=:99"),
                           (self.without_display(WAYLAND_DISPLAY="nowhere", QT_QPA_PLATFORM="wayland"),
                            UNREACHABLE_WAYLAND % "WAYLAND_DISPLAY=nowhere")):
            with self.subTest(error):
                self.assertEqual(self.run_program([], env), (1, "", error))

    def test_no_display_says_so_in_one_line(self):
        for name, env in (("nothing set", self.without_display()),
                          ("empty values", self.without_display(DISPLAY="", WAYLAND_DISPLAY="")),
                          ("X11 asked for", self.without_display(QT_QPA_PLATFORM="xcb")),
                          ("Wayland then X11 asked for", self.without_display(QT_QPA_PLATFORM="wayland;xcb"))):
            with self.subTest(name):
                self.assertEqual(self.run_program([], env), (1, "", NO_DISPLAY))


if __name__ == "__main__":
    unittest.main()
