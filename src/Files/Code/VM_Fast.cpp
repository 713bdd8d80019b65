// The plain interpreter loop over a pre-decoded form of the code.
//
// Each code buffer is translated once, on its first run, into one operation
// per instruction (in order, so the instruction index of the code buffer's
// word map is also the operation's index): the instruction's position and
// word, its decoded immediates (dense local numbers, constants, branch
// targets as operation indices) and the handler that the code buffer's
// handler array holds for it. The loop dispatches the operations threaded
// (computed goto) with the stack pointer, the operation and the locals in
// registers.
//
// Common forms run inline. Every inline form checks what it relies on (the
// kinds of the values, a local's cell, a struct's own property) and, when a
// check fails, runs the instruction's handler instead, so an inline form
// never raises and every error, with its text and position, comes from the
// handler. Before a handler runs, the context gets the instruction position
// and the position of the next instruction; afterwards the loop continues
// with the next operation unless the handler moved the position, changed the
// code, the locals or the stack block, or left an exception pending, in
// which case it finds its place again from the context.
//
// The raw instruction words stay as they are: the debugger-aware loop, the
// breakpoints (which patch the words) and the operands that handlers read
// all see the code as it was loaded. A change of the words
// (VMCodeWordsChanged) makes every translation rebuild before it runs again.
#include "Files/Code/Code_Breakpoint.h"
#include "Files/Code/Code_Code.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VVObject.h"
#include "Files/Code/ValueArray.h"
#include "Files/Run/MessagePump.h"
#include "Files/Run/RunServices.h"
#include "Files/Run/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

namespace {

// The operations. The loop's label table has one entry per operation, in
// this order.
enum VMOpKind : int32_t {
    kOpHandler,       // the instruction's handler
    kOpEnd,           // the end of the code
    kOpCut,           // an instruction whose operand the end of the code cuts off
    kOpPushLocal,     // pushl.v local (a: dense local, b: slot)
    kOpPopLocal,      // pop.v.v local, no index (a: dense local, b: slot)
    kOpPushInt,       // a 32-bit immediate (a)
    kOpPush8,         // an 8-byte immediate (a: low word, b: high word)
    kOpIntToReal,     // conv.i.v
    kOpBranch,        // b (a: target operation)
    kOpBranchIf,      // bt, bf (b: 1 for bt)
    kOpArithValues,   // add/sub/mul .v.v of two numbers (b: 0 add, 1 sub, 2 mul)
    kOpArithIntValue, // add/sub/mul .i.v: a number below, an int on top
    kOpSetIntValue,   // set.i.v (a: comparison kind)
    kOpSetValues,     // set.v.v
    kOpPushArgument,  // push.v of argument0 .. argument15 (a: n, b: the argument index)
    kOpPushField,     // push.v -9.slot of a struct (b: slot)
    kOpPopField,      // pop.v.v -9.slot into a struct (b: slot)
    kOpValueToInt,    // conv.v.i
    kOpPushElement,   // push.v local[] (a: dense local, b: slot)
    kOpPopElement,    // pop.v.v local[] (a: dense local, b: slot)
    kOpCallScript,    // call.i of a bytecode script (a: argument count, b: script index)
    // Super-instructions: the first operation of a common sequence runs the
    // whole sequence when its guards hold (the operands' kinds, the room the
    // sequence would take); otherwise it runs as its plain self. The
    // operations that follow keep their plain forms (for branches into the
    // sequence) and hold the immediates the fused form reads.
    kOpLocalCompareBranch, // pushl; push int; set.i.v; bt/bf
    kOpLocalArithLocal,    // pushl; pushl; add/sub/mul.v.v; pop.v.v local
    kOpLocalArithInt,      // pushl; push int; add/sub/mul.i.v; pop.v.v local
    kOpPushElementAt,      // pushl; conv.v.i; push.v local[]
    kOpPopElementAt,       // pushl; conv.v.i; pop.v.v local[]
    kOpPushLocalField,     // pushl; push.v -9.field
    kOpPopLocalField,      // pushl; pop.v.v -9.field
    kOpLocalToElement,     // pushl v; pushl i; conv.v.i; pop.v.v local[]
    kOpLocalArithElement,  // pushl s; pushl i; conv.v.i; push.v local[]; arith.v.v; pop.v.v local
    kOpArgCompareBranch,   // push argument; push int; set.i.v; bt/bf
    kOpArgArithInt,        // push argument; push int; add/sub/mul.i.v
    kOpReturn,             // ret (the handler, then back at the call's next operation)
    // o.f = o.g OP int and o.f = o.g OP o.h with the same struct local o.
    kOpFieldArithInt,   // pushl o; push.v -9.g; push int; arith.i.v; pushl o; pop.v.v -9.f
    kOpFieldArithField, // pushl o; push.v -9.g; pushl o; push.v -9.h; arith.v.v; pushl o; pop.v.v -9.f
    kOpCount,
};

struct VMOp {
    const void* label;
    uint32_t word;
    int32_t pos;
    int32_t a;
    int32_t b;
    VMHandler handler;
};
static_assert(sizeof(VMOp) == 32, "operation layout");

// Locals beyond this many per code body take the handlers.
constexpr int32_t kMaxDenseLocals = 64;

constexpr uint32_t kRefSlotMask = 0x7FFFFFFu;
constexpr uint32_t kRefWrite = 1u << 28;
constexpr uint32_t kRefScopeInField = 1u << 29;
constexpr uint32_t kRefInstanceScope = 1u << 30;
constexpr uint32_t kRefNoIndex = 1u << 31;
constexpr uint32_t kRefFormBits = kRefWrite | kRefScopeInField | kRefInstanceScope | kRefNoIndex;
// Scope in the instruction's field, no index, no nested write.
constexpr uint32_t kRefPlainForm = kRefScopeInField | kRefNoIndex;

constexpr int32_t kValueBytes = static_cast<int32_t>(sizeof(RValue));

} // namespace

struct VMTranslation {
    uint32_t generation;
    // Breakpoint words are armed in the code: its words run one by one
    // through the handler table, as the debugger-aware loop runs them.
    bool raw;
    int32_t count;      // operations before the end operation
    int32_t localCount; // dense locals
    VMOp* ops;          // count + 1
    int32_t* wordMap;   // per word of the code: the operation starting there, or -1
    // Translations this one replaced while another run of the loop (further
    // out on the native stack) could still be inside them.
    VMTranslation* retired;
};

void VMFreeTranslation(VMTranslation* translation) {
    while (translation != nullptr) {
        VMTranslation* retired = translation->retired;
        MEMORY_FREE(translation->ops);
        MEMORY_FREE(translation->wordMap);
        MEMORY_FREE(translation);
        translation = retired;
    }
}

namespace {

// Dense numbers of the local slots a code body names.
class DenseLocals {
public:
    // -1 when there is no room for another.
    int32_t Of(int32_t slot) {
        for (int32_t i = 0; i < m_count; ++i)
            if (m_slots[i] == slot) return i;
        if (m_count == kMaxDenseLocals) return -1;
        m_slots[m_count] = slot;
        return m_count++;
    }
    int32_t Count() const { return m_count; }

private:
    int32_t m_slots[kMaxDenseLocals] = {};
    int32_t m_count = 0;
};

// The operation index a branch of the instruction at offset goes to; -1
// when the target is no instruction (the handler reports it).
int32_t BranchTarget(const VMTranslation* translation, int32_t size, uint32_t word, int32_t offset) {
    const int64_t target = int64_t(offset) + int64_t(static_cast<int32_t>(word << 9) >> 9) * 4;
    if (target < 0 || target > size) return -1;
    if (target == size) return (target & 3) == 0 ? translation->count : -1;
    return translation->wordMap[target / 4];
}

// The operation of one instruction; kOpHandler unless an inline form
// serves it. Inline forms are taken only where the code buffer holds the
// standard handler for the instruction.
VMOpKind Classify(const VMBuffer* buffer, const VMTranslation* translation, int32_t offset, uint32_t word,
                  VMHandler handler, DenseLocals& locals, VMOp* op) {
    const uint32_t kind = (word >> 24) & 0x1F;
    const uint32_t types = (word >> 16) & 0xFF;
    const int32_t first = VMFirstTypeOf(word);
    const bool hasOperand = (word & kVMOperandBit) != 0;
    const uint32_t reference = hasOperand ? VMReadCodeWord(buffer->m_pCode, offset + 4) : 0;
    const int32_t slot = static_cast<int32_t>(reference & kRefSlotMask);
    const int32_t field = VMShortOf(word);
    switch (kind) {
    case 0x00:
        if (handler != DoPush) break;
        if (first == kVMTypeNone) {
            op->a = field;
            return kOpPushInt;
        }
        if (!hasOperand) break;
        if (first == kVMTypeInt || first == kVMTypeFloat || first == kVMTypeBool) {
            op->a = static_cast<int32_t>(reference);
            return kOpPushInt;
        }
        if (first == kVMTypeDouble || first == kVMTypeLong) {
            op->a = static_cast<int32_t>(reference);
            op->b = static_cast<int32_t>(VMReadCodeWord(buffer->m_pCode, offset + 8));
            return kOpPush8;
        }
        if (first == kVMTypeValue && (reference & kRefFormBits) == kRefScopeInField &&
            field == kVMScopeLocal) {
            op->a = locals.Of(slot);
            op->b = slot;
            return op->a >= 0 ? kOpPushElement : kOpHandler;
        }
        if (first == kVMTypeValue && (reference & kRefFormBits) == kRefPlainForm) {
            if (field == kVMScopeArgument) {
                const int32_t argument = g_VMArgumentIndex;
                const int32_t n = slot - argument - 1;
                if (argument < 0 || n < 0 || n >= 16) break;
                op->a = n;
                op->b = argument;
                return kOpPushArgument;
            }
            if (field == kVMScopeTarget) {
                op->b = slot;
                return kOpPushField;
            }
        }
        break;
    case 0x01:
        if (handler != DoPushLocal || !hasOperand) break;
        op->a = locals.Of(slot);
        op->b = slot;
        return op->a >= 0 ? kOpPushLocal : kOpHandler;
    case 0x04:
        if (handler != DoPushShort) break;
        op->a = field;
        return kOpPushInt;
    case 0x05:
        if (hasOperand && handler == PopLocalFastPath && (reference & kRefFormBits) == kRefScopeInField) {
            op->a = locals.Of(slot);
            op->b = slot;
            return op->a >= 0 ? kOpPopElement : kOpHandler;
        }
        if (!hasOperand || (reference & kRefFormBits) != kRefPlainForm) break;
        if (handler == PopLocalFastPath) {
            op->a = locals.Of(slot);
            op->b = slot;
            return op->a >= 0 ? kOpPopLocal : kOpHandler;
        }
        if (handler == Pop && types == 0x55 && field == kVMScopeTarget) {
            op->b = slot;
            return kOpPopField;
        }
        break;
    case 0x07:
        if (handler == IntToRealFastPath) return kOpIntToReal;
        if (handler == DoConv && types == 0x25 && ((word >> 8) & 0xF) == 0) return kOpValueToInt;
        break;
    case 0x08:
    case 0x0C:
    case 0x0D: {
        const VMHandler standard = kind == 0x08 ? DoMul : kind == 0x0C ? DoAdd : DoSub;
        if (handler != standard) break;
        op->b = kind == 0x0C ? 0 : kind == 0x0D ? 1 : 2;
        if (types == 0x55) return kOpArithValues;
        if (types == 0x52) return kOpArithIntValue;
        break;
    }
    case 0x1C:
        if (handler == DoRet) return kOpReturn;
        break;
    case 0x19:
        if (handler != CallScriptFastPath) break;
        op->a = static_cast<int32_t>(word & 0xFFFF);
        op->b = static_cast<int32_t>(reference) - kFunctionIdScriptBase;
        return kOpCallScript;
    case 0x15: {
        const int32_t comparison = static_cast<int32_t>((word >> 8) & 0xF);
        if (handler != DoSet || comparison < 1 || comparison > 6) break;
        op->a = comparison;
        if (types == 0x52) return kOpSetIntValue;
        if (types == 0x55) return kOpSetValues;
        break;
    }
    case 0x16:
    case 0x17:
    case 0x18: {
        const VMHandler standard = kind == 0x16 ? DoBranch : kind == 0x17 ? DoBranchTrue : DoBranchFalse;
        if (handler != standard) break;
        op->a = BranchTarget(translation, buffer->m_size, word, offset);
        if (op->a < 0) break;
        op->b = kind == 0x17 ? 1 : 0;
        return kind == 0x16 ? kOpBranch : kOpBranchIf;
    }
    default:
        break;
    }
    return kOpHandler;
}

// The operation whose plain form starts at label.
inline bool Is(const VMOp& op, const void* const* labels, VMOpKind kind) {
    return op.label == labels[kind];
}

// Binds the super-instructions to the first operation of each sequence.
void Fuse(VMOp* ops, int32_t count, const void* const* labels) {
    for (int32_t n = 0; n + 1 < count; ++n) {
        const VMOp* next = ops + n + 1;
        if (Is(ops[n], labels, kOpPushArgument) && Is(next[0], labels, kOpPushInt)) {
            if (n + 3 < count && Is(next[1], labels, kOpSetIntValue) && Is(next[2], labels, kOpBranchIf))
                ops[n].label = labels[kOpArgCompareBranch];
            else if (n + 2 < count && Is(next[1], labels, kOpArithIntValue))
                ops[n].label = labels[kOpArgArithInt];
            continue;
        }
        if (!Is(ops[n], labels, kOpPushLocal)) continue;
        if (n + 2 < count && Is(next[0], labels, kOpValueToInt) && Is(next[1], labels, kOpPushElement)) {
            ops[n].label = labels[kOpPushElementAt];
            continue;
        }
        if (n + 2 < count && Is(next[0], labels, kOpValueToInt) && Is(next[1], labels, kOpPopElement)) {
            ops[n].label = labels[kOpPopElementAt];
            continue;
        }
        if (Is(next[0], labels, kOpPushField)) {
            ops[n].label = labels[kOpPushLocalField];
            continue;
        }
        if (Is(next[0], labels, kOpPopField)) {
            ops[n].label = labels[kOpPopLocalField];
            continue;
        }
        if (n + 3 >= count) continue;
        if (Is(next[0], labels, kOpPushInt) && Is(next[1], labels, kOpSetIntValue) &&
            Is(next[2], labels, kOpBranchIf))
            ops[n].label = labels[kOpLocalCompareBranch];
        else if (Is(next[0], labels, kOpPushLocal) && Is(next[1], labels, kOpArithValues) &&
                 Is(next[2], labels, kOpPopLocal))
            ops[n].label = labels[kOpLocalArithLocal];
        else if (Is(next[0], labels, kOpPushInt) && Is(next[1], labels, kOpArithIntValue) &&
                 Is(next[2], labels, kOpPopLocal))
            ops[n].label = labels[kOpLocalArithInt];
    }
}

// Binds the super-instructions over the ones Fuse bound: field arithmetic
// and element stores and arithmetic.
void FuseFields(VMOp* ops, int32_t count, const void* const* labels) {
    for (int32_t n = 0; n + 3 < count; ++n) {
        const VMOp* o = ops + n;
        if (Is(o[0], labels, kOpPushLocal) && Is(o[1], labels, kOpPopElementAt)) {
            ops[n].label = labels[kOpLocalToElement];
            continue;
        }
        if (n + 5 < count && Is(o[0], labels, kOpPushLocal) && Is(o[1], labels, kOpPushElementAt) &&
            Is(o[4], labels, kOpArithValues) && Is(o[5], labels, kOpPopLocal)) {
            ops[n].label = labels[kOpLocalArithElement];
            continue;
        }
        if (n + 5 >= count) continue;
        if (!Is(o[0], labels, kOpPushLocalField)) continue;
        if (Is(o[2], labels, kOpPushInt) && Is(o[3], labels, kOpArithIntValue) &&
            Is(o[4], labels, kOpPopLocalField) && o[4].a == o[0].a) {
            ops[n].label = labels[kOpFieldArithInt];
        } else if (n + 6 < count && Is(o[2], labels, kOpPushLocalField) && o[2].a == o[0].a &&
                   Is(o[4], labels, kOpArithValues) && Is(o[5], labels, kOpPopLocalField) &&
                   o[5].a == o[0].a) {
            ops[n].label = labels[kOpFieldArithField];
        }
    }
}

// True when a breakpoint word is armed inside the stream.
bool HasArmedBreakpoint(const uint8_t* code, int32_t size) {
    for (const BreakpointSlot& slot : g_BreakpointSlots) {
        const auto* at = reinterpret_cast<const uint8_t*>(slot.address);
        if (slot.address != kFreeBreakpointAddress && at >= code && at < code + size &&
            VMReadCodeWord(at, 0) == kBreakpointWord)
            return true;
    }
    return false;
}

VMTranslation* Translate(VMBuffer* buffer, const void* const* labels) {
    const uint8_t* code = buffer->m_pCode;
    const int32_t size = code != nullptr && buffer->m_size > 0 ? buffer->m_size : 0;
    auto* translation = static_cast<VMTranslation*>(MEMORY_ALLOC_ZERO(sizeof(VMTranslation)));
    translation->generation = g_VMCodeGeneration;
    translation->raw = HasArmedBreakpoint(code, size);
    const int32_t count = translation->raw ? 0 : CountVMInstructions(code, size);
    const int32_t words = size / 4;
    auto* ops = static_cast<VMOp*>(MEMORY_ALLOC_ZERO((static_cast<size_t>(count) + 1) * sizeof(VMOp)));
    auto* wordMap = static_cast<int32_t*>(MEMORY_ALLOC((static_cast<size_t>(words) + 1) * sizeof(int32_t)));
    for (int32_t i = 0; i <= words; ++i)
        wordMap[i] = -1;
    translation->count = count;
    translation->ops = ops;
    translation->wordMap = wordMap;
    // The map first: branches name their targets by operation.
    int32_t offset = 0;
    for (int32_t n = 0; n < count; ++n) {
        const uint32_t word = VMReadCodeWord(code, offset);
        wordMap[offset / 4] = n;
        ops[n].word = word;
        ops[n].pos = offset;
        offset = VMNextInstruction(word, offset);
    }
    ops[count].label = labels[kOpEnd];
    ops[count].pos = offset < size ? offset : size;
    DenseLocals locals;
    for (int32_t n = 0; n < count; ++n) {
        VMOp& op = ops[n];
        op.handler = VMPreparedHandlerFor(code, size, op.pos, op.word);
        VMOpKind kind = kOpCut;
        if (VMNextInstruction(op.word, op.pos) <= size)
            kind = Classify(buffer, translation, op.pos, op.word, op.handler, locals, &op);
        op.label = labels[kind];
    }
    translation->localCount = locals.Count();
    Fuse(ops, count, labels);
    FuseFields(ops, count, labels);
    return translation;
}

// The buffer's translation, made or rebuilt when needed.
// Runs of the loop on the native stack (nested through built-ins).
int32_t g_translatedRuns = 0;

class TranslatedRunScope {
public:
    TranslatedRunScope() { ++g_translatedRuns; }
    ~TranslatedRunScope() { --g_translatedRuns; }
    TranslatedRunScope(const TranslatedRunScope&) = delete;
    TranslatedRunScope& operator=(const TranslatedRunScope&) = delete;
};

// The buffer's translation, made or rebuilt when needed. A translation out
// of date is freed when only the calling run could be using it (which is
// about to leave it); otherwise it is kept with its successor until the
// buffer goes or a later rebuild can free it.
VMTranslation* TranslationOf(VMBuffer* buffer, const void* const* labels) {
    VMTranslation* translation = buffer->m_pTranslation;
    if (translation != nullptr && translation->generation == g_VMCodeGeneration) [[likely]]
        return translation;
    VMTranslation* rebuilt = Translate(buffer, labels);
    if (g_translatedRuns <= 1)
        VMFreeTranslation(translation);
    else
        rebuilt->retired = translation;
    buffer->m_pTranslation = rebuilt;
    return rebuilt;
}

inline uint32_t KindWordAt(const uint8_t* at) {
    uint32_t kind;
    std::memcpy(&kind, at + 12, sizeof kind);
    return kind;
}
inline double RealAt(const uint8_t* at) {
    double value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline int32_t IntAt(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline bool IsRealAt(const uint8_t* at) {
    return (KindWordAt(at) & KIND_MASK) == VALUE_REAL;
}
// A number result in a value entry whose flags word stays as it is.
inline void StoreRealKeepingFlags(uint8_t* at, double value) {
    std::memcpy(at, &value, sizeof value);
    const uint32_t kind = VALUE_REAL;
    std::memcpy(at + 12, &kind, sizeof kind);
}
inline double Arith(int32_t operation, double left, double right) {
    switch (operation) {
    case 0:
        return left + right;
    case 1:
        return left - right;
    default:
        return left * right;
    }
}

// A variable an assignment overwrites bit for bit (not counted, no accessor)
// and a value it copies bit for bit (not counted, not undefined).
inline bool IsPlainTarget(uint32_t kindWord) {
    return !KindInMask(kindWord, MASK_COUNTED | (1u << VALUE_ACCESSOR));
}
inline bool IsPlainStoredValue(uint32_t kindWord) {
    return !KindInMask(kindWord, MASK_COUNTED | (1u << VALUE_UNDEFINED));
}

// The struct (no instance) a value at target holds; null for anything else.
inline VVObjectBase* StructOf(const uint8_t* target) {
    if ((KindWordAt(target) & KIND_MASK) != VALUE_OBJECT) return nullptr;
    VVObjectBase* object;
    std::memcpy(&object, target, sizeof object);
    return object != nullptr && object->m_kind != OBJECT_KIND_INSTANCE ? object : nullptr;
}

// An object's own property cell, null when absent.
inline RValue* OwnCellOf(VVObjectBase* object, int32_t slot) {
    if (object->m_slots != nullptr)
        return static_cast<uint32_t>(slot) < object->m_slotCount ? &object->m_slots[slot] : nullptr;
    return object->FindSlot(slot);
}

// A struct's own property cell (no instance), null when absent.
inline RValue* OwnStructCell(const uint8_t* target, int32_t slot) {
    VVObjectBase* object = StructOf(target);
    return object != nullptr ? OwnCellOf(object, slot) : nullptr;
}

// A number own property of a struct, null when absent or no number.
inline const RValue* RealCellOf(VVObjectBase* object, int32_t slot) {
    const RValue* cell = OwnCellOf(object, slot);
    return cell != nullptr && (cell->kind & KIND_MASK) == VALUE_REAL ? cell : nullptr;
}

// The own property of the struct value at target that a read copies inline:
// a plain number; null when the read has to run its handler.
inline const RValue* NumberField(const uint8_t* target, int32_t slot) {
    const RValue* cell = OwnStructCell(target, slot);
    return cell != nullptr && KindInMask(cell->kind, MASK_NUMERIC) ? cell : nullptr;
}

// The own property of the struct value at target that an assignment of the
// value at value overwrites inline: both plain; null when the store has to
// run its handler.
inline RValue* PlainFieldTarget(const uint8_t* target, int32_t slot, const uint8_t* value) {
    if (!IsPlainStoredValue(KindWordAt(value))) return nullptr;
    RValue* cell = OwnStructCell(target, slot);
    return cell != nullptr && IsPlainTarget(cell->kind) ? cell : nullptr;
}

// The assignment: the value's bits, the property's attributes kept.
inline void StoreField(RValue* cell, const uint8_t* value) {
    const uint32_t attributes =
        (cell->kind & KIND_MASK) == VALUE_UNSET ? PROPERTY_DEFAULT : (cell->flags & PROPERTY_DEFAULT);
    std::memcpy(static_cast<void*>(cell), value, sizeof(RValue));
    cell->flags = (cell->flags & ~PROPERTY_DEFAULT) | attributes;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
}

// The argument an inline read of argument0 .. argument15 copies: a plain
// number of the current frame (a is the argument, b the argument variable
// index the translation saw); null when the read has to run its handler.
inline const RValue* NumberArgument(int32_t a, int32_t b) {
    if (b != g_VMArgumentIndex || a >= g_CurrentArgCount || g_pCurrentArgs == nullptr) return nullptr;
    const RValue* cell = &g_pCurrentArgs[a];
    return KindInMask(cell->kind, MASK_NUMERIC) ? cell : nullptr;
}

// The element an inline read of array[index] copies: a plain element
// inside an array value (the read marks the array's writer, as every read
// does); null when the read has to run its handler.
inline const RValue* ReadPlainElement(RValue* cell, int32_t index) {
    if ((cell->kind & KIND_MASK) != VALUE_ARRAY || cell->pArray == nullptr) return nullptr;
    ValueArray* array = cell->pArray;
    if (index < 0 || index >= array->length || !IsPlainStoredValue(array->items[index].kind)) return nullptr;
    if (array->writer == nullptr) array->writer = CurrentArrayOwner;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    g_pLastWriteHolder = nullptr;
    return &array->items[index];
}

enum class ElementStore {
    kDone,       // stored in place
    kArrayStore, // the array store has to run (it grows the array)
    kHandler,    // the instruction's handler has to run
};

// array[index] = a plain value, for an array value the code may write
// without a copy: in place over a plain element, or one past the end within
// the room the array reserved (it grows by that one element, as the array
// store grows it).
inline ElementStore StorePlainElement(RValue* cell, int32_t index, const uint8_t* value) {
    if (!IsPlainStoredValue(KindWordAt(value))) return ElementStore::kHandler;
    if ((cell->kind & KIND_MASK) != VALUE_ARRAY || cell->pArray == nullptr) return ElementStore::kHandler;
    ValueArray* array = cell->pArray;
    if (ArrayCopyOnWrite && array->writer != CurrentArrayOwner && array->refCount != 1)
        return ElementStore::kHandler;
    if (index < 0 || array->IsImmutable()) return ElementStore::kHandler;
    const bool inPlace = index < array->length && IsPlainTarget(array->items[index].kind);
    const bool appended = index == array->length && array->items != nullptr && array->capacity > index;
    if (array->writer == nullptr) array->writer = CurrentArrayOwner;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    if (!inPlace && !appended) return ElementStore::kArrayStore;
    if (appended) array->length = index + 1;
    std::memcpy(static_cast<void*>(&array->items[index]), value, sizeof(RValue));
    return ElementStore::kDone;
}

} // namespace

// Each operation ends in a dispatch of its own (no merging of the dispatch
// tails), so that every indirect jump is predicted by its own history.
[[gnu::optimize("no-crossjumping", "no-gcse")]] void VMRunTranslated(VMExec* exec, uint8_t*& stack) {
    static const void* const kLabels[kOpCount] = {
        &&op_handler,
        &&op_end,
        &&op_cut,
        &&op_push_local,
        &&op_pop_local,
        &&op_push_int,
        &&op_push8,
        &&op_int_to_real,
        &&op_branch,
        &&op_branch_if,
        &&op_arith_values,
        &&op_arith_int_value,
        &&op_set_int_value,
        &&op_set_values,
        &&op_push_argument,
        &&op_push_field,
        &&op_pop_field,
        &&op_value_to_int,
        &&op_push_element,
        &&op_pop_element,
        &&op_call_script,
        &&op_local_compare_branch,
        &&op_local_arith_local,
        &&op_local_arith_int,
        &&op_push_element_at,
        &&op_pop_element_at,
        &&op_push_local_field,
        &&op_pop_local_field,
        &&op_local_to_element,
        &&op_local_arith_element,
        &&op_arg_compare_branch,
        &&op_arg_arith_int,
        &&op_return,
        &&op_field_arith_int,
        &&op_field_arith_field,
    };

    const TranslatedRunScope run;
    uint8_t* sp = stack;
    const VMOp* op = nullptr;
    VMTranslation* translation = nullptr;
    VMBuffer* buffer = nullptr;
    const uint8_t* code = nullptr;
    uint8_t* base = nullptr;
    VVObjectBase* locals = nullptr;
    // Locals read through cells cached by dense number; usable only with a
    // locals object whose cells are map cells (their addresses never move).
    bool cellsUsable = false;
    RValue* cells[kMaxDenseLocals];
    // Where the calls that entered their callees from here go on: the
    // caller's operation after the call, its translation and buffer, and the
    // callee's frame. A return whose frame is the top one goes straight on
    // there; anything else finds its place from the context.
    struct ReturnSite {
        const VMOp* op;
        VMTranslation* translation;
        VMBuffer* buffer;
        const uint8_t* frame;
    };
    constexpr int32_t kReturnSites = 64;
    ReturnSite returns[kReturnSites];
    int32_t returnCount = 0;

// The room check runs before an operation whenever the one before could
// have taken room (pushes and handlers); operations that take none go on
// without it. So the stack grows before the same instructions as it would
// if every instruction checked first.
#define VM_DISPATCH()                                                                                        \
    do {                                                                                                     \
        if (sp - base < kVMStackRoom) [[unlikely]]                                                           \
            goto grow;                                                                                       \
        goto * op->label;                                                                                    \
    } while (0)
#define VM_JUMP() goto * op->label
#define VM_NEXT()                                                                                            \
    do {                                                                                                     \
        ++op;                                                                                                \
        VM_DISPATCH();                                                                                       \
    } while (0)
// The instruction's handler, with the context synced before it.
#define VM_RUN_HANDLER()                                                                                     \
    do {                                                                                                     \
        exec->instructionPosition = op->pos;                                                                 \
        exec->position = op[1].pos;                                                                          \
        stack = sp;                                                                                          \
        sp = op->handler(op->word, sp, const_cast<uint8_t*>(code) + op->pos + 4, exec);                      \
        if (g_ExceptionPending != 0) [[unlikely]]                                                            \
            goto pending;                                                                                    \
    } while (0)
// The running code's state after the context entered other code.
#define VM_TAKE_CODE()                                                                                       \
    do {                                                                                                     \
        base = exec->pStack;                                                                                 \
        code = exec->pCodeBytes;                                                                             \
        locals = exec->pLocals;                                                                              \
        cellsUsable = locals != nullptr && locals->m_slotCount != 0 && locals->m_slots == nullptr;           \
        if (translation->localCount != 0)                                                                    \
            std::memset(static_cast<void*>(cells), 0,                                                        \
                        static_cast<size_t>(translation->localCount) * sizeof(RValue*));                     \
    } while (0)
#define VM_NEXT_NO_PUSH()                                                                                    \
    do {                                                                                                     \
        ++op;                                                                                                \
        VM_JUMP();                                                                                           \
    } while (0)

resync:
    // The place in the code from the context.
    returnCount = 0;
    base = exec->pStack;
    if (exec->position + 4 > exec->codeSize) goto ended;
    buffer = exec->pBuffer;
    translation = TranslationOf(buffer, kLabels);
    code = exec->pCodeBytes;
    {
        const int32_t index = (exec->position & 3) == 0 ? translation->wordMap[exec->position / 4] : -1;
        if (index < 0) goto raw; // armed breakpoints, or no instruction start
        op = translation->ops + index;
    }
    VM_TAKE_CODE();
    VM_DISPATCH();

grow:
    exec->position = op->pos;
    stack = sp;
    sp = GrowVMStack(exec, sp);
    if (exec->position != op->pos) goto resync; // out of memory: the code ended
    base = exec->pStack;
    goto * op->label;

ended:
    // The end of the code: a called script returns the number 0.
    stack = sp;
    if (exec->callDepth < 1) return;
    sp = PopVMFrame(exec, sp) - kValueBytes;
    {
        RValue zero;
        zero.val = 0.0;
        zero.flags = 0;
        zero.kind = VALUE_REAL;
        VMStoreValue(sp, zero);
    }
    goto resync;

raw : {
    // A position that is no instruction start of the map, or code with
    // armed breakpoints: the word there runs through the handler table.
    const int32_t at = exec->position;
    const uint32_t word = VMReadCodeWord(code, at);
    const int32_t next = VMNextInstruction(word, at);
    if (next > exec->codeSize) {
        exec->position = exec->codeSize;
        goto ended;
    }
    exec->instructionPosition = at;
    exec->position = next;
    stack = sp;
    sp = g_VMHandlers[VMOpcodeOf(word) & 0x1F](word, sp, const_cast<uint8_t*>(code) + at + 4, exec);
    if (g_ExceptionPending != 0) goto pending;
    goto resync;
}

pending:
    stack = sp;
    if (g_pExceptionCatcher != exec) return;
    sp = VMResumeAtCatch(exec);
    goto resync;

op_handler:
    VM_RUN_HANDLER();
    if (exec->position != op[1].pos || exec->pBuffer != buffer || exec->pLocals != locals ||
        exec->pStack != base || translation->generation != g_VMCodeGeneration) [[unlikely]]
        goto resync;
    VM_NEXT();

op_end:
    goto ended;

op_cut:
    exec->position = exec->codeSize;
    goto ended;

op_push_local : {
    RValue* cell = cells[op->a];
    if (cell == nullptr) [[unlikely]] {
        if (!cellsUsable || (cell = locals->FindSlot(op->b)) == nullptr) goto op_handler;
        cells[op->a] = cell;
    }
    const uint32_t kind = cell->kind;
    if ((kind & KIND_MASK) == VALUE_UNSET) [[unlikely]]
        goto op_handler;
    if (KindInMask(kind, MASK_COUNTED)) {
        // A copy: the counted payload gains a holder, the bits are the cell's.
        RValue share;
        RValue_ShareCounted(&share, cell);
    }
    sp -= kValueBytes;
    std::memcpy(sp, static_cast<const void*>(cell), sizeof(RValue));
    VM_NEXT();
}

op_pop_local : {
    if (!IsPlainStoredValue(KindWordAt(sp))) goto op_handler;
    RValue* cell = cells[op->a];
    if (cell == nullptr) [[unlikely]] {
        if (!cellsUsable || (cell = locals->FindSlot(op->b)) == nullptr) goto op_handler;
        cells[op->a] = cell;
    }
    if (!IsPlainTarget(cell->kind)) goto op_handler;
    std::memcpy(static_cast<void*>(cell), sp, sizeof(RValue));
    sp += kValueBytes;
    VM_NEXT_NO_PUSH();
}

op_push_int:
    sp -= 4;
    std::memcpy(sp, &op->a, 4);
    VM_NEXT();

op_push8:
    sp -= 8;
    std::memcpy(sp, &op->a, 4);
    std::memcpy(sp + 4, &op->b, 4);
    VM_NEXT();

op_int_to_real : {
    RValue value;
    value.val = static_cast<double>(IntAt(sp));
    value.flags = 0;
    value.kind = VALUE_REAL;
    sp = sp + 4 - kValueBytes;
    VMStoreValue(sp, value);
    VM_NEXT();
}

op_branch:
    if ((++g_VMBranchCount & 0xFFFu) == 0) [[unlikely]]
        goto pump;
    op = translation->ops + op->a;
    VM_JUMP();

op_branch_if : {
    // bt (b = 1) and bf (b = 0).
    if ((++g_VMBranchCount & 0xFFFu) == 0) [[unlikely]]
        goto pump;
    const bool value = IntAt(sp) != 0;
    sp += 4;
    op = value == (op->b != 0) ? translation->ops + op->a : op + 1;
    VM_JUMP();
}

pump:
    // Every 4096th branch pumps the window messages: through the handler,
    // which counts this branch once more.
    --g_VMBranchCount;
    goto op_handler;

op_arith_values:
    if (!IsRealAt(sp) || !IsRealAt(sp + kValueBytes)) goto op_handler;
    StoreRealKeepingFlags(sp + kValueBytes, Arith(op->b, RealAt(sp + kValueBytes), RealAt(sp)));
    sp += kValueBytes;
    VM_NEXT_NO_PUSH();

op_arith_int_value:
    if (!IsRealAt(sp + 4)) goto op_handler;
    StoreRealKeepingFlags(sp + 4, Arith(op->b, RealAt(sp + 4), static_cast<double>(IntAt(sp))));
    sp += 4;
    VM_NEXT_NO_PUSH();

op_set_int_value : {
    if (!IsRealAt(sp + 4)) goto op_handler;
    const double difference = RealAt(sp + 4) - static_cast<double>(IntAt(sp));
    if (std::isnan(difference)) goto op_handler;
    const int32_t result = VMCompareDifference(static_cast<uint32_t>(op->a), difference, MathEpsilon) ? 1 : 0;
    sp += 4 + kValueBytes - 4;
    std::memcpy(sp, &result, 4);
    VM_NEXT_NO_PUSH();
}

op_set_values : {
    if (!IsRealAt(sp) || !IsRealAt(sp + kValueBytes)) goto op_handler;
    const double difference = RealAt(sp + kValueBytes) - RealAt(sp);
    if (std::isnan(difference)) goto op_handler;
    const int32_t result = VMCompareDifference(static_cast<uint32_t>(op->a), difference, MathEpsilon) ? 1 : 0;
    sp += 2 * kValueBytes - 4;
    std::memcpy(sp, &result, 4);
    VM_NEXT_NO_PUSH();
}

op_push_argument : {
    // argument0 .. argument15 of the current frame holding a plain number.
    const RValue* cell = NumberArgument(op->a, op->b);
    if (cell == nullptr) goto op_handler;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    sp -= kValueBytes;
    std::memcpy(sp, static_cast<const void*>(cell), sizeof(RValue));
    VM_NEXT();
}

op_push_field : {
    // A struct's own property holding a plain number replaces the struct.
    const RValue* cell = NumberField(sp, op->b);
    if (cell == nullptr) goto op_handler;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    std::memcpy(sp, static_cast<const void*>(cell), sizeof(RValue));
    VM_NEXT_NO_PUSH();
}

op_pop_field : {
    // A plain value over a struct's own plain property.
    uint8_t* const value = sp + kValueBytes;
    RValue* cell = PlainFieldTarget(sp, op->b, value);
    if (cell == nullptr) goto op_handler;
    StoreField(cell, value);
    sp += 2 * kValueBytes;
    VM_NEXT_NO_PUSH();
}

op_push_local_field : {
    // pushl struct; push.v -9.field: a number field of a struct local.
    const RValue* local = cells[op->a];
    if (local == nullptr || (local->kind & KIND_MASK) != VALUE_OBJECT ||
        sp - base < kVMStackRoom + kValueBytes)
        goto op_push_local;
    const RValue* cell = NumberField(reinterpret_cast<const uint8_t*>(local), op[1].b);
    if (cell == nullptr) goto op_push_local;
    // The copy of the struct that pushl makes reports it to the collector.
    GCWriteBarrier(GetCurrentSelfObject(), local->pObject);
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    sp -= kValueBytes;
    std::memcpy(sp, static_cast<const void*>(cell), sizeof(RValue));
    op += 2;
    VM_DISPATCH();
}

op_pop_local_field : {
    // pushl struct; pop.v.v -9.field: the plain value on top into a field
    // of a struct local.
    const RValue* local = cells[op->a];
    if (local == nullptr || (local->kind & KIND_MASK) != VALUE_OBJECT ||
        sp - base < kVMStackRoom + kValueBytes)
        goto op_push_local;
    RValue* cell = PlainFieldTarget(reinterpret_cast<const uint8_t*>(local), op[1].b, sp);
    if (cell == nullptr) goto op_push_local;
    GCWriteBarrier(GetCurrentSelfObject(), local->pObject);
    StoreField(cell, sp);
    sp += kValueBytes;
    op += 2;
    VM_JUMP();
}

op_value_to_int:
    // conv.v.i of a number: truncated.
    if (!IsRealAt(sp)) goto op_handler;
    {
        const int32_t value = DoubleToInt32Truncate(RealAt(sp));
        sp += kValueBytes - 4;
        std::memcpy(sp, &value, 4);
    }
    VM_NEXT_NO_PUSH();

op_push_element : {
    // push.v local[index]: a plain element inside an array local.
    RValue* cell = cells[op->a];
    if (cell == nullptr) [[unlikely]] {
        if (!cellsUsable || (cell = locals->FindSlot(op->b)) == nullptr) goto op_handler;
        cells[op->a] = cell;
    }
    const RValue* element = ReadPlainElement(cell, IntAt(sp));
    if (element == nullptr) goto op_handler;
    sp = sp + 4 - kValueBytes;
    std::memcpy(sp, static_cast<const void*>(element), sizeof(RValue));
    VM_NEXT();
}

op_pop_element : {
    // pop.v.v local[index] of a plain value into an array local.
    RValue* cell = cells[op->a];
    if (cell == nullptr) [[unlikely]] {
        if (!cellsUsable || (cell = locals->FindSlot(op->b)) == nullptr) goto op_handler;
        cells[op->a] = cell;
    }
    uint8_t* const value = sp + 4;
    switch (StorePlainElement(cell, IntAt(sp), value)) {
    case ElementStore::kHandler:
        goto op_handler;
    case ElementStore::kArrayStore: {
        exec->instructionPosition = op->pos;
        exec->position = op[1].pos;
        stack = sp;
        RValue stored;
        std::memcpy(static_cast<void*>(&stored), value, sizeof(RValue));
        GCRootScope protect(locals);
        SetArrayElement(cell, &stored, AsObject(exec->pSelf), IntAt(sp));
        break;
    }
    case ElementStore::kDone:
        break;
    }
    sp = value + kValueBytes;
    VM_NEXT_NO_PUSH();
}

op_call_script : {
    // A call of a bytecode script: what CallScriptByIndex does when it
    // enters the callee (the handler runs every other case), then straight
    // on at the callee's first operation.
    CScript* script = Script_GetScript(op->b);
    CCode* callee = script != nullptr ? script->GetCode() : nullptr;
    if (callee == nullptr || callee->m_pVM == nullptr || g_TraceSwitch ||
        (callee->m_kindBits < 0 && g_NewCallCount <= 0))
        goto op_handler;
    exec->instructionPosition = op->pos;
    exec->position = op[1].pos;
    stack = sp;
    sp = VMEnterScript(exec, sp, op->a, callee, nullptr);
    if (exec->position != 0 || exec->pBuffer != callee->m_pVM || exec->codeSize < 4) goto resync;
    if (returnCount == kReturnSites) returnCount = 0;
    returns[returnCount++] = {op + 1, translation, buffer, exec->pFrame};
    buffer = exec->pBuffer;
    // A callee without an up-to-date translation is translated by the
    // resync, which lets go of the return sites first (a rebuild frees the
    // translation they point into).
    translation = buffer->m_pTranslation;
    if (translation == nullptr || translation->generation != g_VMCodeGeneration || translation->raw ||
        translation->wordMap[0] != 0)
        goto resync;
    VM_TAKE_CODE();
    op = translation->ops;
    VM_DISPATCH();
}

op_field_arith_int : {
    // o.f = o.g OP int: one struct local, a number field in, a plain field out.
    const RValue* local = cells[op->a];
    if (local == nullptr || sp - base < kVMStackRoom + kValueBytes + 4) goto op_push_local_field;
    VVObjectBase* object = StructOf(reinterpret_cast<const uint8_t*>(local));
    if (object == nullptr) goto op_push_local_field;
    const RValue* source = RealCellOf(object, op[1].b);
    RValue* target = OwnCellOf(object, op[5].b);
    if (source == nullptr || target == nullptr || !IsPlainTarget(target->kind)) goto op_push_local_field;
    RValue result;
    result.val = Arith(op[3].b, source->val, static_cast<double>(op[2].a));
    result.flags = source->flags;
    result.kind = VALUE_REAL;
    // Both pushed copies of the struct report the same pair to the collector.
    GCWriteBarrier(GetCurrentSelfObject(), object);
    StoreField(target, reinterpret_cast<const uint8_t*>(&result));
    op += 6;
    VM_JUMP();
}

op_field_arith_field : {
    // o.f = o.g OP o.h.
    const RValue* local = cells[op->a];
    if (local == nullptr || sp - base < kVMStackRoom + 2 * kValueBytes) goto op_push_local_field;
    VVObjectBase* object = StructOf(reinterpret_cast<const uint8_t*>(local));
    if (object == nullptr) goto op_push_local_field;
    const RValue* left = RealCellOf(object, op[1].b);
    const RValue* right = RealCellOf(object, op[3].b);
    RValue* target = OwnCellOf(object, op[6].b);
    if (left == nullptr || right == nullptr || target == nullptr || !IsPlainTarget(target->kind))
        goto op_push_local_field;
    RValue result;
    result.val = Arith(op[4].b, left->val, right->val);
    result.flags = left->flags;
    result.kind = VALUE_REAL;
    GCWriteBarrier(GetCurrentSelfObject(), object);
    StoreField(target, reinterpret_cast<const uint8_t*>(&result));
    op += 7;
    VM_JUMP();
}

op_return : {
    if (exec->callDepth == 0 || returnCount == 0 || returns[returnCount - 1].frame != exec->pFrame)
        goto op_handler;
    const ReturnSite site = returns[--returnCount];
    VM_RUN_HANDLER();
    if (exec->pBuffer != site.buffer || exec->position != site.op->pos ||
        site.translation->generation != g_VMCodeGeneration) [[unlikely]]
        goto resync;
    translation = site.translation;
    buffer = site.buffer;
    VM_TAKE_CODE();
    op = site.op;
    VM_DISPATCH();
}

op_arg_compare_branch : {
    // push argument; push int; set.i.v; bt/bf: a number argument against
    // the constant.
    const RValue* cell = NumberArgument(op->a, op->b);
    if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_REAL || sp - base < kVMStackRoom + 20 ||
        ((g_VMBranchCount + 1) & 0xFFFu) == 0)
        goto op_push_argument;
    const double difference = cell->val - static_cast<double>(op[1].a);
    if (std::isnan(difference)) goto op_push_argument;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    ++g_VMBranchCount;
    const bool value = VMCompareDifference(static_cast<uint32_t>(op[2].a), difference, MathEpsilon);
    op = value == (op[3].b != 0) ? translation->ops + op[3].a : op + 4;
    VM_JUMP();
}

op_arg_arith_int : {
    // push argument; push int; add/sub/mul.i.v: the number result pushed.
    const RValue* cell = NumberArgument(op->a, op->b);
    if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_REAL ||
        sp - base < kVMStackRoom + kValueBytes + 4)
        goto op_push_argument;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    const uint32_t flags = cell->flags;
    RValue result;
    result.val = Arith(op[2].b, cell->val, static_cast<double>(op[1].a));
    result.flags = flags;
    result.kind = VALUE_REAL;
    sp -= kValueBytes;
    VMStoreValue(sp, result);
    op += 3;
    VM_DISPATCH();
}

op_push_element_at : {
    // pushl index; conv.v.i; push.v local[]: the element at a number local.
    const RValue* at = cells[op->a];
    RValue* cell = cells[op[2].a];
    if (at == nullptr || cell == nullptr || (at->kind & KIND_MASK) != VALUE_REAL ||
        sp - base < kVMStackRoom + kValueBytes)
        goto op_push_local;
    const RValue* element = ReadPlainElement(cell, DoubleToInt32Truncate(at->val));
    if (element == nullptr) goto op_push_local;
    sp -= kValueBytes;
    std::memcpy(sp, static_cast<const void*>(element), sizeof(RValue));
    op += 3;
    VM_DISPATCH();
}

op_pop_element_at : {
    // pushl index; conv.v.i; pop.v.v local[]: the value on top into the
    // element at a number local, in place.
    const RValue* at = cells[op->a];
    RValue* cell = cells[op[2].a];
    if (at == nullptr || cell == nullptr || (at->kind & KIND_MASK) != VALUE_REAL ||
        sp - base < kVMStackRoom + kValueBytes ||
        StorePlainElement(cell, DoubleToInt32Truncate(at->val), sp) != ElementStore::kDone)
        goto op_push_local;
    sp += kValueBytes;
    op += 3;
    VM_JUMP();
}

op_local_compare_branch : {
    // pushl; push int; set.i.v; bt/bf: a number local against the constant.
    const RValue* cell = cells[op->a];
    if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_REAL || sp - base < kVMStackRoom + 20 ||
        ((g_VMBranchCount + 1) & 0xFFFu) == 0)
        goto op_push_local;
    const double difference = cell->val - static_cast<double>(op[1].a);
    if (std::isnan(difference)) goto op_push_local;
    ++g_VMBranchCount;
    const bool value = VMCompareDifference(static_cast<uint32_t>(op[2].a), difference, MathEpsilon);
    op = value == (op[3].b != 0) ? translation->ops + op[3].a : op + 4;
    VM_JUMP();
}

op_local_arith_local : {
    // pushl; pushl; add/sub/mul.v.v; pop.v.v local: two number locals into
    // a plain local (the result keeps the left operand's flags word).
    const RValue* left = cells[op->a];
    const RValue* right = cells[op[1].a];
    RValue* target = cells[op[3].a];
    if (left == nullptr || right == nullptr || target == nullptr || (left->kind & KIND_MASK) != VALUE_REAL ||
        (right->kind & KIND_MASK) != VALUE_REAL || !IsPlainTarget(target->kind) ||
        sp - base < kVMStackRoom + 2 * kValueBytes)
        goto op_push_local;
    const uint32_t flags = left->flags;
    target->val = Arith(op[2].b, left->val, right->val);
    target->flags = flags;
    target->kind = VALUE_REAL;
    op += 4;
    VM_JUMP();
}

op_local_arith_int : {
    // pushl; push int; add/sub/mul.i.v; pop.v.v local.
    const RValue* left = cells[op->a];
    RValue* target = cells[op[3].a];
    if (left == nullptr || target == nullptr || (left->kind & KIND_MASK) != VALUE_REAL ||
        !IsPlainTarget(target->kind) || sp - base < kVMStackRoom + kValueBytes + 4)
        goto op_push_local;
    const uint32_t flags = left->flags;
    target->val = Arith(op[2].b, left->val, static_cast<double>(op[1].a));
    target->flags = flags;
    target->kind = VALUE_REAL;
    op += 4;
    // A loop's step is usually followed by its branch back: taken here
    // unless the message pump is due.
    if (op->label == &&op_branch && ((g_VMBranchCount + 1) & 0xFFFu) != 0) {
        ++g_VMBranchCount;
        op = translation->ops + op->a;
    }
    VM_JUMP();
}

op_local_to_element : {
    // pushl value; pushl index; conv.v.i; pop.v.v local[]: a[i] = v with a
    // plain local v.
    const RValue* value = cells[op->a];
    const RValue* at = cells[op[1].a];
    RValue* cell = cells[op[3].a];
    if (value == nullptr || at == nullptr || cell == nullptr || (value->kind & KIND_MASK) == VALUE_UNSET ||
        !IsPlainStoredValue(value->kind) || (at->kind & KIND_MASK) != VALUE_REAL ||
        sp - base < kVMStackRoom + 2 * kValueBytes ||
        StorePlainElement(cell, DoubleToInt32Truncate(at->val), reinterpret_cast<const uint8_t*>(value)) !=
            ElementStore::kDone)
        goto op_push_local;
    op += 4;
    VM_JUMP();
}

op_local_arith_element : {
    // pushl s; pushl i; conv.v.i; push.v local[]; arith.v.v; pop.v.v local:
    // t = s OP a[i] with numbers.
    const RValue* left = cells[op->a];
    const RValue* at = cells[op[1].a];
    RValue* cell = cells[op[3].a];
    RValue* target = cells[op[5].a];
    if (left == nullptr || at == nullptr || cell == nullptr || target == nullptr ||
        (left->kind & KIND_MASK) != VALUE_REAL || (at->kind & KIND_MASK) != VALUE_REAL ||
        !IsPlainTarget(target->kind) || sp - base < kVMStackRoom + 2 * kValueBytes)
        goto op_push_local;
    const RValue* element = ReadPlainElement(cell, DoubleToInt32Truncate(at->val));
    if (element == nullptr || (element->kind & KIND_MASK) != VALUE_REAL) goto op_push_local;
    const uint32_t flags = left->flags;
    target->val = Arith(op[4].b, left->val, element->val);
    target->flags = flags;
    target->kind = VALUE_REAL;
    op += 6;
    VM_JUMP();
}

#undef VM_NEXT_NO_PUSH
#undef VM_TAKE_CODE
#undef VM_RUN_HANDLER
#undef VM_NEXT
#undef VM_JUMP
#undef VM_DISPATCH
}
