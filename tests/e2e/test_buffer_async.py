"""Asynchronous buffer saves and loads in the real runner: saves gathered in a group are one
request whose files land in the group's folder of the save area, a load outside a group reads
its file into a buffer at an offset, each request ends in one save/load event (Other 72) in a
later frame; mixing saves and loads in a group, and deleting a buffer while its load is pending,
are runtime errors."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

BUFFER_TEXT = 13

HAPPY = """
.script buffer_create_event locals=1
  push.d 0
  pop.v.d global.frames
  callc buffer_create 16 1 1
  pop.v.v global.b
  callc buffer_write global.b %d "saved bytes"
  popz.v
  callc buffer_async_group_begin "savegame"
  popz.v
  callp buffer_save_async global.b "one.sav" 0 -1
  callp buffer_save_async global.b "two.sav" 0 5
  callp buffer_save_async global.b "three.sav" 6 -1
  callp buffer_async_group_end
  callc buffer_create 2 1 1
  pop.v.v global.l
  callp buffer_load_async global.l "shipped.bin" 4 -1
  callc show_debug_message "queued"
  popz.v
  exit.e
""" % BUFFER_TEXT

ERRORS = {
    "mixing": """
.script buffer_create_event locals=1
  push.d 0
  pop.v.d global.frames
  callc buffer_create 16 1 1
  pop.v.v global.b
  callc buffer_async_group_begin "g"
  popz.v
  callp buffer_save_async global.b "a.sav" 0 -1
  callp buffer_load_async global.b "a.sav" 0 -1
  callc show_debug_message "not reached"
  popz.v
  exit.e
""",
    "in use": """
.script buffer_create_event locals=1
  push.d 0
  pop.v.d global.frames
  callc buffer_create 2 1 1
  pop.v.v global.b
  callp buffer_load_async global.b "shipped.bin" 0 -1
  callc buffer_delete global.b
  popz.v
  callc show_debug_message "not reached"
  popz.v
  exit.e
""",
}

EVENT = """
.script buffer_async_event
  pushb.v builtin.async_load
  pop.v.v global.m
  callc show_debug_message "event"
  popz.v
  callp ds_map_find_value global.m "id"
  callp ds_map_find_value global.m "status"
  callp ds_map_find_value global.m "error"
  callp buffer_get_size global.l
  exit.e
"""

STEP = """
.script buffer_step_event
  push.v global.frames
  push.d 1
  add.d.v
  pop.v.v global.frames
  push.v global.frames
  push.d 4
  set.d.v lt
  bt more
  callc game_end
  popz.v
more:
  exit.e
"""


def run_game(d, create):
    path = build_game(d, {
        "header": {"project": "BufferAsync", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": create}, {"asm": EVENT}, {"asm": STEP}],
        "objects": [{"name": "obj_buffers", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "buffer_create_event"},
                                {"type": 7, "number": 72, "code": "buffer_async_event"},
                                {"type": 3, "number": 0, "code": "buffer_step_event"}]}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    })
    with open(os.path.join(d, "shipped.bin"), "wb") as f:
        f.write(b"from the bundle")
    data_home = os.path.join(d, "data")
    code, out, err = run_runner_env(["-game", path, "-noaudio"], {"XDG_DATA_HOME": data_home}, cwd=d)
    return code, out, err, os.path.join(data_home, "BufferAsync")


class BufferAsyncTest(unittest.TestCase):
    def test_group_saves_and_a_load_each_end_in_one_event(self):
        with temp_dir() as d:
            code, out, err, area = run_game(d, HAPPY)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            queued = lines.index("queued")
            numbers = [line for line in lines[:queued] if re.fullmatch(r"-?[0-9]+", line)]
            # Three saves in the group answer -1; the group's end and the load give two ids.
            self.assertEqual(numbers[:3], ["-1", "-1", "-1"], out)
            group, load = numbers[3:5]
            self.assertNotEqual(group, load)
            self.assertNotIn("-1", (group, load))
            events = [tuple(lines[i + 1:i + 5]) for i, line in enumerate(lines) if line == "event"]
            # One event each, after the first frame began: the load's buffer has grown to 4 + 15.
            self.assertEqual(sorted(events), sorted([(group, "1", "0", "19"), (load, "1", "0", "19")]), out)
            self.assertGreater(lines.index("event"), queued)
            folder = os.path.join(area, "savegame")
            self.assertEqual(sorted(os.listdir(folder)), ["one.sav", "three.sav", "two.sav"])
            for name, data in (("one.sav", b"saved bytes"), ("two.sav", b"saved"), ("three.sav", b"bytes")):
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertEqual(f.read(), data, name)

    def test_group_and_in_use_errors_stop_the_game(self):
        expected = {
            "mixing": "mixing async save and loads in the same group",
            "in use": "Cannot delete buffer, it's in use by 1 others",
        }
        for name, create in ERRORS.items():
            with self.subTest(name), temp_dir() as d:
                code, out, err, _ = run_game(d, create)
                self.assertIn(expected[name], out + err)
                self.assertNotIn("not reached", out)
                self.assertNotEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
