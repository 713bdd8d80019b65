// The place and position built-ins: whether the caller would fit at a
// place, whether anything occupies a point, the instances at a point
// destroyed or changed, and the point and rectangle geometry questions.
//
// The object area's rows (ObjectBuiltins.cpp) list these routines in the
// game family's order. Main thread only, inside script code.
#pragma once

#include "Core/Function.h"

void F_PlaceEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PlaceFree(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PlaceMeeting(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PlaceSnapped(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointInCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointInRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointInTriangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RectangleInRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RectangleInCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RectangleInTriangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PositionEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PositionMeeting(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PositionDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PositionChange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
