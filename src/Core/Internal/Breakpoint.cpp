/*
 * Carries out the VM's break instructions and keeps the table of debugger breakpoints. A
 * breakpoint overwrites a code word with the break word and keeps the original in its slot. When
 * the break word runs, DoBreakOperation hands it to Breakpoint, which puts the original words
 * back, lets the debugger stop, runs the one instruction that was hidden and arms the slots again.
 * The negative operation numbers are ordinary instructions that work on the VM stack and on the
 * static struct of the running code.
 */
#include "Core/Internal/Breakpoint.h"

#include "Core/Code.h"
#include "Core/Debugger.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Internal/VMCodeGeneration.h"
#include "Core/Internal/VMExec.h"
#include "Core/Method.h"
#include "Core/ScriptMain.h"
#include "Core/ValueArray.h"

#include <cstring>

BreakpointSlot g_BreakpointSlots[kBreakpointSlotCount] = {};
uint8_t g_BreakpointsSuspended = 0;
int32_t g_DebuggerPollCounter = 0;
GCArrayThing* g_pSavedWriteHolder = nullptr;

namespace {

// Set in an instruction word that is followed by operand bytes; bits 16 to 19 then index their
// length in g_VMOperandLength.
constexpr uint32_t kOperandBit = 0x40000000u;
// The slot of a static struct that marks its static initialisation as done.
constexpr int kStaticInitSlot = 99999;

// The table starts with every slot free, as after ClearBreakpointTable.
struct FreeSlotsAtStart {
    FreeSlotsAtStart() { ResetDebugSlotTable(); }
} s_freeSlotsAtStart;

// Passing kFreeBreakpointAddress finds the first free slot, because free slots hold that address.
BreakpointSlot* FindSlot(const uint32_t* address) {
    for (int i = 0; i < kBreakpointUsableSlots; ++i)
        if (g_BreakpointSlots[i].address == address) return &g_BreakpointSlots[i];
    return nullptr;
}

// Stack entries are packed at 4-byte granularity, so values are moved in and
// out with plain copies rather than through misaligned pointers. PeekValue
// gives a bitwise view of the entry at `at` (no reference taken).
void PeekValue(RValue* value, const uint8_t* at) {
    std::memcpy(static_cast<void*>(value), at, sizeof(RValue));
}
void StoreValue(uint8_t* at, const RValue& value) {
    std::memcpy(at, static_cast<const void*>(&value), sizeof value);
}
// Moves the entry at `at` into value (which takes over its reference) and
// leaves undefined in its place, so an error raised before the entry is
// replaced never finds a value released twice.
void TakeValue(RValue* value, uint8_t* at) {
    std::memcpy(static_cast<void*>(value), at, sizeof(RValue));
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    StoreValue(at, undefined);
}
int32_t LoadInt(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
// The stack grows downwards: a push lowers the pointer, and the caller must go on with the
// returned one.
uint8_t* PushInt(uint8_t* stack, int32_t value) {
    stack -= sizeof value;
    std::memcpy(stack, &value, sizeof value);
    return stack;
}
uint8_t* PushValue(uint8_t* stack, const RValue& value) {
    stack -= sizeof(RValue);
    StoreValue(stack, value);
    return stack;
}

// Arms the slots again when the restored instruction is done, also when it
// throws.
struct RearmOnExit {
    RearmOnExit() = default;
    RearmOnExit(const RearmOnExit&) = delete;
    RearmOnExit& operator=(const RearmOnExit&) = delete;
    ~RearmOnExit() { ArmBreakpointWords(); }
};

// Handles a break word at instructionPosition and returns the stack pointer left by the
// instruction it hid. With reexecute set, position has already moved past the word and is taken
// back by 4, so that the restored word is read from the same place.
uint8_t* Breakpoint(uint8_t* stack, VMExec* exec, bool reexecute) {
    uint8_t* code = exec->pCodeBytes;
    const auto* address = reinterpret_cast<const uint32_t*>(code + exec->instructionPosition);
    const BreakpointSlot* slot = FindSlot(address);
    bool stop = true;
    if (slot != nullptr && slot->condition != nullptr) {
        // Cleared first so that an error seen afterwards belongs to the condition, and cleared
        // again so it does not reach the game's code. A condition that fails stops the game, as
        // does a value above 0.5; exactly 0.5 runs on.
        g_PendingRuntimeError = 0;
        const double value = GetDebuggerListener().EvaluateCondition(slot->conditionLength, slot->condition);
        stop = g_PendingRuntimeError != 0 || value > 0.5;
        g_PendingRuntimeError = 0;
    }
    if (reexecute) exec->position -= 4;
    // The words go back before the stop, so a breakpoint added while the game is held saves a real
    // instruction and not a break word.
    RestoreBreakpointWords();
    RearmOnExit rearm;
    // A stop waits while the connected debugger holds the game.
    if (stop) GetDebuggerListener().StopAtBreak();

    const int32_t at = exec->position;
    // A whole 4-byte word must fit: with codeSize 12, position 8 is the last one accepted.
    if (at < 0 || at > exec->codeSize - 4) return stack;
    uint32_t word;
    std::memcpy(&word, code + at, sizeof word);
    // The position is moved past the word and its operand before the handler runs, as the handler
    // may itself change it.
    exec->position = at + 4;
    if ((word & kOperandBit) != 0) exec->position += g_VMOperandLength[(word >> 16) & 0xFu];
    // A break word with no breakpoint behind it (no slot restored it) has
    // nothing left to run; running it again would never end.
    if ((word >> 24) == 0xFFu && (word & 0xFFFFu) == 0) return stack;
    // The mask keeps the low five bits of the top byte, which drops the operand bit, so both forms
    // of an instruction reach the same handler.
    const VMHandler handler = g_VMHandlers[(word >> 24) & 0x1Fu];
    if (VMStackUnderflow(handler, word, code + at + 4, stack, exec)) return stack;
    return handler(word, stack, code + at + 4, exec);
}

// The static struct of the running code, as scope -16 finds it; made when
// create is set and there is none.
VVObjectBase* RunningStaticStruct(VMExec* exec, bool create) {
    CCode* code = exec->pCode;
    if (code == nullptr) return nullptr;
    CScript* script = Script_FindByCodeId(code->m_index);
    // The script's struct is preferred, then the code's. Whichever is found or made is written
    // back to both below, so later lookups from either side agree.
    VVObjectBase* staticStruct = script != nullptr ? script->m_pStaticStruct : nullptr;
    if (staticStruct == nullptr) staticStruct = code->m_pStaticStruct;
    if (staticStruct == nullptr && create) {
        staticStruct = CreatePrototypeStruct();
        const char* name = script != nullptr ? script->m_pName : code->m_pName;
        if (name != nullptr) staticStruct->m_class = name;
    }
    if (staticStruct != nullptr) {
        if (script != nullptr) script->m_pStaticStruct = staticStruct;
        code->m_pStaticStruct = staticStruct;
    }
    return staticStruct;
}

VVObjectBase* SelfObject(VMExec* exec) {
    return AsObject(exec->pSelf);
}

} // namespace

// Only forgets the slots. Words already armed in the code stay break words, so
// RestoreBreakpointWords has to run first if the originals are still needed.
void ResetDebugSlotTable() {
    for (BreakpointSlot& slot : g_BreakpointSlots) {
        slot.address = kFreeBreakpointAddress;
        slot.savedWord = 0;
    }
}

void ClearBreakpointTable() {
    ResetDebugSlotTable();
    g_DebuggerPollCounter = 0;
}

// Null, an address already in the table and a full table are ignored without a report. The
// condition pointer is kept as given, so its bytes must outlive the slot. The word is not armed
// here; that waits for ArmBreakpointWords.
void AddBreakpointSlot(uint32_t* address, int32_t conditionLength, uint8_t* condition) {
    if (address == nullptr || address == kFreeBreakpointAddress || FindSlot(address) != nullptr) return;
    BreakpointSlot* slot = FindSlot(kFreeBreakpointAddress);
    if (slot == nullptr) return;
    slot->address = address;
    slot->conditionLength = conditionLength;
    slot->condition = condition;
    // The address must hold its original instruction now, since this is what
    // RestoreBreakpointWords writes back.
    slot->savedWord = *address;
}

void RemoveBreakpointSlot(uint32_t* address) {
    if (address == kFreeBreakpointAddress) return;
    if (BreakpointSlot* slot = FindSlot(address)) {
        slot->address = kFreeBreakpointAddress;
        slot->savedWord = 0;
    }
}

// Writing the words changes code that may have been pre-decoded already.
void RestoreBreakpointWords() {
    bool written = false;
    for (const BreakpointSlot& slot : g_BreakpointSlots) {
        if (slot.address != kFreeBreakpointAddress) {
            *slot.address = slot.savedWord;
            written = true;
        }
    }
    if (written) VMCodeWordsChanged();
}

void ArmBreakpointWords() {
    // While suspended, words that were restored stay restored until a later call finds the flag
    // clear.
    if (g_BreakpointsSuspended != 0) return;
    bool written = false;
    for (const BreakpointSlot& slot : g_BreakpointSlots) {
        if (slot.address != kFreeBreakpointAddress) {
            *slot.address = kBreakpointWord;
            written = true;
        }
    }
    if (written) VMCodeWordsChanged();
}

int32_t CountBreakpointSlots() {
    int32_t count = 0;
    for (const BreakpointSlot& slot : g_BreakpointSlots)
        if (slot.address != kFreeBreakpointAddress) ++count;
    return count;
}

// The stack bytes an operation reads, to be kept in step with the cases of DoBreakOperation.
// Operation -3, for example, takes a 4-byte index and two values; those that only push or touch no
// stack give 0.
int64_t VMBreakOperationBytes(uint32_t instruction) {
    constexpr int64_t kValue = sizeof(RValue);
    switch (static_cast<int16_t>(instruction & 0xFFFFu)) {
    case -1:
        return 4;
    case -2:
    case -4:
        return 4 + kValue;
    case -3:
        return 4 + 2 * kValue;
    case -5:
    case -10:
        return kValue;
    default:
        return 0;
    }
}

uint8_t* DoBreakOperation(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec,
                          bool reexecute) {
    // The low half of the word is a signed number: 0xFFFE is operation -2.
    const int32_t operation = static_cast<int16_t>(instruction & 0xFFFFu);
    switch (operation) {
    case 0:
        return Breakpoint(stack, exec, reexecute);

    case -1:
        InterpreterCheckArrayIndex(LoadInt(stack));
        return stack;

    // The index lies on top with the array below it. The element overwrites the array's entry, so
    // the stack shrinks by just the 4 index bytes.
    case -2: {
        const int32_t index = LoadInt(stack);
        stack += 4;
        RValueHolder array;
        TakeValue(&array, stack);
        RValue element;
        InterpreterReadArrayElement(&element, &array, SelfObject(exec), index);
        StoreValue(stack, element);
        return stack;
    }

    // From the top down: index, target array, value. All three are gone from the stack afterwards.
    case -3: {
        const int32_t index = LoadInt(stack);
        RValueHolder target;
        RValueHolder value;
        TakeValue(&target, stack + 4);
        TakeValue(&value, stack + 4 + sizeof(RValue));
        stack += 4 + 2 * sizeof(RValue);
        InterpreterWriteArrayElement(&target, &value, SelfObject(exec), index);
        return stack;
    }

    // Same layout as -2, but a reference to the element replaces the array instead of the
    // element's value.
    case -4: {
        const int32_t index = LoadInt(stack);
        stack += 4;
        RValueHolder target;
        TakeValue(&target, stack);
        RValue reference;
        InterpreterArrayElementRef(&reference, &target, index);
        StoreValue(stack, reference);
        return stack;
    }

    // The entry stays on the stack; a value that is not an object clears the owner.
    case -5: {
        RValue top;
        PeekValue(&top, stack);
        CurrentArrayOwner = (top.kind & KIND_MASK) == VALUE_OBJECT ? top.pObject : nullptr;
        return stack;
    }

    case -6: {
        // Asking must not create the struct, so a missing one simply answers 0.
        VVObjectBase* staticStruct = RunningStaticStruct(exec, false);
        const RValue* slot = staticStruct != nullptr ? staticStruct->GetOwnVarRef(kStaticInitSlot) : nullptr;
        return PushInt(stack, slot != nullptr && slot->kind != VALUE_UNSET ? 1 : 0);
    }

    case -7: {
        if (VVObjectBase* staticStruct = RunningStaticStruct(exec, true)) {
            RValue one;
            one.val = 1.0;
            one.kind = VALUE_REAL;
            // From here on operation -6 pushes 1 for this code.
            staticStruct->GetOrCreateSlot(kStaticInitSlot)->AssignFrom(one);
        }
        return stack;
    }

    case -8:
        // There is room for one saved holder, so each -8 needs its -9 before the next -8.
        g_pSavedWriteHolder = g_pLastWriteHolder;
        return stack;

    case -9:
        g_pLastWriteHolder = g_pSavedWriteHolder;
        g_pSavedWriteHolder = nullptr;
        return stack;

    case -10: {
        RValue top;
        PeekValue(&top, stack);
        const uint32_t kind = top.kind & KIND_MASK;
        const bool nullish = kind == VALUE_UNDEFINED || (kind == VALUE_PTR && top.ptr == nullptr);
        // The kind has been read by now; this gives up the entry's own reference before the answer
        // overwrites it bitwise.
        top.ReleaseIfCounted();
        RValue answer;
        // Clears all eight bytes, since the 32-bit store below fills only half of them.
        answer.v64 = 0;
        answer.v32 = nullish ? 1 : 0;
        answer.kind = VALUE_INT32;
        StoreValue(stack, answer);
        return stack;
    }

    case -11: {
        // Without an operand of at least 4 bytes there is nothing to read, and the instruction
        // ends in the fatal error below.
        if ((instruction & kOperandBit) == 0 || g_VMOperandLength[(instruction >> 16) & 0xFu] < 4) break;
        uint32_t encoded;
        std::memcpy(&encoded, operand, sizeof encoded);
        RValue reference;
        reference.kind = VALUE_UNDEFINED;
        reference.SetAssetRef(encoded);
        return PushValue(stack, reference);
    }

    default:
        break;
    }
    // The number is printed sign-extended, so operation -12 shows as fffffff4.
    VMFatalError("Unhandled break instruction %08x", static_cast<uint32_t>(operation));
    return stack;
}
