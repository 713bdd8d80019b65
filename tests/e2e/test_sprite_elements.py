"""Sprite elements on a room's asset layer in a builder-made game run by the real runner offscreen:
each step moves an element's image index by its sprite's playback speed (per second or per game
frame) times the element's own speed, wrapping past the last frame."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, temp_dir  # noqa: E402
from test_instance_builtins import show  # noqa: E402
from test_transitions import CREATE, Game, count_up, run_game, say, when_equal  # noqa: E402

STEP, END_STEP = (3, 0), (3, 2)
STEPS = 3

# (sprite playback speed, speed type (0 per second, 1 per game frame), element speed, first frame,
# the index after each of the three steps) at 60 frames a second, three frames a sprite.
CASES = [
    (15, 0, 1, 2.9, ["0.15", "0.40", "0.65"]),
    (0.5, 1, 0.5, 0, ["0.25", "0.50", "0.75"]),
    (30, 0, -1, 0.25, ["2.75", "2.25", "1.75"]),
]


def sprite_element_game():
    game = Game("SpriteElements")
    create = "".join('  callc layer_sprite_get_id "Assets" "el%d"\n  pop.v.v self.e%d\n' % (n, n)
                     for n in range(len(CASES)))
    end_step = say("step") + count_up("steps")
    for n in range(len(CASES)):
        # Two decimals: the indices are sums of floats.
        end_step += ("  callc layer_sprite_get_index self.e%d\n  pop.v.v self.v\n" % n
                     + show("string_format", "self.v", 1, 2))
    end_step += when_equal("steps", STEPS, "go_on") + "  callc game_end\n  popz.v\ngo_on:\n"
    probe = game.add_object("obj_probe", {(CREATE, 0): create, END_STEP: end_step})
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.steps\n")
    game.add_room("rm_elements", [(probe, None)])
    room = game.rooms[-1]
    room["speed"] = 60
    room["layers"].append({"name": "Assets", "id": 5, "type": 3, "depth": 50, "assets": {"sprites": [
        {"name": "el%d" % n, "sprite": n, "animation_speed": speed, "frame": first}
        for n, (_, _, speed, first, _) in enumerate(CASES)]}})
    return game


class SpriteElementsTest(unittest.TestCase):
    def test_sprite_elements_animate_by_their_sprites_speed(self):
        game = sprite_element_game()
        sprites = [{"name": "spr%d" % n, "width": 4, "height": 4, "frames": [0, 1, 2],
                    "extended": {"version": 1, "kind": 0, "speed": playback, "speed_type": kind}}
                   for n, (playback, kind, _, _, _) in enumerate(CASES)]
        with temp_dir() as d:
            manifest = {"version": 15, "header": {"project": game.project, "room_order": [0], "game_speed": 60},
                        "code": game.code, "objects": game.objects, "rooms": game.rooms,
                        "scripts": [{"name": g, "code": g} for g in game.globals], "globals": game.globals,
                        "page_entries": [{"width": 4, "height": 4}] * 3, "sprites": sprites}
            code, out, err, _ = run_game(build_game(d, manifest), d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        starts = [i for i, line in enumerate(lines) if line == "step"]
        self.assertEqual(len(starts), STEPS, out)
        for step, start in enumerate(starts):
            got = [line.strip() for line in lines[start + 1:start + 1 + len(CASES)]]
            self.assertEqual(got, [case[4][step] for case in CASES], "step %d" % (step + 1))


if __name__ == "__main__":
    unittest.main()
