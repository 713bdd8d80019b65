"""The stage controller of the real game in its stage room, run by the probe runner: its Create's
state, the clock and the boundaries that ease while the stage runs and stand while it is frozen,
unloading by the view (deactivated, parked or restored, destroyed) and bringing back, the frozen
stage keeping only the controllers and the player, the death to fade to restart sequence, and the
stage without a player."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, game_manifest, run_game_probe, temp_dir  # noqa: E402
from test_input_controller import (BLOCK, CAMERA, INPUT, PALETTE, PLAYER, RENDERER, STAGE, each,  # noqa: E402
                                   run)
from test_player_physics import stage_manifest  # noqa: E402


def running(**stage):
    """The stage running with the camera held at the given view (following off)."""
    items = ["@1:%d.UpdateObjects=true" % STAGE, "@1:%d.Enabled=false" % CAMERA]
    items += ["@1:%d.%s=%s" % (STAGE, k, v) for k, v in stage.items()]
    return items


def view_at(frame, x, y=0):
    return ["@%d:%d.PosX=%s" % (frame, CAMERA, x), "@%d:%d.PosY=%s" % (frame, CAMERA, y)]


class StageTest(unittest.TestCase):
    def test_create_sets_the_stage_state(self):
        names = ["LeftBoundary", "RightBoundary", "TopBoundary", "BottomBoundary", "TargetRightBoundary",
                 "TargetBottomBoundary", "DeathBoundary", "RestartTimer", "IsPaused", "Time", "TimeEnabled",
                 "OscillateAngle", "IsFinished", "typeof:%d.UpdateObjects" % STAGE, "UpdateObjects", "WaterLevel"]
        reads = [n if n.startswith("typeof:") else "%d.%s" % (STAGE, n) for n in names] + ["global.StageRoom"]
        values, _ = run(self, each([1], *reads), 1)
        stage = game_manifest()["rooms"][1]
        width, height = str(stage["width"]), str(stage["height"])
        self.assertEqual([values[1][r] for r in reads],
                         ["0", width, "0", height, width, height, height, "0", "0", "0", "0", "-2.8125", "0", "bool",
                          "0", "2095", "ref room 1"])

    def test_the_clock_and_the_boundaries_ease_while_running(self):
        left, bottom, death = "%d.LeftBoundary" % STAGE, "%d.BottomBoundary" % STAGE, "%d.DeathBoundary" % STAGE
        frames = range(2, 8)
        values, _ = run(self, running(TargetLeftBoundary=10, TimeEnabled="true", BottomBoundary=400,
                                      DeathBoundary=400, TargetBottomBoundary=500) + view_at(1, 0, 0)
                        + each(frames, left, bottom, death, "%d.Time" % STAGE), 7)
        self.assertEqual([values[f][left] for f in frames], ["2", "4", "6", "8", "10", "10"])
        self.assertEqual([values[f][bottom] for f in frames], ["402", "404", "406", "408", "410", "412"])
        self.assertEqual([values[f][death] for f in frames], ["500"] * 6)
        self.assertEqual([values[f]["%d.Time" % STAGE] for f in frames], ["1", "2", "3", "4", "5", "6"])
        # Frozen: nothing moves.
        values, _ = run(self, ["@1:%d.TargetLeftBoundary=10" % STAGE, "@1:%d.TimeEnabled=true" % STAGE]
                        + each([3], left), 3)
        self.assertEqual(values[3][left], "0")

    def test_the_view_unloads_and_brings_back_instances(self):
        # Blocks made by hand, registered for unloading: kind 1 at x 1000 (outside 128..896 for ViewX
        # 300), kind 2 started at x 500 then moved out, kind 3 above the top boundary.
        exists = "call.instance_exists(%d)" % BLOCK

        def block(x, y, kind):
            return ["@1:call.instance_create_depth(%d,%d,0,%d)" % (x, y, BLOCK), "@1:%d:object_set_unload(%d)" % (BLOCK, kind)]

        values, _ = run(self, running() + view_at(1, 300) + block(1000, 300, 1) + each([2, 3], exists)
                        + view_at(3, 700) + each([4, 5], exists, "%d.x" % BLOCK), 5)
        self.assertEqual([values[2][exists], values[3][exists]], ["0", "0"])
        self.assertEqual([values[5][exists], values[5]["%d.x" % BLOCK]], ["1", "1000"])
        values, _ = run(self, running() + view_at(1, 300) + block(500, 300, 2) + ["@1:%d.x=1000" % BLOCK]
                        + each([2], exists, "%d.x" % BLOCK, "%d.y" % BLOCK), 2)
        self.assertEqual([values[2][exists], values[2]["%d.x" % BLOCK], values[2]["%d.y" % BLOCK]],
                         ["1", "-128", "-128"])
        # Kind 2 started out of range: its start state comes back and it waits deactivated.
        values, _ = run(self, running() + view_at(1, 300) + block(1000, 300, 2)
                        + ["@1:%d.x=1010" % BLOCK, "@1:%d.image_xscale=2" % BLOCK] + each([2], exists)
                        + view_at(2, 700) + each([4], exists, "%d.x" % BLOCK, "%d.image_xscale" % BLOCK), 4)
        self.assertEqual([values[2][exists], values[4][exists], values[4]["%d.x" % BLOCK],
                          values[4]["%d.image_xscale" % BLOCK]], ["0", "1", "1000", "1"])
        values, _ = run(self, running() + view_at(1, 300) + block(500, -10, 3) + each([2], exists), 2)
        self.assertEqual(values[2][exists], "0")
        # Frozen, the block in range is active only within the frame: the frame's end deactivates all
        # but the controllers and the player.
        values, _ = run(self, view_at(1, 300) + ["@1:%d.Enabled=false" % CAMERA] + block(500, 300, 1)
                        + each([2], exists, "call.instance_exists(%d)" % PLAYER, "call.instance_exists(%d)" % INPUT), 2)
        self.assertEqual([values[2][exists], values[2]["call.instance_exists(%d)" % PLAYER],
                          values[2]["call.instance_exists(%d)" % INPUT]], ["0", "1", "1"])

    def test_a_dead_player_below_the_view_fades_and_restarts_the_room(self):
        # The view held at y 100: the fall line is 100 + 224 + 32. The palette controller's fade is
        # not part of the game yet: the test starts it visible and reports the fade out done.
        setup = ["@1:%d.Enabled=false" % CAMERA, "@1:%d.PosY=100" % CAMERA, "@1:%d.ViewY=100" % CAMERA,
                 "@1:%d.FadeValue=756" % PALETTE, "@1:%d.FadeFlag=0" % PALETTE, "@1:%d.Death=true" % PLAYER,
                 "@1:%d.id" % PLAYER, "@1:%d.UpdateObjects=true" % STAGE]
        timer = "%d.RestartTimer" % STAGE
        items = setup + ["@1:%d.PosY=356" % PLAYER] + each([2, 60, 61], timer, "%d.FadeSpeed" % PALETTE)
        items += each([61], "%d.UpdateAnimations" % RENDERER, "%d.UpdateObjects" % STAGE, "%d.Enabled" % CAMERA)
        items += ["@62:%d.FadeFlag=2" % PALETTE, "@62:global.People=5"]
        # The restart is carried out after frame 63; the new room's player is started by its Create.
        items += ["@1:%d.id" % CAMERA, "@63+:%d.id" % CAMERA, "@63+:%d.RestartTimer" % STAGE, "@63+:global.People"]
        items += each([64], "%d.UpdateObjects" % STAGE, "%d.Death" % PLAYER)
        values, _ = run(self, items, 64)
        self.assertEqual([values[2][timer], values[60][timer], values[61][timer]], ["1", "59", "60"])
        self.assertEqual(values[61]["%d.FadeSpeed" % PALETTE], "36")
        self.assertEqual([values[61][r] for r in ("%d.UpdateAnimations" % RENDERER, "%d.UpdateObjects" % STAGE,
                                                  "%d.Enabled" % CAMERA)], ["0", "0", "0"])
        # Restarted: the controllers made anew (new ids), a fresh stage controller and player.
        self.assertNotEqual(values[63]["%d.id" % CAMERA], values[1]["%d.id" % CAMERA])
        self.assertEqual([values[63]["%d.RestartTimer" % STAGE], values[63]["global.People"]], ["0", "0"])
        self.assertEqual([values[64]["%d.UpdateObjects" % STAGE], values[64]["%d.Death" % PLAYER]], ["0", "0"])
        # 31 px below the view is not below the fall line.
        values, _ = run(self, setup + ["@1:%d.PosY=355.9" % PLAYER] + each([5], timer), 5)
        self.assertEqual(values[5][timer], "0")

    def test_a_stage_without_a_player_shows_the_message_and_ends(self):
        m = stage_manifest()
        room = m["rooms"][1]
        player_ids = [i["id"] for i in room["instances"] if i["object"] == PLAYER]
        room["instances"] = [i for i in room["instances"] if i["object"] != PLAYER]
        for layer in room["layers"]:
            if "instances" in layer:
                layer["instances"] = [i for i in layer["instances"] if i not in player_ids]
        with temp_dir() as d:
            game = build_content_game(d, m)
            code, out, err, values = run_game_probe(["-game", game], ["room"], 5, cwd=d)
        self.assertEqual(code, 0, out[-3000:] + err[-3000:])
        self.assertIn('Dialog (message) "NO objPlayer OBJECT FOUND! \nPlease, add a objPlayer to the stage in order '
                      'to play it"', out)
        self.assertNotIn(3, values)


if __name__ == "__main__":
    unittest.main()
