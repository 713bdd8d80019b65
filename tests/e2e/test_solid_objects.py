"""Solid objects and contact checks on the stage room of the real game, run by the probe runner
between frames: a solid (the global controller given a box and the player's sprite, so that the
on-screen test sees it) that the player lands on, stands and rides on, is pushed out of by its sides
and is crushed or stopped by from below; the hit-box, trigger-box and contact-flag checks against the
player, the hit-box check against another object, and an enemy's answer to the player's touch."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, run_game_probe, temp_dir  # noqa: E402
from test_player_physics import stage_manifest  # noqa: E402

SOLID, PLAYER, CAMERA, OTHER = 29, 35, 7, 9
FLAGS = ["Obj_SolidTouchU", "Obj_SolidTouchD", "Obj_SolidTouchL", "Obj_SolidTouchR", "Obj_SolidPush"]


def run_items(test, items):
    """Runs the items on frame 1 (the player started before the first step); returns the printed
    values in item order."""
    with temp_dir() as d:
        game = build_content_game(d, stage_manifest())
        code, out, err, _ = run_game_probe(["-game", game], items, 1, cwd=d)
    test.assertEqual(code, 0, out[-3000:] + err[-3000:])
    lines = [line.split(" ", 3)[3] if line.count(" ") >= 3 else ""
             for line in out.splitlines() if line.startswith("probe 1 ")]
    test.assertEqual(len(lines), len(items), out[-3000:])
    return lines


def run_table(test, cases):
    """cases: (what, setup items, reads, expected). Each case's reads follow its setup; checks them."""
    items, spans = [], []
    for _, setup, reads, _ in cases:
        items += setup
        spans.append((len(items), len(items) + len(reads)))
        items += reads
    lines = run_items(test, items)
    for (what, _, _, expected), (start, end) in zip(cases, spans):
        with test.subTest(what=what):
            test.assertEqual(lines[start:end], expected)


def player(**values):
    return ["%d.%s=%s" % (PLAYER, k, v) for k, v in values.items()]


# The solid at (200, 100) with half sizes 16 x 16, in view; the player at rest, airborne, on
# nothing, with its standing half width 9 and half height 19: the reach is 27 across, 36 down.
def solid_at(x=200, y=100, xscale=1):
    return ["%d.ViewX=0" % CAMERA, "%d.ViewY=0" % CAMERA, "%d.sprite_index=0" % SOLID,
            "%d.x=%s" % (SOLID, x), "%d.xprevious=%s" % (SOLID, x), "%d.y=%s" % (SOLID, y),
            "%d.image_xscale=%s" % (SOLID, xscale), "%d:object_set_solidbox(16,16)" % SOLID]


def at_rest(px, py, **more):
    values = dict(PosX=px, PosY=py, Xsp=0, Ysp=0, Gsp=0, Grounded="false", OnObject="false",
                  AllowCollision="true", Pushing="false", Death="false", DefaultRadiusX=9, RadiusY=19)
    values.update(more)
    return player(**values)


def act(sides=1, top=1, bottom=1):
    return ["%d:object_act_solid(%d,%d,%d,0)" % (SOLID, sides, top, bottom)]


def flags():
    return ["%d.%s" % (SOLID, f) for f in FLAGS]


class SolidTest(unittest.TestCase):
    def test_the_sides_reach_and_push_the_player_out(self):
        reads = ["%d.PosX" % PLAYER, "%d.Xsp" % PLAYER, "%d.Gsp" % PLAYER, "%d.Pushing" % PLAYER] + flags()
        run_table(self, [
            # 27 px left of x: distX 0, touching; 28 px: no contact.
            ("27 px left touches", solid_at() + at_rest(173, 100) + act(), reads,
             ["173", "0", "0", "0", "0", "0", "1", "0", "0"]),
            ("28 px left does not", solid_at() + at_rest(172, 100) + act(), reads,
             ["172", "0", "0", "0", "0", "0", "0", "0", "0"]),
            ("26 px right touches", solid_at() + at_rest(226, 100) + act(), reads,
             ["226", "0", "0", "0", "0", "0", "0", "1", "0"]),
            ("27 px right does not", solid_at() + at_rest(227, 100) + act(), reads,
             ["227", "0", "0", "0", "0", "0", "0", "0", "0"]),
            # Walking into the left side on the ground: pushed out to x - reachX, keeping the fraction.
            ("walking in from the left", solid_at() + at_rest(180.5, 100, Xsp=2, Gsp=2, Grounded="true") + act(),
             reads, ["173.5", "0", "0", "1", "0", "0", "1", "0", "1"]),
            ("airborne: pushed, no pushing", solid_at() + at_rest(180.5, 100, Xsp=2, Gsp=2) + act(), reads,
             ["173.5", "0", "0", "0", "0", "0", "1", "0", "0"]),
            ("moving away keeps its speed", solid_at() + at_rest(180.5, 100, Xsp=-2, Gsp=-2, Grounded="true") + act(),
             reads, ["173.5", "-2", "-2", "0", "0", "0", "1", "0", "0"]),
            ("from the right to x + reachX - 1", solid_at() + at_rest(215.25, 100, Xsp=-2, Grounded="true") + act(),
             reads, ["226.25", "0", "0", "1", "0", "0", "0", "1", "1"]),
            # A horizontal contact with |clipY| <= 4 is no side contact.
            ("|clipY| 4 changes nothing", solid_at() + at_rest(180, 64, Xsp=2) + act(1, 0, 0), reads,
             ["180", "2", "0", "0", "0", "0", "0", "0", "0"]),
            ("sides off", solid_at() + at_rest(180, 100, Xsp=2) + act(0, 1, 1), reads,
             ["180", "2", "0", "0", "0", "0", "0", "0", "0"]),
        ])
        # An overlap within the comparison's epsilon pushes nothing worth stopping for.
        run_table(self, [
            ("clipX within the epsilon of 0",
             solid_at(x=19.999998) + at_rest(-7, 100, Xsp=2, Gsp=2, Grounded="true") + act(),
             ["%d.Xsp" % PLAYER, "%d.Pushing" % PLAYER, "%d.Obj_SolidPush" % SOLID, "%d.Obj_SolidTouchL" % SOLID],
             ["2", "0", "0", "1"]),
        ])

    def test_landing_standing_riding_and_walking_off(self):
        reads = ["%d.PosY" % PLAYER, "%d.Ysp" % PLAYER, "%d.Gsp" % PLAYER, "%d.Angle" % PLAYER,
                 "%d.Grounded" % PLAYER, "%d.OnObject" % PLAYER, "%d.id" % SOLID, "%d.Obj_SolidTouchU" % SOLID]

        def land(px, py, **more):
            return solid_at() + at_rest(px, py, Ysp=2, Xsp=3, Angle=20, **more) + act()

        run_table(self, [
            # Feet 4 px above the top: clipY 4 lands at y - reachY plus the old fraction.
            ("a fall lands", land(200, 64.5), reads[:5] + ["typeof:%d.OnObject" % PLAYER] + reads[7:],
             ["64.5", "0", "3", "360", "1", "ref", "1"]),
            ("15 deep still lands", land(200, 75.5), reads[:1] + reads[7:], ["64.5", "1"]),
            ("16 deep does not", land(200, 76.5), reads[:1] + reads[7:], ["76.5", "0"]),
            ("rising does not land", solid_at() + at_rest(200, 64.5, Ysp=-1) + act(), reads[:2] + reads[7:],
             ["64.5", "-1", "0"]),
            # Only within the solid's own width, even with the sides solid.
            ("the left edge column lands", land(184, 64.5), reads[:1], ["64.5"]),
            ("one column further does not", land(183, 64.5), reads[:1] + reads[7:], ["64.5", "0"]),
            ("the right edge column lands", land(215, 64.5), reads[:1] + reads[7:], ["64.5", "1"]),
            ("one column right does not", land(216, 64.5), reads[:1] + reads[7:], ["64.5", "0"]),
        ])

    def test_standing_on_it_rides_along_until_walking_off(self):
        onobject = "typeof:%d.OnObject" % PLAYER
        # Land first, then move the solid 10 px right and 6 px down in one frame.
        landed = solid_at() + at_rest(200.5, 64.25, Ysp=2) + act()
        moved = ["%d.x=210" % SOLID, "%d.y=106" % SOLID] + act()
        items = landed + moved + ["%d.PosX" % PLAYER, "%d.PosY" % PLAYER, onobject, "%d.Obj_SolidTouchU" % SOLID]
        # With the sides solid the standing width is the reach: standX 1 stays, 0 walks off (and the
        # frame still counts as standing).
        stay = landed + player(PosX=174) + act() + [onobject]
        off = landed + player(PosX=173) + act() + [onobject, "%d.Obj_SolidTouchU" % SOLID]
        narrow = landed + player(PosX=184) + act(0, 1, 0) + [onobject] + player(PosX=183) + act(0, 1, 0) + [onobject]
        lines = run_items(self, items + stay + off + narrow)
        at = len(landed + moved)
        self.assertEqual(lines[at:at + 4], ["210.5", "70", "ref", "1"])
        at = len(items) + len(stay) - 1
        self.assertEqual(lines[at], "ref")
        at = len(items) + len(stay) + len(off) - 2
        self.assertEqual(lines[at:at + 2], ["bool", "1"])
        at = len(items) + len(stay) + len(off)
        self.assertEqual([lines[at + len(landed) + 2], lines[-1]], ["ref", "bool"])

    def test_the_underside_crushes_or_stops_the_player(self):
        reads = ["%d.PosY" % PLAYER, "%d.Ysp" % PLAYER, "%d.Death" % PLAYER, "%d.Obj_SolidTouchD" % SOLID]
        run_table(self, [
            # The top of the box 1 px into the underside (clipY -1).
            ("grounded at rest is crushed", solid_at() + at_rest(200, 130, Grounded="true") + act(), reads[2:],
             ["1", "1"]),
            ("grounded with a speed is left alone", solid_at() + at_rest(200, 130, Grounded="true", Ysp=1) + act(),
             reads, ["130", "1", "0", "1"]),
            ("jumping into it stops at y + reachY - 1", solid_at() + at_rest(200, 130.5, Ysp=-3) + act(), reads,
             ["135.5", "0", "0", "1"]),
            ("falling below it is left alone", solid_at() + at_rest(200, 130.5, Ysp=3) + act(), reads,
             ["130.5", "3", "0", "1"]),
            ("bottom off", solid_at() + at_rest(200, 130.5, Ysp=-3) + act(1, 1, 0), reads,
             ["130.5", "-3", "0", "0"]),
        ])

    def test_a_height_map_raises_the_top_by_column(self):
        # Map [32, 16]: the left column is the full height, the rest 16 px lower. Unmirrored the map
        # is read from the left edge, mirrored from the right.
        def mapped(xscale):
            return solid_at(xscale=xscale) + ["%d.Obj_SolidMap[0]=32" % SOLID, "%d.Obj_SolidMap[1]=16" % SOLID]

        reads = ["%d.PosY" % PLAYER, "%d.Obj_SolidTouchU" % SOLID]
        run_table(self, [
            ("left column, full height", mapped(1) + at_rest(184, 64.5, Ysp=1) + act(), reads, ["64.5", "1"]),
            ("next column, 16 lower", mapped(1) + at_rest(185, 80.5, Ysp=1) + act(), reads, ["80.5", "1"]),
            ("mirrored: the left column is the low one", mapped(-1) + at_rest(184, 80.5, Ysp=1) + act(), reads,
             ["80.5", "1"]),
            ("mirrored: no full-height surface there", mapped(-1) + at_rest(184, 64.5, Ysp=1) + act(), reads,
             ["64.5", "0"]),
        ])

    def test_off_screen_or_without_collision_only_the_flags_are_cleared(self):
        set_flags = ["%d.%s=true" % (SOLID, f) for f in FLAGS]
        reads = ["%d.PosX" % PLAYER] + flags()
        run_table(self, [
            ("collision off", solid_at() + at_rest(180.5, 100, Xsp=2, AllowCollision="false") + set_flags + act(),
             reads, ["180.5", "0", "0", "0", "0", "0"]),
            ("off screen", solid_at() + ["%d.ViewX=1000" % CAMERA] + at_rest(180.5, 100, Xsp=2) + set_flags + act(),
             reads, ["180.5", "0", "0", "0", "0", "0"]),
            ("no face solid", solid_at() + at_rest(180.5, 100, Xsp=2) + set_flags + act(0, 0, 0), reads,
             ["180.5", "0", "0", "0", "0", "0"]),
        ])


def hit_box(x=100, y=100):
    return ["%d.ViewX=0" % CAMERA, "%d.ViewY=0" % CAMERA, "%d.sprite_index=0" % SOLID, "%d.x=%s" % (SOLID, x),
            "%d.y=%s" % (SOLID, y), "%d:object_set_hitbox(8,8)" % SOLID]


def player_box(px, py=100):
    return at_rest(px, py) + ["%d:PlayerHitboxUpdate()" % PLAYER]


class ContactTest(unittest.TestCase):
    def test_the_hit_box_spans_x_minus_half_to_x_plus_half_minus_one(self):
        # The player's main box reaches 8 px either side of PosX: its right edge at PosX + 8.
        check = ["%d:object_check_player(0)" % SOLID, "%d:object_check_player(1)" % SOLID]
        run_table(self, [
            ("right edge 92 overlaps 92..107", hit_box() + player_box(84), check, ["1", "1"]),
            ("right edge 91 does not", hit_box() + player_box(83), check, ["0", "0"]),
            ("left edge 107 overlaps", hit_box() + player_box(115), check, ["1", "1"]),
            ("left edge 108 does not", hit_box() + player_box(116), check, ["0", "0"]),
            ("rows apart", hit_box() + player_box(100, 140), check, ["0", "0"]),
            ("collision off", hit_box() + player_box(100) + player(AllowCollision="false"), check, ["0", "0"]),
            ("off screen", hit_box() + player_box(100) + ["%d.ViewX=1000" % CAMERA], check, ["0", "0"]),
            ("no hit box", hit_box() + player_box(100) + ["%d:object_set_hitbox(0.5,8)" % SOLID], check,
             ["0", "0"]),
        ])

    def test_the_trigger_box_takes_the_players_pixel_edges_included(self):
        trigger = hit_box(100, 200) + ["%d:object_set_triggerbox(-16,16,-32,0)" % SOLID]
        check = ["%d:object_check_player(2)" % SOLID]
        run_table(self, [
            ("x 84", trigger + at_rest(84, 180), check, ["1"]),
            ("x 83.9", trigger + at_rest(83.9, 180), check, ["0"]),
            ("x 115.9", trigger + at_rest(115.9, 180), check, ["1"]),
            ("x 116", trigger + at_rest(116, 180), check, ["0"]),
            ("y 168", trigger + at_rest(100, 168), check, ["1"]),
            ("y 167", trigger + at_rest(100, 167), check, ["0"]),
            ("y 199", trigger + at_rest(100, 199), check, ["1"]),
            ("y 200", trigger + at_rest(100, 200), check, ["0"]),
            ("without collision and off screen it still answers",
             trigger + at_rest(100, 180, AllowCollision="false") + ["%d.ViewX=1000" % CAMERA], check, ["1"]),
        ])

    def test_the_flag_types_and_unknown_types(self):
        flags_set = ["%d.Obj_SolidTouchU=true" % SOLID, "%d.Obj_SolidTouchD=false" % SOLID,
                     "%d.Obj_SolidTouchL=7" % SOLID, "%d.Obj_SolidTouchR=true" % SOLID, "%d.Obj_SolidPush=true" % SOLID]
        checks = ["%d:object_check_player(%s)" % (SOLID, t) for t in (3, 4, 5, 6, 7, 8, "")]
        checks.append("%d:object_check_player(3.000001)" % SOLID)
        run_table(self, [
            ("the flags as they are", hit_box() + at_rest(100, 100) + flags_set, checks,
             ["1", "0", "7", "1", "1", "undefined", "undefined", "1"]),
            ("collision off", hit_box() + at_rest(100, 100, AllowCollision="false") + flags_set, checks,
             ["0"] * 8),
            ("off screen", hit_box() + at_rest(100, 100) + flags_set + ["%d.ViewX=1000" % CAMERA], checks,
             ["0", "0", "0", "0", "0", "undefined", "undefined", "0"]),
        ])

    def test_the_other_objects_box_reaches_one_pixel_further(self):
        def other_at(x):
            return hit_box() + ["%d.x=%s" % (OTHER, x), "%d.y=100" % OTHER, "%d:object_set_hitbox(8,8)" % OTHER]

        check = ["%d:object_check_object(%d)" % (SOLID, OTHER)]
        run_table(self, [
            ("x 116: oleft 108", other_at(116), check, ["0"]),
            ("x 115: oleft 107", other_at(115), check, ["1"]),
            ("x 84: oright 92", other_at(84), check, ["1"]),
            ("x 83: oright 91", other_at(83), check, ["0"]),
            ("rows apart", other_at(100) + ["%d.y=117" % OTHER], check, ["0"]),
            ("the other without a hit box", other_at(100) + ["%d:object_set_hitbox(0,8)" % OTHER], check, ["0"]),
            ("no such object", hit_box(), ["%d:object_check_object(2)" % SOLID], ["0"]),
        ])

    def test_an_enemy_is_hit_by_a_curled_player_and_hurts_any_other(self):
        enemy = hit_box() + ["%d.Hp=3" % SOLID, "%d.InvincibilityFrames=0" % SOLID]
        act1 = ["%d:object_act_enemy(1)" % SOLID]
        speeds = ["%d.Xsp" % PLAYER, "%d.Ysp" % PLAYER]
        run_table(self, [
            ("airborne and curled: bounced", enemy + player_box(100) + player(Spinning="true", Xsp=4, Ysp=6),
             act1 + speeds, ["1", "-2", "-3"]),
            ("grounded and curled: speeds kept",
             enemy + player_box(100) + player(Spinning="true", Grounded="true", Xsp=4, Ysp=6), act1 + speeds,
             ["1", "4", "6"]),
            ("not curled: hurt", enemy + player_box(100) + player(Spinning="false", Hurt="false"),
             act1 + ["%d.Hurt" % PLAYER], ["0", "1"]),
            ("no contact", enemy + player_box(140) + player(Spinning="true", Xsp=4, Ysp=6), act1 + speeds,
             ["0", "4", "6"]),
            # The game data holds no sounds: the runner reports the missing asset and goes on.
            ("type 0 with 3 hits left", enemy + ["%d.Sound[%d]=%d" % (SOLID, i, i) for i in range(3)]
             + player_box(100) + player(Spinning="true", Xsp=4, Ysp=6),
             ["%d:object_act_enemy(0)" % SOLID, "%d.Hp" % SOLID, "%d.InvincibilityFrames" % SOLID] + speeds,
             ["1", "2", "180", "-3.2000000000000002", "-4.8000000000000007"]),
            ("type 0 with no hits left", enemy + ["%d.Hp=0" % SOLID] + player_box(100) + player(Spinning="true"),
             ["%d:object_act_enemy(0)" % SOLID, "%d.Hp" % SOLID], ["undefined", "0"]),
            ("another type: a hit, nothing else", enemy + player_box(100) + player(Spinning="true", Xsp=4, Ysp=6),
             ["%d:object_act_enemy(5)" % SOLID] + speeds, ["1", "4", "6"]),
        ])


if __name__ == "__main__":
    unittest.main()
