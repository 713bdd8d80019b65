/*
 * Connects script calls to the time-source manager. The table at the end binds each script name to
 * a handler; a handler turns its arguments into an index or a Configuration, calls the manager and
 * writes the answer into result. Three templates cover the calls that differ only in the function
 * behind them. No state is kept here between calls. A failure reaches the script as undefined, as
 * -1, as a reference to index -1 or as an untouched result, depending on the handler.
 */
#include "Time/TimeBuiltins.h"

#include "Base/ArrayMakers.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Data/DSHandles.h"
#include "Time/TimeSource.h"

#include <vector>

namespace {

// A time_source reference to the index (-1 for a failure).
void SetSourceRef(RValue& result, int32_t index) {
    SetDsHandleValue(&result, kTimeSourceRefType, index);
}

// The getters' -1 is undefined.
void SetRealOrUndefined(RValue& result, double value) {
    // Integer answers arrive cast to double, and -1 converts exactly, so a plain comparison
    // catches them too.
    if (value == -1.0)
        SetUndefined(result);
    else
        SetReal(result, value);
}

int32_t SourceArg(RValue* args, int n, bool optional = false) {
    return LowWord(GetArgRefChecked(args, n, kTimeSourceRefType, nullptr, false, optional));
}

// The configuration of create and reconfigure from argument first on:
// period, units, callback, [args array], [reps], [expiry type].
struct Configuration {
    double period;
    int32_t units;
    // Both pointers lead into the caller's argument array, so a Configuration must not outlive the
    // built-in call.
    const RValue* callback;
    const RValue* args;
    int64_t reps;
    int32_t expiry;
};
// Reads three arguments unchecked, so callers test argc first. With first = 1 the period, units
// and callback are arguments 1 to 3; at argc 6 the array is argument 4, reps argument 5, and the
// expiry type falls back to kTimeSourceExpireAfter because 6 > 6 is false.
Configuration ReadConfiguration(int argc, RValue* args, int first) {
    Configuration c{};
    c.period = GetArgReal(args, first);
    c.units = GetArgInt32(args, first + 1);
    c.callback = &args[first + 2];
    c.args = argc > first + 3 ? &args[first + 3] : nullptr;
    c.reps = argc > first + 4 ? GetArgInt64(args, first + 4) : 1;
    c.expiry = argc > first + 5 ? GetArgInt32(args, first + 5) : kTimeSourceExpireAfter;
    return c;
}

void F_TimeSourceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4 || argc > 7) {
        RaiseRuntimeError("time_source_create: 4-7 arguments are required");
        SetReal(result, -1.0);
        return;
    }
    const int32_t parent = SourceArg(args, 0);
    const Configuration c = ReadConfiguration(argc, args, 1);
    // A refused creation still yields a reference, with index -1, while the wrong argument count
    // above yields the plain number -1.
    SetSourceRef(result, TimeSource_Create(parent, c.period, c.units, c.callback, c.args, c.reps, c.expiry));
}

void F_TimeSourceDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t index = SourceArg(args, 0);
    // Without a true second argument the manager refuses a source that still has children.
    if (argc > 1 && GetArgBool(args, 1))
        TimeSource_DestroyTree(index);
    else
        TimeSource_Destroy(index);
}

// The operation is a template argument, so each table row gets its own function with the common
// built-in signature.
template <void (*Operation)(int32_t)>
void F_SourceOperation(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Operation(SourceArg(args, 0));
}

void F_TimeSourceReconfigure(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4 || argc > 7) {
        RaiseRuntimeError("time_source_reconfigure: 4-7 arguments are required");
        return;
    }
    const int32_t index = SourceArg(args, 0);
    const Configuration c = ReadConfiguration(argc, args, 1);
    TimeSource_Reconfigure(index, c.period, c.units, c.callback, c.args, c.reps, c.expiry);
}

template <typename T, T (*Getter)(int32_t)>
void F_SourceGetter(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetRealOrUndefined(result, static_cast<double>(Getter(SourceArg(args, 0))));
}

void F_TimeSourceGetChildren(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::vector<CTimeSource*>* children = TimeSource_GetChildren(SourceArg(args, 0));
    // An unknown index leaves result as the caller set it; a source without children gives an
    // empty array instead.
    if (children == nullptr) return;
    std::vector<double> indices;
    indices.reserve(children->size());
    for (const CTimeSource* child : *children)
        indices.push_back(child->m_index);
    CreateRealArray(result, static_cast<int>(indices.size()), indices.data());
}

void F_TimeSourceExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Asks the map directly, so an unknown index prints no message, unlike the other lookups.
    // Delayed calls are not mapped and answer false.
    result.AssignBool(TimeSource_IsMapped(SourceArg(args, 0, true)) ? 1 : 0);
}

template <double (*Conversion)(double)>
void F_BeatConversion(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, Conversion(GetArgReal(args, 0)));
}

void F_CallLater(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3 || argc > 4) return;
    const double period = GetArgReal(args, 0);
    const int32_t units = GetArgInt32(args, 1);
    const bool loop = argc > 3 && GetArgBool(args, 3);
    const int32_t index = TimeSource_CreateDelayed(period, units, &args[2], loop);
    // Failure is the plain number -1 here, not a reference as in time_source_create.
    if (index < 0)
        SetReal(result, -1.0);
    else
        SetSourceRef(result, index);
}

// Handlers that look at argc themselves have -1 in the last column; those with 1 ignore argc and
// read argument 0.
constexpr BuiltinRow kTimeRows[] = {
    {"time_source_create", F_TimeSourceCreate, -1},
    {"time_source_destroy", F_TimeSourceDestroy, -1},
    {"time_source_start", F_SourceOperation<TimeSource_Start>, 1},
    {"time_source_stop", F_SourceOperation<TimeSource_Stop>, 1},
    {"time_source_pause", F_SourceOperation<TimeSource_Pause>, 1},
    {"time_source_resume", F_SourceOperation<TimeSource_Resume>, 1},
    {"time_source_reset", F_SourceOperation<TimeSource_Reset>, 1},
    {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
    {"time_source_get_period", F_SourceGetter<double, TimeSource_GetPeriod>, 1},
    {"time_source_get_reps_completed", F_SourceGetter<int64_t, TimeSource_GetRepsCompleted>, 1},
    {"time_source_get_reps_remaining", F_SourceGetter<int64_t, TimeSource_GetRepsRemaining>, 1},
    {"time_source_get_units", F_SourceGetter<int32_t, TimeSource_GetUnits>, 1},
    {"time_source_get_time_remaining", F_SourceGetter<double, TimeSource_GetTimeRemaining>, 1},
    {"time_source_get_state", F_SourceGetter<int32_t, TimeSource_GetState>, 1},
    {"time_source_get_parent", F_SourceGetter<int32_t, TimeSource_GetParent>, 1},
    {"time_source_get_children", F_TimeSourceGetChildren, 1},
    {"time_source_exists", F_TimeSourceExists, 1},
    {"time_seconds_to_bpm", F_BeatConversion<SecondsToBpm>, 1},
    {"time_bpm_to_seconds", F_BeatConversion<BpmToSeconds>, 1},
    {"call_later", F_CallLater, -1},
    {"call_cancel", F_SourceOperation<TimeSource_Cancel>, 1},
};

} // namespace

const BuiltinRows kTimeBuiltins{kTimeRows};
