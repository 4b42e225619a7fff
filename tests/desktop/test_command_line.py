"""The command line: --help and --version, Qt's own switches, unknown options, and no
display or one that cannot be reached; the commands' --help and their wrong usage.

Each run ends at once; none may leave a lock file or a log-on entry behind, which would
mean the program got as far as starting."""

import os
import re
import subprocess
import unittest

from desktop import ProgramTestCase, instance_lock_path

NO_DISPLAY = ("ombrel: no desktop display: neither DISPLAY nor WAYLAND_DISPLAY is set; "
              "start Ombrel from a desktop session\n")
UNREACHABLE = "ombrel: cannot open the desktop display (%s): could not connect to display :99\n"
UNREACHABLE_WAYLAND = ("ombrel: cannot open the desktop display (%s): "
                       "Failed to create wl_display (No such file or directory)\n")
TRY_HELP = "Try 'ombrel --help' for the options.\n"
MAN_PAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "dist", "ombrel.1")
COMMANDS = ("send", "broadcast", "list")
# An option line of a help text: "  -q, --quiet  ..." or "  --interface <name>  ...".
HELP_OPTION = re.compile(r"^  (?:-\w, )?(--[\w-]+)(?: (\S+))?  ", re.M)


def help_options(text):
    """The options a help text lists, in its order, each with whether it takes a value."""
    return [(name, bool(value)) for name, value in HELP_OPTION.findall(text)]


def man_page_options(section, next_section):
    """The options the manual page gives under .SH `section`, before .SH `next_section`."""
    with open(MAN_PAGE, encoding="utf-8") as page:
        text = page.read()
    body = text[text.index(".SH %s\n" % section):text.index(".SH %s\n" % next_section)]
    terms = re.findall(r"^\.TP\n(.*)$", body, re.M)
    return {name.replace("\\-", "-") for term in terms for name in re.findall(r"\\-\\-[\w\\-]+", term)}


def chinese(env):
    """`env` under a Chinese locale."""
    env = {key: value for key, value in env.items() if key not in ("LANG", "LANGUAGE") and not key.startswith("LC_")}
    env["LANG"] = "zh_CN.UTF-8"
    return env


def listed_commands(help_text):
    """The commands a help text's last section lists, a line each."""
    section = help_text.rpartition("\n\n")[2]
    return re.findall(r"^  (\w+) ", section, re.M)


def exit_status(help_text, heading):
    """What a help text says after its exit-status heading."""
    return help_text.partition(heading)[2]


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
        # With a display they must not go on to start; without one they still work.
        helps = set()
        for environment in ("display", "no display"):
            env = self.desktop.env if environment == "display" else self.without_display()
            with self.subTest(environment=environment):
                self.assertEqual(self.run_program(["--version"], env), (0, "ombrel 0.1\n", ""))
                for args in (["--help"], ["-h"], ["--version", "--help"]):
                    status, out, err = self.run_program(args, env)
                    self.assertEqual((status, err), (0, ""), args)
                    self.assertTrue(out.startswith("Usage: %s [options]\n" % self.program), out)
                    helps.add(out)
        self.assertEqual(len(helps), 1, "the help differs between its switches or with and without a display")

    def test_help_lists_the_options_the_program_and_its_manual_page_know(self):
        _, out, _ = self.run_program(["--help"], self.without_display())
        options = help_options(out)
        self.assertEqual({name for name, _ in options}, man_page_options("OPTIONS", "COMMANDS"))
        for name, takes_value in options:
            with self.subTest(name):
                # Taken: it ends at once like --version (or prints the help), with nothing on stderr.
                args = ["--version", name] + (["lo"] if takes_value else [])
                self.assertEqual(self.run_program(args, self.without_display())[::2], (0, ""))

    def test_help_lists_the_commands(self):
        english = self.run_program(["--help"], self.without_display())[1]
        self.assertEqual(listed_commands(english), list(COMMANDS), english)
        self.assertEqual(listed_commands(self.run_program(["--help"], chinese(self.without_display()))[1]),
                         list(COMMANDS))

    def test_commands_help(self):
        listed = set()
        exit_statuses = []
        for command in COMMANDS:
            helps = set()
            for environment in ("display", "no display"):
                env = self.desktop.env if environment == "display" else self.without_display()
                for args in ([command, "--help"], [command, "-h"], [command, "--help", "NAME", "TEXT"]):
                    with self.subTest(environment=environment, args=args):
                        status, out, err = self.run_program(args, env)
                        self.assertEqual((status, err), (0, ""))
                        self.assertTrue(out.startswith("Usage: ombrel %s [options]" % command), out)
                        helps.add(out)
            self.assertEqual(len(helps), 1, "%s: the help differs between its switches" % command)
            help_text = helps.pop()
            # The exit statuses it names are the ones the manual page gives.
            self.assertEqual(re.findall(r"^  (\d)  ", exit_status(help_text, "Exit status:\n"), re.M),
                             ["0", "1", "2"], help_text)
            exit_statuses.append(exit_status(help_text, "Exit status:\n"))
            # In Chinese under a Chinese locale: the same options and statuses, each line said in Chinese.
            with self.subTest(command=command, locale="zh_CN"):
                status, chinese_text, err = self.run_program([command, "--help"], chinese(self.without_display()))
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(chinese_text.startswith("用法：ombrel %s [选项]" % command), chinese_text)
                self.assertEqual(help_options(chinese_text), help_options(help_text))
                self.assertEqual(re.findall(r"^  (\d)  ", exit_status(chinese_text, "退出状态：\n"), re.M),
                                 ["0", "1", "2"], chinese_text)
                for line, english_line in zip(chinese_text.splitlines(), help_text.splitlines()):
                    if line.strip():
                        self.assertNotEqual(line, english_line)
            # Each option it lists is one the command takes.
            for name, takes_value in help_options(help_text):
                listed.add(name)
                with self.subTest(command=command, option=name):
                    args = [command, name] + (["lo"] if takes_value else []) + ["--help"]
                    status, out, err = self.run_program(args, self.without_display())
                    self.assertEqual((status, out, err), (0, help_text, ""))
        self.assertEqual(listed, man_page_options("COMMANDS", "EXIT STATUS"))
        # Each command says what its own statuses mean.
        self.assertEqual(len(set(exit_statuses)), len(COMMANDS), exit_statuses)

    def test_commands_wrong_usage_ends_with_status_2(self):
        for args, error, chinese_error in (
                (["send"], "Missing the computer's NAME.", "缺少计算机的名称。"),
                (["send", "--bogus", "pc-b", "hi"], "Unknown option 'bogus'.", "未知选项“bogus”。"),
                (["send", "--signature"], "Missing value after '--signature'.", "“--signature”之后缺少值。"),
                (["broadcast", "--names-only", "hi"], "Unknown option 'names-only'.", "未知选项“names-only”。"),
                (["list", "pc-b"], "Unexpected argument 'pc-b'.", "多余的参数“pc-b”。"),
                (["list", "--quiet"], "Unknown option 'quiet'.", "未知选项“quiet”。")):
            with self.subTest(args=args):
                self.assertEqual(self.run_program(args, self.without_display()),
                                 (2, "", "ombrel %s: %s\nTry 'ombrel %s --help' for the options.\n"
                                  % (args[0], error, args[0])))
                self.assertEqual(self.run_program(args, chinese(self.without_display())),
                                 (2, "", "ombrel %s: %s\n可用的选项请看“ombrel %s --help”。\n"
                                  % (args[0], chinese_error, args[0])))

    def test_help_in_the_users_language(self):
        english = self.run_program(["--help"], dict(self.desktop.env, LANGUAGE="en_GB", LC_ALL="en_GB.UTF-8"))[1]
        self.assertTrue(english.startswith("Usage: %s [options]\n" % self.program), english)
        try_help = "可用的选项请看“ombrel --help”。\n"
        for name, locale in (("LANG", {"LANG": "zh_CN.UTF-8"}), ("LC_ALL", {"LC_ALL": "zh_CN.UTF-8"}),
                             ("LC_MESSAGES", {"LC_MESSAGES": "zh_CN.UTF-8", "LANG": "C.UTF-8"}),
                             ("LANGUAGE", {"LANGUAGE": "zh_CN", "LANG": "en_US.UTF-8"})):
            env = {key: value for key, value in self.desktop.env.items()
                   if key not in ("LANG", "LANGUAGE") and not key.startswith("LC_")}
            env.update(locale)
            with self.subTest(name):
                status, chinese, err = self.run_program(["--help"], env)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(chinese.startswith("用法：%s [选项]\n" % self.program), chinese)
                # The same options, each said in Chinese.
                self.assertEqual(help_options(chinese), help_options(english))
                for line, english_line in zip(chinese.splitlines(), english.splitlines()):
                    if line.strip():
                        self.assertNotEqual(line, english_line)
                self.assertEqual(self.run_program(["--bogus"], env), (2, "", "ombrel: 未知选项“bogus”。\n" + try_help))
                self.assertEqual(self.run_program(["somewhere"], env),
                                 (2, "", "ombrel: 多余的参数“somewhere”。\n" + try_help))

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
