"""A builder-made room drawn by the real runner offscreen and checked by its pixels.

The room (160 x 120, the window's size, no views) has, listed out of depth order:
- a background layer (depth 300) of a sprite whose origin is not 0 (a background ignores the origin):
  a 16 x 16 sprite tiled from the layer's offset (5, 3) in one run, a 16 x 12 one stretched to the
  room's size in the other;
- a tilemap layer (depth 200, offset (16, 24)) of 6 x 4 cells on a tile set of 8 x 8 tiles with a
  1-pixel border around each tile, whose frame table does not map tile indices to themselves; the
  cells are empty, plain, mirrored, flipped, rotated and combinations of those, and one tile has
  transparent pixels that show the background;
- an instance layer (depth 100) with three sprite instances: one moved 4 pixels to the right by its
  Step event in every frame, one partly over the tilemap, and one drawn at scale 2 with alpha 128/255;
  and a probe without a sprite whose Draw GUI End event saves the window with screen_save in the
  second frame and ends the game.
All the images are PNG files the test writes, three sprites and the background on one page.

Draw GUI End is the last event of the frame's draw: the application surface has been copied to the
window, so the saved picture is the frame that is presented next. The test composes the expected
picture in Python from the same images, layer by layer from the greatest depth, with the blending of
the normal blend mode. Tolerance: every channel of every pixel within 2 of the reference (the GPU
rounds the blend of the half-transparent sprite); no pixel may differ by more."""
import glob
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402
from test_layer_drawing import page_entry  # noqa: E402
from test_surfaces import read_png  # noqa: E402
from test_transitions import Game, count_up, when_equal  # noqa: E402

STEP, DRAW_GUI_END = (3, 0), (8, 75)
WIDTH, HEIGHT = 160, 120
# Largest difference allowed in any channel of any pixel.
TOLERANCE = 2
MIRROR, FLIP, ROTATE = 0x10000000, 0x20000000, 0x40000000


def write_png(path, width, height, pixels):
    """Writes rows of RGBA tuples as an 8-bit RGBA PNG file."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def image(width, height, colour):
    """Rows of colour(x, y) for the image's pixels."""
    return [[colour(x, y) for x in range(width)] for y in range(height)]


# The sprite images. Every pixel differs from its neighbours, so a misplaced, mirrored or rotated
# copy shows.
BACKGROUND = image(16, 16, lambda x, y: (40 + 8 * x, 30 + 8 * y, 90, 255))
# A with transparent corners, B opaque, C with a transparent left column.
SPRITE_A = image(16, 16, lambda x, y: (0, 0, 0, 0) if min(x, 15 - x) + min(y, 15 - y) < 3
                 else (250 - 10 * x, 20 + 12 * y, 230, 255))
SPRITE_B = image(12, 10, lambda x, y: (255, 200 - 15 * x, 10 + 20 * y, 255))
SPRITE_C = image(8, 8, lambda x, y: (0, 0, 0, 0) if x == 0 else (20 + 30 * y, 255, 30 * x, 255))
# Where each image stands on the one page: (image, x, y).
ATLAS_PLACES = [(BACKGROUND, 0, 0), (SPRITE_A, 16, 0), (SPRITE_B, 32, 0), (SPRITE_C, 48, 0)]
ATLAS_SIZE = (56, 16)

# The tile set: 8 x 8 tiles with a 1-pixel border each, 4 columns; tile 0 is never drawn. Tile 2 has
# a transparent top left corner. The borders are magenta, so a texture coordinate off by a pixel
# shows.
TILE, BORDER, COLUMNS = 8, 1, 4
BORDER_COLOUR = (255, 0, 255, 255)


def tile_pixel(tile, x, y):
    if tile == 2 and x + y < 4:
        return (0, 0, 0, 0)
    return (8 + 30 * x, 8 + 30 * y, 60 * tile, 255)


def tiles_image():
    step = TILE + 2 * BORDER

    def colour(x, y):
        tx, ty = x % step - BORDER, y % step - BORDER
        if not (0 <= tx < TILE and 0 <= ty < TILE):
            return BORDER_COLOUR
        return tile_pixel(x // step, tx, ty)
    return image(COLUMNS * step, step, colour)


# Tile index -> tile id (one animation frame).
FRAMES = [[0], [3], [1], [2]]
TILEMAP_OFFSET = (16, 24)
CELLS = [
    [1, 2, 3, 0, 1 | MIRROR, 2 | FLIP],
    [3 | ROTATE, 1 | MIRROR | ROTATE, 0, 2 | FLIP | ROTATE, 3 | MIRROR | FLIP, 1],
    [2, 0, 3 | MIRROR, 1 | ROTATE, 2, 3],
    [0, 1, 2 | MIRROR | FLIP | ROTATE, 3, 0, 2 | ROTATE],
]
BACKGROUND_ORIGIN = (3, 2)
# The stretched background's sprite: the top 12 rows of the background image (sprite 4), stretched
# 10 times to the room's size.
STRETCHED_HEIGHT, STRETCH = 12, 10
# The two backgrounds: (name, sprite, background fields, layer offset, the picture's pixel at (x, y)).
TILED_OFFSET = (5, 3)
BACKGROUNDS = [
    ("tiled", 0, {"tile_h": True, "tile_v": True}, TILED_OFFSET,
     lambda x, y: BACKGROUND[(y - TILED_OFFSET[1]) % 16][(x - TILED_OFFSET[0]) % 16]),
    ("stretched", 4, {"stretch": True}, (0, 0),
     lambda x, y: BACKGROUND[y // STRETCH][x // STRETCH]),
]

# Instances: (image, origin, x, y, scale, alpha byte). The first moves right by MOVER_STEP in every step.
MOVER_START, MOVER_STEP, FRAMES_DRAWN = 32, 4, 2
INSTANCES = [
    (SPRITE_A, (8, 8), MOVER_START, 92, 1, 255),
    (SPRITE_B, (0, 0), 58, 50, 1, 255),
    (SPRITE_C, (4, 4), 124, 30, 2, 128),
]


def room_game(background):
    """The game's manifest (without textures) with one of the BACKGROUNDS."""
    _, sprite, fields, offset, _ = background
    game = Game("RoomPicture")
    objects = []
    for n in range(len(INSTANCES)):
        events = {STEP: "  push.v self.x\n  push.d %d\n  add.d.v\n  pop.v.v self.x\n" % MOVER_STEP} if n == 0 else {}
        objects.append(game.add_object("obj_%d" % n, events))
        game.objects[objects[-1]]["sprite"] = n + 1
    probe = game.add_object("obj_probe", {
        DRAW_GUI_END: count_up("frames") + when_equal("frames", FRAMES_DRAWN, "done")
        + '  callc screen_save "room.png"\n  popz.v\n  callc game_end\n  popz.v\ndone:\n'})
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    game.add_room("rm", [(o, None) for o in objects] + [(probe, None)])
    room = game.rooms[0]
    room["width"], room["height"] = WIDTH, HEIGHT
    for entry, (_, _, x, y, scale, alpha) in zip(room["instances"], INSTANCES):
        entry.update({"x": x, "y": y, "scale_x": scale, "scale_y": scale, "colour": alpha << 24 | 0xFFFFFF})
    instances = room["layers"][0]
    instances["depth"] = 100
    room["layers"] = [
        {"name": "Tiles", "id": 2, "type": 4, "depth": 200, "x": TILEMAP_OFFSET[0], "y": TILEMAP_OFFSET[1],
         "tilemap": {"tileset": 0, "width": len(CELLS[0]), "height": len(CELLS),
                     "cells": [c for row in CELLS for c in row]}},
        instances,
        {"name": "Backdrop", "id": 3, "type": 1, "depth": 300, "x": offset[0], "y": offset[1],
         "background": dict(fields, sprite=sprite)},
    ]
    entries = [page_entry(x, y, len(pixels[0]), len(pixels), 0) for pixels, x, y in ATLAS_PLACES]
    tiles = tiles_image()
    origins = [BACKGROUND_ORIGIN] + [origin for _, origin, _, _, _, _ in INSTANCES]
    sprites = [{"name": "spr_%d" % n, "width": len(pixels[0]), "height": len(pixels), "frames": [n],
                "origin": list(origin)} for n, ((pixels, _, _), origin) in enumerate(zip(ATLAS_PLACES, origins))]
    entries.append(page_entry(0, 0, 16, STRETCHED_HEIGHT, 0))
    sprites.append({"name": "spr_stretched", "width": 16, "height": STRETCHED_HEIGHT, "frames": [len(entries) - 1],
                    "origin": list(BACKGROUND_ORIGIN)})
    entries.append(page_entry(0, 0, len(tiles[0]), len(tiles), 1))
    return {"version": 15,
            "header": {"project": game.project, "room_order": [0], "window_width": WIDTH,
                       "window_height": HEIGHT},
            "code": game.code, "objects": game.objects, "rooms": game.rooms,
            "scripts": [{"name": g, "code": g} for g in game.globals], "globals": game.globals,
            "page_entries": entries, "sprites": sprites,
            "tilesets": [{"name": "ts", "tile_width": TILE, "tile_height": TILE, "horizontal_separator": BORDER,
                          "vertical_separator": BORDER, "columns": COLUMNS, "page": len(entries) - 1,
                          "frames": FRAMES}]}


def write_images(folder):
    """The two texture pages as PNG files; their manifest entries."""
    atlas = image(ATLAS_SIZE[0], ATLAS_SIZE[1], lambda x, y: (0, 0, 0, 0))
    for pixels, left, top in ATLAS_PLACES:
        for y, row in enumerate(pixels):
            atlas[top + y][left:left + len(row)] = row
    tiles = tiles_image()
    pages = []
    for name, pixels in (("atlas.png", atlas), ("tiles.png", tiles)):
        write_png(os.path.join(folder, name), len(pixels[0]), len(pixels), pixels)
        pages.append({"image": name, "format": "png"})
    return pages


def over(canvas, x, y, pixel, alpha=1.0):
    """Blends the pixel onto the canvas: source x source alpha + destination x (1 - source alpha)."""
    if not (0 <= x < WIDTH and 0 <= y < HEIGHT):
        return
    a = pixel[3] / 255.0 * alpha
    canvas[y][x] = tuple(round((s * a + d * (1.0 - a)) if a < 1.0 else s)
                         for s, d in zip(pixel[:3], canvas[y][x]))


def tile_source(cell, x, y):
    """The pixel of the cell's tile (before mirror, flip and rotate) shown at (x, y) of the cell:
    mirror swaps left and right, flip top and bottom, and rotate then turns the tile a quarter clockwise."""
    column, row = (y, TILE - 1 - x) if cell & ROTATE else (x, y)
    if cell & MIRROR:
        column = TILE - 1 - column
    if cell & FLIP:
        row = TILE - 1 - row
    return column, row


def reference_picture(background):
    """The expected window: the background, the tilemap, then the instances."""
    canvas = [[background[4](x, y)[:3] for x in range(WIDTH)] for y in range(HEIGHT)]
    tx, ty = TILEMAP_OFFSET
    for row, cells in enumerate(CELLS):
        for column, cell in enumerate(cells):
            tile = FRAMES[cell & 0x7FFFF][0]
            if tile == 0:
                continue
            for y in range(TILE):
                for x in range(TILE):
                    sx, sy = tile_source(cell, x, y)
                    over(canvas, tx + column * TILE + x, ty + row * TILE + y, tile_pixel(tile, sx, sy))
    for n, (pixels, (ox, oy), x, y, scale, alpha) in enumerate(INSTANCES):
        if n == 0:
            x += MOVER_STEP * FRAMES_DRAWN
        for sy, line in enumerate(pixels):
            for sx, pixel in enumerate(line):
                for dy in range(scale):
                    for dx in range(scale):
                        over(canvas, x + (sx - ox) * scale + dx, y + (sy - oy) * scale + dy, pixel, alpha / 255.0)
    return canvas


class RoomPictureTest(unittest.TestCase):
    def test_the_second_frame_of_a_room_matches_the_picture_composed_from_its_images(self):
        for background in BACKGROUNDS:
            with self.subTest(background=background[0]), temp_dir() as d:
                manifest = room_game(background)
                manifest["textures"] = write_images(d)
                code, out, err = run_runner_env(["-game", build_game(d, manifest), "-noaudio"],
                                                {"XDG_DATA_HOME": os.path.join(d, "data")}, cwd=d)
                saved = glob.glob(os.path.join(d, "data", "**", "room.png"), recursive=True)
                self.assertEqual(code, 0, out + err)
                self.assertNotIn("LeakSanitizer", err)
                self.assertEqual(len(saved), 1, out + err)
                width, height, rows = read_png(saved[0])
                self.assertEqual((width, height), (WIDTH, HEIGHT))
                expected = reference_picture(background)
                wrong = [(x, y, rows[y][x][:3], expected[y][x]) for y in range(HEIGHT) for x in range(WIDTH)
                         if max(abs(a - b) for a, b in zip(rows[y][x][:3], expected[y][x])) > TOLERANCE]
                self.assertEqual(len(wrong), 0,
                                 "%d pixels differ (x, y, got, expected), first: %s" % (len(wrong), wrong[:12]))


if __name__ == "__main__":
    unittest.main()
