// Collections inside running code.
//
// The collector asks for a collection once enough objects were made since
// the last one (GCSafePointDue); the interpreter answers at its next safe
// point: a branch, where the instruction before has finished and the one
// after has not started, so every value the code holds lies in a stack
// entry, an argument frame, a locals object or the context's self and other,
// never in a native temporary. The request sets the low bits of the branch
// counter, so the next branch takes the slow path that the message pump
// takes anyway (the fast paths stay as they are).
//
// Only the outermost run collects: a run nested in a built-in (a sort
// comparator, a callback, a constructor called by new, a dispose method) may
// have native callers that hold values no root names, so a safe point inside
// one is passed over and the request is made again when the nested runs
// have ended.
#pragma once

#include <cstdint>

struct VMExec;

// The stack entries (their types from the stack layout of each level's code
// at its position), arguments, locals objects (and the scope each one links
// to), self and other of every level of the run, with-block records and try
// records included, are handed to the collector as roots (the interpreter's
// current self, argument frame and array owner are the innermost level's;
// static structs live in the root container). stack is the stack pointer of
// the branch. Nothing is collected, and the request is put
// off, when the run is nested or a level's layout cannot be told.
void VMCollectAtSafePoint(VMExec* exec, uint8_t* stack);

// A run ended while a request waited for the nested runs to end: at the
// outermost level again (or outside every run), the request is made again.
void VMNestedRunEnded();

// The number of safe points that could not collect because a level's stack
// layout could not be told (tests check it stays 0 for well-formed code).
extern uint32_t g_VMSafePointLayoutMisses;
