"""The compiled-game hand-over run by the real runner linked with the test game module: the
module's compiled functions serve the code entries by code index, the runner writes the ids
of its variable, built-in and function name records, and the global initialisation code
reads and writes variables and calls a built-in through those ids."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import (build_game, module_code_up_to, run_runner, run_runner_env,  # noqa: E402
                           run_test_runner, temp_dir)

# The report ends the process from inside the running code with exit(): the
# leak check of a sanitizer build would change the exit code.
NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}

# Code entries without bytecode, in the order of the test module's function table.
CODE = module_code_up_to("qxl_Object_obj_probe_Step_0")


def compiled_game(folder, **extra):
    manifest = {"header": {"project": "Compiled"}, "code": CODE,
                "scripts": [{"name": "twice", "code": "qxl_Script_twice"}],
                "globals": ["qxl_GlobalScript_test_init"]}
    manifest.update(extra)
    return build_game(folder, manifest)


class CompiledGameTest(unittest.TestCase):
    def test_global_code_of_the_module_runs_with_the_ids_the_runner_wrote(self):
        with temp_dir() as d:
            path = compiled_game(d)
            code, out, err = run_test_runner(["-game", path, "-headless"], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        ids = [line for line in lines if line.startswith("ids: ")]
        self.assertEqual(len(ids), 1, out)
        # The one global gets the first slot, the instance name the next one, a built-in
        # variable its index in the built-in table, an unknown built-in -1.
        self.assertIn("greeting_count=100000 probe_value=100001 ", ids[0])
        builtin = int(ids[0].split("argument_count=")[1].split()[0])
        self.assertTrue(0 <= builtin < 100000, ids[0])
        self.assertTrue(ids[0].endswith(" show_debug_message=found missing=-1"), ids[0])
        self.assertIn("greeting_count=3", lines)
        # The script's own record: not a script name of the table, so its preset stays.
        self.assertIn("twice(21)=42 twice ref=100001", lines)

    def test_a_script_named_by_the_function_symbol_gives_its_record_the_script_id(self):
        with temp_dir() as d:
            path = compiled_game(d, scripts=[None, None, {"name": "qxl_Script_twice", "code": "qxl_Script_twice"}])
            code, out, err = run_test_runner(["-game", path, "-headless"], cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertIn("twice(21)=42 twice ref=100002", out.splitlines())

    def test_the_global_list_order_is_kept_and_each_entry_runs_once(self):
        with temp_dir() as d:
            path = compiled_game(d, globals=["qxl_GlobalScript_test_init", "qxl_GlobalScript_test_init"])
            code, out, err = run_test_runner(["-game", path, "-headless"], cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(out.count("greeting_count=3\n"), 2, out)

    def test_the_game_runner_keeps_running_bytecode(self):
        # The same file under the runner's own (empty) module: the entries have no bytecode,
        # so the global code runs nothing and the launch goes on.
        with temp_dir() as d:
            path = compiled_game(d)
            code, out, err = run_runner(["-game", path, "-headless"], cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("greeting_count", out)

    def test_without_a_code_chunk_compiled_code_still_binds_by_index(self):
        # No code entries at all: in compiled mode a script record's second word and the
        # global list still name code indices of the module's table.
        with temp_dir() as d:
            path = build_game(d, {"header": {"project": "NoCodeChunk"},
                                  "scripts": [{"name": "twice", "code": "1"}], "globals": ["0"]})
            code, out, err = run_test_runner(["-game", path, "-headless"], cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertIn("greeting_count=3", out.splitlines())

    def test_without_code_a_script_record_holding_a_text_stops_the_bytecode_launch(self):
        with temp_dir() as d:
            path = build_game(d, {"header": {"project": "NoCodeText"},
                                  "scripts": [{"name": "lonely", "text": "not an index"}]})
            code, out, err = run_runner_env(["-game", path, "-headless"], NO_LEAK_CHECK, cwd=d)
        self.assertEqual(code, 1, out + err)
        self.assertIn("COMPILATION ERROR in Script: lonely\n", err)


if __name__ == "__main__":
    unittest.main()
