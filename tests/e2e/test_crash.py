"""A fault in game code under the crash handler: the runner prints the script state, writes a
text dump named by a fresh UUID into the dump folder and ends with exit code 1."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CRASH = '.script main\n  callp debug_event "CrashNow"\n  callp show_debug_message "not reached"\n  exit.e\n'


def crash_game(folder):
    return build_game(folder, {
        "header": {"project": "Crash"},
        "code": [{"asm": CRASH}],
        "scripts": [{"name": "main", "code": "main"}],
        "globals": ["main"],
    })


class CrashTest(unittest.TestCase):
    def run_crash(self, folder, options):
        path = crash_game(folder)
        env = {"XDG_DATA_HOME": os.path.join(folder, "data"), "ASAN_OPTIONS": "detect_leaks=0"}
        return run_runner_env(["-game", path] + options, env, cwd=folder)

    def test_the_dump_lands_in_the_chosen_folder(self):
        cases = [
            ("-headless into a folder with a separator", ["-headless", "-minidumpdir", "{d}/dumps/"],
             "dumps", "small"),
            ("-minidump into a folder without one", ["-minidump", "-minidumpdir", "{d}/dumps"], "dumps", "small"),
            ("-headless alone: the save folder", ["-headless"], "data/Crash", "small"),
            ("-fullminidump", ["-fullminidump", "-minidumpdir", "{d}/dumps"], "dumps", "full"),
        ]
        for label, options, folder, kind in cases:
            with self.subTest(label), temp_dir() as d:
                code, out, err = self.run_crash(d, [o.replace("{d}", d) for o in options])
                both = out + err
                self.assertEqual(code, 1, both)
                self.assertNotIn("not reached", both)
                for line in ("\nException detected during headless!\n", "QXL stack frame is!\n",
                             "CreateMiniDump called...\n", "Minidump created.\n",
                             "ERROR!!! :: Exception happened code=0000000b address="):
                    self.assertIn(line, err, label)
                dumps = glob.glob(os.path.join(d, folder, "*.dmp"))
                self.assertEqual(len(dumps), 1, both)
                uuid = os.path.basename(dumps[0])[:-4]
                self.assertRegex(uuid, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                self.assertIn("minidump - %s\n" % uuid, err)
                self.assertIn("Minidump filepath is %s.\n" % dumps[0], err)
                with open(dumps[0]) as f:
                    dump = f.read()
                self.assertIn("kind: %s\n" % kind, dump)
                self.assertIn("signal: 11 (SIGSEGV)\n", dump)
                self.assertIn("\nbacktrace:\n", dump)
                self.assertIn("\nmemory map:\n", dump)
                self.assertRegex(dump, r"\n[0-9a-f]+-[0-9a-f]+ r-xp .*runner")
                self.assertEqual("\nregisters:\n" in dump, kind == "full")
                self.assertEqual("\nstatus:\n" in dump, kind == "full")

    def test_without_the_options_no_handler_runs(self):
        with temp_dir() as d:
            code, out, err = self.run_crash(d, ["-minidumpdir", os.path.join(d, "dumps")])
            self.assertNotEqual(code, 0, out + err)
            self.assertNotIn("Exception detected during headless!", out + err)
            self.assertEqual(glob.glob(os.path.join(d, "**", "*.dmp"), recursive=True), [])

    def test_a_dump_folder_that_cannot_be_made_is_reported(self):
        with temp_dir() as d:
            blocker = os.path.join(d, "file")
            open(blocker, "w").close()
            code, out, err = self.run_crash(d, ["-headless", "-minidumpdir", blocker + "/dumps"])
            self.assertEqual(code, 1, out + err)
            self.assertIn("CreateFile %s/dumps/" % blocker, err)
            self.assertIn(" failed. Error: ", err)
            self.assertIn("ERROR!!! :: Exception happened code=0000000b", err)


if __name__ == "__main__":
    unittest.main()
