"""The operating-system, digest and stand-in built-ins in builder-made games run by the real runner:
the system values and the info map (its "udid" the SHA-1 of the machine identifier), addresses handed
to a stand-in xdg-open on PATH as one argument each with their slashes mended, the game's own files
opened as file addresses and the save area's refused, the refused and malformed addresses raising
their errors, the digests of texts and files (the save area's copy first), base64, and the
built-ins of other platforms and absent services answering 0 with their console lines."""
import hashlib
import os
import stat
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

PROJECT = "OsServices"
FAKE_OPENER = """#!/bin/sh
printf '%s\\n' "$#" "$1" >> "$OPENED_LOG"
"""


def game(folder, lines):
    return build_game(folder, {
        "header": {"project": PROJECT},
        "code": [{"asm": ".script main locals=4\n" + lines + "  exit.e\n"}],
        "scripts": [{"name": "main", "code": "main"}],
        "globals": ["main"],
    })


def show_variable(name):
    return "  push.v builtin.%s\n  print\n" % name


def machine_udid():
    try:
        with open("/etc/machine-id", "rb") as f:
            line = f.read().split(b"\n")[0].rstrip(b"\r \t")
    except OSError:
        line = b""
    return hashlib.sha1(line).hexdigest() if line else "NOT SUPPORTED"


class OsServicesTest(unittest.TestCase):
    def run_game(self, d, lines, opener=True, files=None, saved=None):
        """Runs the lines headless with the stand-in opener (or none) first on PATH; the console,
        the exit code and the opener's calls (argument count, argument)."""
        path = game(d, lines)
        for name, data in (files or {}).items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        data_home = os.path.join(d, "data")
        area = os.path.join(data_home, PROJECT)
        os.makedirs(area, exist_ok=True)
        for name, data in (saved or {}).items():
            with open(os.path.join(area, name), "wb") as f:
                f.write(data)
        bin_dir = os.path.join(d, "bin")
        os.makedirs(bin_dir)
        log = os.path.join(d, "opened.log")
        if opener:
            script = os.path.join(bin_dir, "xdg-open")
            with open(script, "w") as f:
                f.write(FAKE_OPENER)
            os.chmod(script, stat.S_IRWXU)
        code, out, err = run_runner_env(["-game", path, "-headless"],
                                        {"XDG_DATA_HOME": data_home, "OPENED_LOG": log,
                                         "PATH": bin_dir + os.pathsep + "/usr/bin:/bin"}, cwd=d)
        return code, out, err, log

    def opened(self, log, count):
        """The opener's calls once count of them have arrived (the runner does not wait for them)."""
        for _ in range(200):
            if os.path.exists(log):
                with open(log) as f:
                    lines = f.read().splitlines()
                if len(lines) >= 2 * count:
                    return [(lines[i], lines[i + 1]) for i in range(0, len(lines), 2)]
            time.sleep(0.05)
        self.fail("the opener was not called %d times" % count)

    def test_the_system_values_and_the_info_map(self):
        lines = (show_variable("os_type") + show_variable("os_device") + show_variable("os_browser")
                 + show_variable("os_version")
                 + "  callp os_get_config\n  callp url_get_domain \"http://example.org\"\n"
                 + "  callp os_is_paused\n  callp display_get_dpi_x\n  callp display_get_dpi_y\n"
                 + "  callp os_get_language\n"
                 + "  callc os_get_info\n  pop.v.v local.m\n"
                 + "  callp ds_map_find_value local.m \"udid\"\n"
                 + "  callp ds_map_find_value local.m \"is64bit\"\n"
                 + "  callp ds_map_exists local.m \"video_adapter_description\"\n"
                 + "  callc ds_map_destroy local.m\n  popz.v\n")
        with temp_dir() as d:
            code, out, err, _ = self.run_game(d, lines)
        self.assertEqual(code, 0, out + err)
        got = out.splitlines()
        at = got.index("0")
        values = got[at:at + 14]
        self.assertEqual(values[:3], ["0", "-1", "-1"], out)
        release = os.uname().release.split(".")
        self.assertEqual(values[3], str(int(release[0]) * 65536 + int(release[1].split("-")[0])), out)
        self.assertEqual(values[4:7], ["Default", "localhost", "0"], out)
        self.assertGreater(float(values[7]), 0, out)
        self.assertGreater(float(values[8]), 0, out)
        self.assertRegex(values[9], "^[a-z]{2,3}$")
        self.assertEqual(values[10:13], [machine_udid(), "1", "1"], out)

    def test_addresses_reach_the_opener_as_one_argument_with_their_slashes_mended(self):
        lines = ('  callp url_open "http:\\\\\\\\a\\\\\\\\\\\\\\\\b//c"\n'
                 '  callp url_open_ext "https://example.org/a b\\"q\\";x" 0\n'
                 '  callp url_open_full "MAILTO:someone@example.org" 1 2\n'
                 '  callp url_open "readme.txt"\n'
                 '  callp url_open "saved.txt"\n')
        with temp_dir() as d:
            code, out, err, log = self.run_game(d, lines, files={"readme.txt": b"hi"},
                                                saved={"saved.txt": b"downloaded"})
            calls = self.opened(log, 4)
            bundle = os.path.realpath(d)
        self.assertEqual(code, 0, out + err)
        got = out.splitlines()
        self.assertIn("url_open: a file of the save area is not opened: saved.txt", out)
        self.assertEqual([line for line in got if line in ("0", "1")][:5], ["0", "0", "0", "0", "1"], out)
        # Each call is a process of its own: they may finish in any order.
        self.assertEqual(sorted(calls), sorted([("1", "http://a/b/c"), ("1", 'https://example.org/a b"q";x'),
                                 ("1", "MAILTO:someone@example.org"),
                                 ("1", "file://" + urllib.parse.quote(os.path.join(bundle, "readme.txt")))]))

    def test_without_an_opener_url_open_answers_1(self):
        with temp_dir() as d:
            code, out, err, log = self.run_game(d, '  callp url_open "https://example.org"\n', opener=False)
            self.assertFalse(os.path.exists(log))
        self.assertEqual(code, 0, out + err)
        self.assertIn("OpenURL: could not start xdg-open.", out)
        self.assertIn("1", out.splitlines())

    def test_refused_and_malformed_calls_raise_their_errors(self):
        cases = [
            ('  callp url_open "nothing_here"\n', "Protocol missing from URL. Should start with http, https"),
            ('  callp url_open "FiLe:/etc/passwd"\n', "Requested URI protocol is not supported."),
            ('  callp url_open "JavaScript:alert(1)"\n', "Requested URI protocol is not supported."),
            ("  callp url_open 3\n", "Illegal argument type"),
            ("  callp os_is_network_connected 7\n",
             "os_is_network_connected called with unsupported attempt_connection parameter (7)"),
            ('  callp analytics_event_ext "e" 1 2\n', "malformed analytics parameter must be string, number pair"),
        ]
        for lines, error in cases:
            with self.subTest(lines=lines), temp_dir() as d:
                code, out, err, log = self.run_game(d, lines)
                self.assertIn(error, out + err)
                self.assertNotEqual(code, 0, out + err)
                self.assertFalse(os.path.exists(log))

    def test_digests_and_base64(self):
        lines = ('  callp md5_string_utf8 ""\n  callp sha1_string_utf8 "abc"\n'
                 '  callp md5_string_unicode "ab"\n  callp sha1_string_unicode "a\U0001F600"\n'
                 '  callp md5_file "both.txt"\n  callp sha1_file "shipped.txt"\n'
                 '  callp md5_file "nowhere.txt"\n  callp base64_encode "hello"\n'
                 '  callp base64_decode "aGVsbG8="\n  callp base64_decode "aGk=!!"\n'
                 '  callp base64_decode "aABp"\n'
                 '  callp analytics_event_ext "e" "k" 1 "last"\n  callp cloud_synchronise\n')
        with temp_dir() as d:
            code, out, err, _ = self.run_game(d, lines, files={"both.txt": b"bundle", "shipped.txt": b"shipped"},
                                              saved={"both.txt": b"saved copy"})
        self.assertEqual(code, 0, out + err)
        got = out.splitlines()
        at = got.index("d41d8cd98f00b204e9800998ecf8427e")
        unicode_units = "a".encode("utf-16-le") + bytes([0x00, 0xF6, 0x01, 0x00])
        self.assertEqual(got[at:at + 11], [
            "d41d8cd98f00b204e9800998ecf8427e", "a9993e364706816aba3e25717850c26c9cd0d89d",
            hashlib.md5(b"a\x00b\x00").hexdigest(), hashlib.sha1(unicode_units).hexdigest(),
            hashlib.md5(b"saved copy").hexdigest(), hashlib.sha1(b"shipped").hexdigest(),
            "", "aGVsbG8=", "hello", "hi", "h"], out)
        self.assertEqual(got[at + 11], "undefined", out)
        self.assertRegex(got[at + 12], r"^\d+$")

    def test_other_platforms_and_absent_services_answer_0(self):
        lines = ("  callp win8_device_touchscreen_available\n  callp uwp_device_touchscreen_available\n"
                 "  callp uwp_appbar_add_element 1 2 3 4 5 6 7\n  callp achievement_login\n"
                 "  callp zrc_file_sync 1 2 3\n  callp winphone_tile_cycle_images\n"
                 "  callp extension_stubfunc_real\n  callp extension_stubfunc_string\n  callp os_check_permission 1\n")
        with temp_dir() as d:
            code, out, err, _ = self.run_game(d, lines)
        self.assertEqual(code, 0, out + err)
        got = out.splitlines()
        at = got.index("Windows8 functionality not supported")
        self.assertEqual(got[at:at + 6], ["Windows8 functionality not supported", "0",
                                          "Windows UWP functionality not supported", "0",
                                          "Windows UWP functionality not supported", "0"], out)
        self.assertEqual(got[at + 6:at + 12], ["0", "0", "0", "0", "", "0"], out)


if __name__ == "__main__":
    unittest.main()
