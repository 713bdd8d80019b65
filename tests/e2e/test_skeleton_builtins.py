"""The skeleton built-ins in a builder-made game run by the real runner offscreen.

A skeleton sprite is added at run time with sprite_add("hero.json") (its atlas and a "RAW " page
written by the test beside it); the game's own texture page holds two bitmap sprites, spr_patch
(4 x 4) and spr_trim (a 6 x 6 frame the page keeps only 4 x 4 of). An instance showing the
skeleton sprite runs the built-ins in its Room Start and prints what they answer: animations,
tracks, frames and positions, skins made by scripts, attachments from skins and from sprite
frames, bones and slots through ds_maps and ds_lists, the sprite lists, the errors scripts
catch and a copy of the instance. Then it shows the bitmap sprite and the same calls answer their values for an instance
without skeleton."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_skeleton_sprites import raw_image  # noqa: E402
from test_surfaces import caught  # noqa: E402
from test_transitions import CREATE, OTHER, ROOM_START, Game, say, when_equal  # noqa: E402

ATLAS = "hero.png\nsize: 64, 32\nbody\n  xy: 0, 0\n  size: 32, 16\narm\n  xy: 32, 0\n  size: 8, 8\n"
# At 60 frames a second "ten" lasts 10 frames and "twenty" 20; "body" is pure red.
SKELETON = {
    "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10, "length": 4}],
    "slots": [{"name": "body", "bone": "root", "attachment": "body", "color": "ff0000ff"},
              {"name": "arm", "bone": "arm", "attachment": "arm"}],
    "skins": [{"name": "default", "attachments": {"body": {"body": {"width": 32, "height": 16}},
                                                  "arm": {"arm": {"width": 8, "height": 8}}}},
              {"name": "gold", "attachments": {"arm": {"glove": {"width": 8, "height": 8, "path": "arm"}}}}],
    "events": {"hit": {}},
    "animations": {
        "ten": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 0.16666667, "value": 90}]}},
                "events": [{"time": 0.1, "name": "hit"}]},
        "twenty": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 0.33333334, "value": 90}]}}},
    },
}

PAGE = [{"x": 0, "y": 0, "width": 4, "height": 4, "x_offset": 0, "y_offset": 0, "crop_width": 4,
         "crop_height": 4, "original_width": 4, "original_height": 4, "texture": 0},
        {"x": 4, "y": 0, "width": 4, "height": 4, "x_offset": 1, "y_offset": 1, "crop_width": 4,
         "crop_height": 4, "original_width": 6, "original_height": 6, "texture": 0}]


def bitmap(name, size, frame):
    return {"name": name, "width": size, "height": size, "transparent": True,
            "bbox": {"left": 0, "top": 0, "right": size - 1, "bottom": size - 1}, "frames": [frame]}


PATCH, TRIM = 0, 1


def keep(function, *args, into):
    """Calls the function and keeps its result in the variable."""
    return "  callc %s %s\n  pop.v.v %s\n" % (function, " ".join(str(a) for a in args), into)


def run_caught(name):
    return "  call.i %s 0\n  call.i show_debug_message 1\n  popz.v\n" % name


def set_var(variable, number):
    return "  push.d %s\n  pop.v.d %s\n" % (number, variable)


CAUGHT = (
    caught("skin_create_element", keep("array_create", 2, '"a"', into="self.arr")
           + call("array_set", "self.arr", 1, 3) + call("skeleton_skin_create", '"s"', "self.arr"))
    + caught("skin_create_kind", call("skeleton_skin_create", '"s"', 5))
    + caught("create_twice", call("skeleton_attachment_create", '"hat"', PATCH, 0, 2, 2, 1, 1, 0))
    + caught("list_bitmap", call("skeleton_animation_list", PATCH, "self.list"))
    + caught("slot_map_bitmap", call("skeleton_slot_data", PATCH, "self.list"))
    + caught("list_missing", call("skeleton_bone_list", "global.hero", 999))
    + caught("track_past", call("skeleton_animation_set_ext", '"ten"', 1024))
    + caught("track_int_max", call("skeleton_animation_set_ext", '"ten"', 2147483647))
)
SCRIPTS = ["skin_create_element", "skin_create_kind", "create_twice", "list_bitmap", "slot_map_bitmap",
           "list_missing", "track_past", "track_int_max"]

START = (
    call("game_set_speed", 60, 0)
    + keep("sprite_add", '"hero.json"', 1, 0, 0, 0, 0, into="global.hero")
    + "  push.v global.hero\n  pop.v.v self.sprite_index\n"
    # Animations and tracks.
    + say("animation") + show("skeleton_animation_get")
    + show("skeleton_animation_set", '"ten"') + show("skeleton_animation_get")
    + show("skeleton_animation_set_ext", '"twenty"', 2) + show("skeleton_animation_get_ext", 2)
    + show("skeleton_animation_get") + show("skeleton_animation_is_looping", 2)
    + show("skeleton_animation_get_duration", '"twenty"') + show("skeleton_animation_get_frames", '"ten"')
    + show("skeleton_animation_get_event_frames", '"ten"', '"hit"')
    + show("skeleton_animation_get_event_frames", '"ten"', '"miss"')
    + show("skeleton_animation_mix", '"ten"', '"twenty"', 0.25)
    + show("skeleton_animation_clear", 2) + show("skeleton_animation_get_ext", 2)
    # The last track takes an animation; tracks past it are refused.
    + say("tracks") + show("skeleton_animation_set_ext", '"twenty"', 1023)
    + show("skeleton_animation_get_ext", 1023) + run_caught("track_past") + run_caught("track_int_max")
    + show("skeleton_animation_get_ext", 1024) + show("skeleton_animation_clear", 1023)
    + show("skeleton_animation_get_ext", 1023)
    # An unknown animation starts nothing without mix and restarts the frames.
    + say("unknown") + set_var("self.image_index", 3) + show("skeleton_animation_set_frame", 0, 4)
    + show("skeleton_animation_set", '"nope"') + show("real", "self.image_index")
    + show("skeleton_animation_get_frame", 0) + show("skeleton_animation_get")
    # Positions in whole frames: 9.9 of 10 frames is 0.9.
    + say("position") + call("skeleton_animation_set_frame", 0, 9.9) + show("skeleton_animation_get_position", 0)
    + call("skeleton_animation_set", '"twenty"')
    + call("skeleton_animation_set_position", 0, 1.25) + show("skeleton_animation_get_position", 0)
    + call("skeleton_animation_set_position", 0, -0.25) + show("skeleton_animation_get_position", 0)
    + call("skeleton_animation_set_position", 0, 1.0) + show("skeleton_animation_get_position", 0)
    + show("skeleton_animation_get_position", 5)
    # Skins.
    + say("skins") + show("skeleton_skin_get") + show("skeleton_skin_set", '"gold"') + show("skeleton_skin_get")
    + keep("array_create", 2, '"default"', into="self.names") + call("array_set", "self.names", 1, '"nope"')
    + keep("skeleton_skin_create", '"combo"', "self.names", into="self.combo")
    + show("skeleton_skin_set", "self.combo") + show("skeleton_skin_get")
    + run_caught("skin_create_element") + run_caught("skin_create_kind")
    # Attachments.
    + say("attachments") + show("skeleton_attachment_get", '"arm"')
    + show("skeleton_attachment_set", '"arm"', '"glove"') + show("skeleton_attachment_get", '"arm"')
    + show("skeleton_attachment_set", '"arm"', -1) + show("skeleton_attachment_get", '"arm"')
    + show("skeleton_attachment_set", '"arm"', PATCH) + show("skeleton_attachment_get", '"arm"')
    + show("skeleton_attachment_exists", '"spr_patch"') + show("skeleton_attachment_exists", '"glove"')
    + show("skeleton_attachment_create", '"hat"', PATCH, 0, 2, 2, 1, 1, 0) + run_caught("create_twice")
    + show("skeleton_attachment_replace_colour", '"hat"', PATCH, 0, 2, 2, 1, 1, 0, 255, 0.5)
    + show("skeleton_attachment_create_color", '"trim"', TRIM, 0, 0, 0, 1, 1, 0, 255, 1)
    + show("skeleton_attachment_create", '"bad"', "global.hero", 0, 0, 0, 1, 1, 0)
    + show("skeleton_attachment_create", '"neg"', PATCH, -1, 0, 0, 1, 1, 0)
    + show("skeleton_attachment_set", '"body"', '"hat"') + show("skeleton_attachment_get", '"body"')
    + show("skeleton_attachment_destroy", '"hat"') + show("skeleton_attachment_get", '"body"')
    + show("skeleton_attachment_destroy", '"hat"')
    # Slots and bones.
    + say("slots") + show("skeleton_slot_colour_get", '"body"') + show("skeleton_slot_color_get", '"nope"')
    + show("skeleton_slot_colour_set", '"body"', 65280, 0.5) + show("skeleton_slot_colour_get", '"body"')
    + show("skeleton_slot_alpha_get", '"body"')
    + keep("ds_map_create", into="self.map") + show("skeleton_bone_data_get", '"arm"', "self.map")
    + show("ds_map_find_value", "self.map", '"x"') + show("ds_map_find_value", "self.map", '"parent"')
    + show("skeleton_bone_data_get", '"nope"', "self.map") + show("skeleton_bone_data_get", '"arm"', 999)
    + show("skeleton_bone_state_get", '"arm"', "self.map") + show("ds_map_find_value", "self.map", '"length"')
    + show("ds_map_exists", "self.map", '"worldX"')
    # Lists append to what the list holds.
    + say("lists") + keep("ds_list_create", into="self.list") + call("ds_list_add", "self.list", '"first"')
    + show("skeleton_animation_list", "global.hero", "self.list") + show("skeleton_skin_list", "global.hero", "self.list")
    + show("skeleton_bone_list", "global.hero", "self.list") + show("skeleton_slot_list", "global.hero", "self.list")
    + show("ds_list_size", "self.list")
    + "".join(show("ds_list_find_value", "self.list", i) for i in range(9))
    + keep("ds_list_create", into="self.slots") + show("skeleton_slot_data", "global.hero", "self.slots")
    + show("skeleton_slot_data_instance", "self.slots") + show("ds_list_size", "self.slots")
    + keep("ds_list_find_value", "self.slots", 1, into="self.m1")
    + show("ds_map_find_value", "self.m1", '"attachment"')
    + keep("ds_list_find_value", "self.slots", 3, into="self.m3")
    + show("ds_map_find_value", "self.m3", '"attachment"')
    + run_caught("list_bitmap") + run_caught("slot_map_bitmap") + run_caught("list_missing")
    # A copy of the instance copies its rig (its Create event prints what the copy shows).
    + set_var("global.copying", 1) + call("instance_copy", "b:1") + set_var("global.copying", 0)
    # A bitmap sprite: the same calls answer their values without skeleton.
    + say("bitmap") + set_var("self.sprite_index", PATCH)
    + show("skeleton_animation_set", '"nope"') + show("skeleton_animation_set_ext", '"ten"', 0)
    + show("skeleton_animation_get") + show("skeleton_animation_get_position", 0)
    + show("skeleton_skin_set", '"gold"') + show("skeleton_slot_colour_get", '"body"')
    + show("skeleton_attachment_exists", '"hat"') + show("skeleton_animation_get_event_frames", '"ten"', '"hit"')
    + say("done") + call("game_end")
)


# The copy's Create event: the animation, skin and attachments come along; slot colours are the
# setup pose's (the copy is built afresh).
COPY = (when_equal("copying", 1, "original") + say("copy") + show("skeleton_animation_get")
        + show("skeleton_skin_get") + show("skeleton_attachment_get", '"arm"')
        + show("skeleton_attachment_exists", '"trim"') + show("skeleton_slot_colour_get", '"body"')
        + "original:\n")


def skeleton_game():
    g = Game("SkeletonBuiltins")
    g.add_global(set_var("global.copying", 0))
    obj = g.add_object("obj_rig", {(OTHER, ROOM_START): START, (CREATE, 0): COPY})
    g.add_room("rm", [(obj, None)])
    g.code.append({"asm": CAUGHT})
    g.scripts = list(SCRIPTS)
    white = "ffffffff" * (8 * 4)
    g.extra = {"textures": [{"pixels": white, "width": 8, "height": 4, "format": "raw"}],
               "page_entries": PAGE, "sprites": [bitmap("spr_patch", 4, 0), bitmap("spr_trim", 6, 1)]}
    return g


def section(lines, name, count):
    start = lines.index(name) + 1
    return lines[start:start + count]


class SkeletonBuiltinsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with temp_dir() as d:
            game = skeleton_game().build(d)
            files = {"hero.atlas": ATLAS.encode(), "hero.json": json.dumps(SKELETON).encode(),
                     "hero.png": raw_image(64, 32)}
            for name, data in files.items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            cls.code, out, cls.err = run_runner_env(["-game", game, "-noaudio"], {"XDG_DATA_HOME": d}, cwd=d)
        cls.out = out
        cls.lines = out.splitlines()
        cls.everything = out + cls.err

    def test_the_game_runs_to_its_end(self):
        self.assertEqual(self.code, 0, self.everything)
        self.assertIn("done", self.lines, self.everything)
        self.assertNotIn("LeakSanitizer", self.err)

    def test_animations_tracks_and_frames(self):
        lines = section(self.lines, "animation", 15)
        self.assertEqual(lines[:7], ["ten", "1", "ten", "1", "twenty", "ten", "1"], self.everything)
        self.assertAlmostEqual(float(lines[7]), 1 / 3, 2)
        self.assertEqual(lines[8], "10", self.everything)
        # "hit" at 0.1 s of the game's 60 frames a second; no such event gives {-1}.
        self.assertEqual(lines[9:12], [
            "[ 6 ]", 'WARNING: Could not find event with name "miss" in animation "ten"', "[ -1 ]"],
            self.everything)
        self.assertEqual(lines[12:15], ["1", "0", ""], self.everything)  # a cleared track names nothing

    def test_tracks_past_the_last_are_refused(self):
        self.assertEqual(section(self.lines, "tracks", 7), [
            "1", "twenty",
            "skeleton_animation_set_ext() - track 1024 is past the last track, 1023",
            "skeleton_animation_set_ext() - track 2147483647 is past the last track, 1023",
            "", "0", ""], self.everything)

    def test_an_unknown_animation_answers_one_and_restarts_the_frames(self):
        self.assertEqual(section(self.lines, "unknown", 5), ["0", "1", "0", "0", "ten"], self.everything)

    def test_positions_move_in_whole_frames(self):
        # 9.9 of 10 frames; then on 20 frames: 1.25 is a quarter, -0.25 three quarters, 1.0 the start;
        # an empty track answers -1.
        lines = section(self.lines, "position", 5)
        self.assertEqual([round(float(v), 6) for v in lines], [0.9, 0.25, 0.75, 0, -1], self.everything)

    def test_skins_by_name_and_made_by_scripts(self):
        lines = section(self.lines, "skins", 8)
        self.assertEqual(lines[:4], ["default", "1", "gold", "Skin nope not found in skeleton"], self.everything)
        self.assertEqual(lines[4:6], ["1", "combo"], self.everything)
        self.assertEqual(lines[6], "skeleton_skin_create argument 2 [array element 1] incorrect type (number) "
                                   "expecting a String", self.everything)
        self.assertTrue(lines[7].startswith("skeleton_skin_create argument 2 incorrect type ("), self.everything)
        self.assertTrue(lines[7].endswith(") expecting an Array"), self.everything)
        # The failed create made nothing: "a" was never looked up.
        self.assertNotIn("Skin a not found in skeleton", self.lines, self.everything)

    def test_attachments_from_skins_sprites_and_custom_ones(self):
        lines = section(self.lines, "attachments", 23)
        self.assertEqual(lines[:9], ["arm", "1", "glove", "1", "", "1", "spr_patch", "1", "0"], self.everything)
        self.assertEqual(lines[9:11], ["1", "Custom attachment with name 'hat' already exists"], self.everything)
        self.assertEqual(lines[11], "1", self.everything)  # replaced
        self.assertEqual(lines[12:14], [
            "WARNING: Sprite 'spr_trim' is cropped, sprites used by Spine must be uncropped", "1"], self.everything)
        # The skeleton sprite (added at run time, so named by the runner) is refused.
        self.assertRegex(lines[14], r"^ERROR: Sprite '[^']+' is not valid for use as an attachment \(must be a bitmap\)$")
        self.assertEqual(lines[15], "-1", self.everything)
        self.assertEqual(lines[16], "-1", self.everything)  # a negative frame
        self.assertEqual(lines[17:23], [
            "1", "hat", "undefined", "",
            "skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'hat'", "undefined"],
            self.everything)

    def test_slot_colours_and_bones(self):
        lines = section(self.lines, "slots", 13)
        self.assertEqual(lines[:4], ["4278190335", "4294967295", "1", "4278255360"], self.everything)
        self.assertAlmostEqual(float(lines[4]), 0.5, 2)
        self.assertEqual(lines[5:10], ["1", "10", "root", "0", "0"], self.everything)
        self.assertEqual(lines[10], "1", self.everything)
        self.assertEqual(lines[11], "undefined", self.everything)  # the state map has no "length"
        self.assertEqual(lines[12], "1", self.everything)

    def test_lists_append_to_what_the_list_holds(self):
        lines = section(self.lines, "lists", 22)
        self.assertEqual(lines[:5], ["-1", "-1", "-1", "-1", "9"], self.everything)
        self.assertEqual(lines[5:14], ["first", "ten", "twenty", "default", "gold", "root", "arm", "body", "arm"],
                         self.everything)
        # Slot data of the asset (setup attachments), then the instance's slots (what they show now).
        self.assertEqual(lines[14:19], ["1", "1", "4", "arm", "spr_patch"], self.everything)
        self.assertEqual(lines[19:21], ["skeleton_animation_list: Sprite is not a Skeleton",
                                        "skeleton_slot_map: Sprite is not a Skeleton"], self.everything)
        self.assertEqual(lines[21], "Data structure with index does not exist.", self.everything)

    def test_an_instance_copy_copies_the_rig(self):
        self.assertEqual(section(self.lines, "copy", 5), ["twenty", "combo", "spr_patch", "1", "4278190335"],
                         self.everything)

    def test_an_instance_without_skeleton_answers_the_fixed_values(self):
        self.assertEqual(section(self.lines, "bitmap", 8),
                         ["0", "-1", "", "-1", "-1", "-1", "undefined", "[ -1 ]"], self.everything)


if __name__ == "__main__":
    unittest.main()
