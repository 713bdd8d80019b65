#!/usr/bin/env python3
"""Makes the game's content folder, which `datawin build FOLDER/manifest.json` turns into the game
file. The manifest of game/ holds what is written by hand (objects, code names, sounds, shaders
and the rooms' instances and layers); this program draws every picture, lays out the texture pages,
page entries and sprites that show them, builds the rooms' terrain, and writes the finished
manifest beside the pictures:

- the player (an armadillo in a red scarf): every animation the player's display script selects,
  with the frame counts and speeds it plays them at, the diagonal drawings for slopes, the hurt and
  the dead frame;
- the pursuing enemy's three poses, the room furniture (springs that compress, platforms, spikes,
  the pulsing hazard, the falling rock, the exit door, the splash, the countdown bubbles with their
  digits, the scene's props) and the game-over banner;
- the collision tile set, which is also the terrain the rooms draw (tiledata.py), and the rooms'
  tile maps, drawn from the maps in this file;
- the room backgrounds (sky, clouds, mountains, hills; the moon at night; the scene's backdrop);
- the three palettes. Every colour of the game's art is an entry: the stage palette shows it as
  drawn (its second set darkens the scene's ground), the water palette tints it under the water
  line and the night palette darkens it in the room behind the exit.
- the music and sound effects, which the sound generator (tools/soundgen) synthesises.

Every picture is computed from fixed numbers (no clock, no unseeded randomness), so two runs give
the same bytes; the game's tests compare frames of the running game with these pictures.

Usage: content.py OUTPUT_FOLDER SOUNDGEN
"""
import json
import math
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tiledata  # noqa: E402
from pixels import Canvas, noise, png, sheet  # noqa: E402

GAME = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TILE = tiledata.TILE

# ---------------------------------------------------------------------------------------------
# Colours: the art is drawn with these; PALETTE_ORDER makes them the palettes' entries.

# The sky and the far backdrop.
SKY_TOP, SKY_HIGH, SKY_MID, SKY_LOW, HORIZON = (72, 128, 224), (96, 152, 236), (124, 178, 242), (156, 204, 248), \
    (196, 226, 250)
CLOUD, CLOUD_SHADE = (248, 250, 255), (208, 222, 244)
MOUNTAIN, MOUNTAIN_SHADE, SNOW = (120, 144, 196), (96, 116, 172), (232, 240, 252)
HILL, HILL_DARK, TREE = (84, 168, 104), (56, 128, 88), (40, 100, 72)
BACKDROP = [SKY_TOP, SKY_HIGH, SKY_MID, SKY_LOW, HORIZON, CLOUD, CLOUD_SHADE, MOUNTAIN, MOUNTAIN_SHADE, SNOW,
            HILL, HILL_DARK, TREE]
# The player.
OUTLINE = (34, 26, 38)
SHELL, SHELL_LIGHT, SHELL_DARK = (226, 132, 52), (250, 186, 98), (168, 84, 40)
FACE, FACE_SHADE, EAR, NOSE = (250, 226, 176), (218, 178, 128), (236, 140, 150), (70, 36, 44)
EYE_WHITE, PUPIL = (250, 250, 244), (24, 20, 48)
BOOT, BOOT_LIGHT = (112, 64, 40), (156, 98, 60)
SCARF, SCARF_DARK = (222, 44, 64), (158, 26, 52)
PLAYER_COLOURS = [OUTLINE, SHELL, SHELL_LIGHT, SHELL_DARK, FACE, FACE_SHADE, EAR, NOSE, EYE_WHITE, PUPIL, BOOT,
                  BOOT_LIGHT, SCARF, SCARF_DARK]
# The enemy.
SHADE_BODY, SHADE_DARK, SHADE_RIM, SHADE_EYE, SHADE_GLOW = (78, 34, 104), (46, 18, 66), (150, 84, 196), \
    (255, 232, 84), (244, 120, 64)
ENEMY_COLOURS = [SHADE_BODY, SHADE_DARK, SHADE_RIM, SHADE_EYE, SHADE_GLOW]
# The furniture.
STEEL_LIGHT, STEEL, STEEL_DARK = (206, 212, 224), (150, 158, 176), (88, 94, 116)
WOOD_LIGHT, WOOD, WOOD_DARK = (206, 150, 92), (164, 108, 62), (112, 70, 42)
RED, RED_DARK = (232, 64, 56), (160, 32, 40)
PULSE_CORE, PULSE, PULSE_DARK = (255, 236, 255), (240, 120, 220), (156, 52, 172)
ROCK_LIGHT, ROCK, ROCK_DARK = (176, 164, 150), (128, 116, 104), (84, 74, 68)
GLOW, GLOW_DARK = (255, 228, 120), (236, 168, 48)
LEAF, PETAL, PETAL_DARK, CERAMIC, CERAMIC_DARK = (72, 160, 72), (244, 120, 170), (180, 70, 120), \
    (96, 150, 210), (58, 96, 160)
FURNITURE_COLOURS = [STEEL_LIGHT, STEEL, STEEL_DARK, WOOD_LIGHT, WOOD, WOOD_DARK, RED, RED_DARK, PULSE_CORE, PULSE,
                     PULSE_DARK, ROCK_LIGHT, ROCK, ROCK_DARK, GLOW, GLOW_DARK, LEAF, PETAL, PETAL_DARK, CERAMIC,
                     CERAMIC_DARK]
# Colours that keep their look everywhere (not palette entries): the water's splash and bubbles,
# the countdown digits, the moon and the stars, and the banner of the screen overlay.
SPLASH_LIGHT, SPLASH, BUBBLE_RING, BUBBLE_FILL, DIGIT, DIGIT_EDGE = (236, 248, 255), (150, 206, 250), \
    (210, 240, 255), (120, 188, 240), (255, 255, 255), (24, 64, 136)
MOON, MOON_SHADE, STAR = (252, 248, 220), (220, 214, 180), (255, 255, 236)
BANNER_RED, BANNER_DARK, BANNER_LIGHT, BANNER_TEXT, BANNER_SHADOW = (170, 28, 44), (110, 16, 32), (220, 70, 80), \
    (255, 250, 240), (60, 8, 20)

# The palette entries in order. The scripted scene switches entries 10, 11 and 12 of the stage
# palette to its second set one after another: the light grass, the grass and the soil, which
# darken the scene's ground step by step.
SCENE_COLOURS = [tiledata.GRASS_LIGHT, tiledata.GRASS, tiledata.SOIL_LIGHT]
FIRST_COLOURS = [tiledata.SOIL_DARK, HILL_DARK, TREE, SKY_LOW, HORIZON, SKY_MID, HILL, MOUNTAIN, MOUNTAIN_SHADE,
                 SKY_HIGH]
PALETTE_ORDER = FIRST_COLOURS + SCENE_COLOURS + [
    c for c in BACKDROP + tiledata.TERRAIN_COLOURS + PLAYER_COLOURS + ENEMY_COLOURS + FURNITURE_COLOURS
    if c not in FIRST_COLOURS + SCENE_COLOURS]
assert len(set(PALETTE_ORDER)) == len(PALETTE_ORDER) and PALETTE_ORDER[10:13] == SCENE_COLOURS


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def under_water(c):
    """A colour as seen under the water line: darker, bluer, hazier."""
    return mix(mix(c, (20, 70, 150), 0.55), (c[0] // 4, c[1] // 3, c[2] // 2), 0.2)


def at_night(c):
    """A colour at night: dark and blue."""
    grey = (c[0] + c[1] + c[2]) / 3.0
    return mix(tuple(int(0.6 * v + 0.4 * grey) for v in c), (8, 12, 40), 0.62)


def darkened(c):
    return mix(c, (16, 8, 24), 0.7)


# Each palette: its two colour sets (functions of the colour as drawn).
PALETTES = {
    "palette_stage.png": (lambda c: c, darkened),
    "palette_water.png": (under_water, lambda c: c),
    "palette_night.png": (at_night, darkened),
}


TABLE_WIDTH, BUCKETS = 64, 4096


def bucket_of(c):
    return (c[0] * 73 + c[1] * 151 + c[2] * 37) % BUCKETS


def palette_table():
    """The palette shader's hash table of the entries: bucket -> entry number + 1 (0 empty), each
    colour in its bucket or, when that is taken, the next free one."""
    table = [0] * BUCKETS
    for entry, c in enumerate(PALETTE_ORDER):
        bucket = bucket_of(c)
        while table[bucket]:
            bucket = (bucket + 1) % BUCKETS
        table[bucket] = entry + 1
    return table


def palette_picture(name):
    """A palette: the colour entries in columns, a clear column after them; rows: the colours
    replaced, colour sets 1 and 2, then the hash table the palette shader finds an entry by
    (game/shaders/palette_swap.fsh)."""
    first, second = PALETTES[name]
    clear = (0, 0, 0, 0)
    width = max(len(PALETTE_ORDER) + 1, TABLE_WIDTH)
    pad = [clear] * (width - len(PALETTE_ORDER))
    rows = [[c + (255,) for c in PALETTE_ORDER] + pad,
            [first(c) + (255,) for c in PALETTE_ORDER] + pad,
            [second(c) + (255,) for c in PALETTE_ORDER] + pad]
    table = palette_table()
    for row in range(BUCKETS // TABLE_WIDTH):
        slots = table[row * TABLE_WIDTH:(row + 1) * TABLE_WIDTH]
        rows.append([(v % 256, v // 256, 0, 255) for v in slots] + [clear] * (width - TABLE_WIDTH))
    return png(width, len(rows), rows)


PALETTE_SIZE = (max(len(PALETTE_ORDER) + 1, TABLE_WIDTH), 3 + BUCKETS // TABLE_WIDTH)


# ---------------------------------------------------------------------------------------------
# The player. Frames are 32 x 48 with the origin at (16, 24), the centre of the collision box:
# standing, the feet rest on row 43 (19 pixels below the centre, the standing half height, and one
# more); curled up, the ball rests on row 37 (the curled half height 14).

PLAYER_W, PLAYER_H = 32, 48
FEET = 43


class Pose:
    """The drawing of one frame, facing right: offsets of the body and head, the two legs (hip x
    offset, foot x, foot lift), the arm's hand position, the scarf's tip, the eyes and mouth."""

    def __init__(self, **kw):
        self.body = kw.get("body", (0, 0))
        self.head = kw.get("head", (0, 0))
        self.legs = kw.get("legs", [(-2, 13, 0), (2, 18, 0)])
        self.hand = kw.get("hand", (22, 32))
        self.back_hand = kw.get("back_hand", None)
        self.scarf = kw.get("scarf", (9, 30))
        self.eye = kw.get("eye", "open")
        self.mouth = kw.get("mouth", False)
        self.dust = kw.get("dust", 0)


def draw_leg(cv, hip, foot, lift, near):
    hx, hy = hip
    fx, fy = foot, FEET - 2 - lift
    knee = ((hx + fx) / 2.0 + 1.5, (hy + fy) / 2.0 + 0.5)
    colour = FACE_SHADE if near else SHELL_DARK
    cv.line(hx, hy, knee[0], knee[1], colour, 2.6)
    cv.line(knee[0], knee[1], fx, fy, colour, 2.4)
    cv.ellipse(fx + 1.5, fy + 1.2, 3.4, 2.0, BOOT)
    cv.rect(int(fx - 1), int(fy + 2), int(fx + 4), int(fy + 3), BOOT_LIGHT if near else BOOT)


def character(pose):
    """One frame of the standing, walking, running, pushing, skidding or looking player."""
    cv = Canvas(PLAYER_W, PLAYER_H)
    bx, by = pose.body
    hx, hy = pose.head
    hip_y = 35 + by
    # The far leg and the far arm first, the body over them.
    far, near = pose.legs[0], pose.legs[1]
    draw_leg(cv, (15 + bx + far[0], hip_y), far[1], far[2], False)
    if pose.back_hand:
        cv.line(17 + bx, 27 + by, pose.back_hand[0], pose.back_hand[1], SHELL_DARK, 2.2)
    # The tail.
    cv.line(8 + bx, 33 + by, 3 + bx, 38 + by, SHELL_DARK, 2.6)
    cv.line(3 + bx, 38 + by, 1 + bx, 37 + by, SHELL_DARK, 1.6)
    # The shell: bands across it, lit from the top left.
    cx, cy = 15 + bx, 28 + by
    cv.ellipse(cx, cy, 8.6, 8.8, SHELL)
    cv.ellipse(cx - 2, cy - 3, 5.0, 4.5, SHELL_LIGHT, only=SHELL)
    for band in (-4, 0, 4):
        for y in range(int(cy - 9), int(cy + 9)):
            x = int(cx + band + (y - cy) * 0.25)
            if cv.get(x, y) in (SHELL, SHELL_LIGHT):
                cv.put(x, y, SHELL_DARK)
    # The belly, lighter, facing forward.
    cv.ellipse(cx + 4.5, cy + 2.5, 3.6, 5.2, FACE)
    cv.ellipse(cx + 5.5, cy + 4.5, 2.2, 2.8, FACE_SHADE, only=FACE)
    draw_leg(cv, (15 + bx + near[0], hip_y), near[1], near[2], True)
    # The head: a round face under a shell cap, a long snout, a big ear.
    head_x, head_y = 21 + hx, 16 + hy
    cv.ellipse(head_x - 4, head_y - 6, 2.2, 4.4, FACE_SHADE)
    cv.ellipse(head_x, head_y, 6.2, 6.0, FACE)
    cv.ellipse(head_x + 6, head_y + 2.5, 4.2, 2.6, FACE)
    cv.ellipse(head_x + 6, head_y + 3.8, 3.6, 1.3, FACE_SHADE, only=FACE)
    cv.rect(head_x + 9, head_y + 1, head_x + 11, head_y + 3, NOSE)
    cv.ellipse(head_x - 1, head_y - 4.5, 6.2, 3.0, SHELL)
    cv.ellipse(head_x - 2, head_y - 5.5, 3.5, 1.4, SHELL_LIGHT, only=SHELL)
    cv.ellipse(head_x - 2, head_y - 8, 2.4, 4.6, FACE)
    cv.ellipse(head_x - 2, head_y - 8, 1.0, 3.0, EAR)
    draw_eye(cv, head_x + 2, head_y - 1, pose.eye)
    if pose.mouth:
        cv.rect(head_x + 5, head_y + 4, head_x + 8, head_y + 5, NOSE)
    # The scarf: round the neck, its tip flying behind.
    nx, ny = 16 + (bx + hx) / 2.0, 21 + (by + hy) / 2.0
    cv.line(nx, ny, nx + 6, ny + 0.5, SCARF, 3.0)
    cv.line(nx, ny + 0.5, pose.scarf[0] + bx, pose.scarf[1] + by, SCARF, 2.6)
    cv.line(nx + 1, ny + 1.5, pose.scarf[0] + bx + 1, pose.scarf[1] + by + 1, SCARF_DARK, 1.2)
    # The near arm last.
    sx, sy = 19 + bx, 27 + by
    cv.line(sx, sy, pose.hand[0], pose.hand[1], FACE_SHADE, 2.6)
    cv.ellipse(pose.hand[0], pose.hand[1], 1.8, 1.8, FACE)
    cv.outline(OUTLINE)
    for n in range(pose.dust):
        dust(cv, 29 - 4 * n, FEET - 2 - n * 2, 1.5 + n * 0.8)
    return cv


def dust(cv, x, y, r):
    cv.ellipse(x, y, r, r * 0.8, CLOUD_SHADE)
    cv.ellipse(x - r * 0.3, y - r * 0.3, r * 0.6, r * 0.5, CLOUD)


def draw_eye(cv, x, y, kind):
    if kind == "closed":
        cv.rect(x - 1, y + 1, x + 3, y + 2, PUPIL)
    elif kind == "hurt":
        cv.line(x - 1, y - 1, x + 2, y + 1, PUPIL, 1.2)
        cv.line(x - 1, y + 3, x + 2, y + 1, PUPIL, 1.2)
    elif kind == "dead":
        cv.line(x - 1, y - 1, x + 3, y + 3, PUPIL, 1.2)
        cv.line(x - 1, y + 3, x + 3, y - 1, PUPIL, 1.2)
    else:
        up = -1 if kind == "up" else 0
        cv.ellipse(x + 1, y + 1 + up, 2.2, 2.8, EYE_WHITE)
        cv.rect(x + 1, y + up, x + 3, y + 3 + up, PUPIL)
        cv.put(x + 1, y + up, EYE_WHITE)


def walk_pose(f, count, stride, lift, lean):
    p = 2 * math.pi * f / count
    swing = math.sin(p)
    return Pose(body=(lean, int(round(-abs(math.cos(p))))), head=(lean + (1 if lean else 0), 0),
                legs=[(-2, 15 - stride * swing, max(0.0, -math.cos(p)) * lift),
                      (2, 15 + stride * swing, max(0.0, math.cos(p)) * lift)],
                hand=(22 + lean - 4 * swing, 32 - abs(swing)), back_hand=(16 + lean + 4 * swing, 31),
                scarf=(8 - lean * 2, 24 + (f % 2) - lean * 2))


def player_animations():
    """The player's sprites by index, as lists of frames."""
    idle = Pose()
    stand = [Pose(body=(0, 1), head=(0, 1), hand=(22, 33)), Pose(body=(0, 1), head=(0, 1), eye="closed"),
             Pose(head=(0, 0)), idle]
    look = [Pose(head=(0, -1), eye="up"), Pose(head=(-1, -2), eye="up", hand=(22, 30), scarf=(10, 31))]
    crouch = [Pose(body=(0, 3), head=(0, 4), legs=[(-2, 12, 0), (2, 19, 0)], hand=(23, 35)),
              Pose(body=(0, 6), head=(0, 8), legs=[(-3, 11, 0), (3, 20, 0)], hand=(23, 38), eye="closed",
                   scarf=(10, 35))]
    walk = [walk_pose(f, 8, 5.5, 3, 0) for f in range(8)]
    run = [walk_pose(f, 4, 9, 5, 2) for f in range(4)]
    push = [Pose(body=(4, 2), head=(6, 5), legs=[(-5, 4 + 3 * (f % 2), 0), (-2, 8 - 3 * (f % 2), 2 * (f % 2))],
                 hand=(31, 26), back_hand=(30, 23), scarf=(7, 28 - f % 2), eye="closed" if f % 2 else "open",
                 mouth=True) for f in range(4)]
    skid = [Pose(body=(-3, 2), head=(-5, 2), legs=[(-3, 11, 0), (3, 27, 0)], hand=(13, 26),
                 back_hand=(10, 24), scarf=(25, 17 + f % 2), mouth=True, dust=(0, 1, 2, 3)[f])
            for f in range(4)]
    hurt = [Pose(body=(-2, -2), head=(-3, -3), legs=[(-3, 9, 4), (2, 20, 6)], hand=(27, 22), back_hand=(9, 21),
                 eye="hurt", mouth=True, scarf=(6, 16))]
    dead = [Pose(body=(0, -2), head=(0, -3), legs=[(-4, 7, 6), (4, 25, 6)], hand=(29, 18), back_hand=(4, 18),
                 eye="dead", mouth=True, scarf=(22, 8))]
    frames = {0: [character(p) for p in stand], 1: [character(p) for p in look],
              2: [character(p) for p in crouch], 5: [character(p) for p in walk],
              42: [character(p) for p in run], 10: [character(p) for p in push],
              14: [character(p) for p in skid], 41: [character(p) for p in hurt],
              49: [character(p) for p in dead], 9: [ball(f, 5, False) for f in range(5)],
              13: [ball(f, 4, True) for f in range(4)]}
    # The diagonal drawings: the display script turns them by the slope angle plus 45 degrees
    # towards the facing side, so they are drawn turned 45 degrees the other way.
    frames[4] = [f.rotated(45, 16, 24) for f in frames[5]]
    frames[15] = [f.rotated(45, 16, 24) for f in frames[42]]
    return frames


def ball(frame, count, fast):
    """The curled-up player: a ball of shell whose bands turn with the frame (and speed lines
    behind it when fast)."""
    cv = Canvas(PLAYER_W, PLAYER_H)
    cx, cy, r = 16.0, 24.0, 13.5
    # Five bands: over the frames of one loop the ball turns one band on, clockwise (rolling to
    # the right, the way it faces).
    spacing = 2 * math.pi / 5
    turn = spacing * frame / count
    cv.ellipse(cx, cy, r, r, SHELL)
    for y in range(cv.h):
        for x in range(cv.w):
            if cv.get(x, y) != SHELL:
                continue
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            d = math.hypot(dx, dy)
            a = (math.atan2(dy, dx) - turn) % spacing
            if d > r - 2.2:
                cv.put(x, y, SHELL_DARK if a < 0.5 else SHELL)
            elif a < (0.55 if fast else 0.35) and d > 3:
                cv.put(x, y, SHELL_DARK)
            elif dx + dy < -9:
                cv.put(x, y, SHELL_LIGHT)
    cv.ellipse(cx, cy, 3.2, 3.2, FACE)
    cv.put(int(cx + 1), int(cy), NOSE)
    # The scarf's tip whips round with the ball.
    tip = turn * 5
    sx, sy = cx + math.cos(tip) * (r + 1.5), cy + math.sin(tip) * (r + 1.5)
    cv.line(cx + math.cos(tip) * (r - 1), cy + math.sin(tip) * (r - 1), sx, sy, SCARF, 2.4)
    cv.outline(OUTLINE)
    if fast:
        for n, y in enumerate((15, 20, 26, 32)):
            cv.line(0, y, 4 + (n + frame) % 3, y, CLOUD_SHADE, 1.2)
    return cv


# ---------------------------------------------------------------------------------------------
# The pursuing enemy: a shade of smoke with burning eyes, 48 x 48. Three poses by the player's
# side (to its right, beside it, to its left), four frames each: the tail of smoke waves.

ENEMY_SIZE = 48
ENEMY_FRAMES = 4


def enemy_frame(look, frame):
    cv = Canvas(ENEMY_SIZE, ENEMY_SIZE)
    c = ENEMY_SIZE / 2.0
    phase = 2 * math.pi * frame / ENEMY_FRAMES
    # The tail: circles that wave and shrink downwards.
    for n in range(7):
        y = c + 6 + n * 3.0
        x = c + math.sin(phase + n * 0.9) * (1.5 + n * 0.7)
        cv.ellipse(x, y, 9.5 - n * 1.2, 3.5, SHADE_BODY)
    cv.ellipse(c, c - 2, 13, 12, SHADE_BODY)
    cv.ellipse(c - 4, c - 7, 6, 4, SHADE_RIM, only=SHADE_BODY)
    cv.ellipse(c + 3, c + 4, 9, 6, SHADE_DARK, only=SHADE_BODY)
    # Horns.
    cv.polygon([(c - 10, c - 9), (c - 13, c - 19), (c - 5, c - 12)], SHADE_DARK)
    cv.polygon([(c + 10, c - 9), (c + 13, c - 19), (c + 5, c - 12)], SHADE_DARK)
    # Eyes towards the player, flaring with the frame.
    glow = 2.6 + 0.6 * math.sin(phase)
    for ex in (c - 5.5, c + 5.5):
        cv.ellipse(ex + look * 2, c - 3, glow + 0.8, glow, SHADE_GLOW)
        cv.ellipse(ex + look * 2.5, c - 3, 1.6, 2.0, SHADE_EYE)
    # A jagged mouth.
    for n in range(5):
        x = c - 5 + n * 2.5 + look * 1.5
        cv.polygon([(x, c + 4), (x + 1.2, c + 7 + (n % 2)), (x + 2.4, c + 4)], SHADE_EYE)
    cv.outline(SHADE_DARK)
    return cv


def enemy_animations():
    return {43: [enemy_frame(1, f) for f in range(ENEMY_FRAMES)],
            50: [enemy_frame(0, f) for f in range(ENEMY_FRAMES)],
            54: [enemy_frame(-1, f) for f in range(ENEMY_FRAMES)]}


# ---------------------------------------------------------------------------------------------
# The furniture, one painter per kind.

def solid_block():
    """A riveted steel crate."""
    cv = Canvas(32, 32)
    cv.rect(0, 0, 32, 32, STEEL_DARK)
    cv.rect(1, 1, 31, 31, STEEL)
    cv.rect(1, 1, 31, 3, STEEL_LIGHT)
    cv.rect(1, 1, 3, 31, STEEL_LIGHT)
    cv.line(4, 4, 28, 28, STEEL_DARK, 2.5)
    cv.line(28, 4, 4, 28, STEEL_DARK, 2.5)
    for x, y in ((5, 5), (26, 5), (5, 26), (26, 26)):
        cv.rect(x, y, x + 2, y + 2, STEEL_LIGHT)
    return [cv]


def solid_prop():
    """A stone head on a plinth whose eyes follow the player: left, ahead, right."""
    frames = []
    for look in (-1, 0, 1):
        cv = Canvas(32, 48)
        cv.rect(4, 38, 28, 48, ROCK_DARK)
        cv.rect(5, 38, 27, 40, ROCK_LIGHT)
        cv.ellipse(16, 22, 12, 16, ROCK)
        cv.ellipse(12, 15, 6, 6, ROCK_LIGHT, only=ROCK)
        cv.ellipse(16, 38, 12, 3, ROCK_DARK, only=ROCK)
        for ex in (11, 21):
            cv.ellipse(ex, 20, 3.2, 3.6, CLOUD)
            cv.rect(ex + look * 2 - 1, 19, ex + look * 2 + 1, 22, PUPIL)
        cv.rect(12, 30, 21, 32, ROCK_DARK)
        cv.outline(OUTLINE)
        frames.append(cv)
    return frames


def platform():
    """A floating slab: a grass edge on top, stone below, a darker underside."""
    cv = Canvas(64, 16)
    cv.rect(0, 3, 64, 13, STONE_BLOCKS[0])
    for x in range(0, 64, 16):
        cv.rect(x, 3, x + 1, 13, STONE_BLOCKS[2])
    cv.rect(0, 10, 64, 13, STONE_BLOCKS[2])
    cv.polygon([(6, 13), (58, 13), (48, 16), (16, 16)], STONE_BLOCKS[3])
    cv.rect(0, 0, 64, 3, tiledata.GRASS)
    cv.rect(0, 0, 64, 1, tiledata.GRASS_LIGHT)
    for x in range(1, 64, 5):
        cv.rect(x, 3, x + 2, 4 + (x % 3), tiledata.GRASS_DARK)
    return [cv]


STONE_BLOCKS = (tiledata.STONE, tiledata.STONE_LIGHT, tiledata.STONE_DARK, tiledata.MORTAR)


def spring():
    """A spring of 32 x 24 whose solid box is its lower 16 rows: frame 3 at rest (the pad level
    with the box's top), frame 1 pressed down, frame 2 thrown up past its rest, frame 0 at rest."""
    frames = []
    for top in (8, 12, 1, 8):
        cv = Canvas(32, 24)
        cv.rect(2, 20, 30, 24, STEEL_DARK)
        cv.rect(3, 20, 29, 21, STEEL)
        coil = 20 - (top + 4)
        turns = 3
        for n in range(turns * 2):
            y0 = top + 4 + coil * n / (turns * 2.0)
            y1 = top + 4 + coil * (n + 1) / (turns * 2.0)
            x0, x1 = (8, 24) if n % 2 == 0 else (24, 8)
            cv.line(x0, y0, x1, y1, STEEL_LIGHT if n % 2 == 0 else STEEL, 2.2)
        cv.rect(1, top, 31, top + 4, RED)
        cv.rect(1, top + 3, 31, top + 4, RED_DARK)
        cv.rect(3, top + 1, 12, top + 2, STEEL_LIGHT)
        cv.outline(OUTLINE)
        frames.append(cv)
    return frames


def spikes_up(w, h, count):
    cv = Canvas(w, h)
    cv.rect(0, h - 6, w, h, STEEL_DARK)
    cv.rect(0, h - 6, w, h - 5, STEEL)
    tooth = w / float(count)
    for n in range(count):
        x0 = n * tooth
        cv.polygon([(x0 + 0.5, h - 6), (x0 + tooth / 2, 1), (x0 + tooth - 0.5, h - 6)], STEEL)
        cv.polygon([(x0 + tooth / 2, 1), (x0 + tooth - 0.5, h - 6), (x0 + tooth / 2 + 1, h - 6)], STEEL_DARK)
        cv.line(x0 + 2.5, h - 8, x0 + tooth / 2, 3, STEEL_LIGHT, 1.0)
    cv.outline(OUTLINE)
    return cv


def spike_side():
    """Spikes pointing left (the side that hurts at scale 1), on a plate at the right."""
    up = spikes_up(40, 32, 3)
    cv = Canvas(32, 40)
    for y in range(40):
        for x in range(32):
            cv.px[y][x] = up.px[31 - x][y] if 31 - x < 32 and y < 40 else None
    return [cv]


def pulse():
    """An energy column that grows and shrinks: half heights 19, 32, 53 and 32."""
    frames = []
    for n, half in enumerate((19, 32, 53, 32)):
        cv = Canvas(32, 112)
        top, bottom = 56 - half, 56 + half
        for y in range(top, bottom):
            wobble = math.sin(y * 0.5 + n * 1.7) * 2.5
            cv.line(16 + wobble - 8, y + 0.5, 16 + wobble + 8, y + 0.5, PULSE_DARK, 1)
            cv.line(16 + wobble - 5, y + 0.5, 16 + wobble + 5, y + 0.5, PULSE, 1)
            cv.line(16 - wobble * 0.5 - 2, y + 0.5, 16 - wobble * 0.5 + 2, y + 0.5, PULSE_CORE, 1)
        for y in (top, bottom - 1):
            cv.ellipse(16, y + 0.5, 10, 3, PULSE)
            cv.ellipse(16, y + 0.5, 5, 1.5, PULSE_CORE)
        frames.append(cv)
    return frames


def falling_rock():
    frames = []
    for f in range(2):
        cv = Canvas(12, 12)
        cv.ellipse(6, 6, 5.5, 5.2, ROCK)
        cv.ellipse(4.5 + f, 4.5, 2.5, 2.0, ROCK_LIGHT, only=ROCK)
        cv.rect(6 - f, 7, 8 - f, 9, ROCK_DARK)
        cv.outline(OUTLINE)
        frames.append(cv)
    return frames


def exit_door():
    """The way out: a wooden door in a stone arch, a lamp over it."""
    cv = Canvas(32, 64)
    cv.rect(0, 10, 32, 64, STONE_BLOCKS[0])
    cv.ellipse(16, 12, 16, 12, STONE_BLOCKS[0])
    for y in range(12, 64, 8):
        for x in range(0 if (y // 8) % 2 else 4, 32, 8):
            cv.rect(x, y, x + 1, y + 8, STONE_BLOCKS[3])
        cv.rect(0, y, 32, y + 1, STONE_BLOCKS[3])
    cv.rect(6, 20, 26, 64, WOOD_DARK)
    cv.ellipse(16, 21, 10, 9, WOOD_DARK)
    cv.rect(8, 20, 24, 64, WOOD)
    cv.ellipse(16, 21, 8, 7, WOOD)
    for x in (12, 16, 20):
        cv.rect(x, 16, x + 1, 64, WOOD_DARK)
    cv.rect(8, 34, 24, 36, WOOD_DARK)
    cv.rect(20, 42, 23, 45, GLOW)
    cv.ellipse(16, 5, 4, 4, GLOW)
    cv.ellipse(15, 4, 1.6, 1.6, GLOW_DARK)
    cv.outline(OUTLINE)
    return [cv]


def bubble(digit):
    """A bubble of air with the countdown's digit in it, edged in dark blue to read on the bubble."""
    cv = Canvas(16, 16)
    cv.ellipse(8, 8, 7.5, 7.5, BUBBLE_RING)
    cv.ellipse(8, 8, 6.3, 6.3, BUBBLE_FILL)
    cv.rect(3, 4, 5, 5, DIGIT)
    cv.rect(4, 3, 5, 4, DIGIT)
    glyph = Canvas(16, 16)
    for r, line in enumerate(DIGITS[digit]):
        for c, bit in enumerate(line):
            if bit == "1":
                glyph.put(6 + c, 4 + r, DIGIT)
    glyph.outline(DIGIT_EDGE)
    cv.blit(glyph, 0, 0)
    return [cv]


# 4 x 7 digits of the countdown.
DIGITS = {
    0: ["0110", "1001", "1001", "1001", "1001", "1001", "0110"],
    1: ["0010", "0110", "0010", "0010", "0010", "0010", "0111"],
    2: ["0110", "1001", "0001", "0010", "0100", "1000", "1111"],
    3: ["1110", "0001", "0001", "0110", "0001", "0001", "1110"],
    4: ["1001", "1001", "1001", "1111", "0001", "0001", "0001"],
    5: ["1111", "1000", "1110", "0001", "0001", "1001", "0110"],
}
# The countdown's bubble sprites and the digit each shows. The countdown puts them up in the
# order 26, 23, 3, 26, 17, 3, 12, 18, 3 at 300, 240, 180 ... steps of air left, so its first
# three bubbles count down 5, 4, 3.
COUNTDOWN_DIGITS = {26: 5, 23: 4, 3: 3, 17: 1, 12: 0, 18: 2}


def marker():
    cv = Canvas(16, 16)
    cv.ellipse(8, 8, 7.5, 7.5, BUBBLE_RING)
    cv.ellipse(8, 8, 6.2, 6.2, GLOW)
    cv.rect(7, 3, 9, 10, RED_DARK)
    cv.rect(7, 11, 9, 13, RED_DARK)
    return [cv]


def splash():
    """Eight frames of water thrown up and falling back."""
    frames = []
    for f in range(8):
        cv = Canvas(32, 16)
        t = f / 7.0
        height = 14 * math.sin(math.pi * min(1.0, t * 1.3))
        for n, dx in enumerate((-10, -5, 0, 5, 10)):
            spread = 1 + t * 1.6
            x = 16 + dx * spread
            top = 15 - height * (1.0 - abs(dx) / 14.0)
            if f < 7:
                cv.line(x, 15, x + dx * 0.15, top, SPLASH, 2.2 - t)
                cv.ellipse(x + dx * 0.15, top, 1.4, 1.4, SPLASH_LIGHT)
            if f > 2:
                cv.ellipse(x, 15 - (f - 2) * 0.5, 1.2, 0.8, SPLASH_LIGHT)
        cv.rect(16 - 4 - f * 1.5, 14, 16 + 4 + f * 1.5, 16, SPLASH_LIGHT if f < 6 else SPLASH)
        frames.append(cv)
    return frames


def trigger_mark():
    cv = Canvas(16, 16)
    for n in range(0, 16, 4):
        for x, y in ((n, 0), (n, 15), (0, n), (15, n)):
            cv.rect(x, y, x + 2 if y in (0, 15) else x + 1, y + 2 if x in (0, 15) else y + 1, GLOW)
    return [cv]


def vase():
    """The scene's vase: whole, then cracking, then in pieces."""
    frames = []
    for f in range(4):
        cv = Canvas(32, 32)
        if f < 3:
            cv.ellipse(16, 21, 9, 9.5, CERAMIC)
            cv.rect(12, 5, 20, 13, CERAMIC)
            cv.ellipse(16, 5, 6, 2, CERAMIC_DARK)
            cv.ellipse(13, 18, 3, 5, CLOUD_SHADE, only=CERAMIC)
            cv.rect(7, 22, 25, 24, PETAL_DARK)
            for n in range(f):
                cv.line(16 + n * 3, 10 + n * 4, 12 + n * 5, 26, CERAMIC_DARK, 1.2)
        else:
            for x, y, r in ((9, 28, 4), (17, 29, 3), (24, 27, 4), (14, 24, 2.5)):
                cv.ellipse(x, y, r, r * 0.7, CERAMIC)
            cv.ellipse(9, 27, 2, 1.2, CLOUD_SHADE, only=CERAMIC)
        cv.outline(OUTLINE)
        frames.append(cv)
    return frames


def lamp():
    """The scene's lamp: lit, flickering, dimming, out."""
    frames = []
    for f in range(4):
        cv = Canvas(32, 32)
        cv.rect(15, 12, 17, 30, STEEL_DARK)
        cv.rect(10, 29, 22, 32, STEEL_DARK)
        light = (GLOW, GLOW_DARK, GLOW_DARK, STEEL)[f]
        cv.polygon([(9, 13), (23, 13), (20, 3), (12, 3)], light)
        if f < 2:
            cv.ellipse(16, 9, 4 - f, 3 - f, GLOW)
        cv.rect(9, 12, 23, 14, WOOD_DARK)
        cv.outline(OUTLINE)
        frames.append(cv)
    return frames


def flowers():
    """The scene's flowers in a pot, wilting over eight frames."""
    frames = []
    for f in range(8):
        cv = Canvas(32, 32)
        cv.polygon([(9, 22), (23, 22), (21, 31), (11, 31)], WOOD)
        cv.rect(9, 22, 23, 24, WOOD_DARK)
        droop = f * 1.4
        for n, dx in enumerate((-6, 0, 6)):
            tip_x = 16 + dx + droop * (0.6 if dx >= 0 else -0.6)
            tip_y = 6 + abs(dx) * 0.5 + droop * (1.2 + 0.2 * n)
            cv.line(16 + dx * 0.3, 22, tip_x, tip_y, LEAF if f < 5 else WOOD_DARK, 1.6)
            petal = PETAL if f < 4 else PETAL_DARK
            size = 3.2 - f * 0.3
            if size > 0.6:
                cv.ellipse(tip_x, tip_y, size, size, petal)
                cv.ellipse(tip_x, tip_y, 1.0, 1.0, GLOW)
        cv.outline(OUTLINE)
        frames.append(cv)
    return frames


LETTERS = {
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01110"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
}
BANNER_WIDTH, BANNER_HEIGHT = 80, 32


def banner(text):
    """One piece of the game-over banner: the word in 2 x 3-pixel letters with a shadow on a red
    strip lit from above."""
    cv = Canvas(BANNER_WIDTH, BANNER_HEIGHT)
    cv.rect(0, 3, BANNER_WIDTH, BANNER_HEIGHT - 3, BANNER_RED)
    cv.rect(0, 3, BANNER_WIDTH, 5, BANNER_LIGHT)
    cv.rect(0, BANNER_HEIGHT - 5, BANNER_WIDTH, BANNER_HEIGHT - 3, BANNER_DARK)
    left = (BANNER_WIDTH - (len(text) * 12 - 2)) // 2
    top = (BANNER_HEIGHT - 21) // 2
    for shade, dx, dy in ((BANNER_SHADOW, 1, 1), (BANNER_TEXT, 0, 0)):
        for i, ch in enumerate(text):
            for r, line in enumerate(LETTERS[ch]):
                for c, bit in enumerate(line):
                    if bit == "1":
                        x, y = left + i * 12 + c * 2 + dx, top + r * 3 + dy
                        cv.rect(x, y, x + 2, y + 3, shade)
    return [cv]


def shrink(cv, size):
    out = Canvas(size, size)
    scale = cv.w / float(size)
    for y in range(size):
        for x in range(size):
            out.px[y][x] = cv.get(int((x + 0.5) * scale), int((y + 0.5) * scale))
    return out


# ---------------------------------------------------------------------------------------------
# The room backgrounds: strips that repeat across a room, drawn on layers behind the terrain.

BACK_WIDTH = 512


def sky_strip():
    """The sky from its top colour down to the haze at the horizon, in dithered bands."""
    bands = [SKY_TOP, SKY_HIGH, SKY_MID, SKY_LOW, HORIZON]
    cv = Canvas(64, 448)
    for y in range(448):
        t = min(len(bands) - 1, y / 256.0 * (len(bands) - 1))
        n = int(t)
        frac = t - n
        for x in range(64):
            upper = n + 1 < len(bands) and frac > 0.5 + 0.5 * (((x + y) % 2) * 0.5 + ((x // 2 + y // 2) % 2) * 0.25)
            cv.px[y][x] = bands[min(len(bands) - 1, n + 1)] if upper else bands[n]
    return cv


def clouds_strip():
    cv = Canvas(BACK_WIDTH, 96)
    for n, (x, y, w) in enumerate(((40, 40, 70), (190, 22, 50), (300, 56, 90), (440, 30, 60))):
        for k in range(5):
            bx = x + (k - 2) * w / 5.0
            r = w / 4.0 * (1.0 - abs(k - 2) * 0.22)
            cv.ellipse(bx, y + 6, r, r * 0.55, CLOUD_SHADE)
            cv.ellipse(bx - 2, y + 2, r * 0.9, r * 0.5, CLOUD)
    return cv


def mountains_strip():
    """Far mountains with snow on their peaks, lit from the left; solid below, down to where the
    hills stand in front of them."""
    cv = Canvas(BACK_WIDTH, 176)
    # Valleys and peaks by turns: each mountain runs from a valley over its peak to the next valley.
    peaks = [(0, 70), (60, 30), (130, 64), (200, 18), (280, 60), (340, 36), (420, 70), (470, 44), (512, 70)]
    for x in range(BACK_WIDTH):
        for (x0, y0), (x1, y1) in zip(peaks, peaks[1:]):
            if x0 <= x < x1:
                top = y0 + (y1 - y0) * (x - x0) / float(x1 - x0) + 3 * math.sin(x * 0.21)
                break
        for y in range(int(top), cv.h):
            # Each mountain stands in front of the one to its left: their boundary leans left as it
            # runs down from the valley between them. The shadow side lies right of a ridge that
            # leans right as it runs down from the peak: the light falls from the left.
            mountain = sum(1 for vx, vy in peaks[2:-1:2] if x >= vx - (y - vy) * 0.15)
            peak = peaks[2 * mountain + 1]
            ridge = peak[0] + (y - peak[1]) * 0.45 + 4 * math.sin(y * 0.3)
            cv.px[y][x] = MOUNTAIN_SHADE if x > ridge else MOUNTAIN
            if y < top + 8 and min(abs(x - x0), abs(x - x1)) < 26 and min(y0, y1) < 50:
                cv.px[y][x] = SNOW
    return cv


def hills_strip():
    """Rolling hills with round trees, solid below so the strip covers the backdrop to the ground."""
    cv = Canvas(BACK_WIDTH, 192)
    for x in range(BACK_WIDTH):
        top = 40 + 14 * math.sin(x * 2 * math.pi / 256.0) + 6 * math.sin(x * 2 * math.pi / 64.0 + 1)
        for y in range(int(top), 192):
            cv.px[y][x] = HILL if y < top + 10 else HILL_DARK
        # A second, nearer ridge lower down, lit at its crest.
        near = 96 + 10 * math.sin(x * 2 * math.pi / 128.0 + 2) + 4 * math.sin(x * 2 * math.pi / 32.0)
        for y in range(int(near), 192):
            cv.px[y][x] = HILL if y < near + 4 else TREE if y < near + 30 or (x // 6 + y // 6) % 5 else HILL_DARK
    for n in range(9):
        x = 20 + n * 57 + (n % 3) * 7
        top = 40 + 14 * math.sin(x * 2 * math.pi / 256.0) + 6 * math.sin(x * 2 * math.pi / 64.0 + 1)
        cv.rect(x - 1, top - 10, x + 2, top + 2, TREE)
        cv.ellipse(x, top - 16, 8, 9, TREE)
        cv.ellipse(x - 2, top - 19, 4, 4, HILL, only=TREE)
    return cv


SKY_FILL_HEIGHT = 1536


def sky_fill():
    """The sky above the sky's bands, in its top colour (a tall strip, so that it is drawn only
    where the view reaches above the bands)."""
    cv = Canvas(64, SKY_FILL_HEIGHT)
    cv.rect(0, 0, 64, SKY_FILL_HEIGHT, SKY_TOP)
    return cv


def moon_picture():
    cv = Canvas(48, 48)
    cv.ellipse(24, 24, 20, 20, MOON)
    for x, y, r in ((16, 18, 4), (30, 30, 5), (28, 14, 2.5)):
        cv.ellipse(x, y, r, r, MOON_SHADE)
    return cv


def stars_strip():
    cv = Canvas(BACK_WIDTH, 160)
    for n in range(70):
        x = int(noise(n, 1, 7) * BACK_WIDTH)
        y = int(noise(n, 2, 7) * 160)
        cv.put(x, y, STAR)
        if n % 6 == 0:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                cv.put(x + dx, y + dy, STAR)
    return cv


def scene_backdrop():
    """The last room's backdrop: a low evening sky over the hills, with the sun going down."""
    cv = Canvas(BACK_WIDTH, 512)
    sky = sky_strip()
    for y in range(512):
        for x in range(BACK_WIDTH):
            cv.px[y][x] = sky.px[min(255, max(0, y - 120))][x % 64]
    cv.ellipse(330, 360, 30, 30, GLOW_DARK)
    cv.ellipse(330, 360, 24, 24, GLOW)
    hills = hills_strip()
    cv.blit(hills, 0, 340)
    return cv


# ---------------------------------------------------------------------------------------------
# The sprite table: index -> (name, width, height, origin, frames, page). A None slot is a
# sprite index the game does not use. Pages group the pictures into texture pages.

def sprite_frames():
    """Every sprite's frames (Canvas lists) by index, and the page each goes on."""
    frames, pages = {}, {}
    for index, pictures in player_animations().items():
        frames[index], pages[index] = pictures, "player.png"
    for index, pictures in enemy_animations().items():
        frames[index], pages[index] = pictures, "enemy.png"
    furniture = {6: solid_block(), 7: solid_prop(), 8: platform(), 11: spring(), 16: spike_side(),
                 20: [spikes_up(40, 32, 4)], 21: pulse(), 22: falling_rock(), 24: exit_door(), 25: marker(),
                 27: splash(), 28: trigger_mark(), 29: vase(), 30: lamp(), 31: flowers(),
                 32: [shrink(enemy_frame(0, 0), 32)]}
    for index, digit in COUNTDOWN_DIGITS.items():
        furniture[index] = bubble(digit)
    for index, pictures in furniture.items():
        frames[index], pages[index] = pictures, "furniture.png"
    frames[40], pages[40] = banner("GAME"), "banner_left.png"
    frames[19], pages[19] = banner("OVER"), "banner_right.png"
    for index, (name, picture) in BACKGROUNDS.items():
        frames[index], pages[index] = [picture()], name + ".png"
    return frames, pages


# Sprite records: index -> (name, origin or None). Sizes and frame counts come from the pictures.
SPRITES = {
    0: ("spr_player_stand", (16, 24)), 1: ("spr_player_lookup", (16, 24)), 2: ("spr_player_crouch", (16, 24)),
    3: ("spr_bubble_a", (8, 8)), 4: ("spr_player_walk_diagonal", (16, 24)), 5: ("spr_player_walk", (16, 24)),
    6: ("spr_solid_block", (16, 16)), 7: ("spr_solid_prop", (16, 24)), 8: ("spr_platform", (32, 8)),
    9: ("spr_player_roll", (16, 24)), 10: ("spr_player_push", (16, 24)), 11: ("spr_spring", (16, 16)),
    12: ("spr_bubble_b", (8, 8)), 13: ("spr_player_roll_fast", (16, 24)), 14: ("spr_player_skid", (16, 24)),
    15: ("spr_player_run_diagonal", (16, 24)), 16: ("spr_spike_side", (16, 20)), 17: ("spr_bubble_c", (8, 8)),
    18: ("spr_bubble_d", (8, 8)), 19: ("spr_gameover_right", (40, 16)), 20: ("spr_spike_up", (20, 16)),
    21: ("spr_pulse", (16, 56)), 22: ("spr_falling", (6, 6)), 23: ("spr_bubble_e", (8, 8)),
    24: ("spr_exit", (16, 32)), 25: ("spr_marker", (8, 8)), 26: ("spr_bubble_f", (8, 8)),
    27: ("spr_splash", (16, 15)), 28: ("spr_trigger", (8, 8)), 29: ("spr_prop_a", (16, 16)),
    30: ("spr_prop_b", (16, 16)), 31: ("spr_prop_c", (16, 16)), 32: ("spr_enemy", (16, 16)),
    40: ("spr_gameover_left", (40, 16)), 41: ("spr_player_hurt", (16, 24)), 42: ("spr_player_run", (16, 24)),
    43: ("spr_enemy_right", (24, 24)), 49: ("spr_player_dead", (16, 24)), 50: ("spr_enemy_near", (24, 24)),
    54: ("spr_enemy_left", (24, 24)),
}
# The sprite fonts of the global controller (their frames show the white page entry 0).
FONTS = {34: ("spr_font_card", 27), 35: ("spr_font_digits2", 10), 36: ("spr_font_digits1", 13),
         37: ("spr_font_default", 42), 38: ("spr_font_menu", 41)}
PALETTE_SPRITES = {44: "palette_stage.png", 45: "palette_water.png", 46: "palette_night.png"}
# The backgrounds, after the game's own sprites: index -> (page name, painter).
BACKGROUNDS = {55: ("back_sky", sky_strip), 56: ("back_clouds", clouds_strip), 57: ("back_mountains", mountains_strip),
               58: ("back_hills", hills_strip), 59: ("back_moon", moon_picture), 60: ("back_stars", stars_strip),
               61: ("back_scene", scene_backdrop), 62: ("back_sky_fill", sky_fill)}
SPRITE_COUNT = 63
# The player's pages: frames side by side in rows of this many.
PAGE_COLUMNS = {"player.png": 16, "enemy.png": 12}
FURNITURE_WIDTH = 512


def furniture_layout(frames):
    """Places the furniture's frames on one page, one sprite a row, frames side by side: returns
    the page size and each sprite's frame corners."""
    y, places, width = 0, {}, 0
    for index in sorted(i for i in frames):
        w, h = frames[index][0].w, frames[index][0].h
        places[index] = [(n * w, y) for n in range(len(frames[index]))]
        width = max(width, w * len(frames[index]))
        y += h
    assert width <= FURNITURE_WIDTH
    return (FURNITURE_WIDTH, y), places


def pictures_and_tables():
    """Draws every sprite; returns (pages: name -> PNG bytes, textures, page_entries, sprites)."""
    frames, pages = sprite_frames()
    page_names = ["fill", "collision_tiles.png", "player.png"] + list(PALETTE_SPRITES.values()) + \
        ["banner_left.png", "banner_right.png", "furniture.png", "enemy.png"] + \
        [BACKGROUNDS[i][0] + ".png" for i in sorted(BACKGROUNDS)]
    textures = [{"width": 8, "height": 8, "pixels": {"fill": "0xFFFFFFFF"}}] + \
        [{"image": name} for name in page_names[1:]]
    entries = [entry(0, 0, 8, 8, 0), entry(0, 0, TILE * (tiledata.SET_SIZE + 1), TILE, 1)]
    images, corners = {}, {}
    for name in page_names[2:]:
        members = [i for i in sorted(frames) if pages[i] == name]
        if name in PALETTE_SPRITES.values():
            continue
        if name == "furniture.png":
            (w, h), places = furniture_layout({i: frames[i] for i in members})
            canvas = Canvas(w, h)
            for i in members:
                for picture, (x, y) in zip(frames[i], places[i]):
                    canvas.blit(picture, x, y)
            corners.update(places)
        elif name in PAGE_COLUMNS:
            every = [(i, n) for i in members for n in range(len(frames[i]))]
            canvas, places = sheet([frames[i][n] for i, n in every], PAGE_COLUMNS[name])
            for (i, n), place in zip(every, places):
                corners.setdefault(i, []).append(place)
        else:
            canvas = frames[members[0]][0]
            corners[members[0]] = [(0, 0)]
        images[name] = png(canvas.w, canvas.h, canvas.rows())
    for name in PALETTE_SPRITES.values():
        images[name] = palette_picture(name)
    sprites = [None] * SPRITE_COUNT
    for index, (name, origin) in sorted(SPRITES.items()):
        w, h = frames[index][0].w, frames[index][0].h
        first = len(entries)
        for x, y in corners[index]:
            entries.append(entry(x, y, w, h, page_names.index(pages[index])))
        sprites[index] = {"name": name, "width": w, "height": h, "origin": list(origin), "transparent": True,
                          "frames": list(range(first, len(entries)))}
    for index, (name, count) in FONTS.items():
        sprites[index] = {"name": name, "width": 8, "height": 8, "transparent": True, "frames": [0] * count}
    for index, name in PALETTE_SPRITES.items():
        entries.append(entry(0, 0, PALETTE_SIZE[0], PALETTE_SIZE[1], page_names.index(name)))
        sprites[index] = {"name": "spr_" + name[:-4], "width": PALETTE_SIZE[0], "height": PALETTE_SIZE[1],
                          "frames": [len(entries) - 1]}
    for index, (name, _) in BACKGROUNDS.items():
        picture = frames[index][0]
        entries.append(entry(0, 0, picture.w, picture.h, page_names.index(name + ".png")))
        sprites[index] = {"name": "spr_" + name, "width": picture.w, "height": picture.h, "origin": [0, 0],
                          "transparent": True, "frames": [len(entries) - 1]}
    return images, textures, entries, sprites


def entry(x, y, w, h, texture):
    return {"x": x, "y": y, "width": w, "height": h, "crop_width": w, "crop_height": h, "original_width": w,
            "original_height": h, "texture": texture}


# ---------------------------------------------------------------------------------------------
# The rooms' terrain. A room's terrain is a grid of tile entries (tiledata's names) built from
# columns of ground: each column holds its surface tiles, the tile under them that carries the
# grass of a low surface, and soil to the bottom of the room.

TILES, _, NAMES = tiledata.tile_set()
SOIL_ROWS = 4


class Terrain:
    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.cells = [[0] * columns for _ in range(rows)]
        self.back = [[0] * columns for _ in range(rows)]

    def column(self, c, surface):
        """Column c from its surface tiles [(row, entry)] down: the tile under the lowest one
        that carries its grass, soil, and deeper down the darker soil."""
        for row, tile in surface:
            self.cells[row][c] = tile
        row, tile = max(surface)
        under = NAMES["under"].get(tile)
        if under is not None and row + 1 < self.rows:
            row += 1
            self.cells[row][c] = under
        for r in range(row + 1, self.rows):
            self.cells[r][c] = NAMES["soil"] if r < row + SOIL_ROWS else NAMES["deep"]

    def flat(self, c0, c1, top):
        """Ground whose surface is the top of row `top`, over columns c0 to c1 - 1."""
        for c in range(c0, c1):
            self.column(c, [(top, NAMES["ground"])])
        return c1

    def slope(self, c0, top, kind):
        """A ramp of tiledata's kind ("up1", "down22" ...) from the surface at row `top` on;
        returns (the next column, the surface row after the ramp)."""
        tiles = NAMES[kind]
        rise = 2 if kind.endswith("22") else 1
        up = kind.startswith("up")
        for n, stack in enumerate(tiles):
            stack = stack if isinstance(stack, list) else [stack]
            bottom = top - 1 if up else top + rise - 1
            placed = [(bottom - k, t) for k, t in enumerate(stack) if t]
            self.column(c0 + n, placed)
        return c0 + len(tiles), top - rise if up else top + rise

    def block(self, c0, c1, r0, r1, tile):
        for r in range(r0, r1):
            for c in range(c0, c1):
                self.cells[r][c] = tile

    def clear(self, c0, c1, r0, r1):
        self.block(c0, c1, r0, r1, 0)

    def backdrop(self, c0, c1, r0, r1, tile):
        for r in range(r0, r1):
            for c in range(c0, c1):
                self.back[r][c] = tile

    def flattened(self, grid):
        return [cell for row in grid for cell in row]


# The stage room: its surface is the top of row 120 (y 1920), its pool's water line y 2095 (the
# level the stage controller's level_create sets for this room).
STAGE_COLUMNS, STAGE_ROWS, STAGE_GROUND = 240, 140, 120
WATER_LEVEL = 2095


def stage_terrain():
    """Left to right: flat ground where the player starts; a hill of 22.5-degree slopes; a stone
    step to push against; a hill of 45-degree slopes; a stone ceiling low enough to bump; a spring
    sunk level with the ground before a stone wall; the high ground on the wall, split by a chasm
    with a platform in it; a long 45-degree slope down; a pool whose floor lies below the water
    line, with ledges to climb out on; flat ground to the exit and a wall at the room's end."""
    t = Terrain(STAGE_COLUMNS, STAGE_ROWS)
    g = STAGE_GROUND
    c = t.flat(0, 30, g)
    c, top = t.slope(c, g, "up22")
    c = t.flat(c, c + 6, top)
    c, top = t.slope(c, top, "down22")
    c = t.flat(c, 66, top)
    t.block(54, 56, g - 2, g, NAMES["stone"])
    for _ in range(3):
        c, top = t.slope(c, top, "up1")
    c = t.flat(c, c + 6, top)
    for _ in range(3):
        c, top = t.slope(c, top, "down1")
    c = t.flat(c, 110, top)
    t.block(88, 102, g - 9, g - 5, NAMES["stone"])
    # The spring's pit: one row deep, two columns wide, the spring's pad level with the ground.
    t.flat(110, 112, g + 1)
    # The wall and the high ground behind it, nine rows up, with the chasm in it.
    high = g - 9
    t.flat(112, 132, high)
    t.block(112, 116, high, g, NAMES["stone"])
    t.backdrop(132, 140, high, STAGE_ROWS, NAMES["cave"])
    c = t.flat(140, 160, high)
    for _ in range(9):
        c, high = t.slope(c, high, "down1")
    c = t.flat(c, 178, g)
    # The pool: a floor below the water line, ledges up its right side.
    t.flat(178, 190, POOL_FLOOR)
    t.flat(190, 193, POOL_FLOOR - 5)
    t.flat(193, 196, POOL_FLOOR - 10)
    water_row = WATER_LEVEL // TILE
    t.backdrop(178, 196, g, water_row, NAMES["cave"])
    t.backdrop(178, 196, water_row, water_row + 1, NAMES["waterline"])
    t.backdrop(178, 196, water_row + 1, STAGE_ROWS, NAMES["water"])
    t.flat(196, STAGE_COLUMNS, g)
    t.block(236, 240, g - 12, g, NAMES["stone"])
    return t


POOL_FLOOR = 134


def flat_terrain(columns, rows, top):
    t = Terrain(columns, rows)
    t.flat(0, columns, top)
    return t


# Where the stage's furniture stands: (object, x, y) of each instance placed from the map.
STAGE_FURNITURE = {
    "spring": (28, 111 * TILE, (STAGE_GROUND + 1) * TILE - 8),
    "platform": (13, 136 * TILE, (STAGE_GROUND - 9) * TILE + 8),
    "spike": (6, 150 * TILE, (STAGE_GROUND - 9) * TILE - 20),
    "exit": (33, 232 * TILE, STAGE_GROUND * TILE - 32),
}
STAGE_PLAYER = (160, STAGE_GROUND * TILE)


def colour_word(c):
    """A layer colour, 0xAABBGGRR."""
    return 0xFF000000 | (c[2] << 16) | (c[1] << 8) | c[0]


def background_layers(ground_y, night=False):
    """The layers behind a room's terrain, as (name, depth, sprite, y, tiled across, tiled down,
    drift in pixels a step): the sky filled with its top colour, the sky's bands down to the
    horizon, drifting clouds (and at night the stars and the moon), far mountains and hills."""
    sky_top = ground_y - 420
    layers = [("SkyFill", 5000, 62, sky_top - SKY_FILL_HEIGHT, True, False, 0),
              ("SkyBands", 4500, 55, sky_top, True, False, 0)]
    if night:
        layers += [("Stars", 4400, 60, ground_y - 170, True, False, 0), ("Moon", 4300, 59, ground_y - 156, False, False, 0)]
    layers += [("Clouds", 4000, 56, sky_top + 40, True, False, -0.25),
               ("Mountains", 3500, 57, ground_y - 220, True, False, 0),
               ("Hills", 3000, 58, ground_y - 116, True, False, 0)]
    return layers


ROOM_TERRAIN = {
    # name: (terrain, background ground y, night)
    "rm_stage": (stage_terrain, STAGE_GROUND * TILE, False),
    "rm_scene": (lambda: flat_terrain(40, 32, 28), None, False),
    "rm_exit": (lambda: flat_terrain(128, 32, 28), 448, True),
}


SCENE_BACKDROP = 61


def lay_out_room(room):
    """Gives a room of the manifest its terrain: size, the two collision layers' cells, the
    backdrop tiles and the background layers."""
    if room is None or room["name"] not in ROOM_TERRAIN:
        return
    make, ground_y, night = ROOM_TERRAIN[room["name"]]
    terrain = make()
    room["width"], room["height"] = terrain.columns * TILE, terrain.rows * TILE
    next_id = max(layer["id"] for layer in room["layers"]) + 1
    for layer in room["layers"]:
        if "tilemap" not in layer:
            continue
        grid = terrain.cells
        if layer["name"] == "TileHide":
            grid = [[NAMES["stone"] if row == 22 and 14 <= c < 26 else 0 for c in range(terrain.columns)]
                    for row in range(terrain.rows)]
        layer["tilemap"].update({"tileset": 0, "width": terrain.columns, "height": terrain.rows,
                                 "cells": terrain.flattened(grid)})
    for layer in room["layers"]:
        if layer["name"] == "Backgrounds_1":
            # The scene's backdrop, which the scene blends to black on its first beat.
            layer["background"] = {"sprite": SCENE_BACKDROP, "tile_h": True, "colour": 0xFFFFFFFF}
    if any(any(row) for row in terrain.back):
        room["layers"].append({"name": "Backdrop", "id": next_id, "type": 4, "depth": 150,
                               "tilemap": {"tileset": 0, "width": terrain.columns, "height": terrain.rows,
                                           "cells": terrain.flattened(terrain.back)}})
        next_id += 1
    if ground_y is None:
        return
    for name, depth, sprite, y, across, down, drift in background_layers(ground_y, night):
        layer = {"name": name, "id": next_id, "type": 1, "depth": depth, "x": 0, "y": y,
                 "background": {"sprite": sprite, "tile_h": across, "tile_v": down, "colour": 0xFFFFFFFF}}
        if name == "Moon":
            layer["x"] = 250
        if drift:
            layer["speed_x"] = drift
        room["layers"].append(layer)
        next_id += 1


def stage_room(room):
    """Places the stage's player and furniture where its map has room for them."""
    for instance in room["instances"]:
        if instance["object"] == 35:
            instance["x"], instance["y"] = STAGE_PLAYER
        if instance["object"] == 33:
            instance["x"], instance["y"] = STAGE_FURNITURE["exit"][1:]
    layer = next(lay for lay in room["layers"] if lay["name"] == "Furniture")
    next_id = max(i["id"] for i in room["instances"]) + 1
    for name in ("spring", "platform", "spike"):
        obj, x, y = STAGE_FURNITURE[name]
        room["instances"].append({"x": x, "y": y, "object": obj, "id": next_id})
        layer["instances"].append(next_id)
        next_id += 1


def tileset():
    """The collision tile set over page entry 1: entries 1 to 255 solid, 256 to 510 the same
    pictures as top-only tiles."""
    count = tiledata.SET_SIZE + 1
    return {"name": "ts_collision", "tile_width": TILE, "tile_height": TILE, "columns": count, "page": 1,
            "frames": [[i] for i in range(count)] + [[i] for i in range(1, count)]}


def manifest(images=None):
    """The game's finished manifest (and, when images is a dict, the pictures it names, by file
    name, put into it)."""
    with open(os.path.join(GAME, "manifest.json")) as f:
        m = json.load(f)
    pictures, textures, entries, sprites = pictures_and_tables()
    if images is not None:
        images.update(pictures)
    m["textures"], m["page_entries"], m["sprites"] = textures, entries, sprites
    m["tilesets"] = [tileset()]
    for room in m["rooms"]:
        if room is not None and room["name"] == "rm_stage":
            stage_room(room)
        lay_out_room(room)
    return m


def build(folder, soundgen):
    os.makedirs(folder, exist_ok=True)
    shutil.copytree(os.path.join(GAME, "shaders"), os.path.join(folder, "shaders"), dirs_exist_ok=True)
    tiledata.build(folder)
    images = {}
    m = manifest(images)
    for name, data in images.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(m, f, separators=(",", ":"))
    made = subprocess.run([soundgen, folder], check=True, capture_output=True, text=True).stdout
    check_durations(m, made)


def check_durations(m, made):
    """The sound generator prints each file with its length; the manifest's durations must be
    those lengths (the audio controller loops the music 0.2 seconds before the end it gives)."""
    lengths = dict(line.split() for line in made.splitlines())
    for sound in m["sounds"]:
        length = float(lengths[sound["data"]])
        if abs(length - sound["duration"]) > 1e-5:
            sys.exit("content.py: %s lasts %.6f seconds, the manifest says %s" % (sound["data"], length,
                                                                                 sound["duration"]))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build(sys.argv[1], sys.argv[2])
