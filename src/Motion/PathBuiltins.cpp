/*
 * Script-callable functions that edit and query paths by way of the path table. Each handler turns
 * its first argument into a slot index or a path pointer, reads the remaining arguments, calls one
 * table or geometry function and stores any result as a number, string or reference. Handlers of
 * the same form share a template, and the row table picks the member or reader for each name.
 * Getters answer a default when the slot is empty, setters then do nothing, while duplicate,
 * assign, append and delete raise a runtime error.
 */
#include "Motion/PathBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Motion/PathMain.h"

namespace {

// The limit is the slot count, not the number of live paths, so an index that passes can still
// name a deleted path. Callers therefore test for null or call Path_Exists afterwards.
int32_t PathArg(const RValue* args, int n) {
    return GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypePath), Path_Count(), nullptr, false, false);
}

// The checked path argument's path; null for an empty slot.
CPathShape* CheckedPath(const RValue* args, int n) {
    // Path_GetShape also gives null for an index outside the table, so one null test in the caller
    // covers both cases.
    return Path_GetShape(PathArg(args, n));
}

void SetBoolNumber(RValue& result, bool value) {
    SetReal(result, value ? 1.0 : 0.0);
}

void F_PathExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypePath), 0, nullptr, true, true);
    SetBoolNumber(result, Path_Exists(index));
}

// No range is passed because Path_GetName copes with any index: one that names no path gives
// "<undefined>".
void F_PathGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index =
        GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypePath), 0, nullptr, true, false);
    SetStringValue(&result, Path_GetName(index));
}

// A getter of the path: its value, or the default when there is no path.
template <double (*Read)(const CPathShape&), int Default>
void F_PathGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // An existing path without points is not the default case: its length reads 0, while a missing
    // path reads -1. Closed uses 0 instead, so that a missing path reads as false.
    const CPathShape* path = CheckedPath(args, 0);
    SetReal(result, path != nullptr ? Read(*path) : static_cast<double>(Default));
}

double Length(const CPathShape& p) {
    return p.GetLength();
}
// Reports the stored number, which for a loaded path can be something other than 0 or 1; such a
// path is still straight.
double Kind(const CPathShape& p) {
    return p.GetKind();
}
double Closed(const CPathShape& p) {
    return p.IsClosed() ? 1.0 : 0.0;
}
double Precision(const CPathShape& p) {
    return p.GetPrecision();
}
// Counts the control points, not the computed points that the curve is made of.
double Number(const CPathShape& p) {
    return p.GetPointCount();
}

// A control point's field; -1 when there is no path.
template <float PathPoint::*Field>
void F_PathGetPoint(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CPathShape* path = CheckedPath(args, 0);
    if (path == nullptr) {
        SetReal(result, -1.0);
        return;
    }
    // The index is read only once the path is known to exist.
    const int32_t index = GetArgInt32(args, 1);
    // Past the points the field reads 0.
    const bool inside = index >= 0 && index < path->GetPointCount();
    // The range is tested here because GetPoint answers {0, 0, 1} outside it, which would make the
    // speed read 1 instead of 0.
    SetReal(result, inside ? static_cast<double>(path->GetPoint(index).*Field) : 0.0);
}

// The position, point or speed at a fraction of the length; -1 without a path.
template <float (CPathShape::*At)(float) const>
void F_PathGetAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Fractions outside 0..1 are held to the ends of the path by GetPosition. A path without
    // points gives position 0, 0 and speed 100, so -1 comes either from a missing path or from a
    // real coordinate.
    const CPathShape* path = CheckedPath(args, 0);
    SetReal(result, path != nullptr ? static_cast<double>((path->*At)(GetArgFloat(args, 1))) : -1.0);
}

// With an empty slot the call has no effect and raises nothing; the other setters below behave the
// same way. SetKind stores 1 for 1 and 0 for any other number.
void F_PathSetKind(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPathShape* path = CheckedPath(args, 0)) path->SetKind(GetArgInt32(args, 1));
}

void F_PathSetClosed(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPathShape* path = CheckedPath(args, 0)) path->SetClosed(GetArgBool(args, 1));
}

// SetPrecision limits the value, so 12 is stored as 8 and -1 as 0.
void F_PathSetPrecision(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPathShape* path = CheckedPath(args, 0)) path->SetPrecision(GetArgInt32(args, 1));
}

// The result is a path reference, whereas path_duplicate returns its new index as a plain number.
void F_PathAdd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReference(result, kRefTypePath, Path_New());
}

void F_PathDuplicate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = PathArg(args, 0);
    // Tested before the copy so that Path_Duplicate's own failure value, -1, does not become the
    // result.
    if (!Path_Exists(index)) {
        RaiseRuntimeError("Trying to duplicate non-existing path.");
        SetReal(result, 0.0);
        return;
    }
    SetReal(result, Path_Duplicate(index));
}

// Works with indices, not CheckedPath, because the destination may be an empty slot, which
// Path_Assign fills with a new path. A missing source makes it return false; assigning a path to
// itself raises a separate error inside Path_Assign.
void F_PathAssign(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t destination = PathArg(args, 0);
    const int32_t source = PathArg(args, 1);
    if (!Path_Assign(destination, source)) RaiseRuntimeError("Error assigning a path.");
}

void F_PathAppend(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Both arguments may name the same path, since Append copies the points before inserting them.
    // Both pointers stay valid to the end because nothing here changes the table.
    CPathShape* path = CheckedPath(args, 0);
    const CPathShape* appended = CheckedPath(args, 1);
    if (path == nullptr) {
        RaiseRuntimeError("Appending to non-existing path.");
        return;
    }
    if (appended == nullptr) {
        RaiseRuntimeError("Appending a non-existing path.");
        return;
    }
    path->Append(appended);
}

// The slot stays in the table after the delete, so the indices of other paths do not shift and
// this index is not handed out again by path_add.
void F_PathDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = PathArg(args, 0);
    if (!Path_Exists(index)) {
        RaiseRuntimeError("Trying to delete non-existing path.");
        SetReal(result, 0.0);
        return;
    }
    SetBoolNumber(result, Path_Delete(index));
}

void F_PathAddPoint(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The index that AddPoint returns is dropped, so a script gets no result from this call.
    if (CPathShape* path = CheckedPath(args, 0))
        path->AddPoint(GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3));
}

// Insert and change: path, index, x, y, speed.
template <void (CPathShape::*Edit)(int32_t, float, float, float)>
void F_PathEditPoint(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The two edits differ at the upper end: with 3 points, inserting at index 3 appends a point,
    // but changing index 3 does nothing.
    if (CPathShape* path = CheckedPath(args, 0))
        (path->*Edit)(GetArgInt32(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3), GetArgFloat(args, 4));
}

void F_PathDeletePoint(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPathShape* path = CheckedPath(args, 0)) path->DeletePoint(GetArgInt32(args, 1));
}

// The whole-path changes without arguments.
template <void (CPathShape::*Change)()>
void F_PathChange(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPathShape* path = CheckedPath(args, 0)) (path->*Change)();
}

void F_PathRotate(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPathShape* path = CheckedPath(args, 0)) path->Rotate(GetArgFloat(args, 1));
}

// Rescale and shift: path, two numbers.
template <void (CPathShape::*Change)(float, float)>
void F_PathChange2(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The two numbers are factors for Scale and offsets for Shift, so 1, 1 leaves the shape as it
    // was in the first case and moves it in the second.
    if (CPathShape* path = CheckedPath(args, 0)) (path->*Change)(GetArgFloat(args, 1), GetArgFloat(args, 2));
}

// The last column is the argument count. The handlers ignore the count they are passed and index
// args directly, so it must cover the highest index read: path_insert_point reads args[4] and
// needs 5.
constexpr BuiltinRow kPathRows[] = {
    {"path_exists", F_PathExists, 1},
    {"path_get_name", F_PathGetName, 1},
    {"path_get_length", F_PathGet<&Length, -1>, 1},
    {"path_get_kind", F_PathGet<&Kind, -1>, 1},
    {"path_get_closed", F_PathGet<&Closed, 0>, 1},
    {"path_get_precision", F_PathGet<&Precision, -1>, 1},
    {"path_get_number", F_PathGet<&Number, -1>, 1},
    {"path_get_point_x", F_PathGetPoint<&PathPoint::x>, 2},
    {"path_get_point_y", F_PathGetPoint<&PathPoint::y>, 2},
    {"path_get_point_speed", F_PathGetPoint<&PathPoint::speed>, 2},
    {"path_get_x", F_PathGetAt<&CPathShape::GetXAt>, 2},
    {"path_get_y", F_PathGetAt<&CPathShape::GetYAt>, 2},
    {"path_get_speed", F_PathGetAt<&CPathShape::GetSpeedAt>, 2},
    {"path_set_kind", F_PathSetKind, 2},
    {"path_set_closed", F_PathSetClosed, 2},
    {"path_set_precision", F_PathSetPrecision, 2},
    {"path_add", F_PathAdd, 0},
    {"path_duplicate", F_PathDuplicate, 1},
    {"path_assign", F_PathAssign, 2},
    {"path_append", F_PathAppend, 2},
    {"path_delete", F_PathDelete, 1},
    {"path_add_point", F_PathAddPoint, 4},
    {"path_insert_point", F_PathEditPoint<&CPathShape::InsertPoint>, 5},
    {"path_change_point", F_PathEditPoint<&CPathShape::ChangePoint>, 5},
    {"path_delete_point", F_PathDeletePoint, 2},
    {"path_clear_points", F_PathChange<&CPathShape::Clear>, 1},
    {"path_reverse", F_PathChange<&CPathShape::Reverse>, 1},
    {"path_mirror", F_PathChange<&CPathShape::MirrorHorizontal>, 1},
    {"path_flip", F_PathChange<&CPathShape::FlipVertical>, 1},
    {"path_rotate", F_PathRotate, 2},
    {"path_rescale", F_PathChange2<&CPathShape::Scale>, 3},
    {"path_shift", F_PathChange2<&CPathShape::Shift>, 3},
};

} // namespace

constexpr BuiltinRows kPathResourceBuiltins{kPathRows};
