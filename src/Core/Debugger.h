// The script core as the remote debugger link (Debug) reaches it: the
// breakpoint table, stepping, the running interpreter frame, the listener the
// interpreter calls (poll, stop at a break, conditions), the check of
// peer-sent byte code and the evaluation of watch and condition code.
//
// This is a public face of the core; the debugger link implements the
// listener.
// Main thread only (and the link's keep-alive thread while the main thread
// waits in a modal dialog).
#pragma once

#include "Core/RValue.h"

#include <cstdint>
#include <vector>

class CCode;
class CInstance;
class VVObjectBase;

// ---------------------------------------------------------------------------
// Link state the interpreter reads.

// A debugger server exists: byte code runs in the debugger-aware loop.
void Debugger_SetServerActive(bool active);
// A debugger is logged in: the loop polls the link every so many
// instructions.
void Debugger_SetAttached(bool attached);
// What the debugger link does when the interpreter reaches it. The link
// implements it and installs it while its server runs; the null listener
// (while none is installed) serves nothing, holds nothing, and a condition
// it is asked for always stops the game.
class IDebuggerListener {
public:
    virtual ~IDebuggerListener() = default;

    // Called by the debugger-aware loop now and then (not more often than
    // every half second) to serve the link while long scripts run.
    virtual void Poll() = 0;
    // The interpreter stops at a breakpoint or a step break (after the
    // breakpoints were disarmed); returns once the debugger lets the game go
    // on.
    virtual void StopAtBreak() = 0;
    // Before a runtime error dialog is shown, with its text: the link holds
    // the game there while a debugger is connected (the text travels in its
    // state replies).
    virtual void BeforeErrorDialog(const char* text) = 0;
    // Evaluates a stored breakpoint condition (length bytes of byte code) at
    // a hit and returns its value; an evaluation that fails sets the
    // pending-error flag. The game stops when the value is above 0.5 or the
    // flag was set.
    virtual double EvaluateCondition(int32_t length, uint8_t* condition) = 0;
};
// The installed listener; the null one while none is installed.
IDebuggerListener& GetDebuggerListener();
// Installs a listener (not owned; it must outlive its use); null goes back
// to the null one.
void SetDebuggerListener(IDebuggerListener* listener);

// ---------------------------------------------------------------------------
// Breakpoints. An address is the address of a 32-bit code word.

// The byte code of a live code object holds the word at address (aligned
// to a whole instruction start, not an operand); the word pointer then.
uint32_t* Debugger_FindCodeWord(uint64_t address);
// Fills a slot (see the slot table's rules); the condition bytes become the
// table's. False when the table is full or already holds the address.
bool Debugger_AddBreakpoint(uint32_t* word, int32_t conditionLength, uint8_t* condition);
void Debugger_RemoveBreakpoint(uint32_t* word);
// Every slot becomes free (their conditions freed).
void Debugger_FreeBreakpoints();
void Debugger_DisarmBreakpoints();
void Debugger_ArmBreakpoints();
int32_t Debugger_BreakpointCount();

// ---------------------------------------------------------------------------
// Frames and stepping.

struct DebuggerFrame {
    CCode* code = nullptr;
    const uint8_t* codeBytes = nullptr; // the byte code that runs
    int32_t position = 0;               // of the instruction under way
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    VVObjectBase* locals = nullptr;
    int32_t argCount = 0;
    RValue* args = nullptr;
    int32_t line = -1;                  // source line of the position, -1 unknown
    const char* functionName = nullptr; // compared by address
    int32_t depth = 0;                  // calls nested in this run and its callers
};
// The running interpreter frame and, for index n > 0, the n-th run that
// called it (outward). False when there is none.
bool Debugger_Frame(int32_t index, DebuggerFrame* out);
// The call records that the index-th run holds for the calls nested inside
// it (each the calling code's state at its call), newest first, at most max:
// the count written to out. The walk ends at a record without code or
// without the frame marker.
int32_t Debugger_FrameCalls(int32_t index, DebuggerFrame* out, int32_t max);
// Step mode -1 none, 0 into, 1 over, 2 out. Setting a mode records the
// running frame's line, function and depth as where stepping starts.
void Debugger_BeginStep(int32_t mode);
int32_t Debugger_StepMode();
void Debugger_SetStepMode(int32_t mode);

// The reply carrying the loaded debug-information file: {u32 0xBE11C0DE,
// u32 total size, the file's bytes}, or {tag, 12, u32 0} without a file.
void Debugger_WriteDebugFile(std::vector<uint8_t>& out);

// ---------------------------------------------------------------------------
// Peer-sent byte code.

// The bytes are a whole number of instructions (every operand inside).
bool Debugger_CodeParses(const uint8_t* code, int32_t size);
// Runs size bytes of byte code (copied) with the string table of push.ds, in
// the running frame's self, other and locals (a placeholder instance and
// fresh locals when none runs); interpreter errors end the evaluation
// instead of the game, with no dialog. True with the result, false when the
// code raised an error.
bool Debugger_Evaluate(const uint8_t* code, int32_t size, const char* const* strings, int32_t stringCount,
                       CInstance* fallbackSelf, RValue* result);
