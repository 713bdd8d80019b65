// The interpreter's breakpoint table and its break instruction.
//
// A breakpoint patches a 32-bit instruction word of a bytecode buffer with
// the break word (the break instruction with sub-operation 0) and keeps the
// replaced word in a slot. The debugger link fills and frees slots while the
// words are disarmed; the break instruction disarms every slot around the
// execution of the restored instruction and arms them again afterwards.
//
// Main thread only; nothing here takes a lock.
#pragma once

#include <cstdint>

class GCArrayThing;
struct VMExec;

inline constexpr int kBreakpointSlotCount = 256;
// Only the first 255 slots are ever filled.
inline constexpr int kBreakpointUsableSlots = 255;
// The break instruction with sub-operation 0.
inline constexpr uint32_t kBreakpointWord = 0xFFFF0000u;

struct BreakpointSlot {
    uint32_t savedWord;
    uint32_t* address; // kFreeBreakpointAddress when the slot is free
    int32_t conditionLength;
    uint8_t* condition; // bytecode of the condition, or null
};

// The marker of a free slot: all ones.
inline uint32_t* const kFreeBreakpointAddress = reinterpret_cast<uint32_t*>(~static_cast<uintptr_t>(0));

extern BreakpointSlot g_BreakpointSlots[kBreakpointSlotCount];
// Set by the debugger link's restart command; arming writes nothing while set.
extern uint8_t g_BreakpointsSuspended;
// The interpreter's instruction counter for debugger polls.
extern int32_t g_DebuggerPollCounter;

// The holder recorded for the following store, saved by sub-operation -8.
extern GCArrayThing* g_pSavedWriteHolder;

// Every slot becomes free (the conditions are left as they are) and the
// debugger poll counter becomes 0. Start-up.
void ClearBreakpointTable();
// The same reset of the slots, without touching the counter. A debugger
// client connected.
void ResetDebugSlotTable();
// Fills the first free slot of the first 255 with the address, the condition
// and the word now at the address, unless a slot already holds the address.
// Conditions are never freed here: a condition that is not stored stays the
// caller's.
void AddBreakpointSlot(uint32_t* address, int32_t conditionLength, uint8_t* condition);
// The slot holding the address becomes free.
void RemoveBreakpointSlot(uint32_t* address);
// Every used slot writes its saved word back (all breakpoints disarmed).
void RestoreBreakpointWords();
// Unless suspended, writes the break word at every used slot's address.
void ArmBreakpointWords();
// The number of used slots.
int32_t CountBreakpointSlots();

// The interpreter's break instruction (handler signature plus re-execute).
// The sub-operation is the signed low 16 bits; stack entries are those of the
// interpreter (".i" 4 bytes, ".v" a 16-byte value; the top entry first):
//    0  breakpoint: evaluates the slot's condition, disarms every slot, runs
//       the instruction that the patch replaced (re-execute: the position
//       first steps back over the break word), arms the slots again
//   -1  index check of the ".i" on top (it stays)
//   -2  element read: pops ".i" index and ".v" array, pushes ".v" element
//   -3  element write: pops ".i" index, ".v" pointer to the variable and ".v"
//       new value
//   -4  element reference: pops ".i" index and ".v" array (or a pointer to
//       it), pushes ".v" pointer to the element
//   -5  the array owner becomes the object of the ".v" on top (it stays)
//   -6  pushes ".i" 1 when the running code's static struct has slot 99999
//       (static initialisation done), else 0
//   -7  sets slot 99999 of the running code's static struct to the number 1
//   -8  saves the holder recorded for the following store; -9 restores it
//       and clears the saved one
//   -10 replaces the ".v" on top by the int32 1 when it is undefined or a null
//       pointer, else by the int32 0
//   -11 pushes ".v" reference made from the 32-bit operand
// Anything else is a fatal interpreter error.
uint8_t* DoBreakOperation(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec,
                          bool reexecute);
// The bytes of stack entries the sub-operation takes from the stack (0 for
// those that take none and for unknown ones).
int64_t VMBreakOperationBytes(uint32_t instruction);
