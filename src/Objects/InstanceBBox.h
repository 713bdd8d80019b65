// The bounding box of an instance and the instance-against-instance test.
//
// Every instance keeps an axis-aligned box in room coordinates (bbox_left,
// bbox_top, bbox_right, bbox_bottom of the record), derived from its
// collision sprite (the mask sprite, else the drawn sprite), position,
// scales and angle, or from its posed collision skeleton. The box is cached:
// the setters only mark it dirty, and the next refresh recomputes it. It is
// the first stage of every collision question; the shape tests of the
// record (CInstance::CollidePoint and its kin) reject on it before any
// rotated-rectangle, skeleton or mask stage runs.
//
// Two conventions, chosen by CollisionCompatibilityMode (CollisionShapes.h):
// float edges whose right and bottom are the far edges, or integer edges
// (rounded, halves to even) whose right and bottom are the last covered
// pixel, with 1 added to far edges in the box comparisons.
//
// This header is the object area's interface for the collision structures
// and built-ins of other areas. Main thread only.
#pragma once

#include "Objects/CollisionPrecise.h"

class CInstance;
class CSprite;

// The collision sprite: the mask sprite, else the drawn sprite; null when
// the index names none.
CSprite* CollisionSprite(const CInstance* instance);

// Where the sprite's mask sits for the mask tests: the instance's truncated
// image_index, box, position, scales and angle.
SpritePlacement InstancePlacement(const CInstance* instance, const CSprite* sprite);

// Recomputes the instance's box and clears its dirty flag; with updateTree
// the collision tree re-indexes the box (not after a box that is only the
// instance's position, nor after a non-finite edge, which raises a runtime
// error and leaves the computed values in the box).
void Compute_BoundingBox(CInstance* instance, bool updateTree);

// The two instances' shapes meet. refreshBoxes recomputes dirty boxes first.
// False for one instance twice and for an instance that is destroyed or
// whose destroy is deferred.
bool Collision_Instance(CInstance* self, CInstance* other, bool refreshBoxes);

// Distance between the two instances' boxes (0 when they overlap);
// 1000000 when a is null, a is b, or a is not alive.
float InstanceBoxDistance(CInstance* a, CInstance* b);
