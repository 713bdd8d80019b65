// Watch and breakpoint-condition expressions of the remote debugger. The
// debugger compiles an expression into byte code and sends it with tables
// of the words to patch: variable ids, function ids and string pushes. The
// link patches a copy of the code, runs it in the stopped frame (or against
// a placeholder instance and fresh locals) and answers the value, or
// decides whether a breakpoint stops.
//
// What always holds: every patch offset is checked against the code's
// size before its word is written, and code that does not parse as whole
// instructions after patching is never run.
#include "Core/Debugger.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Variable.h"
#include "Debug/DebugLink.h"
#include "Debug/DebugWire.h"
#include "Objects/Instance.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kPushDebugString = 0xC0070000u;
constexpr uint32_t kIdBits = 0x07FFFFFFu;
constexpr char kUnableToEvaluate[] = "Unable to evaluate";

std::string BlockText(const uint8_t* bytes, uint32_t size) {
    if (bytes == nullptr || size == 0) return std::string();
    std::string text(reinterpret_cast<const char*>(bytes), size);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// The 32-bit word at offset lies inside the code.
bool WordFits(const std::vector<uint8_t>& code, int64_t offset) {
    return offset >= 0 && offset + 4 <= static_cast<int64_t>(code.size());
}

uint32_t LoadWord(const std::vector<uint8_t>& code, int64_t offset) {
    uint32_t word;
    std::memcpy(&word, code.data() + offset, 4);
    return word;
}

void StoreWord(std::vector<uint8_t>& code, int64_t offset, uint32_t word) {
    std::memcpy(code.data() + offset, &word, 4);
}

// The instance that is self and other of an evaluation while no frame is
// stopped: made once and held as a collector root.
CInstance* PlaceholderInstance() {
    static CInstance* placeholder = nullptr;
    if (placeholder == nullptr) {
        placeholder = new CInstance(0.0f, 0.0f, -1, -1, false);
        GCHoldPendingRoot(placeholder);
    }
    return placeholder;
}

// Runs the expression; false with "Unable to evaluate" as the result when it
// raised an error.
bool Evaluate(const DebugExpression& expression, RValue* result) {
    std::vector<const char*> strings;
    strings.reserve(expression.strings.size());
    for (const std::string& text : expression.strings)
        strings.push_back(text.c_str());
    const bool ok = Debugger_Evaluate(expression.code.data(), static_cast<int32_t>(expression.code.size()),
                                      strings.data(), static_cast<int32_t>(strings.size()),
                                      PlaceholderInstance(), result);
    if (!ok) {
        result->ReleaseIfCounted();
        CreateStringValue(result, kUnableToEvaluate);
    }
    return ok;
}

} // namespace

bool Debug_ReadExpression(DebugReader& in, bool forWatch, DebugExpression* out) {
    uint32_t size = 0;
    in.Block(&size); // the name: read and not used
    const uint32_t codeSize = in.U32();
    const uint8_t* code = in.Bytes(codeSize);
    if (!in.Ok()) return false;
    out->code.assign(code, code + codeSize);
    out->resolved = true;

    const uint32_t variableGroups = in.U32();
    for (uint32_t g = 0; g < variableGroups && in.Ok(); ++g) {
        const uint8_t* nameBytes = in.Block(&size);
        const std::string name = BlockText(nameBytes, size);
        const uint32_t references = in.U32();
        for (uint32_t r = 0; r < references && in.Ok(); ++r) {
            const uint32_t scope = in.U32();
            const int64_t offset = static_cast<int64_t>(in.U32()) + 4;
            if (!in.Ok()) break;
            if (!WordFits(out->code, offset)) return false;
            const int32_t id = FindVariableIdForDebugger(name.c_str(), static_cast<int32_t>(scope));
            if (id == -1 && forWatch) {
                out->resolved = false;
                continue;
            }
            const uint32_t word = LoadWord(out->code, offset);
            StoreWord(out->code, offset, (word & ~kIdBits) | (static_cast<uint32_t>(id) & kIdBits));
        }
    }

    const uint32_t functionGroups = in.U32();
    for (uint32_t g = 0; g < functionGroups && in.Ok(); ++g) {
        const uint8_t* nameBytes = in.Block(&size);
        const std::string name = BlockText(nameBytes, size);
        int32_t id = -1;
        FindFunctionId(name.c_str(), &id);
        const uint32_t references = in.U32();
        for (uint32_t r = 0; r < references && in.Ok(); ++r) {
            const int64_t offset = static_cast<int64_t>(in.U32()) + (forWatch ? 0 : 4);
            if (!in.Ok()) break;
            if (!WordFits(out->code, offset)) return false;
            StoreWord(out->code, offset, static_cast<uint32_t>(id));
        }
    }

    const uint32_t stringCount = in.U32();
    out->strings.clear();
    for (uint32_t i = 0; i < stringCount && in.Ok(); ++i) {
        const uint8_t* bytes = in.Block(&size);
        out->strings.push_back(BlockText(bytes, size));
    }

    const uint32_t pushes = in.U32();
    for (uint32_t i = 0; i < pushes && in.Ok(); ++i) {
        const int64_t offset = in.U32();
        if (!in.Ok()) break;
        // The push word before the operand that holds the string's number.
        if (!WordFits(out->code, offset - 4) || !WordFits(out->code, offset)) return false;
        StoreWord(out->code, offset - 4, kPushDebugString);
    }
    if (!in.Ok()) return false;
    return Debugger_CodeParses(out->code.data(), static_cast<int32_t>(out->code.size()));
}

void Debug_WriteWatches(DebugWriter& reply, DebugReader& request) {
    const uint32_t n = request.U32();
    if (!request.Ok()) return;
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = request.U32();
        if (!request.Ok()) break;
        DebugExpression expression;
        const bool read = Debug_ReadExpression(request, true, &expression);
        RValue result;
        if (read && expression.resolved) {
            Evaluate(expression, &result);
        } else {
            CreateStringValue(&result, kUnableToEvaluate);
        }
        reply.U32(id);
        Debug_WriteValue(reply, result);
        result.ReleaseIfCounted();
        // A block that did not read leaves the rest of the request unreadable.
        if (!read && !request.Ok()) break;
    }
}

bool Debug_ConditionBreaks(int32_t length, const uint8_t* condition) {
    if (length <= 0 || condition == nullptr) return true;
    DebugReader in(condition, static_cast<size_t>(length));
    DebugExpression expression;
    if (!Debug_ReadExpression(in, false, &expression)) return true;
    RValue result;
    if (!Evaluate(expression, &result)) {
        result.ReleaseIfCounted();
        return true;
    }
    double number = 0.0;
    switch (result.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        number = result.val;
        break;
    case VALUE_INT32:
        number = result.v32;
        break;
    case VALUE_INT64:
        number = static_cast<double>(result.v64);
        break;
    default:
        break;
    }
    result.ReleaseIfCounted();
    return number > 0.5;
}
