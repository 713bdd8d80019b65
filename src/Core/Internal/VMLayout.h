// The stack layout of bytecode: the types of the entries a piece of code has
// pushed (and not yet popped) before one of its instructions runs. Stack
// entries carry no tag, but every instruction states the types it pops and
// pushes, so the layout follows from the code alone: it is found by walking
// the instructions in order, following the branches forward, once per code
// and position while the code stays as it is.
//
// The interpreter uses it when an exception leaves a run, or unwinds to a
// script try: the entries that each level it leaves had on the stack (other
// than call arguments, which the frames release) are released too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

// One stack entry of the layout.
struct VMLayoutEntry {
    uint8_t type; // the entry's operand type; kVMLayoutWith for a with-block record
    bool known;   // a 32-bit integer whose value the code states (value)
    int32_t value;
};

// A with-block record (three to five 8-byte words, see VMVariable.h).
inline constexpr uint8_t kVMLayoutWith = 0x10;

// The entries of a layout, bottom first. They live in storage the thread
// keeps for its layouts and stay valid until its next VMStackLayoutAt; a
// caller may drop top entries by lowering count.
struct VMLayoutEntries {
    const VMLayoutEntry* items = nullptr;
    size_t count = 0;

    size_t size() const { return count; }
    const VMLayoutEntry& operator[](size_t n) const { return items[n]; }
    const VMLayoutEntry* begin() const { return items; }
    const VMLayoutEntry* end() const { return items + count; }
    std::reverse_iterator<const VMLayoutEntry*> rbegin() const { return std::reverse_iterator(end()); }
    std::reverse_iterator<const VMLayoutEntry*> rend() const { return std::reverse_iterator(begin()); }
};

// The entries (bottom first) that the code has pushed just before the
// instruction at position runs, and how many of the top ones that
// instruction takes. False when the layout cannot be told (the instruction
// is not reached by a walk that knows every type, or the code does not
// agree with itself, or the walk needs more memory than can be had).
//
// The unwinding of an error asks for layouts, the out-of-memory error among
// them: the walk never raises and never allocates through operator new; its
// storage is the thread's own, kept from walk to walk, which grows through
// the memory manager's non-raising reallocation only for unusually deep
// stacks.
bool VMStackLayoutAt(const uint8_t* code, int32_t size, int32_t position, VMLayoutEntries* entries,
                     size_t* inputs);

// The position of the instruction that ends at next (the call instruction a
// frame returns behind); -1 when no instruction ends there.
int32_t VMInstructionEndingAt(const uint8_t* code, int32_t size, int32_t next);

// Releases the strings and counted values of the entries that lie between
// top and bottom (top the lower address), except the top skip entries,
// when their sizes add up to exactly that span; a with-block record's size
// is read from its top word. Nothing is released when they do not add up.
void VMReleaseLayoutEntries(const VMLayoutEntries& entries, size_t skip, uint8_t* top, const uint8_t* bottom);
// Where the entries end when they begin at bottom (the stack pointer before
// the instruction whose layout they are); null when the size of a
// with-block record cannot be told from its top word.
uint8_t* VMLayoutTop(const VMLayoutEntries& entries, uint8_t* bottom);
// VMLayoutTop, calling visit (when not null) for each entry from the bottom
// up with its address and size in bytes. Entries already visited stay
// visited when the walk then fails (null).
using VMLayoutVisitor = void (*)(const VMLayoutEntry& entry, uint8_t* at, int32_t bytes, void* context);
uint8_t* VMLayoutWalk(const VMLayoutEntries& entries, uint8_t* bottom, VMLayoutVisitor visit, void* context);
// VMReleaseLayoutEntries for the top entries only: those between top and limit
// (a position inside the layout, such as where a script try was set up),
// when the sizes of the top ones add up to exactly that span.
void VMReleaseLayoutEntriesAbove(const VMLayoutEntries& entries, size_t skip, uint8_t* top,
                                 const uint8_t* limit);
