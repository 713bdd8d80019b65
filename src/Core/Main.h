// Runtime support for compiled script code.
//
// Every compiled script and event handler keeps one calling contract:
//   on entry   save CurrentArrayOwner and set it to self, push a
//              ScriptTraceFrame {previous = head, name, first line} and make
//              it the head, set the result to undefined;
//   per line   store the statement's line in the frame;
//   on exit    pop the frame, then restore the array owner; the same on
//              unwinding by an exception.
// The scope guards below do the entry and exit steps, so an exception never
// leaves the head or the owner wrong:
//
//   RValue& qxl_Script_b(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
//       ScriptEntryScope scope(self, "qxl_Script_b", 1);
//       SetUndefined(result);
//       scope.Line(2); CallBuiltinByIndex(self, other, temp, 1, kId, argv);
//       return result;
//   }
//
// Also here: with-blocks, argument copies, console output and the target
// variable error report. All of it belongs to the main thread.
#pragma once

#include "Core/VVObject.h"

#include <cstdint>

// One running compiled function, kept in its own stack frame.
struct ScriptTraceFrame {
    ScriptTraceFrame* previous;
    const char* name;
    int32_t line;
};

// The innermost running frame; null when no script runs. Compiled code and
// the runtime push their frames here.
extern ScriptTraceFrame* g_ScriptTraceHead;
// The chain head that error reports, stack traces and the debugger walk
// from: the address the compiled game handed over (a game module built
// against this runtime hands &g_ScriptTraceHead), g_ScriptTraceHead until
// one is installed.
extern ScriptTraceFrame** g_pScriptTraceHead;
inline const ScriptTraceFrame* GetScriptTraceChain() {
    return *g_pScriptTraceHead;
}
// Installs the chain head address; null goes back to g_ScriptTraceHead.
void SetScriptTraceHeadAddress(ScriptTraceFrame** head);

inline void PushScriptTraceFrame(ScriptTraceFrame* frame, const char* name, int32_t line) {
    frame->previous = g_ScriptTraceHead;
    frame->name = name;
    frame->line = line;
    g_ScriptTraceHead = frame;
}
// The head goes back to the frame's previous.
inline void PopScriptTraceFrame(ScriptTraceFrame* frame) {
    g_ScriptTraceHead = frame->previous;
}
inline void RestoreArrayOwner(VVObjectBase* saved) {
    CurrentArrayOwner = saved;
}

// Pushes a trace frame for its lifetime.
class ScriptTraceScope {
public:
    ScriptTraceScope(const char* name, int32_t line) { PushScriptTraceFrame(&m_frame, name, line); }
    ~ScriptTraceScope() { PopScriptTraceFrame(&m_frame); }
    ScriptTraceScope(const ScriptTraceScope&) = delete;
    ScriptTraceScope& operator=(const ScriptTraceScope&) = delete;

    void Line(int32_t line) { m_frame.line = line; }
    ScriptTraceFrame* Frame() { return &m_frame; }

private:
    ScriptTraceFrame m_frame;
};

// Makes owner the current array owner for its lifetime.
class ArrayOwnerScope {
public:
    explicit ArrayOwnerScope(VVObjectBase* owner) : m_saved(CurrentArrayOwner) { CurrentArrayOwner = owner; }
    ~ArrayOwnerScope() { RestoreArrayOwner(m_saved); }
    ArrayOwnerScope(const ArrayOwnerScope&) = delete;
    ArrayOwnerScope& operator=(const ArrayOwnerScope&) = delete;

private:
    VVObjectBase* m_saved;
};

// The entry and exit steps of a compiled function: the owner is saved and
// set first, the frame pushed second; the frame is popped first and the owner
// restored second.
class ScriptEntryScope {
public:
    ScriptEntryScope(CInstance* self, const char* name, int32_t line)
        : m_owner(AsObject(self)), m_trace(name, line) {}
    void Line(int32_t line) { m_trace.Line(line); }
    ScriptTraceFrame* Frame() { return m_trace.Frame(); }

private:
    ArrayOwnerScope m_owner;
    ScriptTraceScope m_trace;
};

// Releases the result and makes it undefined (flags 0).
inline void SetUndefined(RValue& result) {
    result.ReleaseIfCounted();
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNDEFINED;
}

// Releases the result and makes it the real number (flags 0).
inline void SetReal(RValue& result, double value) {
    result.ReleaseIfCounted();
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// Releases the result and makes it a reference of the type id to the index
// (flags 0).
inline void SetReference(RValue& result, uint32_t typeId, int32_t index) {
    result.ReleaseIfCounted();
    result.v64 = ReferenceBits(typeId, index);
    result.flags = 0;
    result.kind = VALUE_REF;
}

// The object's GetVarRef and GetOwnVarRef with a variable slot id.
inline RValue* CallGetVarRef(VVObjectBase* object, int slotId) {
    return object->GetVarRef(slotId);
}
inline RValue* CallGetOwnVarRef(VVObjectBase* object, int slotId) {
    return object->GetOwnVarRef(slotId);
}

// ---------------------------------------------------------------------------
// With-blocks.
//
//   WithIterator it;
//   if (WithIteratorBegin(&it, &self, &other, &target) > 0) {
//       do { body } while (WithIteratorNext(&it, &self));
//   }
//   WithIteratorEnd(&it, &self, &other);
//
// The iterator's destructor frees a list still held (WithIteratorFreeList),
// which covers unwinding.
struct WithIterator {
    CInstance* savedSelf = nullptr;
    CInstance* savedOther = nullptr;
    // Entry 0 is null, entries 1 .. n-1 the targets still to visit.
    CInstance** list = nullptr;
    CInstance** cursor = nullptr;

    WithIterator() = default;
    ~WithIterator();
    WithIterator(const WithIterator&) = delete;
    WithIterator& operator=(const WithIterator&) = delete;
};

// Saves self and other and starts visiting what the target designates.
// Returns the number of visits (self then holds the first target and other
// the saved self), 0 for none, -1 for noone, global and undefined. Raises
// "invalid with reference" for an array or any other kind without a meaning.
int WithIteratorBegin(WithIterator* iterator, CInstance** self, CInstance** other, const RValue* target);
// The next target into self; false when the block is done.
bool WithIteratorNext(WithIterator* iterator, CInstance** self);
// Frees the list; self and other get their saved values back.
void WithIteratorEnd(WithIterator* iterator, CInstance** self, CInstance** other);
// Frees the list when it is still there.
void WithIteratorFreeList(WithIterator* iterator);

// ---------------------------------------------------------------------------
// A writable copy of a script's arguments: max(count, minimum) values, the
// copies then undefined, and a pointer to each. Freed by Free or on unwinding.
struct ScriptArgsCopy {
    int32_t count = 0;
    RValue** table = nullptr; // count pointers followed by count values

    ScriptArgsCopy() = default;
    ~ScriptArgsCopy() { Free(); }
    ScriptArgsCopy(const ScriptArgsCopy&) = delete;
    ScriptArgsCopy& operator=(const ScriptArgsCopy&) = delete;

    void Init(int32_t argumentCount, int32_t minimum, RValue** args);
    void Free();
};

// Formats into 1,024 bytes and writes to the runner's debug console.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads the variable of a target number into out; when the read fails,
// raises the matching error: index out of range, no instance found, or
// variable get. True when the read succeeded (false only after a raise that
// returned).
bool ReportTargetVariableError(int32_t target, int32_t slotId, int32_t arrayIndex, RValue* out);
