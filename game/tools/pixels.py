"""Drawing on a grid of pixels for the content generator: a canvas of RGBA pixels (None is clear)
with filled shapes, an outline pass, shading, rotation and a PNG writer. Everything works on whole
pixels with the shape tests made at pixel centres, so a picture depends only on its numbers and two
runs give the same bytes."""
import math
import struct
import zlib

CLEAR = (0, 0, 0, 0)


def png(width, height, rows):
    """An RGBA PNG of the rows (lists of (r, g, b, a))."""
    raw = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rgba(colour):
    return colour if len(colour) == 4 else tuple(colour) + (255,)


class Canvas:
    """A picture of w x h pixels, each an (r, g, b) colour or None (clear)."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[None] * w for _ in range(h)]

    def get(self, x, y):
        return self.px[y][x] if 0 <= x < self.w and 0 <= y < self.h else None

    def put(self, x, y, colour):
        x, y = int(x), int(y)
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        """Fills the pixels x0 <= x < x1, y0 <= y < y1."""
        for y in range(max(0, int(y0)), min(self.h, int(y1))):
            for x in range(max(0, int(x0)), min(self.w, int(x1))):
                self.px[y][x] = colour

    def ellipse(self, cx, cy, rx, ry, colour, only=None):
        """Fills the ellipse around (cx, cy); with only, just the pixels already of that colour."""
        if rx <= 0 or ry <= 0:
            return
        for y in range(max(0, int(cy - ry - 1)), min(self.h, int(cy + ry + 2))):
            for x in range(max(0, int(cx - rx - 1)), min(self.w, int(cx + rx + 2))):
                dx, dy = (x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry
                if dx * dx + dy * dy <= 1.0 and (only is None or self.px[y][x] == only):
                    self.px[y][x] = colour

    def polygon(self, points, colour):
        """Fills the polygon (even-odd rule at pixel centres)."""
        ys = [p[1] for p in points]
        for y in range(max(0, int(min(ys))), min(self.h, int(max(ys)) + 1)):
            yc = y + 0.5
            cuts = []
            for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
                if (y0 <= yc < y1) or (y1 <= yc < y0):
                    cuts.append(x0 + (yc - y0) * (x1 - x0) / (y1 - y0))
            cuts.sort()
            for a, b in zip(cuts[::2], cuts[1::2]):
                for x in range(max(0, int(math.ceil(a - 0.5))), min(self.w, int(math.floor(b - 0.5)) + 1)):
                    self.px[y][x] = colour

    def line(self, x0, y0, x1, y1, colour, width=1.0):
        """A stroke of the given width from (x0, y0) to (x1, y1), with round ends."""
        r = width / 2.0
        for y in range(max(0, int(min(y0, y1) - r - 1)), min(self.h, int(max(y0, y1) + r + 2))):
            for x in range(max(0, int(min(x0, x1) - r - 1)), min(self.w, int(max(x0, x1) + r + 2))):
                if segment_distance(x + 0.5, y + 0.5, x0, y0, x1, y1) <= r:
                    self.px[y][x] = colour

    def outline(self, colour, diagonal=False):
        """Draws colour on the clear pixels next to drawn ones (the four neighbours, or eight)."""
        near = [(1, 0), (-1, 0), (0, 1), (0, -1)]
        if diagonal:
            near += [(1, 1), (1, -1), (-1, 1), (-1, -1)]
        marks = [(x, y) for y in range(self.h) for x in range(self.w) if self.px[y][x] is None
                 and any(self.get(x + dx, y + dy) not in (None, colour) for dx, dy in near)]
        for x, y in marks:
            self.px[y][x] = colour

    def recolour(self, mapping):
        for row in self.px:
            for x, c in enumerate(row):
                if c in mapping:
                    row[x] = mapping[c]

    def blit(self, other, x, y):
        for sy in range(other.h):
            for sx in range(other.w):
                c = other.px[sy][sx]
                if c is not None:
                    self.put(x + sx, y + sy, c)

    def mirrored(self):
        out = Canvas(self.w, self.h)
        out.px = [list(reversed(row)) for row in self.px]
        return out

    def rotated(self, degrees, cx, cy):
        """The picture turned by degrees (clockwise on screen, y down) about (cx, cy), each pixel
        taking the source pixel under its centre."""
        out = Canvas(self.w, self.h)
        a = math.radians(degrees)
        ca, sa = math.cos(a), math.sin(a)
        for y in range(self.h):
            for x in range(self.w):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                sx, sy = cx + dx * ca + dy * sa, cy - dx * sa + dy * ca
                out.px[y][x] = self.get(int(math.floor(sx)), int(math.floor(sy)))
        return out

    def rows(self):
        return [[rgba(c) if c is not None else CLEAR for c in row] for row in self.px]

    def colours(self):
        return {c for row in self.px for c in row if c is not None}


def segment_distance(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / length))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))


def sheet(frames, columns):
    """One picture of equal frames in rows of `columns`; returns (canvas, the top-left of each frame)."""
    w, h = frames[0].w, frames[0].h
    rows = (len(frames) + columns - 1) // columns
    out = Canvas(w * min(columns, len(frames)), h * rows)
    places = []
    for n, frame in enumerate(frames):
        x, y = (n % columns) * w, (n // columns) * h
        out.blit(frame, x, y)
        places.append((x, y))
    return out, places


def noise(x, y, seed):
    """A fixed pseudo-random number in [0, 1) for a pixel (a hash, the same on every run)."""
    n = (x * 374761393 + y * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65536.0
