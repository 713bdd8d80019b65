#include "Core/Internal/VMLayout.h"

#include "Core/Code.h"
#include "Core/Function.h"
#include "Core/Internal/VMCodeGeneration.h"
#include "Core/Internal/VMExec.h"
#include "Core/RValue.h"

#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kWordBytes = 8;

int32_t SizeOfType(uint8_t type) {
    return type < 16 ? g_VMEntrySize[type] : 0;
}

// A growable array for the walk: the first Inline items sit in the array
// itself, more come from the memory manager's reallocation, which never
// raises. Growth that cannot be had marks the array failed and the walk
// gives up. The arrays live as long as their thread and keep their storage,
// so a walk that has been this deep before allocates nothing.
template <typename T, size_t Inline>
class ScratchArray {
public:
    ScratchArray() = default;
    ~ScratchArray() {
        if (m_items != m_inline) MemoryManager::Free(m_items);
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool failed() const { return m_failed; }
    T* begin() { return m_items; }
    T* end() { return m_items + m_size; }
    T& operator[](size_t n) { return m_items[n]; }
    T& back() { return m_items[m_size - 1]; }
    void pop_back() { --m_size; }
    void clear() {
        m_size = 0;
        m_failed = false;
    }
    // Keeps the first count items.
    void truncate(size_t count) { m_size = count; }
    // The item goes in by value: it may be one of the array's own.
    void push_back(T item) {
        if (m_size == m_capacity && !Grow(m_size + 1)) {
            m_failed = true;
            return;
        }
        m_items[m_size++] = item;
    }
    // Appends count items from outside the array.
    void append(const T* from, size_t count) {
        if (m_size + count > m_capacity && !Grow(m_size + count)) {
            m_failed = true;
            return;
        }
        if (count != 0) std::memcpy(static_cast<void*>(m_items + m_size), from, count * sizeof(T));
        m_size += count;
    }

private:
    bool Grow(size_t need) {
        size_t capacity = m_capacity * 2;
        if (capacity < need) capacity = need;
        void* old = m_items == m_inline ? nullptr : m_items;
        T* grown = static_cast<T*>(MemoryManager::Reallocate(old, capacity * sizeof(T), __FILE__, __LINE__));
        if (grown == nullptr) return false;
        if (old == nullptr) std::memcpy(static_cast<void*>(grown), m_inline, m_size * sizeof(T));
        m_items = grown;
        m_capacity = capacity;
        return true;
    }

    T m_inline[Inline];
    T* m_items = m_inline;
    size_t m_size = 0;
    size_t m_capacity = Inline;
    bool m_failed = false;
};

using EntryArray = ScratchArray<VMLayoutEntry, 256>;

// A layout that a forward branch carries to its target: its entries are
// the slice [begin, begin + count) of the saved-entry pool.
struct PendingTarget {
    int32_t offset;
    uint32_t begin;
    uint32_t count;
};

// The thread's storage for its walks.
struct LayoutScratch {
    EntryArray current;
    EntryArray taken;
    EntryArray saved;
    ScratchArray<PendingTarget, 64> targets;

    void Clear() {
        current.clear();
        taken.clear();
        saved.clear();
        targets.clear();
    }
    bool Failed() const { return current.failed() || taken.failed() || saved.failed() || targets.failed(); }
};

thread_local LayoutScratch t_scratch;

// The layout while the walk goes on: the entries, bottom first.
class Layout {
public:
    explicit Layout(EntryArray* entries) : m_entries(entries) {}

    void Push(uint8_t type, bool known = false, int32_t value = 0) {
        m_entries->push_back({type, known, value});
    }
    // Takes the top entry, which must have the size of type.
    bool Pop(uint8_t type, VMLayoutEntry* taken = nullptr) {
        if (m_entries->empty()) return false;
        const VMLayoutEntry top = m_entries->back();
        if (type == kVMLayoutWith ? top.type != kVMLayoutWith
                                  : top.type == kVMLayoutWith || SizeOfType(top.type) != SizeOfType(type))
            return false;
        m_entries->pop_back();
        if (taken != nullptr) *taken = top;
        return true;
    }
    bool PopValues(int count) {
        for (int i = 0; i < count; ++i)
            if (!Pop(kVMTypeValue)) return false;
        return true;
    }
    EntryArray& Entries() { return *m_entries; }

private:
    EntryArray* m_entries;
};

// Takes the entries of a variable reference: the index, the scope and the
// scope's extra values.
bool PopReference(uint32_t word, const uint8_t* operand, Layout& layout) {
    int32_t scope;
    if ((word & kVMOperandBit) == 0) {
        scope = VMShortOf(word);
    } else {
        uint32_t reference;
        std::memcpy(&reference, operand, sizeof reference);
        if ((reference & kRefNoIndex) == 0 || (reference & kRefWrite) != 0) {
            if (!layout.Pop(kVMTypeInt)) return false;
        }
        if ((reference & kRefScopeInField) != 0) {
            scope = VMShortOf(word);
        } else {
            VMLayoutEntry popped{};
            if (!layout.Pop(kVMTypeInt, &popped) || !popped.known) return false;
            scope = popped.value;
        }
        if ((reference & kRefInstanceScope) != 0) scope += 100000;
    }
    if (scope == -9) return layout.PopValues(1);
    if (scope == -10) return layout.PopValues(2);
    return true;
}

// The result entry of a binary instruction by its declared pair.
uint8_t BinaryResult(uint32_t kind, uint32_t pair) {
    if ((pair & 0xF) == kVMTypeValue || (pair >> 4) == kVMTypeValue) return kVMTypeValue;
    if (pair == 0x22 || pair == 0x44 || pair == 0x26) return kVMTypeInt;
    if (pair == 0x66 && kind == 0x0C) return kVMTypeString; // concatenation
    return kVMTypeDouble;
}

enum class Step { kNext, kEnds, kUnknown };

// The function id of "@@try_hook@@" (-1 while it has none).
int32_t TryHookId() {
    static int32_t id = -1;
    if (id < 0 && !FindFunctionId("@@try_hook@@", &id)) id = -1;
    return id;
}

// Applies the instruction to the layout. With inputsOnly, only the entries
// it takes are removed. forward receives the branch target, when the
// instruction jumps forward with the layout it leaves.
Step Apply(uint32_t word, const uint8_t* operand, int32_t position, bool inputsOnly, Layout& layout,
           int32_t* forward) {
    *forward = -1;
    const uint32_t opcode = word >> 24;
    const uint32_t kind = opcode & 0x1F;
    const uint8_t first = static_cast<uint8_t>(VMFirstTypeOf(word));
    const uint8_t second = static_cast<uint8_t>(VMSecondTypeOf(word));
    const bool hasOperand = (word & kVMOperandBit) != 0;
    const int32_t branchTarget = position + (static_cast<int32_t>(word << 9) >> 9) * 4;
    auto push = [&](uint8_t type, bool known = false, int32_t value = 0) {
        if (!inputsOnly) layout.Push(type, known, value);
    };

    if (opcode == 0xFF) {
        switch (VMShortOf(word)) {
        case -1:
        case -5:
        case -7:
        case -8:
        case -9:
            return Step::kNext;
        case -2:
        case -4:
            if (!layout.Pop(kVMTypeInt) || !layout.PopValues(1)) return Step::kUnknown;
            push(kVMTypeValue);
            return Step::kNext;
        case -3:
            return layout.Pop(kVMTypeInt) && layout.PopValues(2) ? Step::kNext : Step::kUnknown;
        case -6:
            push(kVMTypeInt);
            return Step::kNext;
        case -10:
            if (!layout.PopValues(1)) return Step::kUnknown;
            push(kVMTypeInt);
            return Step::kNext;
        case -11:
            push(kVMTypeValue);
            return Step::kNext;
        default:
            return Step::kUnknown; // a breakpoint: the replaced word is elsewhere
        }
    }

    switch (kind) {
    case 0x00: // push
        if (first == kVMTypeValue) {
            if (!PopReference(word, operand, layout)) return Step::kUnknown;
            push(kVMTypeValue);
        } else if (first == kVMTypeNone) {
            push(kVMTypeInt, true, VMShortOf(word));
        } else if (hasOperand) {
            if (first == kVMTypeInt) {
                int32_t value;
                std::memcpy(&value, operand, sizeof value);
                push(kVMTypeInt, true, value);
            } else if (first == kVMTypeDebugString || first == kVMTypeString) {
                push(kVMTypeString);
            } else if (first == kVMTypeDouble) {
                // A whole number is known (code positions are pushed so).
                double value;
                std::memcpy(&value, operand, sizeof value);
                const bool whole =
                    value >= INT32_MIN && value <= INT32_MAX && value == static_cast<int32_t>(value);
                push(first, whole, whole ? static_cast<int32_t>(value) : 0);
            } else if (SizeOfType(first) != 0) {
                push(first);
            }
        }
        return Step::kNext;
    case 0x01:
    case 0x02:
    case 0x03:
        push(kVMTypeValue);
        return Step::kNext;
    case 0x04:
        push(kVMTypeInt, true, VMShortOf(word));
        return Step::kNext;
    case 0x05: { // pop
        if (first != kVMTypeInt && first != kVMTypeValue) return Step::kUnknown;
        const bool noValue = second == kVMTypeDelete || second == kVMTypeUnset;
        if (!noValue && SizeOfType(second) == 0) return Step::kUnknown;
        if (first == kVMTypeInt && !noValue && !layout.Pop(second)) return Step::kUnknown;
        if (!PopReference(word, operand, layout)) return Step::kUnknown;
        if (first == kVMTypeValue && !noValue && !layout.Pop(second)) return Step::kUnknown;
        if (second == kVMTypeDelete) push(kVMTypeValue);
        return Step::kNext;
    }
    case 0x06: { // dup
        const uint32_t field = word & 0xFFFFu;
        const uint32_t typeByte = (word >> 16) & 0xFFu;
        if (typeByte > kVMTypeString) return Step::kNext;
        EntryArray& entries = layout.Entries();
        if ((field & 0x8000u) != 0) {
            if (typeByte != kVMTypeInt && typeByte != kVMTypeValue) return Step::kUnknown;
            const size_t n = field & 0x7FFu;
            const size_t m = (field >> 11) & 0xFu;
            if (entries.size() < n + m) return Step::kUnknown;
            for (size_t i = entries.size() - n - m; i < entries.size(); ++i)
                if (entries[i].type == kVMLayoutWith || SizeOfType(entries[i].type) != SizeOfType(typeByte))
                    return Step::kUnknown;
            if (inputsOnly) return Step::kNext;
            auto begin = entries.end() - static_cast<std::ptrdiff_t>(n + m);
            std::rotate(begin, begin + static_cast<std::ptrdiff_t>(m), entries.end());
            return Step::kNext;
        }
        const size_t n = (field & 0x7FFFu) + 1;
        if (entries.size() < n) return Step::kUnknown;
        for (size_t i = entries.size() - n; i < entries.size(); ++i)
            if (entries[i].type == kVMLayoutWith || SizeOfType(entries[i].type) != SizeOfType(typeByte))
                return Step::kUnknown;
        if (inputsOnly) return Step::kNext;
        for (size_t i = entries.size() - n, end = entries.size(); i < end; ++i)
            entries.push_back(entries[i]);
        return Step::kNext;
    }
    case 0x07: { // conv: a known number stays known
        VMLayoutEntry converted{};
        if (SizeOfType(first) == 0 || SizeOfType(second) == 0 || !layout.Pop(first, &converted))
            return Step::kUnknown;
        const bool number = first <= kVMTypeLong || first == kVMTypeValue;
        push(second, number && converted.known, converted.value);
        return Step::kNext;
    }
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x14: // binary
    case 0x15: // set
        if (SizeOfType(first) == 0 || SizeOfType(second) == 0 || !layout.Pop(first) || !layout.Pop(second))
            return Step::kUnknown;
        push(kind == 0x15 ? static_cast<uint8_t>(kVMTypeBool) : BinaryResult(kind, (word >> 16) & 0xFFu));
        return Step::kNext;
    case 0x11:
    case 0x12: // neg, not: in place; a string grows into a value
        if (SizeOfType(first) == 0) return Step::kNext;
        if (!layout.Pop(first)) return Step::kUnknown;
        push(first == kVMTypeString ? static_cast<uint8_t>(kVMTypeValue) : first);
        return Step::kNext;
    case 0x16: // b
        *forward = branchTarget;
        return Step::kEnds;
    case 0x17:
    case 0x18: // bt, bf
        if (!layout.Pop(kVMTypeInt)) return Step::kUnknown;
        *forward = branchTarget;
        return Step::kNext;
    case 0x19: { // call
        const int argc = static_cast<int>(word & 0xFFFFu);
        // The try hook with a known catch position: an exception resumes
        // there with the thrown value where the hook's arguments were,
        // which is the layout the call leaves (its result in their place).
        int32_t catchPosition = -1;
        if (first == kVMTypeInt && hasOperand && argc == 2 && !layout.Entries().empty()) {
            int32_t id;
            std::memcpy(&id, operand, sizeof id);
            const VMLayoutEntry& top = layout.Entries().back();
            if (id >= 0 && id == TryHookId() && top.type == kVMTypeValue && top.known)
                catchPosition = top.value;
        }
        if (first == kVMTypeInt && hasOperand) {
            if (!layout.PopValues(argc)) return Step::kUnknown;
        } else if (first == kVMTypeValue) {
            if (!layout.PopValues(argc + 2)) return Step::kUnknown;
        } else {
            return Step::kUnknown;
        }
        push(kVMTypeValue);
        if (catchPosition > position && catchPosition % 4 == 0) *forward = catchPosition;
        return Step::kNext;
    }
    case 0x1A: { // pushenv
        if ((word & (1u << 23)) != 0) {
            if (!layout.PopValues(1)) return Step::kUnknown;
        } else {
            VMLayoutEntry target{};
            if (!layout.Pop(kVMTypeInt, &target)) return Step::kUnknown;
            if (target.known && target.value == -9 && !layout.PopValues(1)) return Step::kUnknown;
        }
        push(kVMLayoutWith);
        *forward = branchTarget;
        return Step::kNext;
    }
    case 0x1B: // popenv
        return layout.Pop(kVMLayoutWith) ? Step::kNext : Step::kUnknown;
    case 0x1C: // ret
    case 0x1D: // exit
        return Step::kEnds;
    default: // popz
        if (SizeOfType(first) != 0 && !layout.Pop(first)) return Step::kUnknown;
        return Step::kNext;
    }
}

} // namespace

namespace {

// The layouts found, kept per code stream and position until the code
// changes (g_VMCodeGeneration: code objects made or destroyed, words
// rewritten), so that the errors raised again and again at the same places
// walk their code once. A small cache by position, one layout a line; a
// layout deeper than a line holds is walked each time.
struct CachedLayout {
    const uint8_t* code = nullptr;
    int32_t size = 0;
    int32_t position = -1;
    uint32_t generation = 0;
    bool found = false;
    uint32_t inputs = 0;
    uint32_t count = 0;
    VMLayoutEntry items[30];
};
constexpr size_t kCachedLayouts = 64;
thread_local CachedLayout t_layouts[kCachedLayouts];

CachedLayout& CachedLayoutFor(const uint8_t* code, int32_t position) {
    const uintptr_t key =
        reinterpret_cast<uintptr_t>(code) ^ (static_cast<uintptr_t>(position) * 0x9E3779B1u);
    return t_layouts[(key ^ (key >> 17)) % kCachedLayouts];
}

bool WalkToLayout(const uint8_t* code, int32_t size, int32_t position, VMLayoutEntries* entries,
                  size_t* inputs);

} // namespace

bool VMStackLayoutAt(const uint8_t* code, int32_t size, int32_t position, VMLayoutEntries* entries,
                     size_t* inputs) {
    *entries = VMLayoutEntries{};
    if (code == nullptr || position < 0 || position > size - 4) return false;
    CachedLayout& cached = CachedLayoutFor(code, position);
    if (cached.code == code && cached.size == size && cached.position == position &&
        cached.generation == g_VMCodeGeneration) {
        if (!cached.found) return false;
        entries->items = cached.items;
        entries->count = cached.count;
        *inputs = cached.inputs;
        return true;
    }
    const bool found = WalkToLayout(code, size, position, entries, inputs);
    if (found && entries->count > sizeof cached.items / sizeof cached.items[0]) return true;
    cached.code = code;
    cached.size = size;
    cached.position = position;
    cached.generation = g_VMCodeGeneration;
    cached.found = found;
    cached.inputs = found ? static_cast<uint32_t>(*inputs) : 0;
    cached.count = found ? static_cast<uint32_t>(entries->count) : 0;
    if (found) {
        std::memcpy(static_cast<void*>(cached.items), entries->items, entries->count * sizeof(VMLayoutEntry));
        entries->items = cached.items;
    }
    return found;
}

namespace {

// The walk of VMStackLayoutAt: the instructions in order from the start,
// following the branches forward.
bool WalkToLayout(const uint8_t* code, int32_t size, int32_t position, VMLayoutEntries* entries,
                  size_t* inputs) {
    LayoutScratch& scratch = t_scratch;
    scratch.Clear();
    // Layouts that forward branches carry to their targets, each saved once
    // (the first branch to a target decides its layout).
    auto findTarget = [&scratch](int32_t offset) -> PendingTarget* {
        for (PendingTarget& target : scratch.targets)
            if (target.offset == offset) return &target;
        return nullptr;
    };
    EntryArray& current = scratch.current;
    // The smallest offset a pending target has: the walk looks the targets
    // up only there.
    int32_t nearest = INT32_MAX;
    bool reached = true;
    for (int32_t offset = 0; offset <= size - 4;) {
        const uint32_t word = VMReadCodeWord(code, offset);
        const int32_t next = VMNextInstruction(word, offset);
        if (next > size) return false;
        if (offset >= nearest) {
            // The target here is taken; those the walk has passed lie inside
            // an instruction and are never reached. The rest give the next
            // nearest.
            nearest = INT32_MAX;
            for (size_t i = 0; i < scratch.targets.size();) {
                const PendingTarget target = scratch.targets[i];
                if (target.offset > offset) {
                    nearest = std::min(nearest, target.offset);
                    ++i;
                    continue;
                }
                if (target.offset == offset) {
                    if (!reached) {
                        current.clear();
                        current.append(&scratch.saved[target.begin], target.count);
                    }
                    reached = true;
                }
                scratch.targets[i] = scratch.targets.back();
                scratch.targets.pop_back();
            }
        }
        if (!reached) {
            // Only a backward branch could lead here: nothing is known.
            if (offset == position) return false;
            offset = next;
            continue;
        }
        Layout layout(&current);
        if (offset == position) {
            EntryArray& taken = scratch.taken;
            taken.append(current.begin(), current.size());
            Layout inputsLayout(&taken);
            int32_t forward;
            if (scratch.Failed() ||
                Apply(word, code + offset + 4, offset, true, inputsLayout, &forward) == Step::kUnknown)
                return false;
            *inputs = current.size() - taken.size();
            entries->items = current.begin();
            entries->count = current.size();
            return true;
        }
        int32_t forward = -1;
        const Step step = Apply(word, code + offset + 4, offset, false, layout, &forward);
        if (step == Step::kUnknown) return false;
        if (forward > offset && findTarget(forward) == nullptr) {
            nearest = std::min(nearest, forward);
            scratch.targets.push_back({forward, static_cast<uint32_t>(scratch.saved.size()),
                                       static_cast<uint32_t>(current.size())});
            scratch.saved.append(current.begin(), current.size());
        }
        if (scratch.Failed()) return false;
        reached = step == Step::kNext;
        offset = next;
    }
    return false;
}

} // namespace

int32_t VMInstructionEndingAt(const uint8_t* code, int32_t size, int32_t next) {
    if (code == nullptr) return -1;
    for (int32_t offset = 0; offset <= size - 4;) {
        const int32_t after = VMNextInstruction(VMReadCodeWord(code, offset), offset);
        if (after == next) return offset;
        if (after > next) return -1;
        offset = after;
    }
    return -1;
}

namespace {

// The bytes of an entry at at; a with-block record's from its top word.
int32_t BytesOf(const VMLayoutEntry& entry, const uint8_t* at) {
    if (entry.type != kVMLayoutWith) return SizeOfType(entry.type);
    uint64_t topWord;
    std::memcpy(&topWord, at, sizeof topWord);
    return (topWord == ~uint64_t{0} ? 5 : topWord != 0 ? 4 : 3) * kWordBytes;
}

} // namespace

namespace {

// The top entries that span top to bottom exactly are released (all of them
// when whole is set); nothing is when their sizes do not add up to that.
void ReleaseTopEntries(const VMLayoutEntries& entries, size_t skip, uint8_t* top, const uint8_t* bottom,
                       bool whole) {
    if (skip > entries.size()) return;
    // The sizes first: nothing is released unless they span exactly top to bottom.
    const uint8_t* at = top;
    size_t spanned = 0;
    for (auto entry = entries.rbegin(); entry != entries.rend() && (whole || at < bottom); ++entry) {
        if (at >= bottom) return;
        at += BytesOf(*entry, at);
        ++spanned;
    }
    if (at != bottom || spanned < skip) return;
    uint8_t* cursor = top;
    size_t index = 0;
    for (auto entry = entries.rbegin(); index < spanned; ++entry, ++index) {
        const int32_t bytes = BytesOf(*entry, cursor);
        // The list of a long with-block belongs to the run's registry.
        if (index < skip || entry->type == kVMLayoutWith) {
            cursor += bytes;
            continue;
        }
        if (entry->type == kVMTypeString) {
            RValue text;
            std::memcpy(&text.pString, cursor, sizeof text.pString);
            text.kind = VALUE_STRING;
            if (text.pString != nullptr) text.ReleaseIfCounted();
        } else if (entry->type == kVMTypeValue) {
            RValue value;
            VMLoadValue(&value, cursor);
            value.ReleaseIfCounted();
            value.kind = VALUE_UNDEFINED;
            VMStoreValue(cursor, value);
        }
        cursor += bytes;
    }
}

} // namespace

void VMReleaseLayoutEntries(const VMLayoutEntries& entries, size_t skip, uint8_t* top,
                            const uint8_t* bottom) {
    ReleaseTopEntries(entries, skip, top, bottom, true);
}

uint8_t* VMLayoutTop(const VMLayoutEntries& entries, uint8_t* bottom) {
    return VMLayoutWalk(entries, bottom, nullptr, nullptr);
}

uint8_t* VMLayoutWalk(const VMLayoutEntries& entries, uint8_t* bottom, VMLayoutVisitor visit, void* context) {
    uint8_t* at = bottom;
    for (const VMLayoutEntry& entry : entries) {
        if (entry.type != kVMLayoutWith) {
            at -= SizeOfType(entry.type);
            if (visit != nullptr) visit(entry, at, SizeOfType(entry.type), context);
            continue;
        }
        // A record of 3, 4 or 5 words whose top word says so; exactly one
        // of the three must fit.
        uint8_t* found = nullptr;
        for (int32_t words = 3; words <= 5; ++words) {
            uint8_t* start = at - static_cast<int64_t>(words) * kWordBytes;
            if (BytesOf(entry, start) != words * kWordBytes) continue;
            if (found != nullptr) return nullptr;
            found = start;
        }
        if (found == nullptr) return nullptr;
        if (visit != nullptr) visit(entry, found, static_cast<int32_t>(at - found), context);
        at = found;
    }
    return at;
}

void VMReleaseLayoutEntriesAbove(const VMLayoutEntries& entries, size_t skip, uint8_t* top,
                                 const uint8_t* limit) {
    ReleaseTopEntries(entries, skip, top, limit, false);
}
