// The time built-ins: time sources (time_source_*), delayed calls
// (call_later, call_cancel) and beat conversions. Each reads its arguments,
// calls one operation of the time-source manager (Time/TimeSource.h)
// and turns the answer into a script value.
//
// A time source travels as a reference of the "time_source" type whose
// index is the source's index; a plain number is read as an index.
//
// Main thread only.
#pragma once

#include "Core/Function.h"

// time_source_create .. call_cancel (21 rows).
extern const BuiltinRows kTimeBuiltins;
