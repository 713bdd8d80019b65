"""The palette scripts on the real game's palette controller in its stage room, run by the probe
runner: a colour entry's row read back, set, copied and cycled through a range of rows, and nothing
changing while the renderer's animations are off."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_input_controller import PALETTE, PLAYER, RENDERER, run  # noqa: E402
from test_player_physics import stage_manifest  # noqa: E402


def manifest():
    """The stage room with the palette controller's events."""
    m = stage_manifest()
    name = m["objects"][PALETTE]["name"]
    m["objects"][PALETTE]["events"] = [{"type": 0, "number": 0, "code": "qxl_Object_%s_Create_0" % name},
                                       {"type": 8, "number": 0, "code": "qxl_Object_%s_Draw_0" % name}]
    return m


def call(frame, script):
    return "@%d:%d:%s" % (frame, PLAYER, script)


class PaletteScriptsTest(unittest.TestCase):
    def test_a_cycle_steps_the_row_every_period_and_wraps_to_the_first_row(self):
        cycle = "palette_updt_colour(0,5,2,4,8)"
        items = ["@1:%d.UpdateAnimations=true" % RENDERER]
        items += [call(f, cycle) for f in range(2, 35)] + [call(f, "palette_get_colour(0,5)") for f in range(2, 35)]
        values, _ = run(self, items, 34, manifest())
        rows = [values[f]["%d:palette_get_colour(0,5)" % PLAYER] for f in range(2, 35)]
        # Each frame runs the cycle call, then reads the row: the 8th call (frame 9) makes row 2, each
        # 8th after it one row more, and row 4 wraps to row 2.
        changes = [f for f in range(3, 35) if rows[f - 2] != rows[f - 3]]
        self.assertEqual(changes, [9, 17, 25, 33])
        self.assertEqual([rows[f - 2] for f in (8, 9, 17, 25, 33)], ["1", "2", "3", "4", "2"])

    def test_set_copy_and_the_animation_gate(self):
        items = ["@1:%d.UpdateAnimations=true" % RENDERER, call(2, "palette_set_colour(1,7,3)"),
                 call(2, "palette_sync_colour(0,10,12,1,7)"), call(2, "palette_get_colour(0,11)"),
                 call(2, "palette_get_colour(0,13)"), call(2, "palette_sync_colour(1,3,2,0,0)"),
                 "@2:%d.UpdateAnimations=false" % RENDERER, call(3, "palette_set_colour(0,11,9)"),
                 call(3, "palette_get_colour(0,11)")]
        values, _ = run(self, items, 3, manifest())
        self.assertEqual([values[2]["%d:palette_get_colour(0,11)" % PLAYER],
                          values[2]["%d:palette_get_colour(0,13)" % PLAYER]], ["3", "1"])
        # Animations off: no row changes.
        self.assertEqual(values[3]["%d:palette_get_colour(0,11)" % PLAYER], "3")


if __name__ == "__main__":
    unittest.main()
