/*
 * Wraps each code entry of the loaded game in an object on a global list and turns its instruction
 * stream into a table of handler pointers. Constructing a CCode looks the entry up, either as a
 * compiled function or as a stream held by a VMBuffer, and links it in. Prepare later walks the
 * stream once, picking a handler per instruction and recording which word starts which
 * instruction. Buffers over the same stream address share one reference-counted set of tables,
 * found through a process-wide map, so a buffer must leave that map before its stream goes away.
 */
#include "Core/Code.h"

#include "Core/CompiledGame.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/Internal/VMCodeGeneration.h"
#include "Core/Internal/VMExec.h"
#include "Core/Method.h"
#include "Core/RuntimeOptions.h"
#include "Core/Variable.h"
#include "Platform/Hash.h"

#include <cstring>

// Head of a singly linked list with the newest object first; constructors push here and
// destructors unlink.
CCode* g_pFirstCode = nullptr;
uint32_t g_VMCodeGeneration = 0;
int32_t g_TotalCodeBlocks = 0;

namespace {

// Instruction word fields.
constexpr uint32_t kOperandBit = 0x40000000u;
inline uint32_t KindOf(uint32_t word) {
    return (word >> 24) & 0x1Fu;
}
inline uint32_t FirstTypeOf(uint32_t word) {
    return (word >> 16) & 0xFu;
}

constexpr uint32_t kKindPop = 0x05;
constexpr uint32_t kKindConv = 0x07;
constexpr uint32_t kKindCall = 0x19;
// Call ids below 100000 take the builtin path and 100000 to 499998 the script path; 499999 and ids
// from 500000 up keep the ordinary table handler.
constexpr int32_t kFirstScriptFunctionId = 100000;
constexpr int32_t kFirstExtensionFunctionId = 500000;
constexpr int32_t kNotAScriptFunctionId = 499999;

// Handler tables are shared by every buffer over the same stream and freed
// when the last of them lets go. The count sits in front of the handler
// entries, so m_pHandlers stays a plain array of handlers.
struct TableHeader {
    int32_t users;
    int32_t wordCount;
    // Allocated apart from the header but owned by it, so both are freed together; each sharing
    // buffer's m_pWordIndex points at this same array.
    int32_t* wordIndex;
};
static_assert(sizeof(TableHeader) == 16, "handler entries stay 16-byte aligned");

// Steps back over the 16-byte header, so it is valid only for a pointer that Prepare stored in
// m_pHandlers.
TableHeader* HeaderOf(VMHandler* handlers) {
    return reinterpret_cast<TableHeader*>(reinterpret_cast<uint8_t*>(handlers) - sizeof(TableHeader));
}

void ReleaseTables(VMHandler* handlers) {
    TableHeader* header = HeaderOf(handlers);
    if (--header->users > 0) return;
    MEMORY_FREE(header->wordIndex);
    MEMORY_FREE(header);
}

// The code-buffer debug map: stream address -> the first buffer prepared for
// it.
using CodeBufferMap = COpenHashMap<uint64_t, VMBuffer*, CodePointerKeyTraits>;
// It is never destroyed, so buffers may still be destroyed during exit.
CodeBufferMap& DebugMap() {
    static CodeBufferMap* const map = [] {
        auto* made = new CodeBufferMap();
        made->Init(8);
        return made;
    }();
    return *map;
}

uint64_t StreamKey(const uint8_t* code) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(code));
}

uint32_t ReadWord(const uint8_t* code, int32_t offset) {
    return VMReadCodeWord(code, offset);
}

// Offset of the instruction after the one at offset.
int32_t NextInstruction(uint32_t word, int32_t offset) {
    return VMNextInstruction(word, offset);
}

// The handler an instruction gets: its kind's entry of the handler table, or
// the fast path of the forms that have one. The operand is read only when it
// lies inside the stream.
VMHandler HandlerFor(const uint8_t* code, int32_t size, int32_t offset, uint32_t word) {
    // The kind is five bits, so the final table lookup uses an index of at most 31. For example,
    // word 0x4555FFF9 has kind 5, both type fields 5, low half 0xFFF9 and the operand bit set, so
    // it gets PopLocalFastPath; without the operand bit it would get the table entry for kind 5.
    const uint32_t kind = KindOf(word);
    const bool hasOperand = (word & kOperandBit) != 0;
    switch (kind) {
    case kKindCall:
        if (FirstTypeOf(word) == 2 && hasOperand && offset + 8 <= size) {
            const int32_t function = static_cast<int32_t>(ReadWord(code, offset + 4));
            if (function >= kFirstScriptFunctionId && function < kFirstExtensionFunctionId &&
                function != kNotAScriptFunctionId)
                return CallScriptFastPath;
            if (function < kFirstScriptFunctionId) return CallBuiltinFastPath;
        }
        break;
    case kKindConv:
        if (((word >> 8) & 0xFu) == 0 && ((word >> 16) & 0xFFu) == 0x52) return IntToRealFastPath;
        break;
    case kKindPop:
        if (FirstTypeOf(word) == 5 && ((word >> 20) & 0xFu) == 5 && (word & 0xFFFFu) == 0xFFF9 && hasOperand)
            return PopLocalFastPath;
        break;
    default:
        break;
    }
    return g_VMHandlers[kind];
}

} // namespace

VMHandler VMPreparedHandlerFor(const uint8_t* code, int32_t size, int32_t offset, uint32_t word) {
    return HandlerFor(code, size, offset, word);
}

int32_t CountVMInstructions(const uint8_t* code, int32_t size) {
    if (code == nullptr) return 0;
    int32_t count = 0;
    // A word is read only while four bytes remain, so trailing bytes short of a word are ignored,
    // and an instruction whose operand runs past the end still counts once.
    for (int32_t offset = 0; offset <= size - 4; ++count)
        offset = NextInstruction(ReadWord(code, offset), offset);
    return count;
}

// ---------------------------------------------------------------------------
// VMBuffer

VMBuffer::~VMBuffer() {
    VMFreeTranslation(m_pTranslation);
    m_pTranslation = nullptr;
    // This needs m_pCode, which is the map key, so the stream pointer is cleared only at the end
    // of the destructor.
    FreeDebugTables();
    if (m_pCode != nullptr) {
        // The map must not name a buffer that no longer exists.
        CodeBufferMap& map = DebugMap();
        const CodeBufferMap::Entry* entry = map.Find(StreamKey(m_pCode));
        // A buffer that borrowed its tables is not the one the map names, and must leave the
        // owner's entry in place.
        if (entry != nullptr && entry->value == this) map.Delete(StreamKey(m_pCode));
    }
    // Tables taken over from another buffer over the same stream.
    if (m_pHandlers != nullptr) ReleaseTables(m_pHandlers);
    m_pHandlers = nullptr;
    m_pWordIndex = nullptr;
    // Streams inside the loaded game data are only borrowed; any other stream belongs to this
    // buffer.
    if (m_pCode != nullptr && !IsGameDataPointer(m_pCode)) MEMORY_FREE(m_pCode);
    m_pCode = nullptr;
}

// Only the buffer named in the map gives up its tables here. Borrowers keep theirs, since the
// count holds the block until the last user leaves. The map entry stays, so a later Prepare on
// this buffer builds new tables, while one on another buffer takes the entry over.
void VMBuffer::FreeDebugTables() {
    if (m_pCode == nullptr || m_pHandlers == nullptr) return;
    const CodeBufferMap::Entry* entry = DebugMap().Find(StreamKey(m_pCode));
    if (entry == nullptr || entry->value != this) return;
    ReleaseTables(m_pHandlers);
    m_pHandlers = nullptr;
    m_pWordIndex = nullptr;
}

void VMBuffer::Prepare() {
    // Repeated calls are cheap and never take a second reference.
    if (m_pHandlers != nullptr) return;
    // A buffer without a stream has nothing to share.
    if (m_pCode != nullptr) {
        CodeBufferMap& map = DebugMap();
        const uint64_t key = StreamKey(m_pCode);
        if (const CodeBufferMap::Entry* entry = map.Find(key); entry != nullptr && entry->value != this) {
            VMBuffer* owner = entry->value;
            // An owner whose tables were freed hands the stream over to this one.
            if (owner->m_pHandlers != nullptr) {
                // The borrower takes its own reference, so the tables survive even if the owner is
                // destroyed first.
                ++HeaderOf(owner->m_pHandlers)->users;
                m_pHandlers = owner->m_pHandlers;
                m_pWordIndex = owner->m_pWordIndex;
                return;
            }
        }
        map.Insert(key, this);
    }

    // A missing stream or a size that is not positive becomes 0, which still yields valid tables
    // with no instructions.
    const int32_t size = m_pCode != nullptr && m_size > 0 ? m_size : 0;
    const int32_t count = CountVMInstructions(m_pCode, size);
    const int32_t words = size / 4;

    // One zeroed block holds the header, one handler per instruction and a spare entry that stays
    // null after the last.
    auto* header = static_cast<TableHeader*>(
        MEMORY_ALLOC_ZERO(sizeof(TableHeader) + (static_cast<size_t>(count) + 1) * sizeof(VMHandler)));
    auto* wordIndex = static_cast<int32_t*>(MEMORY_ALLOC((static_cast<size_t>(words) + 1) * sizeof(int32_t)));
    for (int32_t i = 0; i < words; ++i)
        wordIndex[i] = -1;
    // With 12 bytes whose first instruction takes 8 and second 4, the finished index is 0, -1, 1,
    // 0: the -1 marks an operand word, and the last slot stands for the end offset.
    wordIndex[words] = 0;
    header->users = 1;
    header->wordCount = words;
    header->wordIndex = wordIndex;
    auto* handlers = reinterpret_cast<VMHandler*>(header + 1);

    int32_t n = 0;
    // Steps exactly as CountVMInstructions does, which keeps n within the entries allocated from
    // its count.
    for (int32_t offset = 0; offset <= size - 4; ++n) {
        const uint32_t word = ReadWord(m_pCode, offset);
        wordIndex[offset / 4] = n;
        handlers[n] = HandlerFor(m_pCode, size, offset, word);
        offset = NextInstruction(word, offset);
    }
    m_pHandlers = handlers;
    m_pWordIndex = wordIndex;
}

// ---------------------------------------------------------------------------
// CCode

CCode::CCode(int32_t index, int32_t kind) {
    // The top bit of index is a flag, not part of the entry number: 0x80000005 selects entry 5 and
    // sets the top bit of m_kindBits.
    const int32_t entryIndex = index & 0x7FFFFFFF;
    const int32_t constructorBit = static_cast<int32_t>(static_cast<uint32_t>(index) & 0x80000000u);
    m_kind = kind + 1;
    m_flag = true;
    m_index = entryIndex;
    int32_t flags = 0;

    if (g_CompiledCode) {
        if (CompiledFunction* entry = GetCompiledFunction(entryIndex)) {
            m_pFunction = entry;
            m_pName = entry->name;
            if (IsCompiledScriptName(m_pName)) m_scriptFlag = 1;
        }
    } else if (entryIndex < GameData_CodeEntryCount()) {
        CodeRecord record;
        if (GameData_ReadCodeRecord(entryIndex, &record)) {
            m_pVM = new VMBuffer();
            m_pVM->m_size = record.size;
            m_pVM->m_localsCount = record.localsCount;
            m_pVM->m_flags = record.flags;
            m_pVM->m_pCode = record.code;
            m_pName = record.name;
            if (g_VariableNewLayout) {
                m_scriptFlag = record.extra;
                m_localsCount = record.localsCount;
                // The low 13 bits are the argument count and the rest goes to m_kindBits: flags of
                // 0x4003 give 3 arguments and kind bits 2. In the old layout flags stays 0.
                m_argumentCount = record.flags & 0x1FFF;
                flags = record.flags;
            }
            if (const char* source = GameData_GetSourceText(entryIndex)) {
                m_pSource = source;
                m_pSource2 = source;
            }
            // The first word is a count of words; the limit keeps its byte size, four times as
            // large, within a signed 32-bit integer.
            if (uint32_t* words = GetCodeRecord(entryIndex); words != nullptr && words[0] <= 0x1FFFFFFFu) {
                m_pVMDebug = new VMBuffer();
                m_pVMDebug->m_size = static_cast<int32_t>(words[0] * 4);
                m_pVMDebug->m_pCode = reinterpret_cast<uint8_t*>(words + 1);
            }
        }
    }
    m_kindBits = (flags >> 13) | constructorBit;

    // Linked even when no entry was found, so the list and the count cover such objects too.
    m_pNext = g_pFirstCode;
    g_pFirstCode = this;
    ++g_TotalCodeBlocks;
    VMCodeObjectsChanged();
}

CCode::~CCode() {
    VMCodeObjectsChanged();
    if (!m_detached) {
        // Walking the links rather than the nodes lets the head be removed like any other element;
        // the count drops only if the object was found.
        for (CCode** link = &g_pFirstCode; *link != nullptr; link = &(*link)->m_pNext) {
            if (*link == this) {
                *link = m_pNext;
                --g_TotalCodeBlocks;
                break;
            }
        }
    }
    delete m_pVM;
    m_pVM = nullptr;
    if (m_pVMDebug != nullptr) {
        // The word table belongs to the debug information.
        m_pVMDebug->m_pCode = nullptr;
        delete m_pVMDebug;
        m_pVMDebug = nullptr;
    }
    m_value.ReleaseIfCounted();
}
