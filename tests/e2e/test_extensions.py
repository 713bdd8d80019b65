"""Extension packages in builder-made games run by the real runner offscreen: the game file's EXTN
chunk names a library of the game's folder, whose functions scripts call by name (plain exports of
numbers and texts, and a function of script values under its mangled name), whose initialiser receives
the 800-byte runner interface table, and whose routines run at game start and end; the bind errors; the
explanation of a library that does not load; the package's options."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_transitions import Game, run_game  # noqa: E402


def show(call):
    """Assembly lines that print the result of a callc line."""
    return "  callc %s\n  call.i show_debug_message 1\n  popz.v\n" % call


def function(name, fid, args, result=2, external=None):
    return {"name": name, "id": fid, "external": external or name, "result": result, "args": args}


FUNCTIONS = [
    # Id 0: scripts call it as function id 500000 itself.
    function("ext_add", 0, [2, 2]),
    function("ext_greet", 2, [1, 2], result=1),
    function("ext_values", 3, []),
    function("ext_start", 4, []),
    function("ext_stop", 5, []),
    function("ext_sum5_text", 6, [2, 2, 1, 2, 2], external="ext_sum5"),
    function("ext_missing", 7, [2, 1]),
    function("ext_many", 8, [2] * 17, external="ext_sum5"),
    function("ext_sum5", 9, [2] * 5),
    function("ext_interface", 10, [], result=1),
    function("ext_null_text", 11, [], result=1),
    function("ext_struct", 12, [2]),
]
OPTIONS = [
    {"name": "flag", "value": "True", "kind": 0},
    {"name": "blank", "value": "True ", "kind": 0},
    {"name": "half", "value": "0.5", "kind": 1},
    {"name": "title", "value": "Extended", "kind": 2},
    {"name": "odd", "value": "x", "kind": 7},
]
CALLS = ['ext_add 2 3', 'ext_greet "bob" 2', 'ext_values 7 8', 'ext_sum5 1 1 1 1 1', 'ext_sum5_text 1 1 1 1 1',
         'ext_missing 1 "a"', 'extension_get_version "pkg"', 'extension_get_option_value "pkg" "flag"',
         'extension_get_option_value "pkg" "blank"', 'extension_get_option_value "pkg" "half"',
         'extension_get_option_value "pkg" "title"', 'extension_get_option_value "pkg" "odd"',
         'extension_get_option_count "pkg"', 'extension_get_option_count "none"', 'ext_interface',
         'ext_null_text', 'ext_struct 7']


def build(folder, files, calls=CALLS, options=OPTIONS):
    g = Game("Extensions")
    lines = "".join(show(c) for c in calls) + "  callc game_end\n  popz.v\n"
    g.add_room("rm", [], creation=lines)
    g.extra["extensions"] = [None, {"folder": "pkg", "name": "pkg", "version": "2.5", "files": files,
                                    "options": options}]
    return g.build(folder)


class ExtensionsTest(unittest.TestCase):
    def run_with(self, library, files, extra=(), **kw):
        with temp_dir() as d:
            if library is not None:
                shutil.copy(os.environ[library], os.path.join(d, "ext.so"))
            code, out, err, debug = run_game(build(d, files, **kw), d, extra)
            return d, code, out.replace(d, "<game>"), err, [line.replace(d, "<game>") for line in debug]

    def test_a_package_library_binds_runs_and_answers(self):
        files = [None, {"name": "ext.dll", "init": "ext_start", "final": "ext_stop", "functions": FUNCTIONS}]
        for library in ("EXTENSION_TEST_LIBRARY", "EXTENSION_TEST_LIBRARY_C"):
            with self.subTest(library=library):
                _, code, out, err, debug = self.run_with(library, files)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                # The initialiser runs while the game file loads, the start routine before the rooms.
                self.assertLess(lines.index("initialised with 800 bytes"), lines.index("ext_start ran"))
                self.assertEqual(lines[lines.index("ext_start ran") + 1], "Done Extension_Initialize")
                self.assertIn("ext_stop ran", lines)
                self.assertIn('Could not find function "ext_missing" in "<game>/ext.dll" with argument types '
                              '[0, 1].', lines)
                self.assertIn("ERROR :: Extension function ext_sum5 has more than 4 parameters and they are "
                              "not all numbers", debug)
                self.assertIn("ERROR :: Extension function ext_sum5 has too many parameters (limit 16) - has 17",
                              debug)
                start = lines.index("Done Extension_Initialize")
                printed = [line for line in lines[start:] if not line.startswith(("Done ", "About to "))]
                self.assertEqual(printed[:18], [
                    "5", "hello bob x2", "argc:2 first:7", "15",
                    # Unbound functions give the number 0.
                    "0", "0",
                    "2.5", "1", "0", "0.50", "Extended", "undefined", "5", "undefined",
                    # The library's view through the interface table: the by-name option queries,
                    # the package list (slot 0 is empty), ext_add as function id 500000, memory
                    # and locks.
                    "version:2.5 title:Extended half:0.5 packages:2/0 add:1/500000 copy:copied mutex:1",
                    # A null text result reads as the empty string.
                    "",
                    # A struct made through the table: two members, one name asked for.
                    "members:2 stored:1 kind:struct", '{ x : 7, name : "ext" }'], out)

    def test_dash_ext_stops_plain_library_calls_only(self):
        files = [{"name": "ext.dll", "functions": FUNCTIONS}]
        calls = ['ext_add 2 3', 'ext_greet "bob" 2', 'ext_values 7 8']
        _, code, out, err, _ = self.run_with("EXTENSION_TEST_LIBRARY", files, extra=["-ext"], calls=calls)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        start = lines.index("About to startroom")
        self.assertEqual(lines[start + 1:start + 4], ["0", "0", "argc:2 first:7"], out)

    def test_the_options_file_hook_calls_the_first_library_of_its_list(self):
        cases = [
            ("missing.dll|ext.so", "pre-graphics hook: hello", None),
            ("missing.dll|other.dll", None, "Failed to initialized extension, tried files: missing.dll|other.dll."),
        ]
        for files, printed, logged in cases:
            with self.subTest(files=files), temp_dir() as d:
                shutil.copy(os.environ["EXTENSION_TEST_LIBRARY"], os.path.join(d, "ext.so"))
                with open(os.path.join(d, "options.ini"), "w") as f:
                    f.write("[Windows]\nPreGraphicsInitFile=%s\nPreGraphicsInitArg=hello\n" % files)
                code, out, err, debug = run_game(build(d, [], calls=[]), d)
                self.assertEqual(code, 0, out + err)
                if printed is not None:
                    self.assertIn(printed, out.splitlines())
                if logged is not None:
                    self.assertIn(logged, debug)
                    self.assertNotIn("pre-graphics hook", out)

    def test_a_missing_start_routine_stops_the_game_start(self):
        files = [{"name": "ext.dll", "init": "ext_nowhere", "functions": FUNCTIONS[:1]}]
        _, code, out, err, _ = self.run_with("EXTENSION_TEST_LIBRARY", files, calls=[])
        self.assertIn("Could not locate initialization function ext_nowhere", out + err)
        self.assertNotIn("Done Extension_Initialize", out)

    def test_a_library_opened_under_another_name_is_freed_by_the_name_it_was_asked_for(self):
        # x.dll is not there (or is a folder); the fallback x.so is the library.
        calls = ['ext_add 2 3', 'external_define "x.dll" "ext_add" 0 0 2 0 0', 'external_call 0 2 3',
                 'external_free "x.dll"', 'ext_add 2 3', 'external_call 0 2 3']
        files = [{"name": "x.dll", "functions": [function("ext_add", 1, [2, 2])]}]
        for kind in ("missing", "folder"):
            with self.subTest(x_dll=kind), temp_dir() as d:
                shutil.copy(os.environ["EXTENSION_TEST_LIBRARY_C"], os.path.join(d, "x.so"))
                if kind == "folder":
                    os.mkdir(os.path.join(d, "x.dll"))
                code, out, err, _ = run_game(build(d, files, calls=calls, options=[]), d)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                start = lines.index("Done Extension_Initialize")
                printed = [line for line in lines[start:] if not line.startswith(("Done ", "About to "))]
                # The package's function and the defined one answer, then neither after the free.
                self.assertEqual(printed[:6], ["5", "0", "5", "undefined", "0", "0"], out)

    def test_libraries_that_do_not_load_are_explained(self):
        cases = [
            ("missing.dll", None, "File doesn't exist."),
            ("folder.dll", "folder", "Path points to a directory, not a file."),
            ("empty.dll", b"", "The file is empty."),
            ("small.dll", b"\x7fELF" + b"\0" * 60, "The file is too small to be a valid library."),
            ("windows.dll", b"MZ" + b"\0" * 100,
             "The file is not a valid library (expected a 0x7f454c46 signature, got 0x4d5a0000). "
             "Looks like a Windows binary (DLL)."),
            ("mac.dll", b"\xcf\xfa\xed\xfe" + b"\0" * 100,
             "The file is not a valid library (expected a 0x7f454c46 signature, got 0xcffaedfe). "
             "Looks like a Mac binary (DyLib)."),
            ("arm.dll", b"\x7fELF\x02\x01\x01" + b"\0" * 11 + b"\xb7\x00" + b"\0" * 60,
             "Machine type mismatch - library is type 183 (AArch64), game is type 62 (x86-64/AMD64)."),
            ("old.dll", b"\x7fELF\x01\x01\x01" + b"\0" * 11 + b"\x03\x00" + b"\0" * 60,
             "The file is not a 64-bit library (ELF class 1)."),
        ]
        with temp_dir() as d:
            files = []
            for name, data, _ in cases:
                if data == "folder":
                    os.mkdir(os.path.join(d, name))
                elif data is not None:
                    with open(os.path.join(d, name), "wb") as f:
                        f.write(data)
                files.append({"name": name, "functions": [function("f_" + name[:-4], 1, [2])]})
            code, out, err, _ = run_game(build(d, files, calls=[]), d)
            out = out.replace(d, "<game>")
        self.assertEqual(code, 0, out + err)
        for name, _, text in cases:
            with self.subTest(name=name):
                line = [line for line in out.splitlines() if line.startswith('dlopen("<game>/%s")' % name)]
                self.assertEqual(len(line), 1, out)
                self.assertTrue(line[0].endswith(". " + text), line[0])


if __name__ == "__main__":
    unittest.main()
