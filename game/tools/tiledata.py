#!/usr/bin/env python3
"""Makes the game's collision tile set and its three collision files.

The collision tile set is a strip of 16 x 16 tiles (entry 0 empty, then 255 shapes) drawn as
a PNG; the collision files are measured from that picture, so the two always agree:

  tiledata/anglemap.bin   one byte a tile: the surface angle code b, angle = (256 - b) * 360 / 256
  tiledata/heightmap.bin  sixteen bytes a tile: solid pixels of each column, left to right
  tiledata/widthmap.bin   sixteen bytes a tile: solid pixels of each row, top to bottom

Usage: tiledata.py OUTPUT_FOLDER (writes OUTPUT_FOLDER/tiledata/*.bin and collision_tiles.png).
"""
import math
import os
import struct
import sys
import zlib

TILE = 16
SET_SIZE = 255


def column_heights():
    """The column heights of entries 0..SET_SIZE: the empty tile, the full block, flat
    half-blocks, then slopes rising to the right and to the left at 1, 1/2 and 1/4 pixel a
    pixel; the rest of the set is full blocks."""
    shapes = [[0] * TILE, [TILE] * TILE]
    shapes += [[h] * TILE for h in range(1, TILE)]
    for run in (1, 2, 4):  # tiles a slope takes to climb 16 pixels
        for part in range(run):
            rising = [min(TILE, (part * TILE + c + 1) // run) for c in range(TILE)]
            shapes.append(rising)
            shapes.append(list(reversed(rising)))
    while len(shapes) <= SET_SIZE:
        shapes.append([TILE] * TILE)
    return shapes


def mask_of(heights):
    """Rows top to bottom of one tile: a column of height h is solid in its bottom h pixels."""
    return [[1 if row >= TILE - heights[c] else 0 for c in range(TILE)] for row in range(TILE)]


def angle_code(mask):
    """The angle code of the tile's top surface, measured from its picture: 0 (no angle of its
    own) for an empty or level tile, else the slope between the first and last solid column."""
    tops = [next((row for row in range(TILE) if mask[row][c]), None) for c in range(TILE)]
    solid = [c for c in range(TILE) if tops[c] is not None]
    if not solid:
        return 0
    first, last = solid[0], solid[-1]
    rise = tops[first] - tops[last]  # pixels the surface climbs going right
    if rise == 0 or first == last:
        return 0
    # The surface angle in degrees: 360 level, 90 a wall to the right, so a floor rising to
    # the right lies between 0 and 90 and one rising to the left between 270 and 360.
    angle = math.degrees(math.atan2(rise, last - first)) % 360
    return round(256 - angle * 256 / 360) % 256


def png(width, height, rows):
    """An RGBA PNG of the rows (lists of (r, g, b, a))."""
    raw = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def build(folder):
    masks = [mask_of(h) for h in column_heights()]
    # The picture first; the files are measured from its pixels.
    solid, clear = (255, 255, 255, 255), (0, 0, 0, 0)
    rows = [[solid if masks[t][row][c] else clear for t in range(len(masks)) for c in range(TILE)]
            for row in range(TILE)]
    os.makedirs(os.path.join(folder, "tiledata"), exist_ok=True)
    with open(os.path.join(folder, "collision_tiles.png"), "wb") as f:
        f.write(png(TILE * len(masks), TILE, rows))
    picture = [[[1 if rows[row][t * TILE + c][3] else 0 for c in range(TILE)] for row in range(TILE)]
               for t in range(len(masks))]
    angles = bytes(angle_code(m) for m in picture)
    heights = bytes(sum(m[row][c] for row in range(TILE)) for m in picture for c in range(TILE))
    widths = bytes(sum(m[row]) for m in picture for row in range(TILE))
    for name, data in (("anglemap", angles), ("heightmap", heights), ("widthmap", widths)):
        with open(os.path.join(folder, "tiledata", name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
