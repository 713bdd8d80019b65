"""A sequence built by a script and run by the real runner: an instance track with a real sub-track
renamed "position", its keyframes made by sequence_keyframe_new(3), played on a layer with
layer_sequence_create: the instance moves as keyed. The same script checks the built-ins and
properties around it: sequence_exists(-1) is 0 while sequence_get(-1) raises, a sequence of the game
file cannot be destroyed, a track array [a, b] reads back b, a from a sequence and a, b from a track,
a track already in a list is refused, and the messages of rejected writes."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402
from test_surfaces import caught, show  # noqa: E402

# A sequence of the game file (index 0): scripts cannot destroy it.
FILE_SEQUENCE = {"name": "seq_file", "loopmode": 0, "playbackSpeed": 1, "playbackSpeedType": 1, "length": 10,
                 "xorigin": 0, "yorigin": 0, "volume": 1, "tracks": []}


def get(obj, name, dest):
    return "  push.v %s\n  push.i -9\n  push.v stack.%s\n  pop.v.v %s\n" % (obj, name, dest)


def put(obj, name, value):
    return "  push.v %s\n  push.v %s\n  push.i -9\n  pop.v.v stack.%s\n" % (value, obj, name)


def number(dest, value):
    return "  push.d %s\n  conv.d.v\n  pop.v.v %s\n" % (value, dest)


def text(dest, value):
    return '  push.s "%s"\n  conv.s.v\n  pop.v.v %s\n' % (value, dest)


def array(dest, *items):
    lines = "  callc array_create 0\n  pop.v.v %s\n" % dest
    for item in items:
        lines += "  callc array_push %s %s\n  popz.v\n" % (dest, item)
    return lines


def new(dest, builtin, kind):
    return "  callc %s %d\n  pop.v.v %s\n" % (builtin, kind, dest)


def keyframe(dest, frame, length, values):
    """global.<dest> = a real keyframe at frame with one key per value (channel = position)."""
    lines = new(dest, "sequence_keyframe_new", 3) + number("global.n", frame) + put(dest, "frame", "global.n")
    lines += number("global.n", length) + put(dest, "length", "global.n")
    keys = []
    for channel, value in enumerate(values):
        k = "global.k%d" % channel
        lines += new(k, "sequence_keyframedata_new", 3) + number("global.n", channel) + put(k, "channel", "global.n")
        lines += number("global.n", value) + put(k, "value", "global.n")
        keys.append(k)
    return lines + array("global.list", *keys) + put(dest, "channels", "global.list")


def name_of(track_list, index):
    return ("  callc array_get %s %d\n  pop.v.v global.t\n" % (track_list, index) + get("global.t", "name", "global.v")
            + "  callc show_debug_message global.v\n  popz.v\n")


def named_track(dest, name):
    return new(dest, "sequence_track_new", 11) + text("global.v", name) + put(dest, "name", "global.v")


# The creation code: the instance track moves obj_puppet (object 1) from (0, 0) to (100, 50) over
# 10 frames, one frame a step.
BUILD = (
    ".script rc locals=4\n"
    + "  callc sequence_create\n  pop.v.v global.seq\n"
    + number("global.n", 10) + put("global.seq", "length", "global.n")
    + number("global.n", 1) + put("global.seq", "playbackSpeed", "global.n")
    + put("global.seq", "playbackSpeedType", "global.n")
    + new("global.track", "sequence_track_new", 14) + text("global.v", "puppet") + put("global.track", "name", "global.v")
    + new("global.kf", "sequence_keyframe_new", 14) + number("global.n", 10) + put("global.kf", "length", "global.n")
    + new("global.kd", "sequence_keyframedata_new", 14) + number("global.n", 0) + put("global.kd", "channel", "global.n")
    + number("global.n", 1) + put("global.kd", "objectIndex", "global.n")
    + array("global.list", "global.kd") + put("global.kf", "channels", "global.list")
    + array("global.list", "global.kf") + put("global.track", "keyframes", "global.list")
    + new("global.pos", "sequence_track_new", 3)
    + get("global.pos", "subType", "global.v") + "  callc show_debug_message global.v\n  popz.v\n"
    + text("global.v", "position") + put("global.pos", "name", "global.v")
    + get("global.pos", "subType", "global.v") + "  callc show_debug_message global.v\n  popz.v\n"
    + number("global.n", 1) + put("global.pos", "interpolation", "global.n")
    + keyframe("global.first", 0, 1, [0, 0]) + keyframe("global.last", 10, 1, [100, 50])
    + array("global.list", "global.first", "global.last") + put("global.pos", "keyframes", "global.list")
    + array("global.list", "global.pos") + put("global.track", "tracks", "global.list")
    + array("global.list", "global.track") + put("global.seq", "tracks", "global.list")
    + '  callc layer_sequence_create "Assets" 0 0 global.seq\n  popz.v\n'
    # The lookups.
    + show("callc sequence_exists -1") + show("callc sequence_exists global.seq")
    + show("callc sequence_exists 0")
    + "  call.i get_minus_one 0\n  call.i show_debug_message 1\n  popz.v\n"
    + "  call.i destroy_file 0\n  call.i show_debug_message 1\n  popz.v\n"
    # [a, b] into a sequence reads b, a; into a track a, b.
    + "  callc sequence_create\n  pop.v.v global.other\n"
    + named_track("global.a", "a") + named_track("global.b", "b")
    + array("global.list", "global.a", "global.b") + put("global.other", "tracks", "global.list")
    + get("global.other", "tracks", "global.got") + name_of("global.got", 0) + name_of("global.got", 1)
    + named_track("global.group", "group") + named_track("global.c", "c") + named_track("global.d", "d")
    + array("global.list", "global.c", "global.d") + put("global.group", "tracks", "global.list")
    + get("global.group", "tracks", "global.got") + name_of("global.got", 0) + name_of("global.got", 1)
    + "  call.i listed_elsewhere 0\n  call.i show_debug_message 1\n  popz.v\n"
    # Rejected writes.
    + number("global.n", 3) + put("global.seq", "loopmode", "global.n")
    + get("global.seq", "loopmode", "global.v") + "  callc show_debug_message global.v\n  popz.v\n"
    + "".join("  call.i %s 0\n  call.i show_debug_message 1\n  popz.v\n" % name
              for name in ["read_only", "bad_track", "bad_keyframe"])
    + "  exit.e\n"
    + ".script puppet_step locals=0\n"
    + '  callc show_debug_message "puppet"\n  popz.v\n  callp string_format self.x 0 1\n'
    + "  push.v global.steps\n  push.d 1\n  add.d.v\n  pop.v.v global.steps\n"
    + "  push.v global.steps\n  push.d 4\n  set.d.v eq\n  bf go\n  callc game_end\n  popz.v\ngo:\n  exit.e\n"
    + ".script init locals=0\n" + number("global.steps", 0) + "  exit.e\n"
    + caught("get_minus_one", "  callc sequence_get -1\n  popz.v\n")
    + caught("destroy_file", "  callc sequence_destroy 0\n  popz.v\n")
    + caught("listed_elsewhere", array("global.list", "global.a") + put("global.group", "tracks", "global.list"))
    + caught("read_only", number("global.n", 5) + put("global.track", "type", "global.n"))
    + caught("bad_track", "  callc sequence_track_new 12\n  popz.v\n")
    + caught("bad_keyframe", "  callc sequence_keyframe_new 8\n  popz.v\n")
)

CASES = ["get_minus_one", "destroy_file", "listed_elsewhere", "read_only", "bad_track", "bad_keyframe"]


def built_game(d):
    manifest = {
        "version": 15,
        "header": {"project": "SequenceBuilt", "room_order": [0]},
        "code": [{"asm": BUILD}],
        "scripts": [{"name": n, "code": n} for n in CASES + ["init"]], "globals": ["init"],
        "sequences": [FILE_SEQUENCE],
        "objects": [{"name": "obj_none", "events": []},
                    {"name": "obj_puppet", "events": [{"type": 3, "number": 0, "code": "puppet_step"}]}],
        "rooms": [{"name": "rm", "creation_code": "rc",
                   "layers": [{"name": "Assets", "id": 1, "type": 3, "depth": 100, "assets": {}}]}],
    }
    return build_game(d, manifest)


def say_value(variable):
    return "  callc show_debug_message %s\n  popz.v\n" % variable


def read(obj, name):
    """Prints obj.name."""
    return get(obj, name, "global.v") + say_value("global.v")


def element_of(list_variable, index):
    return "  callc array_get %s %d\n  pop.v.v global.v\n" % (list_variable, index) + say_value("global.v")


def key_of(dest, kind, channel):
    return (new(dest, "sequence_keyframedata_new", kind) + number("global.n", channel)
            + put(dest, "channel", "global.n"))


def call_case(name):
    return "  call.i %s 0\n  call.i show_debug_message 1\n  popz.v\n" % name


# Each line prints one reading; the expected lines are in PROPERTY_LINES.
PROPERTIES = (
    ".script rc locals=4\n"
    + "  callc sequence_create\n  pop.v.v global.seq\n"
    + read("global.seq", "playbackSpeed") + read("global.seq", "volume") + read("global.seq", "loopmode")
    + get("global.seq", "tracks", "global.got") + "  callp array_length global.got\n"
    + get("global.seq", "momentKeyframes", "global.got") + "  callp array_length global.got\n"
    + number("global.n", 2.9) + put("global.seq", "loopmode", "global.n") + read("global.seq", "loopmode")
    + number("global.n", -1) + put("global.seq", "loopmode", "global.n") + read("global.seq", "loopmode")
    + number("global.n", -5) + put("global.seq", "length", "global.n") + read("global.seq", "length")
    + number("global.n", -1) + put("global.seq", "volume", "global.n") + read("global.seq", "volume")
    # Channels read back sorted by channel; a repeated channel keeps the later key.
    + new("global.kf", "sequence_keyframe_new", 3) + key_of("global.x", 3, 2) + key_of("global.y", 3, 0)
    + array("global.list", "global.x", "global.y") + put("global.kf", "channels", "global.list")
    + get("global.kf", "channels", "global.got") + "  callc array_get global.got 0\n  pop.v.v global.t\n"
    + read("global.t", "channel")
    + key_of("global.x", 3, 1) + key_of("global.y", 3, 1)
    + array("global.list", "global.x", "global.y") + put("global.kf", "channels", "global.list")
    + get("global.kf", "channels", "global.got") + "  callp array_length global.got\n"
    # A colour from alpha, red, green, blue.
    + key_of("global.c", 4, 0) + array("global.list", 1, 1, 0, 0) + put("global.c", "colour", "global.list")
    + get("global.c", "color", "global.got") + element_of("global.got", 0) + element_of("global.got", 1)
    + element_of("global.got", 2) + call_case("short_colour")
    # The alignment word.
    + key_of("global.t", 17, 0) + number("global.n", 2) + put("global.t", "alignmentV", "global.n")
    + number("global.n", 1) + put("global.t", "alignmentH", "global.n")
    + read("global.t", "alignmentV") + read("global.t", "alignmentH")
    + number("global.n", 256) + put("global.t", "alignmentH", "global.n") + read("global.t", "alignmentH")
    # Curves: none, a new curve, dropped by a value write; a curve that does not exist.
    + key_of("global.r", 3, 0) + read("global.r", "curve")
    + "  callc animcurve_create\n  pop.v.v global.curve\n" + put("global.r", "curve", "global.curve")
    + get("global.r", "curve", "global.v") + "  callp animcurve_exists global.v\n"
    + number("global.n", 5) + put("global.r", "value", "global.n") + read("global.r", "curve")
    + call_case("missing_curve") + call_case("number_event") + call_case("missing_sequence")
    # Visibility by tags; keyless tracks.
    + new("global.g", "sequence_track_new", 11) + number("global.n", 0) + put("global.g", "visible", "global.n")
    + put("global.g", "visible", "global.n") + read("global.g", "visible")
    + number("global.n", 1) + put("global.g", "visible", "global.n") + read("global.g", "visible")
    + read("global.g", "keyframes") + call_case("group_keyframes")
    + new("global.m", "sequence_track_new", 8) + read("global.m", "mask") + read("global.m", "keyframes")
    # A sequence instance on a layer: the head clamps into 0 .. length, the direction takes the sign,
    # an index naming no sequence is refused on the console, the element is found.
    + number("global.n", 60) + put("global.seq", "length", "global.n")
    + '  callc layer_sequence_create "Assets" 0 0 global.seq\n  pop.v.v global.el\n'
    + "  callc layer_sequence_get_instance global.el\n  pop.v.v global.inst\n"
    + number("global.n", 1000) + put("global.inst", "headPosition", "global.n") + read("global.inst", "headPosition")
    + number("global.n", -3) + put("global.inst", "headPosition", "global.n") + read("global.inst", "headPosition")
    + number("global.n", 0) + put("global.inst", "headDirection", "global.n") + read("global.inst", "headDirection")
    + number("global.n", -0.5) + put("global.inst", "headDirection", "global.n")
    + read("global.inst", "headDirection")
    + number("global.n", 99) + put("global.inst", "sequence", "global.n")
    + get("global.inst", "sequence", "global.v") + "  callp sequence_exists global.v\n"
    + get("global.inst", "elementID", "global.v") + "  push.v global.v\n  push.v global.el\n  sub.v.v\n"
    + "  call.i show_debug_message 1\n  popz.v\n"
    + call_case("paused_write")
    + "  callc game_end\n  popz.v\n  exit.e\n"
    + caught("paused_write", number("global.n", 1) + put("global.inst", "paused", "global.n"))
    + caught("short_colour", array("global.list", 1, 2, 3) + put("global.c", "colour", "global.list"))
    + caught("missing_curve", number("global.n", 99) + put("global.r", "curve", "global.n"))
    + caught("number_event", key_of("global.e", 15, 0) + array("global.list", 5)
             + put("global.e", "events", "global.list"))
    + caught("missing_sequence", key_of("global.q", 7, 0) + number("global.n", 99)
             + put("global.q", "sequence", "global.n"))
    + caught("group_keyframes", array("global.list") + put("global.g", "keyframes", "global.list"))
)

PROPERTY_CASES = ["short_colour", "missing_curve", "number_event", "missing_sequence", "group_keyframes",
                  "paused_write"]

PROPERTY_LINES = [
    "30", "1", "0", "0", "0",
    "2", "Trying to set loopmode property of sequence to out-of-bounds value -1.000000", "2",
    "0", "0",
    "0", "1",
    "1", "1", "0", "Invalid array passed to color property",
    "2", "1", "0",
    "-1", "1", "-1",
    "Invalid curve passed to curve property of keyframe channel",
    "Entry 0 in array passed to events property is not a string",
    "Invalid sequence passed to sequence property of keyframe channel",
    "0", "1", "-1", "Track data is corrupted",
    "-1", "-1",
    "60", "0", "1", "-1",
    "sequence property - specified sequence does not exist", "1", "0",
    "Unable to set property",
]


def property_game(d):
    manifest = {
        "version": 15,
        "header": {"project": "SequenceProperties", "room_order": [0]},
        "code": [{"asm": PROPERTIES}],
        "scripts": [{"name": n, "code": n} for n in PROPERTY_CASES],
        "objects": [{"name": "obj_none", "events": []}],
        "rooms": [{"name": "rm", "creation_code": "rc",
                   "layers": [{"name": "Assets", "id": 1, "type": 3, "depth": 100, "assets": {}}]}],
    }
    return build_game(d, manifest)


class SequenceScriptsTest(unittest.TestCase):
    def test_the_properties_convert_clamp_and_refuse_as_the_struct_view_says(self):
        with temp_dir() as d:
            code, out, err = run_runner(["-game", property_game(d), "-noaudio"], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = [line for line in out.splitlines() if line]
        start = lines.index("About to startroom") + 1
        got = lines[start:start + len(PROPERTY_LINES)]
        self.assertEqual(len(got), len(PROPERTY_LINES), out)
        for want, line in zip(PROPERTY_LINES, got):
            self.assertIn(want, line, "\n".join(got))

    def test_a_sequence_built_by_a_script_plays_on_a_layer(self):
        with temp_dir() as d:
            code, out, err = run_runner(["-game", built_game(d), "-noaudio"], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = [line for line in out.splitlines() if line]
        start = lines.index("About to startroom") + 1 if "About to startroom" in lines else 0
        got = lines[start:start + 16]
        expected = [
            "0", "14",
            "0", "1", "1",
            "invalid reference to (sequence) - requested -1",
            "sequence_destroy() - can't delete a sequence created in the IDE",
            "b", "a", "c", "d",
            "Entry 0 in array passed to tracks property is already in a track list",
            "Trying to set loopmode property of sequence to out-of-bounds value 3.000000",
            "0",
            "Unable to set property",
            "Unsupported track type",
        ]
        for want, line in zip(expected, got):
            self.assertIn(want, line, "\n".join(got))
        self.assertIn("Unsupported keyframe type", lines[start + 16], out)
        # The puppet follows the script-made position keys, one frame a step.
        xs = [float(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == "puppet"]
        self.assertEqual(xs[:3], [10.0, 20.0, 30.0], out)



if __name__ == "__main__":
    unittest.main()
