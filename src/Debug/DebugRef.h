// Debug references: script-visible handles ("dbgref") that name a variable
// of an instance or struct, an element of an array, or a chain of these.
// The debug views' controls read them every frame and write them back when
// the user changes a value; buttons queue the calls they make for the next
// asynchronous-event pass.
//
// Part of the debug overlay area's interface (Debug). Main thread
// only.
#pragma once

#include <cstdint>

#include "Core/Function.h"
#include "Platform/RunStateRow.h"

struct RValue;

inline constexpr uint32_t kRefTypeDebugRef = 0x4000002u;

// The number of references made so far (also DebugRefCount).
int32_t DebugRef_Count();
// The reference's name; "" for an index outside the table.
const char* DebugRef_Name(int32_t index);
// Reads through the reference; false (out undefined) when it cannot resolve.
bool DebugRef_Read(int32_t index, RValue* out);
// Writes through the reference; false when it cannot resolve.
bool DebugRef_Write(int32_t index, const RValue* value);
// A hidden global "@@DbgRef<n>@@" holding the function, and a reference to
// it; the table index.
int32_t DebugRef_MakeFunctionRef(const RValue* function);
// Appends a call of the function (argument 0) to the queue.
void QueueDebugCallback(const RValue* function);
// Runs the queued calls in order with the global object as self and other
// and empties the queue.
void DebugRef_RunQueuedCalls();
// Forgets every reference and queued call (the run state's reset).
void DebugRef_ResetState();
extern const RunStateRow kDebugReferencesRunState;

// ref_create.
extern const BuiltinRows kDebugRefBuiltins;
