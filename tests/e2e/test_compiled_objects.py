"""A builder-made game with objects, run by the real runner linked with the test game module:
the module's global code reads the object and script tables back, makes an instance of the
grandchild of a three-object parent chain and performs its events, whose code (inherited from
the ancestors) is the module's."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, module_code_up_to, run_test_runner, temp_dir  # noqa: E402

# The report ends the process from inside the running code with exit(): the
# leak check of a sanitizer build would change the exit code.
NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}

# Code entries without bytecode, in the order of the test module's function table.
CODE = module_code_up_to("qxl_Object_obj_deep_Other_10")

# obj_base owns Create and a Step that obj_child's own Step replaces; obj_grandchild owns nothing.
WORLD = [
    {"name": "obj_grandchild", "parent": 2},
    {"name": "obj_base", "events": [{"type": 0, "number": 0, "code": "qxl_Object_obj_base_Create_0"},
                                    {"type": 3, "number": 0, "code": "qxl_Object_obj_probe_Step_0"}]},
    {"name": "obj_child", "parent": 1,
     "events": [{"type": 3, "number": 0, "code": "qxl_Object_obj_child_Step_0"}]},
    {"name": "obj_deep", "events": [{"type": 7, "number": 10, "code": "qxl_Object_obj_deep_Other_10"}]},
]


def world_game(folder, globals_list):
    return build_game(folder, {"version": 15, "header": {"project": "World"}, "code": CODE,
                               "scripts": [None, {"name": "twice", "code": "qxl_Script_twice"}],
                               "globals": globals_list, "objects": WORLD})


class CompiledObjectsTest(unittest.TestCase):
    def test_tables_read_back_and_inherited_events_run_the_module_code(self):
        with temp_dir() as d:
            path = world_game(d, ["qxl_GlobalScript_world_check"])
            code, out, err = run_test_runner(["-game", path, "-headless"], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = [line for line in out.splitlines()
                 if line.startswith(("object ", "obj_grandchild events", "script ", "base ", "child ",
                                     "after ", "probe "))]
        self.assertEqual(lines, [
            "object obj_base: index=1 parent=-",
            "object obj_child: index=2 parent=obj_base",
            "object obj_grandchild: index=0 parent=obj_child",
            "obj_grandchild events: create owner=obj_base step owner=obj_child",
            "script twice: id=100001",
            # The grandparent's Create runs for the grandchild and names the grandparent; the
            # parent's own Step beats the grandparent's.
            "base create: object=obj_grandchild event_object=obj_base type=0 subtype=0 depth=1",
            "child step: object=obj_grandchild event_object=obj_child type=3 subtype=0 depth=1",
            "after the events: depth=0 event_object=-1",
        ], out)
        # The objects' preparation follows the scripts' (whose global code ran above) and
        # counts the internal object too.
        self.assertIn("\nPreparing 5 objects:\n", out)
        self.assertLess(out.index("after the events"), out.index("Preparing 5 objects:"))
        self.assertLess(out.index("Preparing 5 objects:"), out.index("Done ObjectLists"))

    def test_the_33rd_nested_event_ends_the_run_with_the_recursion_report(self):
        with temp_dir() as d:
            path = world_game(d, ["qxl_GlobalScript_deep_check"])
            code, out, err = run_test_runner(["-game", path, "-headless"], cwd=d, extra_env=NO_LEAK_CHECK)
        self.assertEqual(code, 1, out + err)
        depths = [line for line in out.splitlines() if line.startswith("deep: ")]
        self.assertEqual(depths, ["deep: depth=%d" % n for n in range(1, 33)], out)
        self.assertIn("PerformEvent recursion depth failure - check for infinite loops, check objects for "
                      "parenting", out + err)
        self.assertNotIn("Done ObjectLists", out)


if __name__ == "__main__":
    unittest.main()
