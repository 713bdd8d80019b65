"""The step's event passes in a builder-made game run by the real runner offscreen: a driver object
feeds the window synthetic keyboard and mouse input between frames, and the objects print the events
they receive: alarms, keys, mouse buttons with enter and leave, Outside Room and Outside View."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_binary, temp_dir  # noqa: E402

# The passes module's functions, in its table's order.
CODE = [{"name": name} for name in (
    "qxl_GlobalScript_passes_init", "qxl_Object_obj_driver_Step_1", "qxl_Object_obj_driver_Step_2",
    "qxl_Object_obj_passes_event", "qxl_Object_obj_alarm_Create_0", "qxl_Object_obj_alarm_Alarm_0",
    "qxl_Object_obj_made_Create_0", "qxl_Object_obj_mover_Step_0")]

EVENT = "qxl_Object_obj_passes_event"


def events(*pairs, code=EVENT):
    return [{"type": t, "number": n, "code": code} for t, n in pairs]


OBJECTS = [
    {"name": "obj_driver", "events": events((3, 1), code="qxl_Object_obj_driver_Step_1")
        + events((3, 2), code="qxl_Object_obj_driver_Step_2")},
    {"name": "obj_keys", "events": events(*[(t, k) for t in (5, 9, 10) for k in (0, 1, 65)])},
    {"name": "obj_alarm", "events": events((0, 0), code="qxl_Object_obj_alarm_Create_0")
        + events((2, 0), code="qxl_Object_obj_alarm_Alarm_0") + events((2, 1), (2, 2))},
    {"name": "obj_mouse", "sprite": "0",
     "events": events((6, 0), (6, 1), (6, 3), (6, 4), (6, 5), (6, 10), (6, 11), (6, 50), (6, 51))},
    {"name": "obj_mover", "events": events((3, 0), code="qxl_Object_obj_mover_Step_0") + events((7, 0))},
    {"name": "obj_alarm_made", "events": events((0, 0), code="qxl_Object_obj_made_Create_0")
        + events((2, 0))},
    {"name": "obj_view", "events": events((7, 40))},
]

# A visible view without a camera (the driver takes away the one its view entry made): its rectangle
# is the point (0, 0).
ROOM = {"name": "rm_passes", "views_enabled": True, "views": [{"visible": True}],
        "instances": [dict(place, id=100001 + n) for n, place in enumerate([
            {"object": 0}, {"object": 1}, {"object": 2}, {"object": 3, "x": 100, "y": 100},
            {"object": 4, "x": 320, "y": 240}, {"object": 6, "x": 100, "y": 100}])]}


def passes_runner():
    return os.environ["PASSES_RUNNER_BIN"]


def frames_of(out):
    """Each frame's events as (type, subtype, object), in order; a frame opens with "frame n"."""
    frames = []
    for line in out.splitlines():
        if line.startswith("frame "):
            frames.append([])
        elif line.startswith("event ") and frames:
            kind, number, name = line.split()[1:]
            frames[-1].append((int(kind), int(number), name))
    return frames


class EventPassesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with temp_dir() as d:
            game = build_game(d, {"version": 15, "header": {"project": "Passes", "room_order": [0]},
                                  "code": CODE, "globals": ["qxl_GlobalScript_passes_init"],
                                  "objects": OBJECTS, "rooms": [ROOM]})
            code, out, err = run_binary(passes_runner(), ["-game", game], cwd=d)
        cls.out = out + err
        assert code == 0, cls.out
        cls.frames = frames_of(out)
        assert len(cls.frames) >= 10, cls.out

    def of(self, name, frame):
        return [(t, s) for t, s, n in self.frames[frame - 1] if n == name]

    def test_alarms_fire_in_order_and_an_instance_made_by_an_alarm_waits_for_the_next_pass(self):
        alarms = [[(t, s, n) for t, s, n in events if t == 2] for events in self.frames[:5]]
        self.assertEqual(alarms, [
            # Alarm 0 set to 1 in Create fires in the first step; alarm 1 set to 0 never fires.
            [(2, 0, "obj_alarm")],
            # The instance made by that alarm event did not count down in its pass.
            [(2, 0, "obj_alarm_made")],
            [(2, 2, "obj_alarm")],
            [], []], self.out)

    def test_keyboard_events_from_synthetic_input(self):
        self.assertEqual([self.of("obj_keys", n) for n in range(1, 6)], [
            [(5, 0), (9, 0), (10, 0)],
            # A pressed.
            [(5, 65), (9, 65), (5, 1), (9, 1), (10, 0)],
            # A held: (5, 65) then (5, 1); no key pressed or released in the same step.
            [(5, 65), (5, 1), (9, 0), (10, 0)],
            # A released.
            [(10, 65), (5, 0), (9, 0), (10, 1)],
            [(5, 0), (9, 0), (10, 0)]], self.out)

    def test_mouse_enter_buttons_and_leave(self):
        self.assertEqual([self.of("obj_mouse", n) for n in range(4, 10)], [
            [],
            # The mouse came over the instance.
            [(6, 3), (6, 10)],
            [(6, 4), (6, 0), (6, 50)],
            [(6, 5), (6, 0), (6, 50), (6, 1), (6, 51)],
            # Both held: Left Button then Right Button, and no No Button.
            [(6, 0), (6, 50), (6, 1), (6, 51)],
            # Released and moved away.
            [(6, 11)]], self.out)

    def test_outside_room_fires_once_each_time_the_instance_leaves(self):
        leaving = [n for n in range(1, 11) if (7, 0) in self.of("obj_mover", n)]
        self.assertEqual(leaving, [2, 5], self.out)

    def test_the_view_without_a_camera_is_the_point_0_0(self):
        # The instance at (100, 100) lies wholly at positive coordinates: outside view 0 every step.
        self.assertEqual([self.of("obj_view", n) for n in range(1, 11)], [[(7, 40)]] * 10, self.out)


if __name__ == "__main__":
    unittest.main()
