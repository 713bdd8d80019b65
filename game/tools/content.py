#!/usr/bin/env python3
"""Makes the game's content folder, which `datawin build FOLDER/manifest.json` turns into the game
file: the manifest and shaders of game/, the collision tile set and its collision files
(tiledata.py) and the player's picture.

Usage: content.py OUTPUT_FOLDER
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tiledata  # noqa: E402

GAME = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLAYER_WIDTH, PLAYER_HEIGHT = 32, 48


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


def build(folder):
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(GAME, "manifest.json"), os.path.join(folder, "manifest.json"))
    shutil.copytree(os.path.join(GAME, "shaders"), os.path.join(folder, "shaders"), dirs_exist_ok=True)
    tiledata.build(folder)
    with open(os.path.join(folder, "player.png"), "wb") as f:
        f.write(player_picture())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
