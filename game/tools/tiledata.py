#!/usr/bin/env python3
"""Makes the game's collision tile set and its three collision files.

The collision tile set is a strip of 16 x 16 tiles (entry 0 empty, then 255 shapes) drawn as a PNG;
it is also the terrain the rooms show (their first collision layer is drawn), so each tile is drawn
inside its own collision shape: a grass edge along the surface the player runs on and soil, or
stone, below it. The collision files are measured from that picture, so the two always agree:

  tiledata/anglemap.bin   one byte a tile: the surface angle code b, angle = (256 - b) * 360 / 256
  tiledata/heightmap.bin  sixteen bytes a tile: solid pixels of each column, left to right
  tiledata/widthmap.bin   sixteen bytes a tile: solid pixels of each row, top to bottom

The surface of a slope spans several tiles (a ramp); every tile of a ramp gets the angle of the
whole ramp, fitted through the surface pixels of all its tiles, so the pieces of one slope agree.

Usage: tiledata.py OUTPUT_FOLDER (writes OUTPUT_FOLDER/tiledata/*.bin and collision_tiles.png).
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pixels import png  # noqa: E402

TILE = 16
SET_SIZE = 255

# The terrain's colours (every one is an entry of the game's palettes, which recolour them under
# water and at night).
GRASS_LIGHT, GRASS, GRASS_DARK = (168, 236, 96), (88, 192, 64), (40, 132, 56)
SOIL_EDGE, SOIL_LIGHT, SOIL_DARK, PEBBLE = (92, 56, 36), (184, 118, 64), (152, 94, 52), (212, 160, 104)
STONE_LIGHT, STONE, STONE_DARK, MORTAR = (184, 184, 200), (132, 134, 156), (92, 94, 118), (60, 58, 78)
# The backdrop behind pits and pools: a cave wall, and the water with its surface line.
CAVE, CAVE_DARK, WATER, WATER_DEEP, WATER_LINE = (96, 62, 44), (74, 46, 34), (72, 132, 204), (56, 108, 184), \
    (196, 230, 252)
TERRAIN_COLOURS = [GRASS_LIGHT, GRASS, SOIL_LIGHT, GRASS_DARK, SOIL_EDGE, SOIL_DARK, PEBBLE, STONE_LIGHT, STONE,
                   STONE_DARK, MORTAR, CAVE, CAVE_DARK, WATER, WATER_DEEP, WATER_LINE]
# Pixels of grass under the surface, by column: a ragged lower edge.
GRASS_DEPTH = [5, 6, 6, 5, 4, 5, 6, 5, 5, 6, 7, 6, 5, 4, 5, 6]


class Tile:
    """One entry of the set: `heights` (solid pixels of each column, from the bottom), `surface`
    (the height above this tile's bottom of the ground surface over each column, which may lie in
    a tile above; None for a tile deep in the ground) and the material, "ground" or "stone"."""

    def __init__(self, heights, surface=None, material="ground"):
        self.heights, self.surface, self.material = list(heights), surface, material


def ramp(profile, rows):
    """The tiles of a ramp whose surface height over each of its columns is profile (a multiple
    of 16 columns): for each tile column, the tile of each row from the bottom (row 0) up, as
    Tile or None (empty)."""
    columns = []
    for start in range(0, len(profile), TILE):
        part = profile[start:start + TILE]
        stack = []
        for row in range(rows):
            heights = [max(0, min(TILE, h - row * TILE)) for h in part]
            surface = [h - row * TILE for h in part]
            stack.append(Tile(heights, surface) if any(heights) else None)
        columns.append(stack)
    return columns


def rising(run):
    """The ramp that climbs 16 pixels over `run` tiles."""
    return [min(TILE, (c + 1) // run) for c in range(TILE * run)]


def gentle_rising():
    """The 22.5-degree ramp: five tiles that climb tan(22.5 degrees) pixels a column up to 32
    pixels, which it reaches a few columns before its end."""
    return [min(2 * TILE, int(math.floor((c + 0.5) * math.tan(math.radians(22.5)) + 0.5)))
            for c in range(TILE * 5)]


def tile_set():
    """The 256 entries and the ramps: (tiles, ramps, names). Entries 0 to 30 are the shapes the
    game's rooms and tests name (empty, full, the flat half-blocks 1 to 15 pixels high, then the
    45-degree, 1-in-2 and 1-in-4 slopes, rising and falling); the rest are the ground block with
    grass on top, the stone block, deep soil, the backdrop tiles (a cave wall, water and the
    water's surface, for layers that do not collide), the 22.5-degree ramps, the tiles that lie
    under a slope and carry the grass of a surface that dips into them, and full blocks. `ramps`
    lists, per slope, its tiles as (entry, first column, row from the bottom); `names` names the
    entries the rooms use."""
    tiles = [Tile([0] * TILE), Tile([TILE] * TILE)]
    ramps, names = [], {"empty": 0, "soil": 1}
    for h in range(1, TILE):
        names["step%d" % h] = len(tiles)
        tiles.append(Tile([h] * TILE, [h] * TILE))
    for run in (1, 2, 4):
        up, down = [], []
        for part in range(run):
            heights = rising(run)[part * TILE:(part + 1) * TILE]
            up.append((len(tiles), part * TILE, 0))
            tiles.append(Tile(heights, list(heights)))
            down.append((len(tiles), (run - 1 - part) * TILE, 0))
            tiles.append(Tile(list(reversed(heights)), list(reversed(heights))))
        ramps += [up, down]
        names["up%d" % run] = [e for e, _, _ in up]
        names["down%d" % run] = [e for e, _, _ in sorted(down, key=lambda p: p[1])]
    names["ground"] = len(tiles)
    tiles.append(Tile([TILE] * TILE, [TILE] * TILE))
    names["stone"] = len(tiles)
    tiles.append(Tile([TILE] * TILE, None, "stone"))
    for material in ("deep", "cave", "water", "waterline"):
        names[material] = len(tiles)
        tiles.append(Tile([TILE] * TILE, None, material))
    # The 22.5-degree ramps, two rows high, rising and falling: each tile column's tiles from the
    # bottom row up.
    for key, profile in (("up22", gentle_rising()), ("down22", list(reversed(gentle_rising())))):
        columns, slope = [], []
        for n, stack in enumerate(ramp(profile, 2)):
            entries = []
            for row, tile in enumerate(stack):
                if tile is None:
                    entries.append(0)
                    continue
                entries.append(len(tiles))
                slope.append((len(tiles), n * TILE, row))
                tiles.append(tile)
            columns.append(entries)
        ramps.append(slope)
        names[key] = columns
    # Under each tile whose surface comes within a grass depth of its bottom, a full tile that
    # carries the rest of that grass.
    names["under"] = {}
    upper = {entry for slope in ramps for entry, _, row in slope if row > 0}
    for entry in range(2, len(tiles)):
        surface = tiles[entry].surface
        if entry in upper:
            continue
        if surface is not None and min(surface) < max(GRASS_DEPTH) + 2:
            names["under"][entry] = len(tiles)
            tiles.append(Tile([TILE] * TILE, [h + TILE for h in surface]))
    assert len(tiles) <= SET_SIZE + 1, len(tiles)
    while len(tiles) <= SET_SIZE:
        tiles.append(Tile([TILE] * TILE))
    return tiles, ramps, names


def soil_colour(c, y, light, dark, stone):
    """Soil in wavy layers with stones in it, repeating every tile."""
    wave = 8 + int(round(1.5 * math.sin(2 * math.pi * c / TILE)))
    if (c, y) in STONES:
        return stone
    if (c + 1, y) in STONES or (c, y + 1) in STONES:
        return dark
    if y == (wave + 4) % TILE and c % 5 < 3:
        return dark
    return light if (y - wave) % TILE < 8 else dark


# The stones in the soil: (column, row) of each stone pixel of a tile.
STONES = {(3, 2), (4, 2), (3, 3), (11, 6), (12, 6), (12, 5), (7, 12), (8, 12), (14, 13), (1, 9)}


def ground_colour(depth, c, y):
    """The colour of a ground pixel `depth` pixels under the surface (None: soil under the
    grass's reach)."""
    grass = GRASS_DEPTH[c]
    if depth is not None and depth < grass + 1:
        if depth <= 0:
            return GRASS_LIGHT
        if depth < grass - 1:
            return GRASS
        return GRASS_DARK if depth < grass else SOIL_EDGE
    return soil_colour(c, y, SOIL_LIGHT, SOIL_DARK, PEBBLE)


def stone_colour(c, y):
    """Stone blocks of 8 x 8 in courses shifted by half a block, lit from the top left."""
    bx = (c + (4 if (y // 8) % 2 else 0)) % 8
    by = y % 8
    if bx == 7 or by == 7:
        return MORTAR
    if bx == 0 or by == 0:
        return STONE_LIGHT
    if bx == 6 or by == 6:
        return STONE_DARK
    return STONE


def backdrop_colour(material, c, y):
    """The cave wall behind a pit (soil in shadow, in rough courses), the water, and the water's
    surface: cave wall above a light wavy line at the tile's bottom, the line the water stands at."""
    if material == "waterline" and y >= 13 + (1 if (c // 4) % 2 else 0):
        return WATER_LINE if y < 15 else WATER
    if material == "water":
        return WATER_DEEP if (c + y // 4) % 8 == 0 else WATER
    if material == "deep":
        return soil_colour(c, y, SOIL_DARK, SOIL_EDGE, STONE_DARK)
    return soil_colour(c, y, CAVE, CAVE_DARK, SOIL_EDGE)


def tile_picture(tile):
    """The tile's 16 x 16 pixels: its colour inside its collision shape, None outside."""
    rows = [[None] * TILE for _ in range(TILE)]
    for y in range(TILE):
        for c in range(TILE):
            if 15 - y >= tile.heights[c]:
                continue
            if tile.material == "stone":
                rows[y][c] = stone_colour(c, y)
            elif tile.material != "ground":
                rows[y][c] = backdrop_colour(tile.material, c, y)
            else:
                depth = None if tile.surface is None else tile.surface[c] - TILE + y
                rows[y][c] = ground_colour(depth, c, y)
    return rows


def heights_of(mask):
    return [sum(mask[row][c] for row in range(TILE)) for c in range(TILE)]


def angle_code(points):
    """The angle code of a surface through the (x, height) points of its columns whose top lies
    inside their tile, fitted by least squares: 0 (no angle of its own) for a level surface or one
    with fewer than two such columns."""
    if len(points) < 2:
        return 0
    n = float(len(points))
    mx = sum(x for x, _ in points) / n
    my = sum(h for _, h in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    slope = sum((x - mx) * (h - my) for x, h in points) / sxx if sxx else 0.0
    if abs(slope) < 1e-9:
        return 0
    # The surface angle in degrees: 360 level, 90 a wall to the right, so a floor rising to the
    # right lies between 0 and 90 and one rising to the left between 270 and 360.
    angle = math.degrees(math.atan(slope)) % 360
    return round(256 - angle * 256 / 360) % 256


def angles(masks, ramps):
    """The angle code of every entry, measured from the masks: each ramp's tiles that hold part of
    its surface share the angle fitted through the surface columns of all of them (a tile's
    heights raised by the tiles under it); any other tile is measured alone (a full one is 0)."""
    def surface_points(entry, column, row):
        h = heights_of(masks[entry])
        return [(column + c, row * TILE + h[c]) for c in range(TILE) if 0 < h[c] < TILE]

    codes = [angle_code(surface_points(e, 0, 0)) for e in range(len(masks))]
    for slope in ramps:
        code = angle_code([p for entry, column, row in slope for p in surface_points(entry, column, row)])
        for entry, column, row in slope:
            if surface_points(entry, column, row):
                codes[entry] = code
    return codes


def build(folder):
    tiles, ramps, _ = tile_set()
    pictures = [tile_picture(t) for t in tiles]
    clear = (0, 0, 0, 0)
    rows = [[(pictures[t][row][c] + (255,)) if pictures[t][row][c] else clear
             for t in range(len(tiles)) for c in range(TILE)] for row in range(TILE)]
    os.makedirs(os.path.join(folder, "tiledata"), exist_ok=True)
    with open(os.path.join(folder, "collision_tiles.png"), "wb") as f:
        f.write(png(TILE * len(tiles), TILE, rows))
    # The files are measured from the picture's pixels.
    masks = [[[1 if rows[row][t * TILE + c][3] else 0 for c in range(TILE)] for row in range(TILE)]
             for t in range(len(tiles))]
    angle_bytes = bytes(angles(masks, ramps))
    heights = bytes(h for m in masks for h in heights_of(m))
    widths = bytes(sum(m[row]) for m in masks for row in range(TILE))
    for name, data in (("anglemap", angle_bytes), ("heightmap", heights), ("widthmap", widths)):
        with open(os.path.join(folder, "tiledata", name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
