"""Animation curves of a builder-made game (the ACRV chunk) read by the real
runner: the builder's dump gives back what it wrote; a linear channel
evaluates between its points with the input clamped to 0..1; a catmull-rom
and a bezier channel pass through their points; an offset 0 leaves an empty
curve in its slot; a curve of the file cannot be destroyed, a runtime curve
can and its slot is reused; every error of the built-ins and the properties
is caught by a script try and printed; a damaged chunk fails the load."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, dump_game, run_runner, temp_dir  # noqa: E402
from test_surfaces import call_case, caught, show  # noqa: E402

LINEAR = {"name": "ramp", "channels": [{"name": "x", "type": 0, "points": [[0, 0], [1, 10]]}]}
SMOOTH = {"name": "smooth", "channels": [
    {"name": "cr", "type": 1, "iterations": 16, "points": [[0, 0], [0.25, 4], [0.5, 2], [1, 8]]},
    {"name": "bz", "type": 2, "iterations": 16,
     "points": [[0, 0, 0, 0, 0.1, 0.5], [0.5, 5, -0.1, 0, 0.1, 0], [1, 3, -0.2, 1, 0, 0]]}]}
SHORT = {"name": "short", "channels": [{"name": "one", "type": 1, "points": [[0.5, 3]]}]}
CURVES = [LINEAR, SMOOTH, None, SHORT]


def evaluate(channel, x):
    return show("callc animcurve_channel_evaluate %s %s" % (channel, x))


def channel_of(curve, channel):
    return "  callc animcurve_get_channel %s %s\n  pop.v.v local.c\n" % (curve, channel)


# Sets property name of the struct in variable obj to the value in variable value.
def set_property(obj, name, value):
    return "  push.v %s\n  push.v %s\n  push.i -9\n  pop.v.v stack.%s\n" % (value, obj, name)


# local.d = [first, second]
def pair(first, second):
    return ("  callc array_create 1 %s\n  pop.v.v local.d\n  callc array_push local.d %s\n  popz.v\n"
            % (first, second))


CASES = ["destroy_file_curve", "get_missing", "channel_range", "evaluate_number", "evaluate_count",
         "get_channel_object", "channels_point", "channels_number"]

ERRORS = (
    caught("destroy_file_curve", "  callc animcurve_destroy 0\n  popz.v\n")
    + caught("get_missing", "  callc animcurve_get 40\n  popz.v\n")
    + caught("channel_range", "  callc animcurve_get_channel 2 0\n  popz.v\n")
    + caught("evaluate_number", "  callc animcurve_channel_evaluate 3 0.5\n  popz.v\n")
    + caught("evaluate_count", "  callc animcurve_channel_evaluate 3\n  popz.v\n")
    + caught("get_channel_object", "  callc animcurve_channel_new\n  pop.v.v local.b\n"
             "  callc animcurve_get_channel local.b 0\n  popz.v\n")
    + caught("channels_point", "  callc animcurve_create\n  pop.v.v local.c\n"
             "  callc animcurve_channel_new\n  pop.v.v local.a\n"
             "  callc animcurve_point_new\n  pop.v.v local.b\n"
             + pair("local.a", "local.b") + set_property("local.c", "channels", "local.d"))
    + caught("channels_number", "  callc animcurve_create\n  pop.v.v local.c\n"
             "  push.d 5\n  conv.d.v\n  pop.v.v local.d\n" + set_property("local.c", "channels", "local.d")))

CREATION = (
    ".script rc locals=4\n"
    + channel_of(0, 0) + evaluate("local.c", 0.25) + evaluate("local.c", -3) + evaluate("local.c", 7)
    + channel_of(1, '"cr"') + evaluate("local.c", 0) + evaluate("local.c", 0.25) + evaluate("local.c", 0.5)
    + evaluate("local.c", 1)
    + channel_of(1, 1) + evaluate("local.c", 0) + evaluate("local.c", 0.5) + evaluate("local.c", 1)
    + show('callc animcurve_get_channel_index 1 "bz"') + show('callc animcurve_get_channel 1 "none"')
    + show("callc animcurve_get_channel 40 0")
    + show("callc animcurve_exists 2") + show("callc animcurve_exists 99")
    # The one-point catmull-rom channel builds no samples: its message, then 0.
    + channel_of(3, 0) + evaluate("local.c", 0.5)
    # A new channel given the points (0, 0) and (1, 20); changing the second
    # point's value rebuilds the samples.
    + "  callc animcurve_channel_new\n  pop.v.v local.c\n"
    + "  callc animcurve_point_new\n  pop.v.v local.a\n  callc animcurve_point_new\n  pop.v.v local.b\n"
    + "  push.d 1\n  conv.d.v\n  pop.v.v local.d\n" + set_property("local.b", "posx", "local.d")
    + "  push.d 20\n  conv.d.v\n  pop.v.v local.d\n" + set_property("local.b", "value", "local.d")
    + pair("local.a", "local.b") + set_property("local.c", "points", "local.d")
    + evaluate("local.c", 0.25)
    + "  push.d 40\n  conv.d.v\n  pop.v.v local.d\n" + set_property("local.b", "value", "local.d")
    + evaluate("local.c", 0.25)
    # Runtime curves take the lowest free slot; destroyed, their struct no
    # longer exists and the slot is reused.
    + "  callc animcurve_create\n  pop.v.v local.b\n"
    + show("callc animcurve_exists local.b")
    + "  callc animcurve_destroy local.b\n  popz.v\n"
    + show("callc animcurve_exists local.b") + show("callc animcurve_exists 4")
    + "  callc animcurve_create\n  popz.v\n"
    + show("callc animcurve_exists 4")
    + "".join(call_case(name) for name in CASES)
    + "  callc game_end\n  popz.v\n  exit.e\n")


def game(d, curves):
    manifest = {"version": 15, "header": {"room_order": [0]},
                "code": [{"asm": ERRORS + CREATION}],
                "scripts": [{"name": n, "code": n} for n in CASES],
                "curves": curves,
                "objects": [{"name": "obj", "events": []}],
                "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}
    return build_game(d, manifest)


class AnimCurvesTest(unittest.TestCase):
    def test_curves_round_trip_evaluate_and_raise_their_errors(self):
        with temp_dir() as d:
            path = game(d, CURVES)
            listing = dump_game(path)
            code, out, err = run_runner(["-game", path, "-noaudio"], cwd=d)
        content = [c["content"] for c in listing["chunks"] if c["tag"] == "ACRV"][0]
        self.assertEqual([c and c["name"] for c in content["curves"]], ["ramp", "smooth", None, "short"])
        bz = content["curves"][1]["channels"][1]
        self.assertEqual((bz["type"], bz["iterations"]), (2, 16))
        for got, wanted in zip(bz["points"][1], [0.5, 5, -0.1, 0, 0.1, 0]):
            self.assertAlmostEqual(got, wanted, places=6)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        start = lines.index("About to startroom") + 1
        self.assertEqual(lines[start:start + 27], [
            "2.50", "0", "10",
            "0", "4", "2", "8",
            "0", "5", "3",
            "1", "-1", "-1",
            "1", "0",
            "Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required", "0",
            "5", "10",
            "1", "0", "0", "1",
            "animcurve_destroy() - can't delete a curve created in the IDE",
            "animcurve_get() - specified curve not valid",
            "animcurve_get_channel() - specified channel index out of range",
            "animcurvechannel_evaluate() - first parameter is not valid animation curve channel",
        ], out)
        self.assertEqual(lines[start + 27:start + 31], [
            "animcurvechannel_evaluate() - wrong number of arguments",
            "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)",
            "Entry 1 in array passed to channels property is not an animation curve channel",
            "none",
        ], out)

    def test_a_curve_record_past_the_file_fails_the_load(self):
        with temp_dir() as d:
            path = game(d, [LINEAR])
            with open(path, "rb") as f:
                data = bytearray(f.read())
            body = data.index(b"ACRV") + 8
            record = struct.unpack_from("<I", data, body + 8)[0]
            struct.pack_into("<i", data, record + 8, 0x7FFFFFF)
            with open(path, "wb") as f:
                f.write(data)
            code, out, err = run_runner(["-game", path, "-noaudio"], cwd=d)
        self.assertEqual(code, 1, out + err)
        self.assertIn("Game data: chunk ACRV is malformed (curve record past the file or iterations past the limit)",
                      out + err)


# A new channel in local.c with points (0, 0) and (1, 20) of the given type, its iterations set to the
# number in local.d by the property's setter.
def channel_with_iterations(kind, iterations):
    return ("  callc animcurve_channel_new\n  pop.v.v local.c\n"
            "  callc animcurve_point_new\n  pop.v.v local.a\n  callc animcurve_point_new\n  pop.v.v local.b\n"
            "  push.d 1\n  conv.d.v\n  pop.v.v local.d\n" + set_property("local.b", "posx", "local.d")
            + "  push.d 20\n  conv.d.v\n  pop.v.v local.d\n" + set_property("local.b", "value", "local.d")
            + pair("local.a", "local.b") + set_property("local.c", "points", "local.d")
            + "  push.d %d\n  conv.d.v\n  pop.v.v local.d\n" % kind + set_property("local.c", "type", "local.d")
            + "  push.d %d\n  conv.d.v\n  pop.v.v local.d\n" % iterations
            + set_property("local.c", "iterations", "local.d"))


LIMIT = 65536


class CurveLimitsTest(unittest.TestCase):
    def test_iterations_past_the_limit_are_refused_where_they_are_set(self):
        # (label, type, iterations, the line printed: the caught message, else the value at 0.5)
        cases = [
            ("bezier at the limit", 2, LIMIT, "10"),
            ("catmull-rom at the limit", 1, LIMIT, "10"),
            ("bezier past it", 2, LIMIT + 1,
             "AnimationCurveChannel iterations %d are past the limit of %d" % (LIMIT + 1, LIMIT)),
            ("catmull-rom at the int32 limit", 1, 2147483647,
             "AnimationCurveChannel iterations 2147483647 are past the limit of %d" % LIMIT),
            ("none: the last point only", 2, -5, "20"),
        ]
        for label, kind, iterations, printed in cases:
            with self.subTest(label), temp_dir() as d:
                script = caught("set", channel_with_iterations(kind, iterations)
                                + evaluate("local.c", 0.5))
                manifest = {"version": 15, "header": {"room_order": [0]},
                            "code": [{"asm": script + ".script rc locals=4\n" + call_case("set")
                                      + "  callc game_end\n  popz.v\n  exit.e\n"}],
                            "scripts": [{"name": "set", "code": "set"}],
                            "objects": [{"name": "obj", "events": []}],
                            "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}
                code, out, err = run_runner(["-game", build_game(d, manifest), "-noaudio"], cwd=d)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                start = lines.index("About to startroom") + 1
                self.assertEqual(lines[start], printed if printed.startswith("A") else printed, out)
                if not printed.startswith("A"):
                    self.assertEqual(lines[start + 1], "none", out)

    def test_iterations_past_the_limit_in_the_file_fail_the_load(self):
        for iterations, loads in [(LIMIT, True), (LIMIT + 1, False), (2147483647, False)]:
            with self.subTest(iterations=iterations), temp_dir() as d:
                curve = {"name": "big", "channels": [{"name": "b", "type": 2, "iterations": iterations,
                                                      "points": [[0, 0], [1, 10]]}]}
                # The room's creation code evaluates the curve's channel at 0.5.
                manifest = {"version": 15, "header": {"room_order": [0]}, "curves": [curve],
                            "code": [{"asm": ".script rc locals=4\n" + channel_of(0, 0) + evaluate("local.c", 0.5)
                                      + "  callc game_end\n  popz.v\n  exit.e\n"}],
                            "objects": [{"name": "obj", "events": []}],
                            "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}
                code, out, err = run_runner(["-game", build_game(d, manifest), "-noaudio"], cwd=d)
                if loads:
                    self.assertEqual(code, 0, out + err)
                    lines = out.splitlines()
                    self.assertEqual(lines[lines.index("About to startroom") + 1], "5", out)
                else:
                    self.assertEqual(code, 1, out + err)
                    self.assertIn("Game data: chunk ACRV is malformed (curve record past the file or iterations "
                                  "past the limit)", out + err)


if __name__ == "__main__":
    unittest.main()
