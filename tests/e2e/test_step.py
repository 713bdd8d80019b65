"""The step of a builder-made game run by the real runner offscreen: a persistent recorder object
prints the events it receives; each frame's events come in the step's phase order, and a room change
asked for in Begin Step ends that frame's update (no Step, End Step or Draw)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import TEST_MODULE_CODE, build_game, run_test_runner, temp_dir  # noqa: E402

# The events of one step in the order of its phases: (type, subtype).
ANIMATION_END = (7, 7)
BEGIN_STEP = (3, 1)
ALARM_0 = (2, 0)
STEP = (3, 0)
END_OF_PATH = (7, 8)
END_STEP = (3, 2)
DRAW = (8, 0)
ROOM_START = (7, 4)
ROOM_END = (7, 5)
PHASE_ORDER = [ANIMATION_END, BEGIN_STEP, ALARM_0, STEP, END_OF_PATH, END_STEP, DRAW]


def recorder_game(folder, begin_step_code):
    events = [{"type": 0, "number": 0, "code": "qxl_Object_obj_recorder_Create_0"},
              {"type": 3, "number": 1, "code": begin_step_code},
              {"type": 2, "number": 0, "code": "qxl_Object_obj_recorder_event"},
              {"type": 3, "number": 0, "code": "qxl_Object_obj_recorder_event"},
              {"type": 7, "number": 8, "code": "qxl_Object_obj_recorder_event"},
              {"type": 3, "number": 2, "code": "qxl_Object_obj_recorder_event"},
              {"type": 8, "number": 0, "code": "qxl_Object_obj_recorder_event"},
              {"type": 7, "number": 7, "code": "qxl_Object_obj_recorder_Other_7"},
              {"type": 7, "number": 4, "code": "qxl_Object_obj_recorder_event"},
              {"type": 7, "number": 5, "code": "qxl_Object_obj_recorder_event"}]
    return build_game(folder, {
        "version": 15, "header": {"project": "Step", "room_order": [0]}, "code": TEST_MODULE_CODE,
        "globals": ["qxl_GlobalScript_recorder_init"],
        "objects": [{"name": "obj_recorder", "sprite": "0", "persistent": True, "events": events}],
        "rooms": [{"name": "rm_start", "instances": [{"object": 0}]}]})


def frames_of(out):
    """The recorded events of each frame (a frame opens with its "frame n" line), and the frame in which
    the room change was asked for (None when it was not)."""
    frames, asked = [], None
    for line in out.splitlines():
        if line.startswith("frame "):
            frames.append([])
        elif line.startswith("event ") and frames:
            frames[-1].append(tuple(int(n) for n in line.split()[1:]))
        elif line == "room change asked":
            asked = len(frames)
    return frames, asked


class StepTest(unittest.TestCase):
    def run_game(self, begin_step_code):
        with temp_dir() as d:
            game = recorder_game(d, begin_step_code)
            code, out, err = run_test_runner(["-game", game], cwd=d)
            self.assertEqual(code, 0, out + err)
            return frames_of(out)

    def assert_in_phase_order(self, frames):
        for n, events in enumerate(frames, 1):
            known = [e for e in events if e in PHASE_ORDER]
            self.assertEqual(known, sorted(known, key=PHASE_ORDER.index), "frame %d: %r" % (n, events))

    def test_each_frame_sees_its_events_in_the_order_of_the_phases(self):
        frames, _ = self.run_game("qxl_Object_obj_recorder_event")
        # The animation opens every step: the one-frame sprite wraps each frame.
        self.assertEqual(len(frames), 4)
        for events in frames:
            self.assertEqual(events[0], ANIMATION_END)
            self.assertEqual(events.count(ANIMATION_END), 1)
        self.assert_in_phase_order(frames)

    def test_a_room_change_in_begin_step_ends_the_update_of_that_frame(self):
        frames, asked = self.run_game("qxl_Object_obj_recorder_goto")
        self.assertEqual(len(frames), 4)
        self.assert_in_phase_order(frames)
        self.assertEqual(asked, 2)
        # The update stops after Begin Step; at the end of the frame the room ends and the next
        # one starts (the recorder is persistent, so it sees both).
        that_frame = frames[asked - 1]
        self.assertEqual(that_frame[-3:], [BEGIN_STEP, ROOM_END, ROOM_START], that_frame)
        for later in (STEP, END_OF_PATH, END_STEP, DRAW):
            self.assertNotIn(later, that_frame)
        # No other frame changes the room (the last one ends the game with the room's end).
        for n, events in enumerate(frames[:-1], 1):
            if n != asked:
                self.assertNotIn(ROOM_END, events, "frame %d" % n)


if __name__ == "__main__":
    unittest.main()
