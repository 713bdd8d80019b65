/*
 * Script-facing functions that create, delete, query and edit time lines. Each one that takes a
 * time line turns its first argument into a table index and works on the time-line table through
 * the TimeLine_ functions, which hold the state; nothing is stored here. Those that edit or
 * measure moments first fetch the moment list and must allow for null, since a slot within the
 * table can be empty. The row table at the end ties script names to the functions.
 */
#include "Motion/TimeLineBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Motion/TimeLineMain.h"
#include "Objects/TypeBuiltins.h"

namespace {

// timeline_add hands out references of this kind and the argument readers ask for the same one, so
// both sides must change together.
constexpr uint32_t kRefTypeTimeLine = 0x1000007u;

// The limit passed is the slot count, not the number of live time lines, so an index can lie
// within it and still name an emptied slot.
int32_t TimeLineArg(const RValue* args, int n) {
    return GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeTimeLine), TimeLine_Count(), nullptr, false,
                          false);
}

CTimeLineMoments* CheckedTimeLine(const RValue* args, int n) {
    return TimeLine_GetMoments(TimeLineArg(args, n));
}

void F_TimeLineExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index =
        GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeTimeLine), 0, nullptr, true, true);
    // The old payload of the result is let go before the flags and value are overwritten;
    // afterwards it could no longer be reached.
    result.ReleaseIfCounted();
    result.flags = 0;
    result.InitBool(TimeLine_Exists(index) ? 1 : 0);
}

void F_TimeLineGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index =
        GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeTimeLine), 0, nullptr, true, false);
    SetStringValue(&result, TimeLine_GetName(index));
}

void F_TimeLineAdd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReference(result, kRefTypeTimeLine, TimeLine_New());
}

void F_TimeLineDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = TimeLineArg(args, 0);
    if (!TimeLine_Exists(index)) {
        RaiseRuntimeError("Trying to delete non-existing timeline.");
        // The raise may return, so the result still gets a value and the deletion is skipped.
        SetReal(result, 0.0);
        return;
    }
    SetReal(result, TimeLine_Delete(index) ? 1.0 : 0.0);
}

void F_TimeLineMomentClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CTimeLineMoments* timeline = CheckedTimeLine(args, 0)) timeline->RemoveMoment(GetArgInt32(args, 1));
}

void F_TimeLineClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CTimeLineMoments* timeline = CheckedTimeLine(args, 0)) timeline->Clear();
}

// A moment at a step that has none gets the script; a moment already at
// that step keeps what it runs.
void F_TimeLineMomentAddScript(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CTimeLineMoments* timeline = CheckedTimeLine(args, 0);
    if (timeline == nullptr) return;
    const int32_t step = GetArgInt32(args, 1);
    const RValue& script = args[2];
    // The script may come as a script reference object or as a plain index. The null test must
    // come before the read of m_kind.
    const bool method = (script.kind & KIND_MASK) == VALUE_OBJECT && script.pObject != nullptr &&
                        script.pObject->m_kind == OBJECT_KIND_SCRIPTREF;
    const int32_t id = method ? GetMethodFunctionId(&args[2]) : GetArgInt32(args, 2);
    if (timeline->FindMoment(step) < 0) timeline->AddMomentScript(step, id);
}

// Gives -1 for a missing time line and 0 for an empty one. Moments cleared singly still count,
// because RemoveMoment keeps the length.
void F_TimeLineSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CTimeLineMoments* timeline = CheckedTimeLine(args, 0);
    SetReal(result, timeline != nullptr ? timeline->GetMomentCount() : -1.0);
}

// Takes the last time as the greatest, which relies on the moments being in time order. An empty
// time line asks for index -1 and so gives 0; a missing one gives -1.
void F_TimeLineMaxMoment(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CTimeLineMoments* timeline = CheckedTimeLine(args, 0);
    SetReal(result, timeline != nullptr ? timeline->GetMomentTime(timeline->GetMomentCount() - 1) : -1.0);
}

// The functions index args without looking at the argument count, so the number in each row must
// cover the highest argument its function reads.
constexpr BuiltinRow kTimeLineRows[] = {
    {"timeline_exists", F_TimeLineExists, 1},
    {"timeline_get_name", F_TimeLineGetName, 1},
    {"timeline_add", F_TimeLineAdd, 0},
    {"timeline_delete", F_TimeLineDelete, 1},
    {"timeline_moment_clear", F_TimeLineMomentClear, 2},
    {"timeline_clear", F_TimeLineClear, 1},
    {"timeline_moment_add_script", F_TimeLineMomentAddScript, 3},
    {"timeline_size", F_TimeLineSize, 1},
    {"timeline_max_moment", F_TimeLineMaxMoment, 1},
};

} // namespace

// The extern declaration in the header gives this constant external linkage; constexpr alone would
// keep it local to this file.
constexpr BuiltinRows kTimeLineResourceBuiltins{kTimeLineRows};
