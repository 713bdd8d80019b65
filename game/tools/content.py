#!/usr/bin/env python3
"""Makes the game's content folder, which `datawin build FOLDER/manifest.json` turns into the game
file: the manifest and shaders of game/, the collision tile set and its collision files
(tiledata.py), the player's picture, the three palettes, the two pieces of the game-over banner, the
pursuing enemy's poses, and the music and sound effects, which the sound generator (tools/soundgen) synthesises as Ogg Vorbis.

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
    subprocess.run([soundgen, folder], check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build(sys.argv[1], sys.argv[2])
