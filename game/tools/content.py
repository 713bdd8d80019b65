#!/usr/bin/env python3
"""Makes the game's content folder, which `datawin build FOLDER/manifest.json` turns into the game
file: the manifest and shaders of game/, the collision tile set and its collision files
(tiledata.py), the player's picture, the three palettes, the two pieces of the game-over banner, the
pursuing enemy's poses, the music and sound effects, which the sound generator (tools/soundgen)
synthesises as Ogg Vorbis, and the picture of the room furniture (furniture.png: springs, platforms,
spikes, hazards, the room exit, the splash, the countdown bubbles, the marker, the scene's props and
the markers of the invisible triggers and obstacles).

Usage: content.py OUTPUT_FOLDER SOUNDGEN
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tiledata  # noqa: E402

GAME = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLAYER_WIDTH, PLAYER_HEIGHT = 32, 48
CLEAR = (0, 0, 0, 0)
# The player's colours: the first row of every palette, the colours the palette shader replaces.
BODY, FACE, EYE = (40, 80, 220, 255), (250, 210, 170, 255), (20, 20, 40, 255)
# Each palette: one column a colour entry, row 0 the colour it replaces (the player's colours), then
# one row a colour set: set 1 (the one the game starts every entry on) as listed here, set 2 the
# colours as drawn. A clear column ends the entries.
PALETTES = {
    "palette_stage.png": [(30, 150, 120, 255), FACE, EYE],
    "palette_water.png": [(40, 60, 150, 255), (170, 190, 210, 255), (10, 10, 60, 255)],
    "palette_night.png": [(30, 40, 110, 255), (150, 130, 120, 255), (10, 10, 20, 255)],
}
BANNER_WIDTH, BANNER_HEIGHT = 80, 32
# 5x7 letters of the banner, one text of five columns a row.
LETTERS = {
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01110"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
}


# The furniture's sprites, one row of furniture.png each, frames side by side from the left:
# (sprite index, width, height, frames, painter, colour). The manifest's page entries of these
# sprites give the same places (furniture_layout).
FURNITURE_WIDTH = 512
FURNITURE = [
    (3, 16, 16, 1, "bubble", (200, 230, 255, 255)),
    (12, 16, 16, 1, "bubble", (170, 210, 250, 255)),
    (17, 16, 16, 1, "bubble", (140, 190, 245, 255)),
    (18, 16, 16, 1, "bubble", (110, 170, 240, 255)),
    (23, 16, 16, 1, "bubble", (80, 150, 235, 255)),
    (26, 16, 16, 1, "bubble", (50, 130, 230, 255)),
    (6, 32, 32, 1, "box", (120, 110, 100, 255)),
    (7, 32, 48, 3, "box", (170, 120, 60, 255)),
    (8, 64, 16, 1, "box", (90, 160, 90, 255)),
    (11, 32, 16, 4, "spring", (220, 60, 60, 255)),
    (16, 32, 40, 1, "spike_h", (200, 200, 210, 255)),
    (20, 40, 32, 1, "spike_v", (200, 200, 210, 255)),
    (21, 32, 112, 4, "pulse", (240, 120, 200, 255)),
    (22, 12, 12, 2, "box", (250, 180, 40, 255)),
    (24, 32, 64, 1, "box", (60, 60, 70, 255)),
    (25, 16, 16, 1, "bubble", (255, 240, 80, 255)),
    (27, 32, 16, 8, "box", (180, 220, 255, 255)),
    (28, 16, 16, 1, "box", (255, 0, 255, 255)),
    (29, 32, 32, 4, "box", (150, 90, 160, 255)),
    (30, 32, 32, 4, "box", (90, 120, 170, 255)),
    (31, 32, 32, 8, "box", (160, 60, 60, 255)),
    (32, 32, 32, 1, "box", (40, 40, 40, 255)),
]
PULSE_HALF_HEIGHTS = [19, 32, 53, 32]


def furniture_layout():
    """Each furniture sprite's index, size and the top-left corner of each frame in furniture.png."""
    y = 0
    for index, w, h, frames, _, _ in FURNITURE:
        yield index, w, h, [(f * w, y) for f in range(frames)]
        y += h


def shade(colour, factor):
    return tuple(min(255, int(c * factor)) for c in colour[:3]) + (colour[3],)


def furniture_frame(painter, w, h, frame, colour):
    """One frame's rows: boxes with a dark border and the frame's number as a light mark, bubbles,
    spikes pointing left or up, the pulsing column's height by frame and the spring's coil."""
    dark, light = shade(colour, 0.5), shade(colour, 1.6)
    rows = [[CLEAR] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            if painter == "box":
                edge = x < 2 or y < 2 or x >= w - 2 or y >= h - 2
                mark = 3 + frame * 3 <= x < 5 + frame * 3 and 3 <= y < 5
                rows[y][x] = dark if edge else light if mark else colour
            elif painter == "bubble":
                d = ((x - w / 2 + 0.5) ** 2 + (y - h / 2 + 0.5) ** 2) ** 0.5
                if d < w / 2 - 0.5:
                    rows[y][x] = light if d < w / 5 else colour
            elif painter == "spike_h":
                tooth = h / 4
                if x >= (w - 1) * abs((y % tooth) - tooth / 2) / (tooth / 2):
                    rows[y][x] = colour
            elif painter == "spike_v":
                tooth = w / 5
                if y >= (h - 1) * abs((x % tooth) - tooth / 2) / (tooth / 2):
                    rows[y][x] = colour
            elif painter == "pulse":
                if abs(y - h / 2 + 0.5) < PULSE_HALF_HEIGHTS[frame]:
                    rows[y][x] = colour
            elif painter == "spring":
                top = [6, 0, 3, 8][frame]
                if y >= h - 4 or top <= y < top + 3:
                    rows[y][x] = dark
                elif y > top and (x + y) % 6 < 2 and 6 <= x < w - 6:
                    rows[y][x] = colour
    return rows


def furniture_picture():
    height = sum(h for _, _, h, _, _, _ in FURNITURE)
    rows = [[CLEAR] * FURNITURE_WIDTH for _ in range(height)]
    for (index, w, h, places), (_, _, _, frames, painter, colour) in zip(furniture_layout(), FURNITURE):
        for frame, (fx, fy) in enumerate(places):
            for y, row in enumerate(furniture_frame(painter, w, h, frame, colour)):
                rows[fy + y][fx:fx + w] = row
    return tiledata.png(FURNITURE_WIDTH, height, rows)


def player_picture():
    """The player: a blue body with a lighter face and a dark eye looking right, on clear pixels."""
    clear, body, face, eye = (0, 0, 0, 0), (40, 80, 220, 255), (250, 210, 170, 255), (20, 20, 40, 255)
    rows = []
    for y in range(PLAYER_HEIGHT):
        row = []
        for x in range(PLAYER_WIDTH):
            pixel = clear
            if 6 <= x < 26 and 4 <= y < 46:
                pixel = body
            if 14 <= x < 24 and 10 <= y < 20:
                pixel = face
            if 19 <= x < 22 and 12 <= y < 15:
                pixel = eye
            row.append(pixel)
        rows.append(row)
    return tiledata.png(PLAYER_WIDTH, PLAYER_HEIGHT, rows)


def palette_picture(name):
    """A palette: the colour entries in columns, a clear column after them; rows: the colours
    replaced, then colour sets 1 and 2."""
    sources = [BODY, FACE, EYE]
    rows = [sources + [CLEAR], PALETTES[name] + [CLEAR], sources + [CLEAR]]
    return tiledata.png(len(sources) + 1, len(rows), rows)


def banner_picture(text):
    """One piece of the game-over banner: the word in white 2x2-pixel letters on a dark red strip."""
    strip, letter = (120, 20, 30, 255), (255, 255, 255, 255)
    rows = [[strip if 2 <= y < BANNER_HEIGHT - 2 else CLEAR for _ in range(BANNER_WIDTH)]
            for y in range(BANNER_HEIGHT)]
    left = (BANNER_WIDTH - (len(text) * 12 - 2)) // 2
    top = (BANNER_HEIGHT - 14) // 2
    for i, ch in enumerate(text):
        for r, line in enumerate(LETTERS[ch]):
            for c, bit in enumerate(line):
                if bit == "1":
                    for dy in range(2):
                        for dx in range(2):
                            rows[top + r * 2 + dy][left + i * 12 + c * 2 + dx] = letter
    return tiledata.png(BANNER_WIDTH, BANNER_HEIGHT, rows)


ENEMY_SIZE = 48
# The enemy's three poses (the player to its right, near it, to its left), two frames each, side by
# side in one strip: the eyes look towards the player and the frames differ by the flicker of the
# outline.
ENEMY_POSES = (1, 0, -1)


def enemy_picture():
    """The pursuing enemy: a dark red shape with a lighter outline and two yellow eyes, six frames of
    48 x 48 in one strip."""
    clear, body, rim, eye = (0, 0, 0, 0), (110, 10, 30, 255), (220, 60, 80, 255), (250, 230, 60, 255)
    centre = ENEMY_SIZE // 2
    rows = [[clear] * (ENEMY_SIZE * 2 * len(ENEMY_POSES)) for _ in range(ENEMY_SIZE)]
    for pose, look in enumerate(ENEMY_POSES):
        for frame in range(2):
            left = (pose * 2 + frame) * ENEMY_SIZE
            radius = 20 - frame
            for y in range(ENEMY_SIZE):
                for x in range(ENEMY_SIZE):
                    d = (x - centre) ** 2 + (y - centre) ** 2
                    if d <= radius * radius:
                        rows[y][left + x] = rim if d > (radius - 2) ** 2 else body
            for ex in (centre - 7, centre + 4):
                for dy in range(3):
                    for dx in range(3):
                        rows[centre - 6 + dy][left + ex + look * 2 + dx] = eye
    return tiledata.png(ENEMY_SIZE * 2 * len(ENEMY_POSES), ENEMY_SIZE, rows)


def build(folder, soundgen):
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(GAME, "manifest.json"), os.path.join(folder, "manifest.json"))
    shutil.copytree(os.path.join(GAME, "shaders"), os.path.join(folder, "shaders"), dirs_exist_ok=True)
    tiledata.build(folder)
    with open(os.path.join(folder, "player.png"), "wb") as f:
        f.write(player_picture())
    for name in PALETTES:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(palette_picture(name))
    for name, text in (("banner_left.png", "GAME"), ("banner_right.png", "OVER")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(banner_picture(text))
    with open(os.path.join(folder, "enemy.png"), "wb") as f:
        f.write(enemy_picture())
    with open(os.path.join(folder, "furniture.png"), "wb") as f:
        f.write(furniture_picture())
    subprocess.run([soundgen, folder], check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build(sys.argv[1], sys.argv[2])
