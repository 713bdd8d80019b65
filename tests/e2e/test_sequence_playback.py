"""A sequence of the game file played by the real runner: the room's asset layer holds a sequence
element; the sequence's instance track makes its puppet instance and moves it with its position
sub-track, its message keys reach the listener's Broadcast Message event with event_data, its moment
keys call their scripts (the last ends the game) and its step method runs every step."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402

CODE = """
.script rc locals=0
  exit.e
.script on_message locals=0
  pushb.v builtin.event_data
  pop.v.v global.m
  callc show_debug_message "message"
  popz.v
  callp ds_map_find_value global.m "message"
  callp ds_map_find_value global.m "event_type"
  exit.e
.script puppet_step locals=0
  callc show_debug_message "puppet"
  popz.v
  callp string_format self.x 0 1
  exit.e
.script moment_script locals=0
  callc show_debug_message "moment"
  popz.v
  exit.e
.script end_script locals=0
  callc show_debug_message "end"
  popz.v
  callc game_end
  popz.v
  exit.e
.script seq_step locals=0
  callc show_debug_message "sequence step"
  popz.v
  exit.e
"""


def key(frame, length, **channel):
    return {"frame": frame, "length": length, "stretch": False, "disabled": False,
            "channels": [dict(channel=0, **channel)]}


def ramp(frame, values):
    return {"frame": frame, "length": 1, "stretch": False, "disabled": False,
            "channels": [{"channel": c, "value": v, "curveIndex": -1} for c, v in enumerate(values)]}


SEQUENCE = {
    "name": "seq_show", "loopmode": 0, "playbackSpeed": 1, "playbackSpeedType": 1, "length": 10,
    "xorigin": 0, "yorigin": 0, "volume": 1,
    "messages": [key(2, 0, events=["hello", "world"])],
    "tracks": [{"model": "InstanceTrack", "name": "puppet", "keyframes": [key(0, 10, object=1)],
                "tracks": [{"model": "RealTrack", "name": "position", "subType": 14, "interpolation": 1,
                            "keyframes": [ramp(0, [0, 0]), ramp(10, [100, 50])]}]}],
    "events": [[3, "seq_step"]],
    "moments": [key(3, 0, event="moment_script"), key(6, 0, event="end_script")],
}


MANIFEST = {
    "header": {"room_order": [0], "last_instance_id": 100001},
    "code": [{"asm": CODE}],
    "scripts": [{"name": s, "code": s} for s in ["on_message", "puppet_step", "moment_script", "end_script",
                                                  "seq_step"]],
    "sequences": [SEQUENCE],
    "objects": [{"name": "obj_listener", "events": [{"type": 7, "number": 76, "code": "on_message"}]},
                {"name": "obj_puppet", "events": [{"type": 3, "number": 0, "code": "puppet_step"}]}],
    "rooms": [{"name": "rm", "creation_code": "rc",
               "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
               "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0, "instances": [100001]},
                          {"name": "Show", "id": 2, "type": 3, "depth": 100,
                           "assets": {"sequences": [{"name": "show", "sequence": 0}]}}]}],
}


def game(d):
    return build_game(d, MANIFEST)


def listed_game(d):
    """The same sequence named by the room record's own sequence list instead of a layer element."""
    manifest = {
        "header": {"room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": CODE}],
        "scripts": [{"name": s, "code": s} for s in ["moment_script", "end_script", "seq_step"]],
        "sequences": [SEQUENCE],
        "objects": [{"name": "obj_listener", "events": [{"type": 7, "number": 76, "code": "on_message"}]},
                    {"name": "obj_puppet", "events": [{"type": 3, "number": 0, "code": "puppet_step"}]}],
        "rooms": [{"name": "rm", "creation_code": "rc", "layers": [], "sequences": [0, 7]}],
    }
    return build_game(d, manifest)


class SequencePlaybackTest(unittest.TestCase):
    def test_the_rooms_sequence_list_becomes_a_layer_that_plays(self):
        with temp_dir() as d:
            code, out, err = run_runner(["-game", listed_game(d)], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        # Index 7 names no sequence and is passed over; sequence 0 plays to its last moment.
        self.assertEqual(lines.count("moment"), 1, out)
        self.assertIn("end", lines, out)
        xs = [float(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == "puppet"]
        self.assertEqual(xs[:3], [10.0, 20.0, 30.0], out)

    def test_the_sequence_plays_with_its_events(self):
        with temp_dir() as d:
            code, out, err = run_runner(["-game", game(d)], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        # The puppet follows the position ramp, one frame per step.
        xs = [float(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == "puppet"]
        self.assertEqual(xs[:6], [10.0, 20.0, 30.0, 40.0, 50.0, 60.0], out)
        # Both messages of the key, in order, then the moments.
        messages = [(lines[i + 1], lines[i + 2]) for i, line in enumerate(lines) if line == "message"]
        self.assertEqual(messages, [("hello", "sequence event"), ("world", "sequence event")], out)
        self.assertLess(lines.index("message"), lines.index("moment"), out)
        self.assertLess(lines.index("moment"), lines.index("end"), out)
        self.assertEqual(lines.count("moment"), 1, out)
        self.assertGreaterEqual(lines.count("sequence step"), 6, out)


def failing_game(d, failure, install_handler):
    """The sequence game whose last moment script fails; rc installs a handler returning 3 when asked."""
    code = CODE.replace('  callc game_end\n  popz.v\n', failure)
    code += ".script on_error locals=0\n  push.d 3\n  conv.d.v\n  ret.v\n"
    if install_handler:
        # Script ids count from 100000 in the order of the manifest's scripts: on_error is the sixth.
        code = code.replace(".script rc locals=0\n",
                            ".script rc locals=0\n  push.d 100005\n  conv.d.v\n"
                            "  call.i exception_unhandled_handler 1\n  popz.v\n", 1)
    manifest = json.loads(json.dumps(dict(MANIFEST)))
    manifest["code"] = [{"asm": code}]
    manifest["scripts"].append({"name": "on_error", "code": "on_error"})
    return build_game(d, manifest)


class ErrorExitTest(unittest.TestCase):
    def test_an_error_exit_ends_the_run_before_the_process(self):
        # The room's sequence element holds a sequence instance while the error ends the process: the
        # run's shutdown releases it while its services still exist.
        cases = [
            ("uncaught error", '  callc abs "text"\n  popz.v\n', False, 1, "abs argument 1 incorrect type"),
            ("fatal interpreter error", "  break.e -99\n", False, 1, "Unhandled break instruction"),
            ("handler's exit code", '  callc abs "text"\n  popz.v\n', True, 3, None),
        ]
        for label, failure, handler, exit_code, message in cases:
            with self.subTest(label), temp_dir() as d:
                code, out, err = run_runner(["-game", failing_game(d, failure, handler)], cwd=d)
                self.assertEqual(code, exit_code, out + err)
                self.assertIn("end", out.splitlines(), out)
                if message is not None:
                    self.assertIn(message, out + err)
                # Nothing is reached at exit that is gone (the sanitizers' reports).
                self.assertNotIn("Sanitizer", err)
                self.assertNotIn("runtime error:", err)


if __name__ == "__main__":
    unittest.main()
