// The two tile-rectangle tests of tilemap collision. This is the sprite
// area's interface for them (the sprite's own mask and box operations are
// members of CSprite, SpriteClass.h).
//
// A rectangle is given as its four corners, x and y each, in the order
// top-left, top-right, bottom-right, bottom-left: its left and top are the
// first corner's x and y, its right the second corner's x, its bottom the
// third corner's y.
#pragma once

struct RectCorners {
    float x[4];
    float y[4];
};

// The corners of the rectangle left..right by top..bottom.
inline RectCorners CornersOf(float left, float top, float right, float bottom) {
    return RectCorners{{left, right, right, left}, {top, top, bottom, bottom}};
}

// True when a whole point of the rectangle lies in the ellipse inscribed in
// (x1, y1)-(x2, y2) (x1 <= x2, y1 <= y2).
bool TestEllipseInRect(const RectCorners& rect, float x1, float y1, float x2, float y2);
// True when the line (x1 <= x2) meets the rectangle, stepped a whole pixel
// at a time along its longer axis; a line of length 0 is a point test.
bool TestLineInRect(const RectCorners& rect, float x1, float y1, float x2, float y2);
