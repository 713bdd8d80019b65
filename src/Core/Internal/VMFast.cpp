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
//
// Calls of bytecode scripts whose translation is ready enter the callee
// from the loop on a compact frame (VMCompactFrame): only what the return
// needs is written, and the context keeps only the running code's code,
// frame, argument count and locals exact. Before anything runs that may
// read frames or the context (a handler, a built-in, stack growth, the end
// of the code, an exception leaving the loop) the compact frames are
// written out whole (VMMaterialiseFrames), so such code sees exactly what
// it would have seen had every call pushed its frame the ordinary way.
// ret.v from a compact frame returns inline; returns from whole frames go
// on at the operation their frame names. Built-ins with an index operand
// are called in place (VMCallBuiltinInPlace).
#include "Core/Code.h"
#include "Core/Conversion.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/GameData.h"
#include "Core/Internal/Breakpoint.h"
#include "Core/Internal/CompilerSupport.h"
#include "Core/Internal/MessagePump.h"
#include "Core/Internal/VMCall.h"
#include "Core/Internal/VMCodeGeneration.h"
#include "Core/Internal/VMExec.h"
#include "Core/Internal/VMVariable.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Operators.h"
#include "Core/RuntimeOptions.h"
#include "Core/ScriptMain.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// The pairs of operand kinds a composite operation takes, left then right:
// S a stack entry (a value an earlier operation left), L a local, A an
// argument, K a number constant. A stack operand is always below the
// others (operands read in place come last), and two constants fold.
#define VM_OPERAND_PAIRS(X)                                                                                  \
    X(S, S) X(S, L) X(S, A) X(S, K) X(L, L) X(L, A) X(L, K) X(A, L) X(A, A) X(A, K) X(K, L) X(K, A)
// The arithmetic of the composite forms, with the opcode of each.
#define VM_ARITH_OPERATIONS(X, L_, R_) X(L_, R_, Add, +) X(L_, R_, Sub, -) X(L_, R_, Mul, *) X(L_, R_, Div, /)

// The operations. The loop's label table has one entry per operation, in
// this order.
enum VMOpKind : int32_t {
    kOpHandler,          // the instruction's handler
    kOpEnd,              // the end of the code
    kOpCut,              // an instruction whose operand the end of the code cuts off
    kOpPushLocal,        // pushl.v local (a: dense local, b: slot)
    kOpPopLocal,         // pop.v.v local, no index (a: dense local, b: slot)
    kOpPushInt,          // a 32-bit immediate (a)
    kOpPush8,            // an 8-byte immediate (a: low word, b: high word)
    kOpIntToReal,        // conv.i.v
    kOpBranch,           // b (a: target operation)
    kOpBranchIf,         // bt, bf (b: 1 for bt)
    kOpArithValues,      // add/sub/mul .v.v of two numbers (b: 0 add, 1 sub, 2 mul)
    kOpArithIntValue,    // add/sub/mul .i.v: a number below, an int on top
    kOpArithDoubleValue, // add/sub/mul .d.v: a number below, a double on top
    kOpSetIntValue,      // set.i.v (a: comparison kind)
    kOpSetValues,        // set.v.v
    kOpPushArgument,     // push.v of argument0 .. argument15 (a: n, b: the argument index)
    kOpPushField,        // push.v -9.slot of a struct (b: slot)
    kOpPopField,         // pop.v.v -9.slot into a struct (b: slot)
    kOpValueToInt,       // conv.v.i
    kOpPushElement,      // push.v local[] (a: dense local, b: slot)
    kOpPopElement,       // pop.v.v local[] (a: dense local, b: slot)
    kOpCallScript,       // call.i of a bytecode script (a: argument count, b: script index)
    kOpCallBuiltin,      // call.i of a built-in function (a: argument count, b: function index)
    kOpPopDiscard,       // popz.v
    // Super-instructions: the first operation of a common sequence runs the
    // whole sequence when its guards hold (the operands' kinds, the room the
    // sequence would take); otherwise it runs as its plain self. The
    // operations that follow keep their plain forms (for branches into the
    // sequence) and hold the immediates the fused form reads.
    kOpPushElementAt,     // pushl; conv.v.i; push.v local[]
    kOpPopElementAt,      // pushl; conv.v.i; pop.v.v local[]
    kOpPushLocalField,    // pushl; push.v -9.field
    kOpPopLocalField,     // pushl; pop.v.v -9.field
    kOpLocalToElement,    // pushl v; pushl i; conv.v.i; pop.v.v local[]
    kOpLocalArithElement, // pushl s; pushl i; conv.v.i; push.v local[]; arith.v.v; pop.v.v local
    kOpReturn,            // ret (the handler, then back at the call's next operation)
    kOpArgReturn,         // push argument; ret.v (from a compact frame)
    kOpArithReturn,       // add/sub/mul.v.v; ret.v (from a compact frame)
    // o.f = o.g OP int and o.f = o.g OP o.h with the same struct local o.
    kOpFieldArithInt,          // pushl o; push.v -9.g; push int; arith.i.v; pushl o; pop.v.v -9.f
    kOpFieldArithField,        // pushl o; push.v -9.g; pushl o; push.v -9.h; arith.v.v; pushl o; pop.v.v -9.f
    kOpCallValue,              // call.v (a: argument count, b: its method call site)
    kOpPushEnv,                // pushenv of a struct
    kOpPopEnv,                 // popenv of a single-target record
    kOpLocalAppendText,        // pushl s; push.s text; add.s.v; pop.v.v s
    kOpNumberIntValue,         // rem/mod/and/or/xor .i.v: a number below, an int on top (b: the opcode)
    kOpLocalIntOperation,      // pushl; push int; add/sub/mul or rem/mod/and/or/xor .i.v
    kOpLocalIntOperationArith, // the same, then add/sub/mul.v.v with the value below
    kOpLocalIntCompareBranch,  // pushl; push int; op.i.v; push int; set.i.v; bt/bf
    kOpPushSelfField,          // push.v self.slot of a struct self (b: slot)
    kOpPopSelfField,           // pop.v.v self.slot into a struct self (b: slot)
    // s = s + t with two string locals (the fallback of the composite that
    // adds two locals into one)
    kOpLocalAppendLocal,
    kOpPushArgElement, // push.v argument0 .. argument15 [] (a: n, b: the argument's slot)
    kOpPopArgElement,  // pop.v.v argument0 .. argument15 [] (a: n, b: the argument's slot)
    kOpPushString,     // push.s of a text of the string table (a: its index; string: its record)
    kOpStringToValue,  // conv.s.v
    kOpNewStruct,      // call.i @@NewObject@@ (a: argument count, b: function index; site: its names)
    kOpPushConstant,   // push.v of a constant built-in (a, b: the value's low and high words; target: its
                       // flags; mask: its kind)
// The composite operations (see "Composite operations" below): per pair
// of operand kinds, add, sub, mul and div with the result pushed or
// stored into a local, then the comparison and branch.
#define VM_ARITH_KINDS(L_, R_, name_, symbol_) kOpArith##L_##R_##name_, kOpArith##L_##R_##name_##ToLocal,
#define VM_COMPOSITE_KINDS(L_, R_) VM_ARITH_OPERATIONS(VM_ARITH_KINDS, L_, R_)
    VM_OPERAND_PAIRS(VM_COMPOSITE_KINDS)
#undef VM_COMPOSITE_KINDS
#undef VM_ARITH_KINDS
#define VM_BRANCH_KINDS(L_, R_) kOpCompareBranch##L_##R_,
        VM_OPERAND_PAIRS(VM_BRANCH_KINDS)
#undef VM_BRANCH_KINDS
            kOpCount,
};

struct VMCallCache;
struct VMStructSite;

// Whether a kind of operand is a stack entry (VM_OPERAND_PAIRS).
constexpr int32_t VMIsStackOperand_S = 1;
constexpr int32_t VMIsStackOperand_L = 0;
constexpr int32_t VMIsStackOperand_A = 0;
constexpr int32_t VMIsStackOperand_K = 0;

struct VMOp {
    const void* label;
    uint32_t word;
    int32_t pos;
    int32_t a;
    int32_t b;
    union {
        VMHandler handler;
        // kOpCallScript, whose handler is CallScriptFastPath: the callee
        // found at the last call.
        VMCallCache* call;
        // kOpPushString: the record of its text, made once with the
        // translation, which every push shares (a record with more than
        // one holder is never changed in place: an append copies it).
        ValueString* string;
        // kOpNewStruct: the names of the struct it made last.
        VMStructSite* site;
        // kOpPushInt and the kOpPush8 of a double (which never run their
        // handlers): the immediate as a number, for the fused forms that
        // compute with it.
        double real;
    };
    // The plain form of the instruction: the composite bound here runs its
    // sequence through it (and the plain forms after it) when a guard fails.
    const void* plain;
    // A composite operation bound here: its operands (a dense local, an
    // argument number, or a constant as the offset of the operation that
    // pushes it), the operations it covers, the stack bytes the plain
    // sequence takes at most, the destination (a dense local, or the
    // offset of a branch's target) and, for a comparison, the outcomes for
    // which the branch is taken (CompareByMask).
    int32_t left;
    int32_t right;
    int16_t length;
    int16_t room;
    int32_t target;
    int32_t mask;
    // Bit 0: the result keeps the left operand's flags word (it is a whole
    // value), else the right one's.
    int32_t info;
};
static_assert(sizeof(VMOp) == 64, "operation layout");

// What a call of a bytecode script found out about its callee; valid while
// the code generation is the one it was found in (a code object made or
// destroyed, or code words changed, move the generation on).
struct VMCallCache {
    uint32_t generation;
    int32_t count;    // argument slots: the larger of the call's and the callee's count
    int32_t locals;   // locals the callee declares; -1: the callee takes no locals object
    int32_t borrowed; // the callee's locals-borrowed flag (1 without a locals object of its own)
    bool prepare;     // the callee gets a locals object or missing arguments (PrepareCallee)
    int64_t room;     // the stack the call needs below its arguments past the growth room (padding, frame)
    CCode* callee;
    VMTranslation* target; // the callee's translation
};

// A struct literal's site (call.i @@NewObject@@ with its name and value
// pairs): the name records its last struct was made with and the slot of
// each, so that a struct made again with the same names (the shared records
// of the string constants that pushed them) is filled by slot, without its
// names looked up. The site holds a count on each name record it keeps.
struct VMStructSite {
    static constexpr int32_t kFields = 8;
    int32_t fields; // -1: not filled
    ValueString* names[kFields];
    int32_t slots[kFields];
};

// Locals beyond this many per code body take the handlers.
constexpr int32_t kMaxDenseLocals = 64;

constexpr uint32_t kRefFormBits = kRefWrite | kRefScopeInField | kRefInstanceScope | kRefNoIndex;
// Scope in the instruction's field, no index, no nested write.
constexpr uint32_t kRefPlainForm = kRefScopeInField | kRefNoIndex;

constexpr int32_t kValueBytes = static_cast<int32_t>(sizeof(RValue));
constexpr int32_t kFrameBytes = static_cast<int32_t>(sizeof(VMFrame));
// The kinds whose release frees something (strings and arrays).
constexpr uint32_t kReleasedKinds = (1u << VALUE_STRING) | (1u << VALUE_ARRAY);

} // namespace

struct VMTranslation {
    uint32_t generation;
    VMBuffer* buffer;
    // Breakpoint words are armed in the code: its words run one by one
    // through the handler table, as the debugger-aware loop runs them.
    bool raw;
    int32_t count;      // operations before the end operation
    int32_t localCount; // dense locals
    VMOp* ops;          // count + 1
    int32_t* wordMap;   // per word of the code: the operation starting there, or -1
    VMCallCache* calls; // one per script call operation
    // One per call of a value (kOpCallValue, whose b is its index).
    VMMethodCallSite* methodSites;
    // The records of the string constants pushed (one count each held here).
    ValueString** strings;
    int32_t stringCount;
    // The struct literal sites (one per kOpNewStruct).
    VMStructSite* structSites;
    int32_t structSiteCount;
    // Translations this one replaced while another run of the loop (further
    // out on the native stack) could still be inside them.
    VMTranslation* retired;
};

namespace {

// Lets go of one count of a string record (null ignored).
void ReleaseRecord(ValueString* record) {
    if (record == nullptr) return;
    RValue value;
    value.pString = record;
    value.kind = VALUE_STRING;
    RValue_ReleaseString(&value);
}

} // namespace

void VMFreeTranslation(VMTranslation* translation) {
    while (translation != nullptr) {
        VMTranslation* retired = translation->retired;
        MEMORY_FREE(translation->ops);
        MEMORY_FREE(translation->wordMap);
        if (translation->calls != nullptr) MEMORY_FREE(translation->calls);
        if (translation->methodSites != nullptr) MEMORY_FREE(translation->methodSites);
        for (int32_t i = 0; i < translation->stringCount; ++i)
            ReleaseRecord(translation->strings[i]);
        if (translation->strings != nullptr) MEMORY_FREE(translation->strings);
        for (int32_t i = 0; i < translation->structSiteCount; ++i)
            for (int32_t k = 0; k < translation->structSites[i].fields; ++k)
                ReleaseRecord(translation->structSites[i].names[k]);
        if (translation->structSites != nullptr) MEMORY_FREE(translation->structSites);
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

// A comparison kind (1 to 6) as the set of outcomes it holds for, over the
// two tests a difference d meets against the epsilon e: bit (d < -e) +
// 2 * (d > e) (both hold only for a negative epsilon).
inline uint32_t CompareMask(int32_t kind) {
    static constexpr uint32_t kMasks[7] = {0, 0xA, 0x3, 0x1, 0xE, 0x5, 0xC};
    return kMasks[kind];
}
// VMCompareDifference by the mask of the comparison kind.
inline bool CompareByMask(int32_t mask, double d, double e) {
    const uint32_t outcome = static_cast<uint32_t>(d < -e) + 2u * static_cast<uint32_t>(d > e);
    return ((static_cast<uint32_t>(mask) >> outcome) & 1u) != 0;
}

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
        if (first == kVMTypeString) {
            // A text of the string table (its index kept, for
            // kOpLocalAppendText too); another index runs its handler.
            op->a = static_cast<int32_t>(reference);
            return GameData_GetString(op->a) != nullptr ? kOpPushString : kOpHandler;
        }
        if (first == kVMTypeValue && (reference & kRefFormBits) == kRefScopeInField &&
            field == kVMScopeLocal) {
            op->a = locals.Of(slot);
            op->b = slot;
            return op->a >= 0 ? kOpPushElement : kOpHandler;
        }
        if (first == kVMTypeValue && (reference & kRefFormBits) == kRefScopeInField &&
            field == kVMScopeArgument) {
            const int32_t n = slot - g_VMArgumentIndex - 1;
            if (g_VMArgumentIndex < 0 || n < 0 || n >= 16) break;
            op->a = n;
            op->b = slot;
            return kOpPushArgElement;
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
            if (field == kVMScopeSelf) {
                op->b = slot;
                return kOpPushSelfField;
            }
            RValue constant;
            if (field == kVMScopeBuiltin && VMConstantBuiltinRead(slot, &constant)) {
                op->a = static_cast<int32_t>(static_cast<uint64_t>(constant.v64) & 0xFFFFFFFFu);
                op->b = static_cast<int32_t>(static_cast<uint64_t>(constant.v64) >> 32);
                op->target = static_cast<int32_t>(constant.flags);
                op->mask = static_cast<int32_t>(constant.kind);
                return kOpPushConstant;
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
        if (hasOperand && handler == Pop && types == 0x55 && (reference & kRefFormBits) == kRefScopeInField &&
            field == kVMScopeArgument) {
            const int32_t n = slot - g_VMArgumentIndex - 1;
            if (g_VMArgumentIndex < 0 || n < 0 || n >= 16) break;
            op->a = n;
            op->b = slot;
            return kOpPopArgElement;
        }
        if (!hasOperand || (reference & kRefFormBits) != kRefPlainForm) break;
        if (handler == PopLocalFastPath) {
            op->a = locals.Of(slot);
            op->b = slot;
            return op->a >= 0 ? kOpPopLocal : kOpHandler;
        }
        if (handler == Pop && types == 0x55 && (field == kVMScopeTarget || field == kVMScopeSelf)) {
            op->b = slot;
            return field == kVMScopeTarget ? kOpPopField : kOpPopSelfField;
        }
        break;
    case 0x07:
        if (handler == IntToRealFastPath) return kOpIntToReal;
        if (handler == DoConv && types == 0x25 && ((word >> 8) & 0xF) == 0) return kOpValueToInt;
        if (handler == DoConv && types == 0x56 && ((word >> 8) & 0xF) == 0) return kOpStringToValue;
        break;
    case 0x08:
    case 0x0C:
    case 0x0D: {
        const VMHandler standard = kind == 0x08 ? DoMul : kind == 0x0C ? DoAdd : DoSub;
        if (handler != standard) break;
        op->b = kind == 0x0C ? 0 : kind == 0x0D ? 1 : 2;
        if (types == 0x55) return kOpArithValues;
        if (types == 0x52) return kOpArithIntValue;
        if (types == 0x50) return kOpArithDoubleValue;
        break;
    }
    case 0x0A:
    case 0x0B:
    case 0x0E:
    case 0x0F:
    case 0x10: {
        const VMHandler standard = kind == 0x0A   ? DoRem
                                   : kind == 0x0B ? DoMod
                                   : kind == 0x0E ? DoAnd
                                   : kind == 0x0F ? DoOr
                                                  : DoXor;
        if (handler != standard || types != 0x52) break;
        op->b = static_cast<int32_t>(kind);
        return kOpNumberIntValue;
    }
    case 0x1E:
        if (handler == DoPopNull && (word >> 24) == 0x9Eu && first == kVMTypeValue) return kOpPopDiscard;
        break;
    case 0x1C:
        if (handler != DoRet) break;
        op->b = first;
        return kOpReturn;
    case 0x19:
        if (handler == DoCall && first == kVMTypeValue) {
            op->a = static_cast<int32_t>(word & 0xFFFF);
            return kOpCallValue;
        }
        if (handler == CallBuiltinFastPath) {
            op->a = static_cast<int32_t>(word & 0xFFFF);
            op->b = static_cast<int32_t>(reference);
            if (op->a % 2 == 0 && op->a / 2 <= VMStructSite::kFields && op->b == NewObjectFunctionId())
                return kOpNewStruct;
            return kOpCallBuiltin;
        }
        if (handler != CallScriptFastPath) break;
        op->a = static_cast<int32_t>(word & 0xFFFF);
        op->b = static_cast<int32_t>(reference) - kFunctionIdScriptBase;
        return kOpCallScript;
    case 0x1A:
        if (handler == DoPushEnv) return kOpPushEnv;
        break;
    case 0x1B:
        if (handler == DoPopEnv) return kOpPopEnv;
        break;
    case 0x15: {
        const int32_t comparison = static_cast<int32_t>((word >> 8) & 0xF);
        if (handler != DoSet || comparison < 1 || comparison > 6) break;
        op->a = comparison;
        op->b = static_cast<int32_t>(CompareMask(comparison));
        if (types == 0x52) return kOpSetIntValue;
        if (types == 0x55) return kOpSetValues;
        break;
    }
    case 0x16:
    case 0x17:
    case 0x18: {
        const VMHandler standard = kind == 0x16 ? DoBranch : kind == 0x17 ? DoBranchTrue : DoBranchFalse;
        if (handler != standard) break;
        const int32_t target = BranchTarget(translation, buffer->m_size, word, offset);
        if (target < 0) break;
        // Relative to the branch's own operation.
        op->a = target - translation->wordMap[offset / 4];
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

// A compare and branch fused: the set operation's spare field holds the
// outcomes (CompareByMask) for which the branch is taken. Returns the form
// to bind, by the general one: the one-sided forms follow it in the order
// below, above, each taken when it holds and then when it does not.
int32_t FuseCompareBranch(VMOp* set) {
    const uint32_t mask = static_cast<uint32_t>(set[0].b);
    const uint32_t taken = set[1].b != 0 ? mask : ~mask & 0xFu;
    set[0].a = static_cast<int32_t>(taken);
    // Outcome bit 0: d < -e; bit 1: d > e.
    switch (taken) {
    case 0xA:
        return 1;
    case 0x5:
        return 2;
    case 0xC:
        return 3;
    case 0x3:
        return 4;
    default:
        return 0;
    }
}

// push.s text; add.s.v; pop.v.v local, all with their standard handlers.
bool IsAppendOfText(const VMOp* ops, const void* const* labels) {
    return Is(ops[0], labels, kOpPushString) && Is(ops[1], labels, kOpHandler) && ops[1].handler == DoAdd &&
           ((ops[1].word >> 16) & 0xFF) == 0x56 && Is(ops[2], labels, kOpPopLocal);
}

// Binds the super-instructions to the first operation of each sequence.
void Fuse(VMOp* ops, int32_t count, const void* const* labels) {
    for (int32_t n = 0; n + 1 < count; ++n) {
        VMOp* next = ops + n + 1;
        if (Is(next[0], labels, kOpReturn) && next[0].b == kVMTypeValue) {
            if (Is(ops[n], labels, kOpPushArgument)) ops[n].label = labels[kOpArgReturn];
            if (Is(ops[n], labels, kOpArithValues)) ops[n].label = labels[kOpArithReturn];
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
        if (IsAppendOfText(next, labels) && next[2].a == ops[n].a) {
            ops[n].label = labels[kOpLocalAppendText];
            continue;
        }
        if (n + 5 < count && Is(next[0], labels, kOpPushInt) &&
            (Is(next[1], labels, kOpArithIntValue) || Is(next[1], labels, kOpNumberIntValue)) &&
            Is(next[2], labels, kOpPushInt) && Is(next[3], labels, kOpSetIntValue) &&
            Is(next[4], labels, kOpBranchIf)) {
            FuseCompareBranch(next + 3);
            ops[n].label = labels[kOpLocalIntCompareBranch];
            continue;
        }
        // The integer operations of a local and a constant (rem, mod, and,
        // or, xor); add, sub and mul are composites.
        if (Is(next[0], labels, kOpPushInt) && Is(next[1], labels, kOpNumberIntValue))
            ops[n].label = labels[Is(next[2], labels, kOpArithValues) ? kOpLocalIntOperationArith
                                                                      : kOpLocalIntOperation];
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

// ---------------------------------------------------------------------------
// Composite operations.
//
// An expression's operands are read where the operation that consumes them
// runs, rather than pushed first: an add, sub, mul or div whose two
// operands are each a local, an argument, a number constant or a stack
// entry (the value an earlier operation left), with its number result
// pushed or stored into a local, and a comparison with the branch on it,
// run as one operation bound at the first instruction of the sequence.
// There is one handler per pair of operand kinds (VM_OPERAND_PAIRS), so
// every expression over numbers runs this way whatever its shape: a*b + c
// is two composites (the product of two locals, then the sum of that and a
// local), x < y * 0.5 two (a product with a constant, then a comparison of
// a stack entry and a local). When a guard fails (an operand that is no
// number, an unset local, a target that is counted, too little room, the
// message pump due) the sequence runs through its plain operations
// (op->plain), whose handlers deal with everything else.

// An operand pushed by one or two instructions: a local, an argument or a
// number constant, with the type of the entry it leaves.
struct Producer {
    char kind; // 'L', 'A', 'K'
    int32_t index;
    int32_t type;
    int32_t length;
    int32_t bytes;
};

// push of an integer immediate: pushi.e, push.e or push.i.
bool IsIntegerPush(uint32_t word) {
    const uint32_t opcode = (word >> 24) & 0x1F;
    const int32_t first = VMFirstTypeOf(word);
    return opcode == 0x04 || (opcode == 0x00 && (first == kVMTypeNone || first == kVMTypeInt));
}

// conv with the given type byte and no extra bits, through its standard handler.
bool IsConversion(const VMOp& op, uint32_t types) {
    return op.handler == DoConv && ((op.word >> 16) & 0xFF) == types && ((op.word >> 8) & 0xF) == 0 &&
           ((op.word >> 24) & 0x1F) == 0x07;
}

bool ReadProducer(const VMOp* ops, const uint8_t* kinds, int32_t n, int32_t count, Producer* out) {
    const bool converted = n + 1 < count && kinds[n + 1] == kOpIntToReal;
    switch (kinds[n]) {
    case kOpPushLocal:
        *out = {'L', ops[n].a, kVMTypeValue, 1, kValueBytes};
        return true;
    case kOpPushArgument:
        *out = {'A', ops[n].a, kVMTypeValue, 1, kValueBytes};
        return true;
    case kOpPushInt:
        if (!IsIntegerPush(ops[n].word)) return false;
        *out =
            converted ? Producer{'K', n, kVMTypeValue, 2, kValueBytes} : Producer{'K', n, kVMTypeInt, 1, 4};
        return true;
    case kOpPush8:
        if (VMFirstTypeOf(ops[n].word) != kVMTypeDouble) return false;
        if (n + 1 < count && kinds[n + 1] == kOpHandler && IsConversion(ops[n + 1], 0x50)) {
            *out = {'K', n, kVMTypeValue, 2, kValueBytes};
            return true;
        }
        *out = {'K', n, kVMTypeDouble, 1, 8};
        return true;
    default:
        return false;
    }
}

// The pair's place in VM_OPERAND_PAIRS; -1 for a pair that has none.
int32_t PairIndex(char left, char right) {
    static constexpr char kPairs[][2] = {{'S', 'S'}, {'S', 'L'}, {'S', 'A'}, {'S', 'K'},
                                         {'L', 'L'}, {'L', 'A'}, {'L', 'K'}, {'A', 'L'},
                                         {'A', 'A'}, {'A', 'K'}, {'K', 'L'}, {'K', 'A'}};
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof kPairs / sizeof kPairs[0]); ++i)
        if (kPairs[i][0] == left && kPairs[i][1] == right) return i;
    return -1;
}

// add, sub, mul, div through their standard handlers: 0 to 3, else -1.
int32_t ArithOperation(const VMOp& op) {
    switch ((op.word >> 24) & 0x1F) {
    case 0x0C:
        return op.handler == DoAdd ? 0 : -1;
    case 0x0D:
        return op.handler == DoSub ? 1 : -1;
    case 0x08:
        return op.handler == DoMul ? 2 : -1;
    case 0x09:
        return op.handler == DoDiv ? 3 : -1;
    default:
        return -1;
    }
}

constexpr int32_t kArithFormsPerPair = 8; // four operations, each to the stack or to a local

// Binds the composite that starts at operation n, when one does.
void BindComposite(VMOp* ops, const uint8_t* kinds, int32_t count, int32_t n, const void* const* labels) {
    Producer producers[2];
    int32_t given = 0;
    int32_t at = n;
    while (given < 2 && at < count && ReadProducer(ops, kinds, at, count, &producers[given]))
        at += producers[given++].length;
    if (at >= count) return;
    // The operands in order, left first; the stack ones below the others.
    char kinds2[2] = {'S', 'S'};
    int32_t indices[2] = {0, 0};
    int32_t types[2] = {kVMTypeValue, kVMTypeValue};
    int32_t room = 0;
    for (int32_t i = 0; i < given; ++i) {
        const int32_t slot = 2 - given + i;
        kinds2[slot] = producers[i].kind;
        indices[slot] = producers[i].kind == 'K' ? producers[i].index - n : producers[i].index;
        types[slot] = producers[i].type;
        room += producers[i].bytes;
    }
    const int32_t pair = PairIndex(kinds2[0], kinds2[1]);
    if (pair < 0) return;
    const VMOp& consumer = ops[at];
    const uint32_t operandTypes = (consumer.word >> 16) & 0xFF;
    // The declared types: the right operand's first (the top entry).
    if (static_cast<int32_t>(operandTypes & 0xF) != types[1] ||
        static_cast<int32_t>(operandTypes >> 4) != types[0])
        return;
    if (types[0] != kVMTypeValue && types[1] != kVMTypeValue) return;
    VMOp& first = ops[n];
    VMOp bound = first;
    bound.left = indices[0];
    bound.right = indices[1];
    bound.room = static_cast<int16_t>(room);
    bound.info = types[0] == kVMTypeValue ? 1 : 0;
    const int32_t operation = ArithOperation(consumer);
    if (operation >= 0) {
        const bool toLocal = at + 1 < count && kinds[at + 1] == kOpPopLocal;
        bound.length = static_cast<int16_t>(at - n + (toLocal ? 2 : 1));
        bound.target = toLocal ? ops[at + 1].a : 0;
        const int32_t form = kOpArithSSAdd + pair * kArithFormsPerPair + operation * 2 + (toLocal ? 1 : 0);
        bound.label = labels[form];
        // Two string locals into one: the text is appended in place.
        if (toLocal && operation == 0 && kinds2[0] == 'L' && kinds2[1] == 'L')
            bound.plain = labels[kOpLocalAppendLocal];
        first = bound;
        return;
    }
    const int32_t comparison = static_cast<int32_t>((consumer.word >> 8) & 0xF);
    if (((consumer.word >> 24) & 0x1F) != 0x15 || consumer.handler != DoSet || comparison < 1 ||
        comparison > 6 || at + 1 >= count || kinds[at + 1] != kOpBranchIf)
        return;
    const VMOp& branch = ops[at + 1];
    const uint32_t holds = CompareMask(comparison);
    bound.mask = static_cast<int32_t>(branch.b != 0 ? holds : ~holds & 0xFu);
    bound.length = static_cast<int16_t>(at - n + 2);
    bound.target = at + 1 - n + branch.a;
    bound.label = labels[kOpCompareBranchSS + pair];
    first = bound;
}

// Binds the composites wherever no other form was bound.
void BindComposites(VMOp* ops, const uint8_t* kinds, int32_t count, const void* const* labels) {
    for (int32_t n = 0; n < count; ++n)
        if (ops[n].label == ops[n].plain) BindComposite(ops, kinds, count, n, labels);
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
    // The plain kind of each operation, for the composites.
    auto* kinds = static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<size_t>(count) + 1));
    for (int32_t n = 0; n < count; ++n) {
        VMOp& op = ops[n];
        op.handler = VMPreparedHandlerFor(code, size, op.pos, op.word);
        VMOpKind kind = kOpCut;
        if (VMNextInstruction(op.word, op.pos) <= size)
            kind = Classify(buffer, translation, op.pos, op.word, op.handler, locals, &op);
        op.label = labels[kind];
        op.plain = op.label;
        kinds[n] = static_cast<uint8_t>(kind);
        if (kind == kOpPushInt) op.real = static_cast<double>(op.a);
        if (kind == kOpPush8 && VMFirstTypeOf(op.word) == kVMTypeDouble) {
            const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(op.a)) |
                                  (static_cast<uint64_t>(static_cast<uint32_t>(op.b)) << 32);
            std::memcpy(&op.real, &bits, sizeof bits);
        }
    }
    translation->localCount = locals.Count();
    translation->buffer = buffer;
    int32_t calls = 0;
    for (int32_t n = 0; n < count; ++n)
        if (ops[n].label == labels[kOpCallScript]) ++calls;
    if (calls > 0) {
        translation->calls =
            static_cast<VMCallCache*>(MEMORY_ALLOC_ZERO(static_cast<size_t>(calls) * sizeof(VMCallCache)));
        VMCallCache* call = translation->calls;
        for (int32_t n = 0; n < count; ++n) {
            if (ops[n].label != labels[kOpCallScript]) continue;
            call->generation = translation->generation - 1; // not found yet
            ops[n].call = call++;
        }
    }
    // The records of the string constants, made once.
    int32_t strings = 0;
    int32_t structSites = 0;
    for (int32_t n = 0; n < count; ++n) {
        if (kinds[n] == kOpPushString) ++strings;
        if (kinds[n] == kOpNewStruct) ++structSites;
    }
    if (strings > 0) {
        translation->strings =
            static_cast<ValueString**>(MEMORY_ALLOC(static_cast<size_t>(strings) * sizeof(ValueString*)));
        for (int32_t n = 0; n < count; ++n) {
            if (kinds[n] != kOpPushString) continue;
            RValue text;
            CreateStringValue(&text, GameData_GetString(ops[n].a));
            ops[n].string = text.pString;
            translation->strings[translation->stringCount++] = text.pString;
        }
    }
    if (structSites > 0) {
        translation->structSites = static_cast<VMStructSite*>(
            MEMORY_ALLOC_ZERO(static_cast<size_t>(structSites) * sizeof(VMStructSite)));
        for (int32_t n = 0; n < count; ++n) {
            if (kinds[n] != kOpNewStruct) continue;
            VMStructSite* const site = &translation->structSites[translation->structSiteCount++];
            site->fields = -1;
            ops[n].site = site;
        }
    }
    int32_t sites = 0;
    for (int32_t n = 0; n < count; ++n)
        if (ops[n].label == labels[kOpCallValue]) ops[n].b = sites++;
    if (sites > 0)
        translation->methodSites = static_cast<VMMethodCallSite*>(
            MEMORY_ALLOC_ZERO(static_cast<size_t>(sites) * sizeof(VMMethodCallSite)));
    Fuse(ops, count, labels);
    FuseFields(ops, count, labels);
    BindComposites(ops, kinds, count, labels);
    MEMORY_FREE(kinds);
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
inline uint64_t RealBits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
// A number value with the given flags word.
inline void StoreRealValue(void* at, double value, uint32_t flags) {
    VMStoreValueWords(at, VMMakeValueWords(RealBits(value), flags, VALUE_REAL));
}
// A number result in a value entry whose flags word stays as it is.
inline void StoreRealKeepingFlags(uint8_t* at, double value) {
    uint32_t flags;
    std::memcpy(&flags, at + 8, sizeof flags);
    StoreRealValue(at, value, flags);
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

// pushl; push int; op.i.v (op at the pushl): the result for a number local,
// or false (the plain operations then run, and a zero divisor reaches the
// handler that reports it).
inline bool LocalIntOperation(const VMOp* op, const RValue* left, double* result) {
    if ((left->kind & KIND_MASK) != VALUE_REAL) return false;
    const int32_t right = op[1].a;
    const int32_t operation = op[2].b;
    if (operation >= 0x0A) {
        // rem, mod, and, or, xor (the opcode)
        if (right == 0 && operation <= 0x0B) return false;
        *result = VMNumberIntOperation(operation, left->val, right);
    } else {
        *result = Arith(operation, left->val, static_cast<double>(right));
    }
    return true;
}

// The cell of a dense local not looked up yet. Its kind word is no kind:
// its low bits make it a counted one, so every check of an inline form
// (number, struct, array, plain target or plain value) fails on it and the
// form takes its plain path, which looks the cell up. Never written.
constexpr uint32_t kNoCellKind = 0x20u | VALUE_STRING;
RValue g_noCell = [] {
    RValue cell;
    cell.v64 = 0;
    cell.flags = 0;
    cell.kind = kNoCellKind;
    return cell;
}();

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

// Self's own property cell when self is a struct (inside a with-block over
// it, or a method bound to it); null for an instance or an absent property.
inline RValue* OwnSelfCell(const VMExec* exec, int32_t slot) {
    VVObjectBase* self = AsObject(exec->pSelf);
    return self != nullptr && self->m_kind != OBJECT_KIND_INSTANCE ? OwnCellOf(self, slot) : nullptr;
}

// A value whose cell an assignment reads or writes as a value, not through
// an accessor: anything but a getter/setter pair or a property object.
inline bool IsAccessorFree(const RValue* cell) {
    const uint32_t kind = cell->kind & KIND_MASK;
    if (kind == VALUE_ACCESSOR) return false;
    return kind != VALUE_OBJECT || cell->pObject == nullptr || cell->pObject->m_kind != OBJECT_KIND_PROPERTY;
}

// The cell a read copies inline: a set value read as a value (a number, a
// string, an array, a struct ...); null otherwise.
inline const RValue* ReadableCell(const RValue* cell) {
    return cell != nullptr && (cell->kind & KIND_MASK) != VALUE_UNSET && IsAccessorFree(cell) ? cell
                                                                                              : nullptr;
}

// The copy of a readable cell into a stack entry, as an assignment makes it:
// a counted payload gains a holder (strings their count, arrays and structs
// are reported to the collector with the current owner).
inline void CopyCell(uint8_t* to, const RValue* cell) {
    if (KindInMask(cell->kind, MASK_COUNTED)) {
        RValue share;
        RValue_ShareCounted(&share, cell);
    }
    VMCopyValue(to, cell);
}

// The own property of the struct value at target that a read copies
// inline; null when the read has to run its handler.
inline const RValue* ReadableField(const uint8_t* target, int32_t slot) {
    return ReadableCell(OwnStructCell(target, slot));
}

// A number own property of a struct, null when absent or no number.
inline const RValue* RealCellOf(VVObjectBase* object, int32_t slot) {
    const RValue* cell = OwnCellOf(object, slot);
    return cell != nullptr && (cell->kind & KIND_MASK) == VALUE_REAL ? cell : nullptr;
}

// The assignment of payload, flags and kind: the property's attributes kept.
inline void StoreFieldWords(RValue* cell, uint64_t payload, uint32_t flags, uint32_t kind) {
    const uint32_t attributes =
        (cell->kind & KIND_MASK) == VALUE_UNSET ? PROPERTY_DEFAULT : (cell->flags & PROPERTY_DEFAULT);
    VMStoreValueWords(cell, VMMakeValueWords(payload, (flags & ~PROPERTY_DEFAULT) | attributes, kind));
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
}
// The assignment of the value at value: its bits, the property's attributes kept.
inline void StoreField(RValue* cell, const uint8_t* value) {
    uint64_t payload;
    uint32_t flags;
    uint32_t kind;
    std::memcpy(&payload, value, sizeof payload);
    std::memcpy(&flags, value + 8, sizeof flags);
    std::memcpy(&kind, value + 12, sizeof kind);
    StoreFieldWords(cell, payload, flags, kind);
}

// The store of the value entry at value into the own property cell of a
// struct, as the handler makes it: the value moves from the entry into the
// cell (its holder moves with it: a string keeps its count, an array its
// count and gets its writer), a struct or array stored is reported to the
// collector with the struct as its owner, and what the cell held is
// released after it. False (nothing done) for an accessor or property
// object in the cell, and for an unset or undefined value (storing
// undefined over a struct or array reports the drop: the handler).
inline bool MoveIntoField(VVObjectBase* object, RValue* cell, const uint8_t* value) {
    const uint32_t kind = KindWordAt(value) & KIND_MASK;
    if (kind == VALUE_UNSET || kind == VALUE_UNDEFINED || !IsAccessorFree(cell)) return false;
    RValue old;
    std::memcpy(static_cast<void*>(&old), cell, sizeof old);
    StoreField(cell, value);
    if (kind == VALUE_ARRAY) {
        if (cell->pArray != nullptr) {
            if (ArrayCopyOnWrite && cell->pArray->writer == nullptr) cell->pArray->writer = CurrentArrayOwner;
            GCWriteBarrier(object, cell->pArray->holder);
        }
    } else if (kind == VALUE_OBJECT && cell->pObject != nullptr) {
        GCWriteBarrier(object, cell->pObject);
    }
    old.ReleaseIfCounted();
    return true;
}

// The arguments of a frame lie on the value stack, whose entries are only
// 4-byte aligned: they are read as bytes.
inline const uint8_t* ArgumentAt(int32_t a) {
    return reinterpret_cast<const uint8_t*>(g_pCurrentArgs) + static_cast<int64_t>(a) * kValueBytes;
}

// The argument an inline read of argument a (0 .. 15) copies: a plain
// number of the current frame; null when the read has to run its handler.
inline const uint8_t* NumberArgument(int32_t a) {
    if (a >= g_CurrentArgCount) return nullptr;
    const uint8_t* cell = ArgumentAt(a);
    return KindInMask(KindWordAt(cell), MASK_NUMERIC) ? cell : nullptr;
}

// The argument the fused forms over argument0 .. argument15 compute with: a
// number of the current frame; null when they run as their plain selves.
// (Translations are rebuilt when the argument variables' index changes.)
inline const uint8_t* RealArgument(int32_t a) {
    // The frame has at least a + 1 arguments here, so it exists.
    if (a >= g_CurrentArgCount) return nullptr;
    const uint8_t* cell = ArgumentAt(a);
    return IsRealAt(cell) ? cell : nullptr;
}

inline uint32_t FlagsAt(const uint8_t* at) {
    uint32_t flags;
    std::memcpy(&flags, at + 8, sizeof flags);
    return flags;
}

// The element an inline read of array[index] copies (with CopyCell): one
// inside an array value read as a value (the read marks the array's writer,
// as every read does); with kStruct only a struct. Null when the read has to
// run its handler.
template <bool kStruct = false>
inline const RValue* ReadPlainElement(RValue* cell, int32_t index) {
    if ((cell->kind & KIND_MASK) != VALUE_ARRAY || cell->pArray == nullptr) return nullptr;
    ValueArray* array = cell->pArray;
    if (index < 0 || index >= array->length) return nullptr;
    const RValue* element = &array->items[index];
    if constexpr (kStruct) {
        if (StructOf(reinterpret_cast<const uint8_t*>(element)) == nullptr) return nullptr;
    } else if (ReadableCell(element) == nullptr) {
        return nullptr;
    }
    if (array->writer == nullptr) array->writer = CurrentArrayOwner;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    g_pLastWriteHolder = nullptr;
    return element;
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
    VMCopyValue(&array->items[index], value);
    return ElementStore::kDone;
}

// array[index] = the value entry at value, as the element store makes it,
// for an array value the code may write without a copy: in place over an
// element (what it held released after), or one past the end within the
// room the array reserved. The value moves from the entry into the element
// (a string keeps its count, an array its count and gets its writer), and a
// struct or array stored is reported to the collector with the array as its
// owner. An unset or undefined value, an accessor in the element, and a
// store that has to grow the array take the handler.
inline bool MoveIntoElement(RValue* cell, int32_t index, const uint8_t* value) {
    const uint32_t kind = KindWordAt(value) & KIND_MASK;
    if (kind == VALUE_UNSET || kind == VALUE_UNDEFINED) return false;
    if ((cell->kind & KIND_MASK) != VALUE_ARRAY || cell->pArray == nullptr) return false;
    ValueArray* array = cell->pArray;
    if (ArrayCopyOnWrite && array->writer != CurrentArrayOwner && array->refCount != 1) return false;
    if (index < 0 || array->IsImmutable()) return false;
    const bool inPlace = index < array->length && IsAccessorFree(&array->items[index]);
    const bool appended = index == array->length && array->items != nullptr && array->capacity > index;
    if (!inPlace && !appended) return false;
    if (array->writer == nullptr) array->writer = CurrentArrayOwner;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    RValue* const element = &array->items[index];
    RValue old;
    old.kind = VALUE_UNDEFINED;
    if (inPlace) std::memcpy(static_cast<void*>(&old), element, sizeof old);
    if (appended) array->length = index + 1;
    VMCopyValue(element, value);
    if (kind == VALUE_ARRAY) {
        if (element->pArray != nullptr) {
            if (ArrayCopyOnWrite && element->pArray->writer == nullptr)
                element->pArray->writer = CurrentArrayOwner;
            GCWriteBarrier(array->holder, element->pArray->holder);
        }
    } else if (kind == VALUE_OBJECT && element->pObject != nullptr) {
        GCWriteBarrier(array->holder, element->pObject);
    }
    old.ReleaseIfCounted();
    return true;
}

// A compact frame: the frame of a call the loop entered, laid out as a
// VMFrame, holding only what the return reads: the caller's argument count,
// frame distance, locals-borrowed flag, code and locals where the VMFrame
// has them, where a VMFrame has self and other the caller's operation after
// the call and its translation, and the caller's self and other where the
// VMFrame has its line table and names (a method's self and other may
// differ from its caller's), and where the VMFrame has its return position
// how far the arguments moved to be aligned. VMMaterialiseFrames writes the
// other fields.
struct __attribute__((packed, aligned(4))) VMCompactFrame {
    uint32_t marker;
    // Where a VMFrame has the return position: the bytes the arguments
    // moved down to be aligned (0 or kVMArgumentShift).
    int32_t argumentShift;
    int32_t state; // materialised
    int32_t argCount;
    int32_t frameDistance; // materialised
    int32_t localsBorrowed;
    int32_t argsDistance;       // materialised
    int32_t returnOp;           // materialised
    const VMOp* resume;         // pSelf when materialised
    VMTranslation* translation; // pOther when materialised
    CCode* pCode;
    uint8_t* callerFrame;   // pBuffer when materialised
    CInstance* callerSelf;  // pLineTable when materialised
    CInstance* callerOther; // pFunctionName when materialised
    uint8_t names[16];      // name, try list: materialised
    VVObjectBase* pLocals;
};
static_assert(sizeof(VMCompactFrame) == sizeof(VMFrame), "compact frame layout");
static_assert(offsetof(VMCompactFrame, argCount) == offsetof(VMFrame, argCount), "compact frame layout");
static_assert(offsetof(VMCompactFrame, callerFrame) == offsetof(VMFrame, pBuffer), "compact frame layout");
static_assert(offsetof(VMCompactFrame, localsBorrowed) == offsetof(VMFrame, localsBorrowed),
              "compact frame layout");
static_assert(offsetof(VMCompactFrame, resume) == offsetof(VMFrame, pSelf), "compact frame layout");
static_assert(offsetof(VMCompactFrame, translation) == offsetof(VMFrame, pOther), "compact frame layout");
static_assert(offsetof(VMCompactFrame, pCode) == offsetof(VMFrame, pCode), "compact frame layout");
static_assert(offsetof(VMCompactFrame, pLocals) == offsetof(VMFrame, pLocals), "compact frame layout");
static_assert(offsetof(VMCompactFrame, callerSelf) == offsetof(VMFrame, pLineTable), "compact frame layout");
static_assert(offsetof(VMCompactFrame, callerOther) == offsetof(VMFrame, pFunctionName),
              "compact frame layout");

// The operation at index of a translation that is up to date, when it starts
// at position; null otherwise (index may be the end operation).
inline const VMOp* ReturnTarget(const VMTranslation* translation, int32_t position, int32_t index) {
    if (translation == nullptr || translation->generation != g_VMCodeGeneration ||
        static_cast<uint32_t>(index) > static_cast<uint32_t>(translation->count))
        return nullptr;
    const VMOp* op = translation->ops + index;
    return op->pos == position ? op : nullptr;
}

// A callee's translation that a call can enter from the loop: up to date,
// with no armed breakpoints and some code.
inline bool ReadyTarget(const VMTranslation* target) {
    return target != nullptr && target->generation == g_VMCodeGeneration && !target->raw && target->count > 0;
}

// Finds the callee of a script call operation for the cache; false when the
// call cannot enter its callee on a compact frame (no bytecode callee, a
// constructor, or a callee without an up-to-date translation yet: the
// handler runs it).
[[gnu::noinline]] bool FindCallee(const VMOp* op) {
    CScript* script = Script_GetScript(op->b);
    CCode* callee = script != nullptr ? script->GetCode() : nullptr;
    if (callee == nullptr || callee->m_pVM == nullptr || callee->m_kindBits < 0) return false;
    VMTranslation* target = callee->m_pVM->m_pTranslation;
    if (!ReadyTarget(target)) return false;
    VMCallCache* call = op->call;
    const int32_t argc = op->a;
    call->count = argc > callee->m_argumentCount ? argc : callee->m_argumentCount;
    call->locals = (callee->m_kindBits & 4) != 0 ? -1 : VMDeclaredLocals(callee);
    call->borrowed = call->locals < 0 ? 1 : 0;
    call->prepare = call->locals > 0 || call->count > argc;
    call->room = static_cast<int64_t>(call->count - argc) * kValueBytes + kVMArgumentShift + kFrameBytes;
    call->callee = callee;
    call->target = target;
    call->generation = g_VMCodeGeneration;
    return true;
}

} // namespace

void VMMaterialiseFrames(VMExec* exec) {
    if (!VMHasCompactFrames(exec)) return;
    // Innermost first: each frame's caller is the code of the frame further
    // out; the outermost one's caller is the code the context still holds.
    uint8_t* const top = VMStackTop(exec);
    uint8_t* at = exec->pFrame;
    int32_t count = 0;
    for (bool outermost = false; !outermost; ++count) {
        const auto* compact = reinterpret_cast<const VMCompactFrame*>(at);
        const VMOp* const resume = compact->resume;
        const VMTranslation* const translation = compact->translation;
        uint8_t* const callerFrame = compact->callerFrame;
        CInstance* const callerSelf = compact->callerSelf;
        CInstance* const callerOther = compact->callerOther;
        const int32_t moved = compact->argumentShift != 0 ? kVMFrameArgumentsMoved : 0;
        outermost = VMLoad<uint32_t>(callerFrame) != kVMCompactFrameMarker;
        auto* frame = reinterpret_cast<VMFrame*>(at);
        frame->marker = kVMFrameMarker;
        frame->returnPosition = resume->pos;
        frame->frameDistance = static_cast<int32_t>(top - callerFrame);
        frame->argsDistance = frame->frameDistance - static_cast<int32_t>(sizeof(VMFrame));
        frame->returnOp = static_cast<int32_t>(resume - translation->ops) + 1;
        frame->pSelf = callerSelf;
        frame->pOther = callerOther;
        frame->pBuffer = translation->buffer;
        frame->pTry = nullptr;
        if (outermost) {
            frame->state = exec->state | moved;
            frame->pLineTable = exec->pLineTable;
            frame->pFunctionName = exec->pFunctionName;
            frame->pName = exec->pName;
        } else {
            const CCode* caller = frame->pCode;
            frame->state = moved;
            frame->pLineTable = caller->m_pVMDebug;
            frame->pFunctionName = caller->m_pName;
            frame->pName = caller->m_pName;
        }
        at = callerFrame;
    }
    // The running code: its arguments lie just above its frame.
    exec->callDepth += count;
    exec->state = 0;
    exec->pBuffer = exec->pCode->m_pVM;
    exec->pArgs = reinterpret_cast<RValue*>(exec->pFrame + sizeof(VMFrame));
    VMLoadRunningCode(exec);
}

namespace {

inline void StoreUndefinedAt(uint8_t* at) {
    RValue undefined;
    undefined.v64 = 0;
    undefined.flags = 0;
    undefined.kind = VALUE_UNDEFINED;
    VMStoreValue(at, undefined);
}

// The running code's arguments release nothing when it returns (no
// strings or arrays): the return from its compact frame runs inline.
inline bool PlainArguments(const VMExec* exec) {
    const uint8_t* const args = exec->pFrame + kFrameBytes;
    const uint8_t* const end = args + static_cast<int64_t>(exec->argCount) * kValueBytes;
    for (const uint8_t* at = args; at < end; at += kValueBytes)
        if (KindInMask(KindWordAt(at), kReleasedKinds)) return false;
    return true;
}

// What a call entered on a compact frame needs besides the frame: the
// callee's locals object, when it gets one, and the arguments it declares
// beyond the call's, undefined (the arguments move down to make room).
struct PreparedCallee {
    VVObjectBase* locals;
    uint8_t* args;
};
// The argc arguments at args moved down to make room for count, the ones
// beyond argc undefined; the new start of the arguments.
[[gnu::noinline]] uint8_t* PadArguments(uint8_t* args, int32_t argc, int32_t count) {
    const int64_t padding = static_cast<int64_t>(count - argc) * kValueBytes;
    std::memmove(args - padding, args, static_cast<size_t>(argc) * sizeof(RValue));
    args -= padding;
    for (int32_t i = argc; i < count; ++i)
        StoreUndefinedAt(args + static_cast<int64_t>(i) * kValueBytes);
    return args;
}

// A struct literal site takes the names of the fields pairs at args (each
// name below its value): a count on each record, and its slot. Names that
// are not all strings leave the site empty (the built-in looks them up).
[[gnu::noinline]] void RefillStructSite(VMStructSite* site, const uint8_t* args, int32_t fields) {
    for (int32_t k = 0; k < site->fields; ++k)
        ReleaseRecord(site->names[k]);
    site->fields = -1;
    for (int32_t k = 0; k < fields; ++k)
        if ((KindWordAt(args + static_cast<int64_t>(2 * k) * kValueBytes) & KIND_MASK) != VALUE_STRING)
            return;
    for (int32_t k = 0; k < fields; ++k) {
        ValueString* const record = VMLoad<ValueString*>(args + static_cast<int64_t>(2 * k) * kValueBytes);
        if (record != nullptr) record->refCount.fetch_add(1, std::memory_order_relaxed);
        site->names[k] = record;
        site->slots[k] =
            FindOrAddVariableSlot(record != nullptr && record->text != nullptr ? record->text : "");
    }
    site->fields = fields;
}

[[gnu::noinline]] PreparedCallee PrepareCallee(const VMCallCache* call, int32_t argc, uint8_t* args) {
    VVObjectBase* locals = call->locals > 0 ? CreateLocalsObject(call->locals) : nullptr;
    if (call->count > argc) args = PadArguments(args, argc, call->count);
    return {locals, args};
}

// Pushes the compact frame of a call whose count arguments start at pushed
// (moved down first when they are misaligned; the caller's state from the
// context; resume is the caller's operation after the call) and makes the
// callee the running code with its arguments and locals. Self, other and
// the array owner are the caller's to set.
inline VMCompactFrame* EnterCompactFrame(VMExec* exec, uint8_t* pushed, const VMOp* resume,
                                         VMTranslation* translation, CCode* callee, int32_t count,
                                         VVObjectBase* locals, int32_t borrowed) {
    uint8_t* const args = VMAlignArguments(pushed, count);
    auto* const frame = reinterpret_cast<VMCompactFrame*>(args - kFrameBytes);
    frame->marker = kVMCompactFrameMarker;
    frame->argumentShift = static_cast<int32_t>(pushed - args);
    frame->argCount = exec->argCount;
    frame->callerFrame = exec->pFrame;
    frame->localsBorrowed = exec->localsBorrowed;
    frame->resume = resume;
    frame->translation = translation;
    frame->pCode = exec->pCode;
    frame->pLocals = exec->pLocals;
    frame->callerSelf = exec->pSelf;
    frame->callerOther = exec->pOther;
    g_pCurrentArgs = reinterpret_cast<RValue*>(args);
    g_CurrentArgCount = count;
    exec->pCode = callee;
    exec->pFrame = reinterpret_cast<uint8_t*>(frame);
    exec->argCount = count;
    exec->pLocals = locals;
    exec->localsBorrowed = borrowed;
    return frame;
}

// Frees the owned locals object of a callee that returned from a compact
// frame (the context is the caller's again). Freeing an object calls its
// dispose method, found through its get callbacks and prototypes; a locals
// object that has either could run code, so the frames are made whole
// first.
[[gnu::noinline]] void FreeCalleeLocals(VMExec* exec, VVObjectBase* locals) {
    if (locals->m_getOwnProperty != nullptr || locals->m_prototype != nullptr) VMMaterialiseFrames(exec);
    GCFreeObject(locals, true);
}

} // namespace

// Each operation ends in a dispatch of its own (no merging of the dispatch
// tails), so that every indirect jump is predicted by its own history. The
// switches are GCC's: Clang has no such attribute.
#if defined(__clang__)
#define VM_DISPATCH_TAILS_APART
#else
#define VM_DISPATCH_TAILS_APART [[gnu::optimize("no-crossjumping", "no-gcse")]]
#endif

// The plain loop: runs the translation of the running code (Translate
// above) operation by operation until the bottom code ends or an exception
// is pending for another context.
//
// Why one function: the operations are labels of this function reached by
// computed goto, and a label's address (kLabels) exists only inside the
// function that holds it. The translation stores those addresses in every
// operation (VMOp::label, VMOp::plain), so translating is apart (Translate,
// Fuse, BindComposites take the table as an argument) and the running is
// here. Splitting the bodies into functions would put a call and a return
// on every operation and lose the registers below.
//
// What the loop keeps in locals, and what holds while an operation runs:
// - op is the operation running; op->pos is its instruction's position in
//   translation->buffer, and translation is the running code's translation,
//   of the current code generation when the operation began.
// - sp is the stack pointer; stack (the caller's) is written only when
//   something else may read it (VM_SYNC, growth, the end, an exception), so
//   a handler that throws leaves the pointer of its own instruction there.
// - base and limit are the stack block and its growth room: an operation
//   that pushes checks the room before the next one runs (VM_DISPATCH), so
//   the stack grows before the same instructions as in the handler loop.
// - locals is the running code's locals object when its cells may be
//   cached (map cells, which never move), null otherwise; cells[i] caches
//   the cell of dense local i, &g_noCell until it is looked up. VM_ENTER_CODE
//   resets them whenever the running code or its locals change.
// - The frames of calls entered inline are compact (VMCompactFrame) until
//   VM_SYNC or an exit makes them whole; see the file's opening comment.
//
// The layout of the body, in order: the label table (one entry per
// VMOpKind, in the enum's order); the macros of dispatch, room and sync;
// the shared places (resync finds the operation of the context's position
// again, grow grows the stack, ended ends a code body, raw runs one word
// through the handler table, pending resumes at a catch or leaves); then
// one label per operation kind: the plain forms, calls and returns, the
// fused sequences and last the composite operations, generated per pair of
// operand kinds.
//
// How it leaves to the generic handlers: every inline form checks what it
// relies on and on any doubt jumps to op_handler, which syncs the context,
// runs the instruction's handler and continues inline only if the handler
// left the position, code, locals, stack block and code generation as they
// were; otherwise resync reads them again from the context. Code with armed
// breakpoints, or a position that is no instruction start, runs through
// raw, word by word, as the debugger-aware loop would. The function returns
// when the bottom code ends (callDepth below 1) or when an exception is
// pending for a context further out; an exception thrown by a handler
// leaves it through the caller's catch (RunLoop).
VM_DISPATCH_TAILS_APART void VMRunTranslated(VMExec* exec, uint8_t*& stack) {
    static const void* const kLabels[kOpCount] = {&&op_handler,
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
                                                  &&op_arith_double_value,
                                                  &&op_set_int_value,
                                                  &&op_set_values,
                                                  &&op_push_argument,
                                                  &&op_push_field,
                                                  &&op_pop_field,
                                                  &&op_value_to_int,
                                                  &&op_push_element,
                                                  &&op_pop_element,
                                                  &&op_call_script,
                                                  &&op_call_builtin,
                                                  &&op_pop_discard,
                                                  &&op_push_element_at,
                                                  &&op_pop_element_at,
                                                  &&op_push_local_field,
                                                  &&op_pop_local_field,
                                                  &&op_local_to_element,
                                                  &&op_local_arith_element,
                                                  &&op_return,
                                                  &&op_arg_return,
                                                  &&op_arith_return,
                                                  &&op_field_arith_int,
                                                  &&op_field_arith_field,
                                                  &&op_call_value,
                                                  &&op_push_env,
                                                  &&op_pop_env,
                                                  &&op_local_append_text,
                                                  &&op_number_int_value,
                                                  &&op_local_int_operation,
                                                  &&op_local_int_operation_arith,
                                                  &&op_local_int_compare_branch,
                                                  &&op_push_self_field,
                                                  &&op_pop_self_field,
                                                  &&op_local_append_local,
                                                  &&op_push_arg_element,
                                                  &&op_pop_arg_element,
                                                  &&op_push_string,
                                                  &&op_string_to_value,
                                                  &&op_new_struct,
                                                  &&op_push_constant,
#define VM_ARITH_LABELS(L_, R_, name_, symbol_)                                                              \
    &&op_arith_##L_##R_##name_, &&op_arith_##L_##R_##name_##_to_local,
#define VM_COMPOSITE_LABELS(L_, R_) VM_ARITH_OPERATIONS(VM_ARITH_LABELS, L_, R_)
                                                  VM_OPERAND_PAIRS(VM_COMPOSITE_LABELS)
#undef VM_COMPOSITE_LABELS
#undef VM_ARITH_LABELS
#define VM_BRANCH_LABELS(L_, R_) &&op_compare_branch_##L_##R_,
                                                      VM_OPERAND_PAIRS(VM_BRANCH_LABELS)
#undef VM_BRANCH_LABELS
    };

    const TranslatedRunScope run;
    uint8_t* sp = stack;
    const VMOp* op = nullptr;
    VMTranslation* translation = nullptr; // of the running code (its buffer too)
    uint8_t* base = nullptr;
    uintptr_t limit = 0; // base + kVMStackRoom: the stack grows when sp is below it
    // The locals object, when its locals are read through cells cached by
    // dense number (map cells, whose addresses never move); null otherwise.
    VVObjectBase* locals = nullptr;
    RValue* cells[kMaxDenseLocals];
    VMValueWords returned; // the value of a return from a compact frame

// Fewer than n bytes above the growth room are left below the stack pointer.
#define VM_SHORT_OF(n) (reinterpret_cast<uintptr_t>(sp) - static_cast<uintptr_t>(n) < limit)
// The room check runs before an operation whenever the one before could
// have taken room (pushes and handlers); operations that take none go on
// without it. So the stack grows before the same instructions as it would
// if every instruction checked first.
#define VM_DISPATCH()                                                                                        \
    do {                                                                                                     \
        if (VM_SHORT_OF(0)) [[unlikely]]                                                                     \
            goto grow;                                                                                       \
        goto * op->label;                                                                                    \
    } while (0)
#define VM_JUMP() goto * op->label
// Fewer than n bytes of the running code's own entries lie above the stack
// pointer (its frame lies directly above them; with none, every check
// fails): the inline forms that take entries then run their handlers,
// which raise the underflow error.
#define VM_LACKS(n)                                                                                          \
    (reinterpret_cast<uintptr_t>(sp) + static_cast<uintptr_t>(n) > reinterpret_cast<uintptr_t>(exec->pFrame))
#define VM_NEXT()                                                                                            \
    do {                                                                                                     \
        ++op;                                                                                                \
        VM_DISPATCH();                                                                                       \
    } while (0)
// The positions of the instruction, the stack pointer and the frames made
// exact for code that may read them or raise.
#define VM_SYNC()                                                                                            \
    do {                                                                                                     \
        exec->instructionPosition = op->pos;                                                                 \
        exec->position = op[1].pos;                                                                          \
        stack = sp;                                                                                          \
        if (VMHasCompactFrames(exec)) [[unlikely]]                                                           \
            VMMaterialiseFrames(exec);                                                                       \
    } while (0)
// The instruction's handler, with the context synced before it.
#define VM_RUN_HANDLER()                                                                                     \
    do {                                                                                                     \
        VM_SYNC();                                                                                           \
        if (!VMStackUnderflow(op->handler, op->word, translation->buffer->m_pCode + op->pos + 4, sp, exec))  \
            sp = op->handler(op->word, sp, translation->buffer->m_pCode + op->pos + 4, exec);                \
        if (g_ExceptionPending != 0) [[unlikely]]                                                            \
            goto pending;                                                                                    \
    } while (0)
// The running code's state after the loop entered other code with its
// locals object (translation set; calls and returns keep the stack block).
#define VM_ENTER_CODE(entered)                                                                               \
    do {                                                                                                     \
        locals = (entered);                                                                                  \
        if (locals != nullptr && (locals->m_slotCount == 0 || locals->m_slots != nullptr)) locals = nullptr; \
        for (int32_t i = 0; i < translation->localCount; ++i)                                                \
            cells[i] = &g_noCell;                                                                            \
    } while (0)
#define VM_NEXT_NO_PUSH()                                                                                    \
    do {                                                                                                     \
        ++op;                                                                                                \
        VM_JUMP();                                                                                           \
    } while (0)
// The guard of the compare-and-branch forms: the room the plain sequence
// takes (20 bytes), and no message pump due at the branch.
#define VM_BRANCH_ROOM_OR_PUMP() (VM_SHORT_OF(20) || ((g_VMBranchCount + 1) & 0xFFFu) == 0)

resync:
    // The place in the code from the context.
    base = exec->pStack;
    limit = reinterpret_cast<uintptr_t>(base) + kVMStackRoom;
    if (exec->position + 4 > exec->codeSize) goto ended;
    translation = TranslationOf(exec->pBuffer, kLabels);
    {
        const int32_t index = (exec->position & 3) == 0 ? translation->wordMap[exec->position / 4] : -1;
        if (index < 0) goto raw; // armed breakpoints, or no instruction start
        op = translation->ops + index;
    }
    VM_ENTER_CODE(exec->pLocals);
    VM_DISPATCH();

grow:
    // Growth walks the frames (the try records move with the stack).
    exec->position = op->pos;
    stack = sp;
    if (VMHasCompactFrames(exec)) VMMaterialiseFrames(exec);
    sp = GrowVMStack(exec, sp);
    if (exec->position != op->pos) goto resync; // out of memory: the code ended
    base = exec->pStack;
    limit = reinterpret_cast<uintptr_t>(base) + kVMStackRoom;
    goto * op->label;

ended:
    // The end of the code: a called script returns the number 0.
    stack = sp;
    if (VMHasCompactFrames(exec)) VMMaterialiseFrames(exec);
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
    uint8_t* const code = exec->pCodeBytes;
    const uint32_t word = VMReadCodeWord(code, at);
    const int32_t next = VMNextInstruction(word, at);
    if (next > exec->codeSize) {
        exec->position = exec->codeSize;
        goto ended;
    }
    exec->instructionPosition = at;
    exec->position = next;
    stack = sp;
    const VMHandler handler = g_VMHandlers[VMOpcodeOf(word) & 0x1F];
    if (!VMStackUnderflow(handler, word, code + at + 4, sp, exec))
        sp = handler(word, sp, code + at + 4, exec);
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
op_handler_done:
    if (exec->position != op[1].pos || exec->pBuffer != translation->buffer ||
        (locals != nullptr && exec->pLocals != locals) || exec->pStack != base ||
        translation->generation != g_VMCodeGeneration) [[unlikely]]
        goto resync;
    VM_NEXT();

op_end:
    goto ended;

op_cut:
    exec->position = translation->buffer->m_size;
    goto ended;

op_push_local : {
    RValue* cell = cells[op->a];
    if (cell == &g_noCell) [[unlikely]] {
        if (locals == nullptr || (cell = locals->FindSlot(op->b)) == nullptr) goto op_handler;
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
    VMCopyValue(sp, cell);
    VM_NEXT();
}

op_pop_local : {
    if (VM_LACKS(kValueBytes) || !IsPlainStoredValue(KindWordAt(sp))) goto op_handler;
    RValue* cell = cells[op->a];
    if (cell == &g_noCell) [[unlikely]] {
        if (locals == nullptr || (cell = locals->FindSlot(op->b)) == nullptr) goto op_handler;
        cells[op->a] = cell;
    }
    if (!IsPlainTarget(cell->kind)) goto op_handler;
    VMCopyValue(cell, sp);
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
    if (VM_LACKS(4)) goto op_handler;
    const double value = static_cast<double>(IntAt(sp));
    sp = sp + 4 - kValueBytes;
    StoreRealValue(sp, value, 0);
    VM_NEXT();
}

op_branch:
    if ((++g_VMBranchCount & 0xFFFu) == 0) [[unlikely]]
        goto pump;
    op += op->a;
    VM_JUMP();

op_branch_if : {
    // bt (b = 1) and bf (b = 0).
    if ((++g_VMBranchCount & 0xFFFu) == 0 || VM_LACKS(4)) [[unlikely]]
        goto pump;
    const bool value = IntAt(sp) != 0;
    sp += 4;
    op = value == (op->b != 0) ? op + op->a : op + 1;
    VM_JUMP();
}

pump:
    // Every 4096th branch pumps the window messages: through the handler,
    // which counts this branch once more.
    --g_VMBranchCount;
    goto op_handler;

op_arith_values:
    if (VM_LACKS(2 * kValueBytes) || !IsRealAt(sp) || !IsRealAt(sp + kValueBytes)) goto op_handler;
    StoreRealKeepingFlags(sp + kValueBytes, Arith(op->b, RealAt(sp + kValueBytes), RealAt(sp)));
    sp += kValueBytes;
    VM_NEXT_NO_PUSH();

op_arith_int_value:
    if (VM_LACKS(kValueBytes + 4) || !IsRealAt(sp + 4)) goto op_handler;
    StoreRealKeepingFlags(sp + 4, Arith(op->b, RealAt(sp + 4), static_cast<double>(IntAt(sp))));
    sp += 4;
    VM_NEXT_NO_PUSH();

op_arith_double_value:
    if (VM_LACKS(kValueBytes + 8) || !IsRealAt(sp + 8)) goto op_handler;
    StoreRealKeepingFlags(sp + 8, Arith(op->b, RealAt(sp + 8), RealAt(sp)));
    sp += 8;
    VM_NEXT_NO_PUSH();

op_number_int_value : {
    // A zero divisor of rem and mod runs the handler, which reports it.
    if (VM_LACKS(kValueBytes + 4) || !IsRealAt(sp + 4)) goto op_handler;
    const int32_t right = IntAt(sp);
    if (right == 0 && op->b <= 0x0B) goto op_handler;
    StoreRealKeepingFlags(sp + 4, VMNumberIntOperation(op->b, RealAt(sp + 4), right));
    sp += 4;
    VM_NEXT_NO_PUSH();
}

op_local_int_operation : {
    // pushl; push int; op.i.v: the result of a number local and an int is
    // pushed (with the local's flags word, as the operation keeps the left
    // operand's).
    const RValue* left = cells[op->a];
    double result;
    if (!LocalIntOperation(op, left, &result) || VM_SHORT_OF(kValueBytes + 4)) goto op_push_local;
    sp -= kValueBytes;
    StoreRealValue(sp, result, left->flags);
    op += 2;
    VM_NEXT();
}

op_local_int_compare_branch : {
    // pushl; push int; op.i.v; push int; set.i.v; bt/bf: the result of a
    // number local and an int against a constant.
    double result;
    if (!LocalIntOperation(op, cells[op->a], &result) || VM_BRANCH_ROOM_OR_PUMP()) goto op_push_local;
    const double difference = result - op[3].real;
    if (std::isnan(difference)) goto op_push_local;
    ++g_VMBranchCount;
    op = CompareByMask(op[4].a, difference, MathEpsilon) ? op + 5 + op[5].a : op + 6;
    VM_JUMP();
}

op_local_int_operation_arith : {
    // The same, then add/sub/mul.v.v of the number below and the result:
    // the lower entry takes the sum (keeping its flags word, as that
    // operation does).
    double result;
    if (!LocalIntOperation(op, cells[op->a], &result) || VM_SHORT_OF(kValueBytes + 4) ||
        VM_LACKS(kValueBytes) || !IsRealAt(sp))
        goto op_push_local;
    StoreRealKeepingFlags(sp, Arith(op[3].b, RealAt(sp), result));
    op += 4;
    VM_JUMP();
}

op_set_int_value : {
    if (VM_LACKS(kValueBytes + 4) || !IsRealAt(sp + 4)) goto op_handler;
    const double difference = RealAt(sp + 4) - static_cast<double>(IntAt(sp));
    if (std::isnan(difference)) goto op_handler;
    const int32_t result = CompareByMask(op->b, difference, MathEpsilon) ? 1 : 0;
    sp += 4 + kValueBytes - 4;
    std::memcpy(sp, &result, 4);
    VM_NEXT_NO_PUSH();
}

op_set_values : {
    if (VM_LACKS(2 * kValueBytes) || !IsRealAt(sp) || !IsRealAt(sp + kValueBytes)) goto op_handler;
    const double difference = RealAt(sp + kValueBytes) - RealAt(sp);
    if (std::isnan(difference)) goto op_handler;
    const int32_t result = CompareByMask(op->b, difference, MathEpsilon) ? 1 : 0;
    sp += 2 * kValueBytes - 4;
    std::memcpy(sp, &result, 4);
    VM_NEXT_NO_PUSH();
}

op_push_argument : {
    // argument0 .. argument15 of the current frame holding a plain number.
    const uint8_t* cell = NumberArgument(op->a);
    if (cell == nullptr) goto op_handler;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    sp -= kValueBytes;
    VMCopyValue(sp, cell);
    VM_NEXT();
}

op_push_field : {
    // A struct's own property read as a value replaces the struct.
    if (VM_LACKS(kValueBytes)) goto op_handler;
    const RValue* cell = ReadableField(sp, op->b);
    if (cell == nullptr) goto op_handler;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    CopyCell(sp, cell);
    VM_NEXT_NO_PUSH();
}

op_pop_field : {
    // A value into a struct's own property.
    if (VM_LACKS(2 * kValueBytes)) goto op_handler;
    VVObjectBase* const object = StructOf(sp);
    RValue* const cell = object != nullptr ? OwnCellOf(object, op->b) : nullptr;
    if (cell == nullptr || !MoveIntoField(object, cell, sp + kValueBytes)) goto op_handler;
    sp += 2 * kValueBytes;
    VM_NEXT_NO_PUSH();
}

op_push_self_field : {
    // An own property of a struct that is self, read as a value.
    const RValue* cell = ReadableCell(OwnSelfCell(exec, op->b));
    if (cell == nullptr) goto op_handler;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    sp -= kValueBytes;
    CopyCell(sp, cell);
    VM_NEXT();
}

op_pop_self_field : {
    // A value into an own property of a struct that is self.
    if (VM_LACKS(kValueBytes)) goto op_handler;
    RValue* const cell = OwnSelfCell(exec, op->b);
    if (cell == nullptr || !MoveIntoField(AsObject(exec->pSelf), cell, sp)) goto op_handler;
    sp += kValueBytes;
    VM_NEXT_NO_PUSH();
}

op_push_local_field : {
    // pushl struct; push.v -9.field: a field of a struct local, read as a value.
    const RValue* local = cells[op->a];
    if ((local->kind & KIND_MASK) != VALUE_OBJECT || VM_SHORT_OF(kValueBytes)) goto op_push_local;
    const RValue* cell = ReadableField(reinterpret_cast<const uint8_t*>(local), op[1].b);
    if (cell == nullptr) goto op_push_local;
    // The copy of the struct that pushl makes reports it to the collector.
    GCWriteBarrier(GetCurrentSelfObject(), local->pObject);
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    sp -= kValueBytes;
    CopyCell(sp, cell);
    op += 2;
    VM_JUMP(); // the room was checked
}

op_pop_local_field : {
    // pushl struct; pop.v.v -9.field: the value on top into a field of a
    // struct local.
    const RValue* local = cells[op->a];
    if ((local->kind & KIND_MASK) != VALUE_OBJECT || VM_SHORT_OF(kValueBytes) || VM_LACKS(kValueBytes))
        goto op_push_local;
    VVObjectBase* const object = StructOf(reinterpret_cast<const uint8_t*>(local));
    RValue* const cell = object != nullptr ? OwnCellOf(object, op[1].b) : nullptr;
    if (cell == nullptr || !MoveIntoField(object, cell, sp)) goto op_push_local;
    GCWriteBarrier(GetCurrentSelfObject(), local->pObject);
    sp += kValueBytes;
    op += 2;
    VM_JUMP();
}

op_value_to_int:
    // conv.v.i of a number: truncated.
    if (VM_LACKS(kValueBytes) || !IsRealAt(sp)) goto op_handler;
    {
        const int32_t value = DoubleToInt32Truncate(RealAt(sp));
        sp += kValueBytes - 4;
        std::memcpy(sp, &value, 4);
    }
    VM_NEXT_NO_PUSH();

op_push_element : {
    // push.v local[index]: a plain element inside an array local.
    RValue* cell = cells[op->a];
    if (cell == &g_noCell) [[unlikely]] {
        if (locals == nullptr || (cell = locals->FindSlot(op->b)) == nullptr) goto op_handler;
        cells[op->a] = cell;
    }
    if (VM_LACKS(4)) goto op_handler;
    const RValue* element = ReadPlainElement(cell, IntAt(sp));
    if (element == nullptr) goto op_handler;
    sp = sp + 4 - kValueBytes;
    CopyCell(sp, element);
    VM_NEXT();
}

op_pop_element : {
    // pop.v.v local[index] of a plain value into an array local.
    RValue* cell = cells[op->a];
    if (cell == &g_noCell) [[unlikely]] {
        if (locals == nullptr || (cell = locals->FindSlot(op->b)) == nullptr) goto op_handler;
        cells[op->a] = cell;
    }
    if (VM_LACKS(4 + kValueBytes)) goto op_handler;
    uint8_t* const value = sp + 4;
    if (!IsPlainStoredValue(KindWordAt(value))) {
        // Strings, arrays and structs move into the element.
        if (!MoveIntoElement(cell, IntAt(sp), value)) goto op_handler;
        sp = value + kValueBytes;
        VM_NEXT_NO_PUSH();
    }
    switch (StorePlainElement(cell, IntAt(sp), value)) {
    case ElementStore::kHandler:
        goto op_handler;
    case ElementStore::kArrayStore: {
        VM_SYNC();
        RValue stored;
        std::memcpy(static_cast<void*>(&stored), value, sizeof(RValue));
        GCRootScope protect(exec->pLocals);
        SetArrayElement(cell, &stored, AsObject(exec->pSelf), IntAt(sp));
        break;
    }
    case ElementStore::kDone:
        break;
    }
    sp = value + kValueBytes;
    VM_NEXT_NO_PUSH();
}

op_push_arg_element : {
    // push.v argument[index] of argument0 .. argument15 of the current
    // frame: an element inside an array argument, as for a local.
    if (VM_LACKS(4) || op->a >= g_CurrentArgCount) goto op_handler;
    const RValue* element = ReadPlainElement(&g_pCurrentArgs[op->a], IntAt(sp));
    if (element == nullptr) goto op_handler;
    sp = sp + 4 - kValueBytes;
    CopyCell(sp, element);
    VM_NEXT();
}

op_pop_arg_element : {
    // pop.v.v argument[index]: a value into an element of an array argument.
    if (VM_LACKS(4 + kValueBytes) || op->a >= g_CurrentArgCount) goto op_handler;
    RValue* const cell = &g_pCurrentArgs[op->a];
    uint8_t* const value = sp + 4;
    if (IsPlainStoredValue(KindWordAt(value))
            ? StorePlainElement(cell, IntAt(sp), value) != ElementStore::kDone
            : !MoveIntoElement(cell, IntAt(sp), value))
        goto op_handler;
    sp = value + kValueBytes;
    VM_NEXT_NO_PUSH();
}

op_call_script : {
    // A call of a bytecode script whose translation is ready: what
    // CallScriptByIndex does when it enters the callee, on a compact frame
    // (VMMaterialiseFrames writes it out whole before anything may read
    // it), then straight on at the callee's first operation. The handler
    // runs every other case.
    const VMCallCache* const call = op->call;
    if (call->generation != g_VMCodeGeneration || g_TraceSwitch || g_ProfilerOn) [[unlikely]] {
        if (g_TraceSwitch || g_ProfilerOn || !FindCallee(op)) goto op_call_handler;
    }
    // The handler grows the stack when the frame does not fit.
    if (VM_SHORT_OF(call->room) || VM_LACKS(static_cast<int64_t>(op->a) * kValueBytes)) [[unlikely]]
        goto op_call_handler;
    VVObjectBase* calleeLocals = nullptr;
    if (call->prepare) {
        // Made before anything changes, so that a failed allocation raises
        // at the call with the caller's state as it was.
        exec->instructionPosition = op->pos;
        exec->position = op[1].pos;
        stack = sp;
        const PreparedCallee prepared = PrepareCallee(call, op->a, sp);
        calleeLocals = prepared.locals;
        sp = prepared.args;
    }
    VMCompactFrame* const frame = EnterCompactFrame(exec, sp, op + 1, translation, call->callee, call->count,
                                                    calleeLocals, call->borrowed);
    CurrentArrayOwner = AsObject(exec->pSelf);
    sp = reinterpret_cast<uint8_t*>(frame);
    translation = call->target;
    VM_ENTER_CODE(calleeLocals);
    op = translation->ops;
    VM_JUMP(); // the room was checked for the frame
}

op_call_value : {
    // call.v of a method of a bytecode script whose translation is ready:
    // what the handler does when it enters the method (self and other from
    // the method and the receiver, a locals object whose outer scope is the
    // method's, the bound arguments first and padding up to the declared
    // length and the code's arguments), on a compact frame that also keeps
    // the caller's self and other. The handler runs every other case.
    const int32_t argc = op->a;
    if (VM_LACKS(static_cast<int64_t>(argc + 2) * kValueBytes)) [[unlikely]]
        goto op_handler;
    VMScriptMethodCall method;
    if (!VMFindScriptMethodCall(exec, sp, &method, &translation->methodSites[op->b])) goto op_handler;
    CCode* const callee = method.code;
    VMTranslation* const target = callee->m_pVM->m_pTranslation;
    if (!ReadyTarget(target)) goto op_handler;
    const int32_t given = argc + method.boundCount;
    int32_t count = method.length > given ? method.length : given;
    if (callee->m_argumentCount > count) count = callee->m_argumentCount;
    // The handler grows the stack when the arguments and frame do not fit.
    if (VM_SHORT_OF(static_cast<int64_t>(count - argc) * kValueBytes + kVMArgumentShift + kFrameBytes))
        goto op_handler;
    exec->instructionPosition = op->pos;
    exec->position = op[1].pos;
    stack = sp;
    VVObjectBase* calleeLocals = nullptr;
    int32_t borrowed = 1;
    if ((callee->m_kindBits & 4) == 0) {
        calleeLocals = CreateLocalsObject(VMDeclaredLocals(callee));
        if (calleeLocals != nullptr && method.scope != nullptr) calleeLocals->m_pPrevPool = method.scope;
        // Code that keeps its locals (closures made inside) does not free them.
        borrowed = calleeLocals != nullptr && (callee->m_kindBits & 2) != 0 ? 1 : 0;
    }
    // The callee and receiver entries (which release nothing) give their room.
    uint8_t* args = sp + 2 * kValueBytes;
    if (method.bound != nullptr) {
        args -= static_cast<int64_t>(method.boundCount) * kValueBytes;
        VMCopyBoundArguments(method.bound, args);
    }
    if (count > given) args = PadArguments(args, given, count);
    VMCompactFrame* const frame =
        EnterCompactFrame(exec, args, op + 1, translation, callee, count, calleeLocals, borrowed);
    exec->pSelf = method.self;
    exec->pOther = method.other;
    CurrentArrayOwner = AsObject(method.self);
    sp = reinterpret_cast<uint8_t*>(frame);
    translation = target;
    VM_ENTER_CODE(calleeLocals);
    op = translation->ops;
    VM_JUMP(); // the room was checked for the frame
}

op_push_env : {
    // pushenv of a struct (on top in the struct form, else named by -9 on
    // top of it): what the handler does, without making the frames whole
    // (a with-block changes only self and other, which compact frames keep
    // per call). The with record (the old self and other, no list) takes
    // the entries' place and the struct becomes self, the old self other.
    const uint8_t* value = sp;
    if ((op->word & (1u << 23)) == 0) {
        if (VM_LACKS(4) || IntAt(sp) != kVMScopeTarget) goto op_handler;
        value = sp + 4;
    }
    if (VM_LACKS(value - sp + kValueBytes) || (KindWordAt(value) & KIND_MASK) != VALUE_OBJECT)
        goto op_handler;
    VVObjectBase* target;
    std::memcpy(&target, value, sizeof target);
    if (target == nullptr) goto op_handler;
    uint8_t* const record = const_cast<uint8_t*>(value) + kValueBytes - 3 * kVMWithWordBytes;
    VMStore<CInstance*>(record + 2 * kVMWithWordBytes, exec->pSelf);
    VMStore<CInstance*>(record + kVMWithWordBytes, exec->pOther);
    VMStore<CInstance**>(record, nullptr);
    exec->pOther = exec->pSelf;
    exec->pSelf = AsInstance(target);
    VMSyncVariableContext(exec);
    sp = record;
    VM_NEXT();
}

op_pop_env:
    // popenv of a record of one target (no instance waiting, no list): the
    // old self and other back, as the handler does.
    if (VM_LACKS(3 * kVMWithWordBytes) || VMLoad<uint64_t>(sp) != 0) goto op_handler;
    exec->pOther = VMLoad<CInstance*>(sp + kVMWithWordBytes);
    exec->pSelf = VMLoad<CInstance*>(sp + 2 * kVMWithWordBytes);
    VMSyncVariableContext(exec);
    sp += 3 * kVMWithWordBytes;
    VM_NEXT_NO_PUSH();

op_push_string : {
    // A string constant: its shared record, with one more holder.
    ValueString* const record = op->string;
    record->refCount.fetch_add(1, std::memory_order_relaxed);
    sp -= 8;
    std::memcpy(sp, &record, sizeof record);
    VM_NEXT();
}

op_string_to_value : {
    // conv.s.v: the string entry becomes a value holding its record.
    if (VM_LACKS(8)) goto op_handler;
    uint64_t record;
    std::memcpy(&record, sp, sizeof record);
    sp -= kValueBytes - 8;
    VMStoreValueWords(sp, VMMakeValueWords(record, 0, VALUE_STRING));
    VM_NEXT();
}

op_new_struct : {
    // A struct literal: @@NewObject@@ called as every built-in is, given
    // the slots of its names from the site when they are the records it was
    // made with last (the shared records of the string constants that pushed
    // them); other names are taken by the site for the next time.
    BuiltinFunctionEntry* const entry = GetBuiltinEntryById(op->b);
    const int32_t argc = op->a;
    if (entry == nullptr || VM_LACKS(static_cast<int64_t>(argc) * kValueBytes)) [[unlikely]]
        goto op_new_struct_plain;
    VMStructSite* const site = op->site;
    const int32_t fields = argc / 2;
    bool same = site->fields == fields;
    for (int32_t k = 0; same && k < fields; ++k) {
        const uint8_t* const name = sp + static_cast<int64_t>(2 * k) * kValueBytes;
        same = (KindWordAt(name) & KIND_MASK) == VALUE_STRING && VMLoad<ValueString*>(name) == site->names[k];
    }
    VM_SYNC();
    if (!same) RefillStructSite(site, sp, fields);
    if (site->fields == fields) SetStructLiteralSlots(site->slots, fields);
    sp = VMCallBuiltinInPlace(entry, argc, sp, exec);
    SetStructLiteralSlots(nullptr, 0);
    if (g_ExceptionPending != 0) [[unlikely]]
        goto pending;
    goto op_handler_done;
}

op_push_constant : {
    // A constant built-in (undefined, NaN, ...): its value as read when the
    // code was translated, pushed as the handler pushes it.
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    const uint64_t payload = static_cast<uint64_t>(static_cast<uint32_t>(op->a)) |
                             (static_cast<uint64_t>(static_cast<uint32_t>(op->b)) << 32);
    sp -= kValueBytes;
    VMStoreValueWords(
        sp, VMMakeValueWords(payload, static_cast<uint32_t>(op->target), static_cast<uint32_t>(op->mask)));
    VM_NEXT();
}

op_new_struct_plain:
    // Its handler (the operation holds the site in place of the handler).
    VM_SYNC();
    if (!VMStackUnderflow(CallBuiltinFastPath, op->word, translation->buffer->m_pCode + op->pos + 4, sp,
                          exec)) [[likely]]
        sp = CallBuiltinFastPath(op->word, sp, translation->buffer->m_pCode + op->pos + 4, exec);
    if (g_ExceptionPending != 0) [[unlikely]]
        goto pending;
    goto op_handler_done;

op_call_builtin : {
    // A built-in function: the positions and frames made exact first (it
    // may raise, walk the frames or read the context), the call in place,
    // then on as after its handler.
    BuiltinFunctionEntry* const entry = GetBuiltinEntryById(op->b);
    if (entry == nullptr || VM_LACKS(static_cast<int64_t>(op->a) * kValueBytes)) [[unlikely]]
        goto op_handler;
    VM_SYNC();
    sp = VMCallBuiltinInPlace(entry, op->a, sp, exec);
    if (g_ExceptionPending != 0) [[unlikely]]
        goto pending;
    goto op_handler_done;
}

op_pop_discard:
    // popz.v of a value whose release frees nothing (an unset value raises,
    // strings and arrays are released: the handler).
    if (VM_LACKS(kValueBytes) || KindInMask(KindWordAt(sp), kReleasedKinds) ||
        (KindWordAt(sp) & KIND_MASK) == VALUE_UNSET)
        goto op_handler;
    sp += kValueBytes;
    VM_NEXT_NO_PUSH();

op_call_handler:
    // The call's handler (its operation holds the call cache in place of
    // the handler).
    VM_SYNC();
    if (!VMStackUnderflow(CallScriptFastPath, op->word, translation->buffer->m_pCode + op->pos + 4, sp, exec))
        [[likely]]
        sp = CallScriptFastPath(op->word, sp, translation->buffer->m_pCode + op->pos + 4, exec);
    if (g_ExceptionPending != 0) [[unlikely]]
        goto pending;
    goto op_handler_done;

op_field_arith_int : {
    // o.f = o.g OP int: one struct local, a number field in, a plain field out.
    const RValue* local = cells[op->a];
    if (VM_SHORT_OF(kValueBytes + 4)) goto op_push_local_field;
    VVObjectBase* object = StructOf(reinterpret_cast<const uint8_t*>(local));
    if (object == nullptr) goto op_push_local_field;
    const RValue* source = RealCellOf(object, op[1].b);
    RValue* target = OwnCellOf(object, op[5].b);
    if (source == nullptr || target == nullptr || !IsPlainTarget(target->kind)) goto op_push_local_field;
    const double result = Arith(op[3].b, source->val, op[2].real);
    // Both pushed copies of the struct report the same pair to the collector.
    GCWriteBarrier(GetCurrentSelfObject(), object);
    StoreFieldWords(target, RealBits(result), source->flags, VALUE_REAL);
    op += 6;
    VM_JUMP();
}

op_field_arith_field : {
    // o.f = o.g OP o.h.
    const RValue* local = cells[op->a];
    if (VM_SHORT_OF(2 * kValueBytes)) goto op_push_local_field;
    VVObjectBase* object = StructOf(reinterpret_cast<const uint8_t*>(local));
    if (object == nullptr) goto op_push_local_field;
    const RValue* left = RealCellOf(object, op[1].b);
    const RValue* right = RealCellOf(object, op[3].b);
    RValue* target = OwnCellOf(object, op[6].b);
    if (left == nullptr || right == nullptr || target == nullptr || !IsPlainTarget(target->kind))
        goto op_push_local_field;
    const double result = Arith(op[4].b, left->val, right->val);
    GCWriteBarrier(GetCurrentSelfObject(), object);
    StoreFieldWords(target, RealBits(result), left->flags, VALUE_REAL);
    op += 7;
    VM_JUMP();
}

op_return:
    if (VMHasCompactFrames(exec)) {
        if (op->b != kVMTypeValue || VM_LACKS(kValueBytes) || !PlainArguments(exec)) goto op_handler;
        returned = VMLoadValueWords(sp);
        goto compact_return;
    }
    goto op_return_whole;

compact_return : {
    // ret.v (op) of the value returned from a compact frame whose arguments
    // release nothing: what the handler does (owned locals freed, the
    // caller's code, locals and argument frame back, the value in the
    // deepest argument slot), then on at the call's next operation. Self,
    // other and the array owner are the caller's already. Other returns
    // take the handler, which materialises the frames first.
    auto* const frame = reinterpret_cast<const VMCompactFrame*>(exec->pFrame);
    // The end of the arguments as the caller pushed them.
    uint8_t* const end = exec->pFrame + kFrameBytes + static_cast<int64_t>(exec->argCount) * kValueBytes +
                         frame->argumentShift;
    VVObjectBase* const calleeLocals = exec->localsBorrowed == 0 ? exec->pLocals : nullptr;
    // Without arguments the value's slot is the end of the frame: the frame
    // is read first.
    uint8_t* const callerFrame = frame->callerFrame;
    const int32_t callerArgCount = frame->argCount;
    VVObjectBase* const callerLocals = frame->pLocals;
    CInstance* const callerSelf = frame->callerSelf;
    CInstance* const callerOther = frame->callerOther;
    const VMOp* const ret = op;
    translation = frame->translation;
    op = frame->resume;
    exec->pCode = frame->pCode;
    exec->localsBorrowed = frame->localsBorrowed;
    sp = end - kValueBytes;
    VMStoreValueWords(sp, returned);
    if (callerSelf != exec->pSelf || callerOther != exec->pOther) [[unlikely]] {
        // A method's call: the caller's self and other come back.
        exec->pSelf = callerSelf;
        exec->pOther = callerOther;
        CurrentArrayOwner = AsObject(callerSelf);
    }
    exec->pFrame = callerFrame;
    exec->argCount = callerArgCount;
    exec->pLocals = callerLocals;
    g_pCurrentArgs = reinterpret_cast<RValue*>(callerFrame + kFrameBytes);
    g_CurrentArgCount = callerArgCount;
    if (calleeLocals != nullptr) {
        exec->instructionPosition = ret->pos;
        exec->position = op->pos;
        stack = sp;
        FreeCalleeLocals(exec, calleeLocals);
        // A dispose method that ran may have changed the code.
        if (translation->generation != g_VMCodeGeneration) goto resync;
    }
    VM_ENTER_CODE(callerLocals);
    VM_JUMP(); // returns give room back
}

op_arg_return : {
    // push.v argument; ret.v from a compact frame: the number argument
    // returned without the push.
    const uint8_t* cell = NumberArgument(op->a);
    if (cell == nullptr || !VMHasCompactFrames(exec) || !PlainArguments(exec) || VM_SHORT_OF(kValueBytes))
        goto op_push_argument;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    returned = VMLoadValueWords(cell);
    ++op;
    goto compact_return;
}

op_arith_return : {
    // add/sub/mul.v.v; ret.v from a compact frame: the number result
    // returned without the store (it keeps the left operand's flags word).
    if (VM_LACKS(2 * kValueBytes) || !IsRealAt(sp) || !IsRealAt(sp + kValueBytes) ||
        !VMHasCompactFrames(exec) || !PlainArguments(exec))
        goto op_arith_values;
    uint32_t flags;
    std::memcpy(&flags, sp + kValueBytes + 8, sizeof flags);
    returned =
        VMMakeValueWords(RealBits(Arith(op->b, RealAt(sp + kValueBytes), RealAt(sp))), flags, VALUE_REAL);
    ++op;
    goto compact_return;
}

op_return_whole : {
    // From a whole frame: the handler, then on at the operation the frame
    // names when the caller's translation still holds it there.
    if (exec->callDepth == 0) goto op_handler;
    {
        const auto* const frame = reinterpret_cast<const VMFrame*>(exec->pFrame);
        const int32_t index = frame->returnOp - 1;
        VMBuffer* const callerBuffer = frame->pBuffer;
        VM_RUN_HANDLER();
        if (index < 0 || exec->pBuffer != callerBuffer) goto resync;
        const VMOp* const next = ReturnTarget(callerBuffer->m_pTranslation, exec->position, index);
        if (next == nullptr) goto resync;
        translation = callerBuffer->m_pTranslation;
        VM_ENTER_CODE(exec->pLocals);
        op = next;
        VM_DISPATCH();
    }
}

op_push_element_at : {
    // pushl index; conv.v.i; push.v local[]: the element at a number local.
    const RValue* at = cells[op->a];
    RValue* cell = cells[op[2].a];
    if ((at->kind & KIND_MASK) != VALUE_REAL || VM_SHORT_OF(kValueBytes)) goto op_push_local;
    const int32_t index = DoubleToInt32Truncate(at->val);
    // A struct element whose field the next instruction reads or writes:
    // the field is read or written in place of the copy of the struct
    // (which, as pushl's copy, is reported to the collector).
    if (op[3].label == &&op_push_field) {
        const RValue* element = ReadPlainElement<true>(cell, index);
        const RValue* field =
            element != nullptr ? ReadableField(reinterpret_cast<const uint8_t*>(element), op[3].b) : nullptr;
        if (field != nullptr) {
            GCWriteBarrier(GetCurrentSelfObject(), element->pObject);
            sp -= kValueBytes;
            CopyCell(sp, field);
            op += 4;
            VM_JUMP();
        }
    } else if (op[3].label == &&op_pop_field && !VM_LACKS(kValueBytes)) {
        const RValue* element = ReadPlainElement<true>(cell, index);
        VVObjectBase* const object = element != nullptr ? element->pObject : nullptr;
        RValue* const field = object != nullptr ? OwnCellOf(object, op[3].b) : nullptr;
        if (field != nullptr && MoveIntoField(object, field, sp)) {
            GCWriteBarrier(GetCurrentSelfObject(), object);
            sp += kValueBytes;
            op += 4;
            VM_JUMP();
        }
    }
    const RValue* element = ReadPlainElement(cell, index);
    if (element == nullptr) goto op_push_local;
    sp -= kValueBytes;
    CopyCell(sp, element);
    op += 3;
    VM_JUMP(); // the room was checked
}

op_pop_element_at : {
    // pushl index; conv.v.i; pop.v.v local[]: the value on top into the
    // element at a number local, in place.
    const RValue* at = cells[op->a];
    RValue* cell = cells[op[2].a];
    if ((at->kind & KIND_MASK) != VALUE_REAL || VM_SHORT_OF(kValueBytes) || VM_LACKS(kValueBytes))
        goto op_push_local;
    if (IsPlainStoredValue(KindWordAt(sp))
            ? StorePlainElement(cell, DoubleToInt32Truncate(at->val), sp) != ElementStore::kDone
            : !MoveIntoElement(cell, DoubleToInt32Truncate(at->val), sp))
        goto op_push_local;
    sp += kValueBytes;
    op += 3;
    VM_JUMP();
}

// ---- Composite operations (see their opening comment).
//
// Each reads its operands where they are (VM_OPERAND_<kind>: a number,
// else the plain sequence runs), computes, and leaves the result where
// the sequence would: pushed in place of its stack operands, or stored
// into a plain local. The room check and the operand checks come before
// anything is written, so the plain sequence can always take over.
#define VM_STACK_OPERANDS(L_, R_) (VMIsStackOperand_##L_ + VMIsStackOperand_##R_)
// The stack operand of a pair: the left one lies below the right one.
#define VM_OPERAND_S(value_, flags_, field_, at_)                                                            \
    if (!IsRealAt(at_)) goto * op->plain;                                                                    \
    value_ = RealAt(at_);                                                                                    \
    flags_ = FlagsAt(at_)
#define VM_OPERAND_L(value_, flags_, field_, at_)                                                            \
    {                                                                                                        \
        const RValue* cell_ = cells[op->field_];                                                             \
        if ((cell_->kind & KIND_MASK) != VALUE_REAL) goto * op->plain;                                       \
        value_ = cell_->val;                                                                                 \
        flags_ = cell_->flags;                                                                               \
    }
#define VM_OPERAND_A(value_, flags_, field_, at_)                                                            \
    {                                                                                                        \
        const uint8_t* argument_ = RealArgument(op->field_);                                                 \
        if (argument_ == nullptr) goto * op->plain;                                                          \
        value_ = RealAt(argument_);                                                                          \
        flags_ = FlagsAt(argument_);                                                                         \
        readsArgument = true;                                                                                \
    }
#define VM_OPERAND_K(value_, flags_, field_, at_)                                                            \
    value_ = op[op->field_].real;                                                                            \
    flags_ = 0
// The operands of a pair, after the room check.
#define VM_COMPOSITE_OPERANDS(L_, R_)                                                                        \
    constexpr int32_t stackOperands = VM_STACK_OPERANDS(L_, R_);                                             \
    if (VM_SHORT_OF(op->room) || VM_LACKS(stackOperands * kValueBytes)) goto * op->plain;                    \
    double leftValue, rightValue;                                                                            \
    uint32_t leftFlags, rightFlags;                                                                          \
    bool readsArgument = false;                                                                              \
    VM_OPERAND_##L_(leftValue, leftFlags, left, sp + (stackOperands - 1) * kValueBytes);                     \
    VM_OPERAND_##R_(rightValue, rightFlags, right, sp);                                                      \
    (void)leftFlags;                                                                                         \
    (void)rightFlags;                                                                                        \
    (void)readsArgument
// A read of an argument resets the access error flags, as the plain read does.
#define VM_ARGUMENT_READ_DONE()                                                                              \
    if (readsArgument) {                                                                                     \
        g_ArrayIndexError.failed = 0;                                                                        \
        g_VariableInstanceNotFound = false;                                                                  \
    }
#define VM_ARITH_TO_STACK(L_, R_, symbol_)                                                                   \
    {                                                                                                        \
        VM_COMPOSITE_OPERANDS(L_, R_);                                                                       \
        const double result = leftValue symbol_ rightValue;                                                  \
        VM_ARGUMENT_READ_DONE();                                                                             \
        sp += (stackOperands - 1) * kValueBytes;                                                             \
        StoreRealValue(sp, result, (op->info & 1) != 0 ? leftFlags : rightFlags);                            \
        op += op->length;                                                                                    \
        VM_JUMP();                                                                                           \
    }
#define VM_ARITH_TO_LOCAL(L_, R_, symbol_)                                                                   \
    {                                                                                                        \
        VM_COMPOSITE_OPERANDS(L_, R_);                                                                       \
        RValue* const local = cells[op->target];                                                             \
        if (!IsPlainTarget(local->kind)) goto * op->plain;                                                   \
        const double result = leftValue symbol_ rightValue;                                                  \
        VM_ARGUMENT_READ_DONE();                                                                             \
        sp += stackOperands * kValueBytes;                                                                   \
        StoreRealValue(local, result, (op->info & 1) != 0 ? leftFlags : rightFlags);                         \
        op += op->length;                                                                                    \
        VM_JUMP();                                                                                           \
    }
#define VM_ARITH_BODIES(L_, R_, name_, symbol_)                                                              \
    op_arith_##L_##R_##name_ : VM_ARITH_TO_STACK(L_, R_, symbol_);                                           \
    op_arith_##L_##R_##name_##_to_local : VM_ARITH_TO_LOCAL(L_, R_, symbol_);
#define VM_COMPOSITE_BODIES(L_, R_) VM_ARITH_OPERATIONS(VM_ARITH_BODIES, L_, R_)
    VM_OPERAND_PAIRS(VM_COMPOSITE_BODIES)
#undef VM_COMPOSITE_BODIES
#undef VM_ARITH_BODIES

    // The comparison and the branch on it: the branch counted, and not
    // taken here when the message pump is due at it (the plain branch pumps).
#define VM_COMPARE_BRANCH_BODY(L_, R_)                                                                       \
    op_compare_branch_##L_##R_ : {                                                                           \
        VM_COMPOSITE_OPERANDS(L_, R_);                                                                       \
        if (((g_VMBranchCount + 1) & 0xFFFu) == 0) goto * op->plain;                                         \
        const double difference = leftValue - rightValue;                                                    \
        if (std::isnan(difference)) goto * op->plain;                                                        \
        VM_ARGUMENT_READ_DONE();                                                                             \
        sp += stackOperands * kValueBytes;                                                                   \
        ++g_VMBranchCount;                                                                                   \
        op += CompareByMask(op->mask, difference, MathEpsilon) ? op->target : op->length;                    \
        VM_JUMP();                                                                                           \
    }
    VM_OPERAND_PAIRS(VM_COMPARE_BRANCH_BODY)
#undef VM_COMPARE_BRANCH_BODY
#undef VM_ARITH_TO_LOCAL
#undef VM_ARITH_TO_STACK
#undef VM_ARGUMENT_READ_DONE
#undef VM_COMPOSITE_OPERANDS
#undef VM_OPERAND_K
#undef VM_OPERAND_A
#undef VM_OPERAND_L
#undef VM_OPERAND_S
#undef VM_STACK_OPERANDS

op_local_append_local : {
    // s = s + t with two string locals: t's text is appended in place to a
    // string that only the local s holds, as with a text constant below.
    // Anything else (another target, a shared or borrowed text, s + s)
    // takes the operations one by one.
    RValue* cell = cells[op->a];
    const RValue* source = cells[op[1].a];
    if (op[2].b != 0 || op[3].a != op->a || (cell->kind & KIND_MASK) != VALUE_STRING ||
        (source->kind & KIND_MASK) != VALUE_STRING || source->pString == cell->pString ||
        VM_SHORT_OF(2 * kValueBytes + 8))
        goto op_push_local;
    const ValueString* added = source->pString;
    const bool hasText = added != nullptr && added->text != nullptr;
    if (!AppendToUniqueString(cell->pString, hasText ? added->text : "", hasText ? added->Length() : 0,
                              hasText && added->ascii))
        goto op_push_local;
    op += 4;
    VM_JUMP();
}

op_local_append_text : {
    // pushl s; push.s text; add.s.v; pop.v.v s: the text is appended in
    // place to a string that only the local holds; the local keeps its
    // flags, as the add's result would have.
    RValue* cell = cells[op->a];
    if ((cell->kind & KIND_MASK) != VALUE_STRING || VM_SHORT_OF(kValueBytes + 8)) goto op_push_local;
    const char* text = GameData_GetString(op[1].a);
    if (text == nullptr) text = "";
    const size_t bytes = std::strlen(text);
    if (bytes > UINT32_MAX ||
        !AppendToUniqueString(cell->pString, text, static_cast<uint32_t>(bytes), IsPlainASCII(text, bytes)))
        goto op_push_local;
    op += 4;
    VM_JUMP();
}

op_local_to_element : {
    // pushl value; pushl index; conv.v.i; pop.v.v local[]: a[i] = v with a
    // plain local v.
    const RValue* value = cells[op->a];
    const RValue* at = cells[op[1].a];
    RValue* cell = cells[op[3].a];
    if ((value->kind & KIND_MASK) == VALUE_UNSET || !IsPlainStoredValue(value->kind) ||
        (at->kind & KIND_MASK) != VALUE_REAL || VM_SHORT_OF(2 * kValueBytes) ||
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
    if ((left->kind & KIND_MASK) != VALUE_REAL || (at->kind & KIND_MASK) != VALUE_REAL ||
        !IsPlainTarget(target->kind) || VM_SHORT_OF(2 * kValueBytes))
        goto op_push_local;
    const RValue* element = ReadPlainElement(cell, DoubleToInt32Truncate(at->val));
    if (element == nullptr || (element->kind & KIND_MASK) != VALUE_REAL) goto op_push_local;
    const uint32_t flags = left->flags;
    StoreRealValue(target, Arith(op[4].b, left->val, element->val), flags);
    op += 6;
    VM_JUMP();
}

#undef VM_BRANCH_ROOM_OR_PUMP
#undef VM_NEXT_NO_PUSH
#undef VM_ENTER_CODE
#undef VM_RUN_HANDLER
#undef VM_NEXT
#undef VM_LACKS
#undef VM_JUMP
#undef VM_DISPATCH
#undef VM_SHORT_OF
}
