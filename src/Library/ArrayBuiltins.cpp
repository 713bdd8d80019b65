/*
 * Implements the array functions scripts can call, with the comparison and sorting helpers they
 * share, and lists them in a table of names, functions and argument counts. A built-in reads its
 * arguments through getters and returns at once when one gives null, then writes its answer to
 * result. Elements carry references, so they are either stored through the element setters or
 * moved as raw bytes when the number of holders stays the same. Many built-ins visit a range taken
 * from optional offset and count arguments. Those that call back into script check for a pending
 * exception and for a shortened array around each call, because the script may change the array
 * being visited.
 */
#include "Library/ArrayBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Base/ArrayMakers.h"
#include "Base/Random.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Operators.h"
#include "Core/Prototype.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>

// The last record belongs to the innermost script-ordered sort now running. A comparator that
// sorts another array pushes its own record on top and pops it before the outer sort goes on.
std::vector<SortComparatorRecord> SortComparatorStack;

namespace {

// ---- Small value helpers -------------------------------------------------------------

inline uint32_t KindOf(const RValue* value) {
    // The kind field can hold bits beside the kind itself, so kinds are compared after masking.
    return value->kind & KIND_MASK;
}

// A value can have the array kind and still have no record. Code that reads pArray must pass this
// test first, or take its array from a getter that returned one.
inline bool IsArrayWithRecord(const RValue* value) {
    return KindOf(value) == VALUE_ARRAY && value->pArray != nullptr;
}

inline int LengthOf(const ValueArray* array) {
    return array != nullptr ? array->length : 0;
}

// The variable a pointer value (kind 3) points to; any other value itself.
inline RValue* FollowPointer(RValue* value) {
    // Follows one step only: a pointer to a pointer gives the inner pointer value, not its target.
    if (KindOf(value) == VALUE_PTR && value->ptr != nullptr) return static_cast<RValue*>(value->ptr);
    return value;
}

inline void SetNumber(RValue& result, double number) {
    // The old value must give up its reference before val is overwritten, or that reference would
    // be lost and never released.
    result.ReleaseIfCounted();
    result.val = number;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

inline void SetBool(RValue& result, bool value) {
    result.ReleaseIfCounted();
    result.val = value ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// Exchanges two element slots as they are: no reference changes.
inline void SwapSlots(RValue* a, RValue* b) {
    // Copying raw bytes runs no assignment code. Each reference is held by exactly one of the two
    // slots before and after, so no count has to change.
    unsigned char scratch[sizeof(RValue)];
    std::memcpy(scratch, static_cast<void*>(a), sizeof(RValue));
    std::memcpy(static_cast<void*>(a), static_cast<void*>(b), sizeof(RValue));
    std::memcpy(static_cast<void*>(b), scratch, sizeof(RValue));
}

// An array length a built-in is about to make; lengths past the int32 range
// raise the allocation error growth raises for them.
bool LengthFits(int64_t length) {
    // The largest int32 value itself is already refused, which F_ArrayCopy relies on to raise this
    // error. Callers add their lengths in 64 bits first, since a sum that had wrapped would look
    // small and pass here.
    if (length < INT32_MAX) return true;
    RaiseRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                      static_cast<unsigned long long>(length) * sizeof(RValue));
    return false;
}

// ---- Visiting ranges -----------------------------------------------------------------

// The elements a range built-in visits: count elements from start, one step
// forwards (+1) or backwards (-1) at a time.
struct VisitRange {
    // The defaults describe a range that visits nothing, which is what an empty array or a NaN
    // count gives.
    int start = 0;
    int count = 0;
    int step = 1;
    // With start 3 and step -1, k from 0 to 2 gives the indices 3, 2 and 1. The result lies inside
    // the array for k below count, as long as the array keeps the length the range was made for.
    int At(int k) const { return start + k * step; }
    // The lowest index of the range's slots.
    int Lowest() const { return step > 0 ? start : start - count + 1; }
};

// The range from an offset and a count read as reals (defaults 0 and the
// length). The start is clamped into the array, counting from the end for a
// negative offset; a negative count walks backwards. NaN counts as 0.
VisitRange RangeFrom(double offset, double count, int length) {
    // With length 5, offset -2 and count -3, the start is 3 and the walk goes back over 3, 2 and
    // 1. Offset 9 with the same length starts at 4, and offset -9 starts at 0.
    VisitRange range;
    if (length <= 0) return range;
    // The clamping is done in doubles, because converting a real outside the int range to int is
    // undefined. Only the clamped value is converted.
    double start;
    if (std::isnan(offset))
        start = 0.0;
    else if (offset >= 0.0)
        start = offset < static_cast<double>(length - 1) ? offset : static_cast<double>(length - 1);
    else
        start = static_cast<double>(length) + offset > 0.0 ? static_cast<double>(length) + offset : 0.0;
    // The conversion drops the fraction, so offset 1.7 starts at 1, and -0.5 with length 5 becomes
    // 4.5 and starts at 4.
    range.start = static_cast<int>(start);
    if (std::isnan(count)) return range;
    double limit;
    if (count >= 0.0) {
        limit = static_cast<double>(length - range.start);
    } else {
        range.step = -1;
        count = -count;
        // Walking back from start there are start + 1 elements down to index 0, so from index 3 at
        // most 4 can be visited.
        limit = static_cast<double>(range.start + 1);
    }
    range.count = static_cast<int>(count < limit ? count : limit);
    return range;
}

// Reads the offset (argument offsetArg) and count (the next one) when given.
VisitRange ReadRange(int argc, const RValue* args, int offsetArg, int length) {
    // argc must be the number of arguments the script gave, not the padded number, so that an
    // absent offset or count takes its default instead of being read from the padding.
    const double offset = argc > offsetArg ? GetArgReal(args, offsetArg) : 0.0;
    const double count = argc > offsetArg + 1 ? GetArgReal(args, offsetArg + 1) : static_cast<double>(length);
    return RangeFrom(offset, count, length);
}

// ---- Callbacks -------------------------------------------------------------------------

// Calls a script function per element with a copy of the element and its
// index, with the built-in's self and other.
class ElementCallback {
public:
    // The call is prepared once here and used again for each element, so its setup is not repeated
    // within the loop.
    ElementCallback(CInstance* self, CInstance* other, const RValue* method)
        : m_call(ScriptFunctionCall::ForMethod(self, other, method)) {}

    // The call's result goes to out. False when the array no longer holds
    // the index (the callback shortened it: the iteration ends) or when a
    // script exception is unwinding.
    bool Call(const ValueArray* array, int index, RValue& out) const {
        // The range was worked out before the first callback ran, so each index is checked again
        // against the present length. Ending is the same answer as for an exception; callers that
        // must tell them apart would have to look at g_ExceptionPending.
        if (index >= array->length) return false;
        RValueHolder arguments[2];
        // The argument holds its own reference, so the element stays alive for the function even
        // if the script overwrites or removes it in the array.
        arguments[0] = array->items[index];
        arguments[1].val = static_cast<double>(index);
        arguments[1].kind = VALUE_REAL;
        // The same out value is passed for element after element; clearing it keeps the last
        // answer from being carried into this call.
        SetUndefined(out);
        m_call.Call(out, 2, arguments);
        return g_ExceptionPending == 0;
    }

    // Calls with the given arguments; false when a script exception is unwinding.
    bool CallWith(int argc, RValue* arguments, RValue& out) const {
        // No index is checked here, so a caller that reads or writes an element around the call
        // compares it with the array's length itself, as F_ArrayReduce and F_ArrayCreateExt do.
        SetUndefined(out);
        m_call.Call(out, argc, arguments);
        return g_ExceptionPending == 0;
    }

private:
    ScriptFunctionCall m_call;
};

// The callable argument n, or null (after its error) when it is none.
const RValue* ReadCallable(const RValue* args, int n, CInstance* self, CInstance* other) {
    return GetArgCallable(args, n, AsObject(self), AsObject(other));
}

// ---- Equality keys ------------------------------------------------------------------------

// An open-addressing table from 64-bit value keys to a small mark, for the
// set built-ins. Small tables live inside the object; larger ones on the heap.
class KeyTable {
public:
    explicit KeyTable(int64_t expected) {
        uint32_t capacity = kInlineSlots;
        // Twice the expected number of keys keeps the table at most half full without growing: 100
        // keys want 200 slots and get 256. The presize is capped at 4194304 slots so that a large
        // estimate with few distinct keys does not claim memory in advance; Grow takes over from
        // there.
        const int64_t wanted = expected * 2 < kMaxPresize ? expected * 2 : kMaxPresize;
        while (static_cast<int64_t>(capacity) < wanted)
            capacity <<= 1;
        if (capacity > kInlineSlots) {
            // The parentheses clear the new slots. Without them the used marks would hold
            // arbitrary values and lookups would meet keys nobody added.
            m_heap.reset(new Slot[capacity]());
            m_slots = m_heap.get();
        } else {
            m_slots = m_inline;
        }
        // The capacity is a power of two, so masking with capacity - 1 picks a slot and wraps the
        // probe at the end of the table.
        m_mask = capacity - 1;
    }
    // m_slots may point into the object's own inline slots, so a copied table would go on using
    // the slots of the one it came from.
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    // The mark of key, null when the key is not in the table.
    int32_t* Find(int64_t key) {
        // Probing goes slot by slot from the key's hash. An unused slot proves the key absent,
        // since keys are never removed, and the search is sure to meet one because at least half
        // of the slots stay free.
        for (uint32_t i = Hash(key) & m_mask;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (!slot.used) return nullptr;
            if (slot.key == key) return &slot.mark;
        }
    }

    // The mark of key, added with mark 0 when new (inserted tells which).
    int32_t* Insert(int64_t key, bool* inserted) {
        // With 32 slots the table holds 16 keys, and the next insertion doubles it, even if its
        // key turns out to be present. Growth moves the slots, so a mark pointer from an earlier
        // Find or Insert must not be used after another Insert.
        if ((m_count + 1) * 2 > m_mask + 1) Grow();
        for (uint32_t i = Hash(key) & m_mask;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (!slot.used) {
                slot.used = true;
                slot.key = key;
                slot.mark = 0;
                ++m_count;
                *inserted = true;
                return &slot.mark;
            }
            if (slot.key == key) {
                *inserted = false;
                return &slot.mark;
            }
        }
    }

    // Adds the key; true when it was not there yet.
    bool Add(int64_t key) {
        bool inserted;
        Insert(key, &inserted);
        return inserted;
    }

private:
    struct Slot {
        int64_t key;
        int32_t mark;
        bool used;
    };
    static constexpr uint32_t kInlineSlots = 32;
    static constexpr int64_t kMaxPresize = int64_t(1) << 22;

    // Only the low bits of the result choose a slot. The shifts and multiplications let the high
    // bits of the key reach them, so keys that differ only at the top do not all start at the same
    // slot.
    static uint32_t Hash(int64_t key) {
        uint64_t x = static_cast<uint64_t>(key);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return static_cast<uint32_t>(x);
    }

    void Grow() {
        const uint32_t oldCapacity = m_mask + 1;
        const uint32_t capacity = oldCapacity * 2;
        std::unique_ptr<Slot[]> grown(new Slot[capacity]());
        for (uint32_t i = 0; i < oldCapacity; ++i) {
            const Slot& slot = m_slots[i];
            if (!slot.used) continue;
            // A key's slot depends on the mask, so each key is placed anew instead of being copied
            // to its old position. The keys are known to be distinct, so looking for a free slot
            // is enough.
            uint32_t j = Hash(slot.key) & (capacity - 1);
            while (grown[j].used)
                j = (j + 1) & (capacity - 1);
            grown[j] = slot;
        }
        // The old slots are read until the loop ends, so the old heap block may be released only
        // now.
        m_heap = std::move(grown);
        m_slots = m_heap.get();
        m_mask = capacity - 1;
    }

    Slot m_inline[kInlineSlots] = {};
    std::unique_ptr<Slot[]> m_heap;
    Slot* m_slots;
    uint32_t m_mask;
    uint32_t m_count = 0;
};

// ---- Sorting -------------------------------------------------------------------------------

// An in-place sort that only ever exchanges two slots, so the elements are a
// permutation of the original ones at every moment, whatever the comparator
// does (throws, contradicts itself or stops the sort). Every index it reads
// is checked against its range, so an inconsistent order cannot lead it
// outside the array. Introsort: quicksort with a median-of-three pivot,
// insertion sort for short ranges, heapsort when the partitions degrade.
//
// Order provides Less(i, j) (element i sorts before element j), Swap(i, j)
// and Stopped() (the sort ends at once when it turns true).
template <typename Order>
class SwapSorter {
public:
    explicit SwapSorter(Order& order) : m_order(order) {}

    void Sort(int length) {
        // Allows about twice the base-two logarithm of the length in partition levels: 1000
        // elements give 9 halvings and a depth of 18. A sort that needs more is splitting badly
        // and changes to heapsort.
        int depth = 0;
        for (int n = length; n > 1; n >>= 1)
            depth += 2;
        SortRange(0, length, depth);
    }

private:
    static constexpr int kInsertionThreshold = 16;

    // Sorts the half-open range [lo, hi). The depth left is handed down to both sides, so the
    // limit holds along every path of partitions.
    void SortRange(int lo, int hi, int depth) {
        while (hi - lo > kInsertionThreshold) {
            if (m_order.Stopped()) return;
            if (depth-- == 0) {
                HeapSort(lo, hi);
                return;
            }
            const int split = Partition(lo, hi);
            // After a stop the comparisons no longer mean anything, so the split is not followed
            // up.
            if (m_order.Stopped()) return;
            // The smaller side recursively, the larger one in this loop.
            if (split - lo < hi - split - 1) {
                // Recursing only into the smaller side at least halves the range with each nested
                // call, which keeps the native stack shallow even when the partitions are uneven.
                SortRange(lo, split, depth);
                lo = split + 1;
            } else {
                SortRange(split + 1, hi, depth);
                hi = split;
            }
        }
        InsertionSort(lo, hi);
    }

    // Moves the median of the first, middle and last element to lo, splits
    // the rest around it and puts it between the two sides; returns its index.
    int Partition(int lo, int hi) {
        // Written this way instead of halving lo + hi, a sum that could overflow for large
        // indices.
        const int mid = lo + (hi - lo) / 2;
        const int last = hi - 1;
        if (m_order.Less(mid, lo)) m_order.Swap(mid, lo);
        if (m_order.Less(last, mid)) {
            m_order.Swap(last, mid);
            if (m_order.Less(mid, lo)) m_order.Swap(mid, lo);
        }
        // The three comparisons left the median at mid. It goes to lo so that it stays in one
        // known place while the scans exchange the others.
        m_order.Swap(lo, mid);
        // The pivot stays at lo while [lo + 1, i) holds elements not after
        // it and (j, hi) elements not before it.
        int i = lo + 1;
        int j = last;
        for (;;) {
            // Both scans stop at an element equal to the pivot, so equal elements are spread over
            // both sides and an array full of duplicates still splits near its middle. The tests
            // of i against j come before Less, so no index leaves the range even when the order
            // contradicts itself.
            while (i <= j && m_order.Less(i, lo))
                ++i;
            while (j >= i && m_order.Less(lo, j))
                --j;
            if (i >= j || m_order.Stopped()) break;
            m_order.Swap(i, j);
            ++i;
            --j;
        }
        // The element at j does not sort after the pivot, so it may go to the front while the
        // pivot takes its final place between the sides.
        m_order.Swap(lo, j);
        return j;
    }

    // Moves each element down by exchanging neighbours, not by lifting it out, so the array never
    // has a duplicate or missing element while a comparator runs. After a stop Less answers false,
    // which ends the inner loop as well.
    void InsertionSort(int lo, int hi) {
        for (int i = lo + 1; i < hi; ++i) {
            for (int j = i; j > lo && m_order.Less(j, j - 1); --j)
                m_order.Swap(j, j - 1);
            if (m_order.Stopped()) return;
        }
    }

    // Builds a heap with the last-sorting element at its root, then repeatedly exchanges the root
    // with the end of the shrinking heap. Its work stays bounded whatever the order of the input,
    // which is why it is the way out of bad partitions.
    void HeapSort(int lo, int hi) {
        const int n = hi - lo;
        for (int root = n / 2 - 1; root >= 0; --root)
            SiftDown(lo, root, n);
        for (int end = n - 1; end > 0 && !m_order.Stopped(); --end) {
            m_order.Swap(lo, lo + end);
            SiftDown(lo, 0, end);
        }
    }

    void SiftDown(int lo, int root, int n) {
        for (;;) {
            // Heap positions count from 0 within the range, so lo is added for each access to the
            // array. The children of position 2 are 5 and 6.
            int child = 2 * root + 1;
            if (child >= n || m_order.Stopped()) return;
            // The child that sorts later moves up, or the heap would have a parent sorting before
            // one of its children.
            if (child + 1 < n && m_order.Less(lo + child, lo + child + 1)) ++child;
            if (!m_order.Less(lo + root, lo + child)) return;
            m_order.Swap(lo + root, lo + child);
            root = child;
        }
    }

    Order& m_order;
};

// Natural order over a block that nothing else changes during the sort.
template <int (*Compare)(const RValue*, const RValue*)>
struct BlockOrder {
    RValue* items;
    bool Less(int i, int j) const { return Compare(&items[i], &items[j]) < 0; }
    void Swap(int i, int j) const { SwapSlots(&items[i], &items[j]); }
    // The sorter asks every order this question; the natural order has no script to interrupt it
    // and runs to the end.
    static bool Stopped() { return false; }
};

// The script comparator's order. The comparator may change the array: the
// sort stops when the array's block moves or its length changes, and when a
// script exception is unwinding.
struct ScriptOrder {
    // items and length are those at the start of the sort. They are kept for comparison with the
    // array's present ones, which tells whether the script moved or resized it.
    ValueArray* array;
    RValue* items;
    int length;
    bool stopped = false;

    bool Less(int i, int j) {
        if (stopped) return false;
        const int order = SortCompareWithFunction(&array->items[i], &array->items[j]);
        // The check comes right after the script has run and before any further slot is touched.
        // Answering false from then on lets the sorter's scans finish quickly.
        if (g_ExceptionPending != 0 || array->items != items || array->length != length) {
            stopped = true;
            return false;
        }
        return order < 0;
    }
    void Swap(int i, int j) {
        // The sorter may still ask for an exchange after a stop, such as the pivot's return at the
        // end of a partition. It must do nothing then, because the indices belong to the old
        // length.
        if (!stopped) SwapSlots(&array->items[i], &array->items[j]);
    }
    bool Stopped() const { return stopped; }
};

// Pushes a comparator record for the scope; pops it when the scope ends,
// also when it unwinds.
class ComparatorScope {
public:
    ComparatorScope(const RValue* method, CInstance* self, CInstance* other) {
        SortComparatorRecord& record = SortComparatorStack.emplace_back();
        // The record takes its own hold on the method, so the comparator outlives whatever the
        // script does to the variable it came from.
        record.method.AssignFrom(*method);
        record.self = self;
        record.other = other;
        // When the call can be prepared, each comparison uses the stored call directly; otherwise
        // SortCompareWithFunction goes through the general method call with the same self and
        // other.
        record.prepared = PrepareMethodObjectCall(self, other, method, &record.call);
    }
    // Records come off in the reverse order of their pushing, so the last one is this scope's own.
    // Its method is released before the record is dropped.
    ~ComparatorScope() {
        SortComparatorStack.back().method.ReleaseIfCounted();
        SortComparatorStack.pop_back();
    }
    ComparatorScope(const ComparatorScope&) = delete;
    ComparatorScope& operator=(const ComparatorScope&) = delete;
};

// ---- Element forms ------------------------------------------------------------------------

// Reads row i of the outer array for the two-dimensional forms, with the
// outer array's writer as the array owner. For writing, a missing row is made
// an empty array and the outer array grows. Null when the row is not an
// array with a record.
RValue* ReadRow(RValue* outer, int i, bool write, RValue& row) {
    {
        ArrayOwnerScope owner(outer->pArray->writer);
        GetValueAtIndex(&row, outer, nullptr, i, write, write);
    }
    // The row returned is either row itself or the variable it points to, so the caller must keep
    // row alive while using the result.
    RValue* rowValue = FollowPointer(&row);
    return IsArrayWithRecord(rowValue) ? rowValue : nullptr;
}

// The messages of one two-dimensional form.
struct Form2D {
    const char* countMessage;
    const char* notArrayMessage;
    const char* rowMessage;
    const char* indexMessage;
};

// The outer array of a two-dimensional form with its argument count checked,
// null after the form's error.
RValue* Outer2D(int argc, RValue* args, int required, const Form2D& form) {
    // The two-dimensional forms do not pad their arguments, so args[0] may be read only if there
    // is one. The number of arguments is reported only when the first is an array; otherwise the
    // message is that it is not one.
    RValue* outer = argc >= 1 ? FollowPointer(&args[0]) : nullptr;
    if (argc == required && IsArrayWithRecord(outer)) return outer;
    const bool isArray = outer != nullptr && KindOf(outer) == VALUE_ARRAY;
    RaiseRuntimeErrorText(isArray ? form.countMessage : form.notArrayMessage);
    return nullptr;
}

void RaiseIndexError(const char* format) {
    // The index and length come from the global record of the access that failed, so this must run
    // before another element access. The format takes those two numbers in that order.
    RaiseRuntimeError(format, g_ArrayIndexError.index, g_ArrayIndexError.length);
}

// The store of the one-dimensional set forms: exactly 3 arguments and an
// array with a record. False after an error.
bool Set1D(int argc, RValue* args, const char* countMessage, const char* notArrayMessage,
           const char* indexMessage) {
    // The callers have padded args to three values, so this read is valid even without arguments,
    // while argc still tells how many the script gave.
    RValue* target = FollowPointer(&args[0]);
    if (argc != 3 || !IsArrayWithRecord(target)) {
        // An array value without a record has the array kind, so it gets the count message even if
        // three arguments were given.
        RaiseRuntimeErrorText(KindOf(target) == VALUE_ARRAY ? countMessage : notArrayMessage);
        return false;
    }
    const int index = GetArgInt32(args, 1);
    if (!SetArrayElement(target, &args[2], nullptr, index)) {
        RaiseIndexError(indexMessage);
        return false;
    }
    return true;
}

void Set2D(RValue& result, int argc, RValue* args, const Form2D& form, bool returnValue, bool returnOld) {
    RValue* outer = Outer2D(argc, args, 4, form);
    if (outer == nullptr) return;
    const int i = GetArgInt32(args, 1);
    const int j = GetArgInt32(args, 2);
    RValueHolder rowSlot;
    // The row is read for writing, so a store to a row that does not exist yet first creates it.
    RValue* row = ReadRow(outer, i, true, rowSlot);
    if (row == nullptr) {
        RaiseRuntimeErrorText(form.rowMessage);
        return;
    }
    // The failure flag is global and may be left over from an earlier access. Clearing it makes
    // the test below speak only of the read and the store that follow.
    g_ArrayIndexError.failed = 0;
    // The old element has to be read before the store replaces it; this is what the post form
    // returns.
    if (returnOld) GetValueAtIndex(&result, row, nullptr, j, false, false);
    const bool stored = SetArrayElement(row, &args[3], nullptr, j);
    if (g_ArrayIndexError.failed != 0) {
        RaiseIndexError(form.indexMessage);
        return;
    }
    if (returnValue && stored) result.AssignFrom(args[3]);
}

} // namespace

// ---- Helpers other subsystems call ------------------------------------------------------

int SortCompareAscending(const RValue* a, const RValue* b) {
    // Numbers that differ by no more than MathEpsilon count as equal here, as they do for the
    // other built-ins that use CompareValues, so sorting and searching agree on what is the same.
    return CompareValues(a, b, MathEpsilon, false);
}

int SortCompareDescending(const RValue* a, const RValue* b) {
    // Negating the ascending result exchanges before and after and leaves equal elements equal.
    return -CompareValues(a, b, MathEpsilon, false);
}

int SortCompareWithFunction(const RValue* a, const RValue* b) {
    // Without a running sort there is no comparator to ask, so all elements count as equal.
    if (SortComparatorStack.empty()) return 0;
    // The record is copied: a nested sort may grow the stack during the call.
    const SortComparatorRecord& top = SortComparatorStack.back();
    RValueHolder result;
    SetUndefined(result);
    if (top.prepared) {
        const ScriptFunctionCall call = top.call;
        RValueHolder arguments[2];
        // The comparator gets copies with their own references, so it may change or empty the
        // array while it still uses both elements.
        arguments[0] = *a;
        arguments[1] = *b;
        call.Call(result, 2, arguments);
        // A result left by a call that is unwinding has no meaning. ScriptOrder sees the pending
        // exception after the return and stops the sort.
        if (g_ExceptionPending != 0) return 0;
        return RValueToInt32(&result);
    }
    // From here the record is not read again: its method, self and other are copied before the
    // call, since a nested sort may move the stack and leave top pointing to freed storage.
    RValueHolder method(top.method);
    CInstance* self = top.self;
    CInstance* other = top.other;
    RValueHolder left(*a);
    RValueHolder right(*b);
    RValue* arguments[2] = {&left, &right};
    CallMethodValue(self, other, result, 2, &method, arguments);
    if (g_ExceptionPending != 0) return 0;
    return RValueToInt32(&result);
}

int CompareArrayContents(const ValueArray* a, const ValueArray* b) {
    // Returns 0 for equal and 1 for different, with no order between unequal arrays. Different
    // lengths settle the question before any element is read.
    if (LengthOf(a) != LengthOf(b)) return 1;
    // Nested arrays are compared with an explicit stack of the pairs being
    // compared, so deep nesting cannot overflow the native stack. A pair met
    // again inside itself (arrays that contain themselves) counts as equal
    // where it recurs. Short paths are searched directly; long ones through
    // a set of the pairs on the path.
    struct Pair {
        const ValueArray* a;
        const ValueArray* b;
        int index;
    };
    using PairKey = std::pair<const ValueArray*, const ValueArray*>;
    struct PairKeyHash {
        size_t operator()(const PairKey& key) const {
            return std::hash<const void*>()(key.first) * 31u + std::hash<const void*>()(key.second);
        }
    };
    constexpr size_t kDirectSearchDepth = 32;
    std::vector<Pair> outer;
    std::unordered_set<PairKey, PairKeyHash> onPath;
    Pair pair{a, b, 0};
    for (;;) {
        // Coming to the end of a pair means all its elements were equal, so the comparison goes on
        // in the pair around it. When there is none, the two arrays given are equal.
        if (pair.index >= LengthOf(pair.a)) {
            if (outer.empty()) return 0;
            // The outermost pair is in the set too and is not erased before the function returns.
            // Once filled, the set therefore never becomes empty, and empty() can tell which of
            // the two kinds of search is in use.
            if (!onPath.empty()) onPath.erase(PairKey(pair.a, pair.b));
            pair = outer.back();
            outer.pop_back();
            continue;
        }
        const RValue* ea = &pair.a->items[pair.index];
        const RValue* eb = &pair.b->items[pair.index];
        // Advanced before the pair may be pushed, so that after a nested comparison the outer pair
        // continues with the next element and not with the same one.
        ++pair.index;
        if (KindOf(ea) == VALUE_ARRAY && KindOf(eb) == VALUE_ARRAY) {
            // An array value without a record compares as an empty array.
            const ValueArray* na = ea->pArray;
            const ValueArray* nb = eb->pArray;
            if (LengthOf(na) != LengthOf(nb)) return 1;
            if (LengthOf(na) == 0) continue;
            bool active;
            if (!onPath.empty()) {
                active = onPath.count(PairKey(na, nb)) != 0;
            } else {
                active = na == pair.a && nb == pair.b;
                for (size_t k = 0; !active && k < outer.size(); ++k)
                    active = outer[k].a == na && outer[k].b == nb;
            }
            // Going into a pair that is already being compared would never end. If it has a
            // difference, the comparison under way finds it.
            if (active) continue;
            outer.push_back(pair);
            pair = Pair{na, nb, 0};
            if (!onPath.empty()) {
                onPath.insert(PairKey(na, nb));
            } else if (outer.size() >= kDirectSearchDepth) {
                // The set starts with the whole path, not only with the newest pair, since a
                // nested array may refer back to any array around it.
                for (const Pair& p : outer)
                    onPath.insert(PairKey(p.a, p.b));
                onPath.insert(PairKey(na, nb));
            }
            continue;
        }
        if (CompareValues(eb, ea, MathEpsilon, false) != 0) return 1;
    }
}

void ArrayGetElement(RValue& result, RValue* arrayValue, int index, bool forWrite) {
    RValue* value = FollowPointer(arrayValue);
    if (!IsArrayWithRecord(value)) {
        // Reading from something that is no array gives undefined without an error; only an index
        // outside a real array raises one.
        SetUndefined(result);
        return;
    }
    if (!GetValueAtIndex(&result, value, nullptr, index, forWrite, false))
        RaiseIndexError("array_get :: Index [%d] out of range [%d]");
}

// ---- Lengths ------------------------------------------------------------------------------

void F_ArrayLength(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    // A value that is no array, or none given at all, has length 0 and raises no error.
    const int length = argc >= 1 && IsArrayWithRecord(&args[0]) ? args[0].pArray->length : 0;
    SetNumber(result, static_cast<double>(length));
}

void F_ArrayHeight2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc != 1) {
        SetNumber(result, 0.0);
        return;
    }
    F_ArrayLength(result, self, other, argc, args);
}

void F_ArrayLength2D(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    // Padding lets the index be read even when the script gave only the array. argc keeps the
    // number actually given.
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const int i = GetArgInt32(args, 1);
    int length = 0;
    if (IsArrayWithRecord(&args[0])) {
        const ValueArray* array = args[0].pArray;
        // The row index is checked by hand, so a row that does not exist gives 0 in place of an
        // index error, and so does a row that is no array.
        if (i >= 0 && i < array->length && IsArrayWithRecord(&array->items[i]))
            length = array->items[i].pArray->length;
    }
    SetNumber(result, static_cast<double>(length));
}

// ---- Element forms ------------------------------------------------------------------------

void F_ArrayGet(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    RValue* value = FollowPointer(&args[0]);
    if (KindOf(value) != VALUE_ARRAY) {
        RaiseRuntimeError("array_get :: argument 0 is not an array %d(%08x)", static_cast<int>(value->kind),
                          value->kind);
        return;
    }
    if (value->pArray == nullptr) {
        RaiseRuntimeErrorText("array_get :: takes 2 arguments");
        return;
    }
    const int index = GetArgInt32(args, 1);
    // With the optional third argument true, the element is fetched for writing, in the same
    // manner as ReadRow fetches a row that may have to be created.
    const bool forWrite = argc > 2 && GetArgBool(args, 2);
    if (!GetValueAtIndex(&result, value, nullptr, index, forWrite, forWrite))
        RaiseIndexError("array_get :: Index [%d] out of range [%d]");
}

void F_ArraySet(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<3> padded(argc, rawArgs);
    Set1D(argc, padded.Get(), "array_set :: takes 3 arguments", "array_set :: argument 0 is not an array",
          "array_set :: variable Index [%d] out of range [%d]");
}

void F_ArraySetPre(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<3> padded(argc, rawArgs);
    RValue* args = padded.Get();
    // The new value becomes the result only after a successful store, so a failed one leaves
    // result as it was.
    if (Set1D(argc, args, "array_set_pre :: takes 3 arguments", "array_set_pre :: argument 0 is not an array",
              "array_set_pre :: variable Index [%d] out of range [%d]"))
        result.AssignFrom(args[2]);
}

void F_ArraySetPost(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<3> padded(argc, rawArgs);
    RValue* args = padded.Get();
    RValue* target = FollowPointer(&args[0]);
    const int index = GetArgInt32(args, 1);
    // The old element is copied to result first, because the store replaces it. An index outside
    // the array therefore ends here and the array does not grow.
    if (!GetValueAtIndex(&result, target, nullptr, index, false, false)) {
        RaiseIndexError("array_set_post :: variable Index [%d] out of range [%d]");
        return;
    }
    if (!SetArrayElement(target, &args[2], nullptr, index))
        RaiseIndexError("array_set_post :: variable Index [%d] out of range [%d]");
}

void F_ArrayGet2D(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    static const Form2D form = {"array_get_2D :: takes 3 arguments",
                                "array_get_2D :: argument 0 is not an array",
                                "array_get_2D :: first referenced entry is not an array",
                                "array_get_2d :: variable Index [%d] out of range [%d]"};
    RValue* outer = Outer2D(argc, args, 3, form);
    if (outer == nullptr) return;
    const int i = GetArgInt32(args, 1);
    const int j = GetArgInt32(args, 2);
    RValueHolder rowSlot;
    // Reading never creates a row: one that does not exist ends in the error below.
    RValue* row = ReadRow(outer, i, false, rowSlot);
    if (row == nullptr) {
        RaiseRuntimeErrorText(form.rowMessage);
        return;
    }
    if (!GetValueAtIndex(&result, row, nullptr, j, false, false)) RaiseIndexError(form.indexMessage);
}

void F_ArraySet2D(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    static const Form2D form = {"array_set_2d :: takes 4 arguments",
                                "array_set_2d :: argument 0 is not an array",
                                "array_set_2D :: first referenced entry is not an array",
                                "array_set_2d :: variable Index [%d] out of range [%d]"};
    Set2D(result, argc, args, form, false, false);
}

// The flags passed on make the value just stored the result.
void F_ArraySet2DPre(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    static const Form2D form = {"array_set_2d_pre :: takes 4 arguments",
                                "array_set_2d_pre :: argument 0 is not an array",
                                "array_set_2D_pre :: first referenced entry is not an array",
                                "array_set_2d_pre :: variable Index [%d] out of range [%d]"};
    Set2D(result, argc, args, form, true, false);
}

// The flags passed on make the element that was there before the store the result.
void F_ArraySet2DPost(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    static const Form2D form = {"array_set_2d_post :: takes 4 arguments",
                                "array_set_2d_post :: argument 0 is not an array",
                                "array_set_2D_post :: first referenced entry is not an array",
                                "array_set_2d_post :: variable Index [%d] out of range [%d]"};
    Set2D(result, argc, args, form, false, true);
}

void F_ArraySetOwner(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc,
                     RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    // The owner is only compared with the writers arrays record, never followed.
    const int64_t id = GetArgInt64(padded.Get(), 0);
    // The owner stays set after this call and is used by later built-ins, such as array_shuffle
    // when it makes its copy.
    CurrentArrayOwner = reinterpret_cast<VVObjectBase*>(static_cast<uintptr_t>(id));
}

// ---- Comparison, creation, copies ------------------------------------------------------------

void F_ArrayEquals(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    if (argc != 2) {
        RaiseRuntimeErrorText("array_equals :: takes 2 arguments");
        return;
    }
    const ValueArray* a = GetArgArray(args, 0, false);
    if (a == nullptr) return;
    const ValueArray* b = GetArgArray(args, 1, false);
    if (b == nullptr) return;
    SetBool(result, CompareArrayContents(a, b) == 0);
}

void F_ArrayCreate(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    const int length = argc >= 1 ? GetArgInt32(args, 0) : 0;
    // The result is made an array first, so a length of 0 or less gives an empty array and not an
    // unset result.
    ValueArray* array = NewResultArray(result);
    if (length <= 0 || !LengthFits(length)) return;
    if (argc < 2) {
        // Every slot made by growth is the number 0.
        ResizeArray(array, length);
        return;
    }
    // Storing from the last index down makes the first store grow the array to its full length,
    // and the others fill slots that exist. Length 3 writes index 2, then 1, then 0. Other
    // built-ins here store backwards for the same reason.
    for (int i = length - 1; i >= 0; --i)
        SetArrayElement(&result, &args[1], nullptr, i);
}

void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const int length = GetArgInt32(args, 0);
    const RValue* method = ReadCallable(args, 1, self, other);
    ValueArray* array = NewResultArray(result);
    if (method == nullptr || length <= 0) return;
    RValue unset;
    // One store at the last index brings the array to its full length before any script runs, so a
    // callback that throws midway leaves an array of the length asked for.
    SetArrayElement(&result, &unset, nullptr, length - 1);
    const ElementCallback callback(self, other, method);
    RValueHolder value;
    for (int i = 0; i < length; ++i) {
        RValueHolder index;
        index.val = static_cast<double>(i);
        index.kind = VALUE_REAL;
        if (!callback.CallWith(1, &index, value)) return;
        // The callback could have reached the new array and shortened it. Storing past its end
        // would make it grow again, so the filling stops.
        if (i >= array->length) return;
        SetArrayElement(&result, &value, nullptr, i);
    }
}

void F_ArrayCopy(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    if (argc != 5) {
        RaiseRuntimeErrorText("array_copy :: takes 5 arguments");
        return;
    }
    ValueArray* dest = GetArgArray(args, 0, true);
    if (dest == nullptr) return;
    double destIndex = GetArgReal(args, 1);
    const ValueArray* src = GetArgArray(args, 2, false);
    if (src == nullptr) return;
    const VisitRange range = RangeFrom(GetArgReal(args, 3), GetArgReal(args, 4), src->length);
    if (std::isnan(destIndex)) destIndex = 0.0;
    if (destIndex < 0.0) {
        // A negative destination counts from the end: -1 with length 4 is index 3, and -9 is
        // clamped to 0.
        destIndex += static_cast<double>(dest->length);
        if (destIndex < 0.0) destIndex = 0.0;
    }
    if (range.count == 0) return;
    // The sum is taken in doubles, where it cannot wrap. LengthFits is called with a length it
    // refuses just to raise the usual error.
    if (destIndex + range.count >= static_cast<double>(INT32_MAX)) {
        LengthFits(INT32_MAX);
        return;
    }
    const int base = static_cast<int>(destIndex);
    // With two different arrays no store can change an element still to be read. The elements
    // arrive in visiting order, so offset 2 and count -3 on [1, 2, 3] write 3, 2, 1.
    if (dest != src) {
        for (int k = range.count - 1; k >= 0; --k)
            SetArrayElement(&args[0], &src->items[range.At(k)], nullptr, base + k);
        return;
    }
    // Within one array every source element is taken before any slot is
    // written, whichever way the two ranges overlap.
    std::unique_ptr<RValueHolder[]> taken(new RValueHolder[range.count]);
    for (int k = 0; k < range.count; ++k)
        taken[k] = src->items[range.At(k)];
    for (int k = range.count - 1; k >= 0; --k)
        SetArrayElement(&args[0], &taken[k], nullptr, base + k);
}

void F_ArrayResize(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    const int length = GetArgInt32(args, 1);
    if (!LengthFits(length)) return;
    ResizeArray(array, length);
}

void F_ArrayPush(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr || argc < 2) return;
    const int length = array->length;
    // The sum is made in 64 bits, because an array near the limit plus the new values could wrap
    // in int.
    if (!LengthFits(static_cast<int64_t>(length) + (argc - 1))) return;
    ArrayOwnerScope owner(array->writer);
    // Pushing x and y to an array of length 2 stores y at 3 and then x at 2, so the array grows
    // once and the arguments keep their order.
    for (int k = argc - 2; k >= 0; --k)
        SetValueAtIndex(&args[0], &args[1 + k], nullptr, length + k);
}

void F_ArrayPop(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    const int length = array->length;
    if (length == 0) {
        SetUndefined(result);
        return;
    }
    // The element is copied to result before the resize cuts it off, so it has a holder when the
    // array lets go of it.
    GetValueAtIndex(&result, &args[0], nullptr, length - 1, false, false);
    ResizeArray(array, length - 1);
}

void F_ArrayShift(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    const int length = array->length;
    if (length == 0) {
        SetUndefined(result);
        return;
    }
    GetValueAtIndex(&result, &args[0], nullptr, 0, false, false);
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    // The first slot gives up its reference by an ordinary assignment, since the bytes moved over
    // it would otherwise bury that reference unreleased.
    array->items[0].AssignFrom(undefined);
    std::memmove(static_cast<void*>(array->items), static_cast<void*>(array->items + 1),
                 static_cast<size_t>(length - 1) * sizeof(RValue));
    // The vacated last slot now duplicates its neighbour bit for bit.
    RValue* last = &array->items[length - 1];
    // Its reference now belongs to the slot before it. Clearing the fields directly, without a
    // release, keeps the resize from releasing that reference a second time.
    last->v64 = 0;
    last->flags = 0;
    last->kind = VALUE_UNSET;
    ResizeArray(array, length - 1);
}

void F_ArrayInsert(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    if (argc < 3) {
        RaiseRuntimeErrorText("array_insert :: takes at least 3 arguments.");
        return;
    }
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    int64_t index = GetArgInt32(args, 1);
    const int length = array->length;
    const int count = argc - 2;
    // Indices before the start are raised to the first slot. With length 4, -1 becomes 3 and -9
    // becomes -4 and then 0, so a negative index inserts before the element it names.
    if (index < -static_cast<int64_t>(length)) index = -static_cast<int64_t>(length);
    if (index < 0) index += length;
    // An index past the end makes the array longer than length + count: with length 2, one value
    // put at 5 gives length 6, so the check uses the larger end.
    const int64_t end = index > length ? index : length;
    if (!LengthFits(end + count)) return;
    ResizeArray(array, length + count);
    const int at = static_cast<int>(index);
    if (at < length) {
        // The tail moves up as raw bytes, each reference going along with its element. The room is
        // made by the resize above, so the move stays within the block.
        std::memmove(static_cast<void*>(array->items + at + count), static_cast<void*>(array->items + at),
                     static_cast<size_t>(length - at) * sizeof(RValue));
        // The bytes left in the gap duplicate elements that have moved or may still lie below
        // them. They are cleared without a release, or the stores that follow would release
        // references other slots now hold.
        std::memset(static_cast<void*>(array->items + at), 0, static_cast<size_t>(count) * sizeof(RValue));
    }
    ArrayOwnerScope owner(array->writer);
    for (int k = count - 1; k >= 0; --k)
        SetValueAtIndex(&args[0], &args[2 + k], nullptr, at + k);
}

void F_ArrayDelete(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    if (argc < 3) {
        RaiseRuntimeErrorText("array_delete :: takes 3 arguments.");
        return;
    }
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    const int length = array->length;
    const VisitRange range = RangeFrom(GetArgReal(args, 1), GetArgReal(args, 2), length);
    if (range.count == 0) return;
    // A backward range is removed as the same block of slots: with length 5, index 3 and count -2,
    // slots 2 and 3 go and the last element moves to 2.
    const int first = range.Lowest();
    const int removed = range.count;
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    // Each removed element gives up its reference here, while its slot still holds it alone.
    for (int i = first; i < first + removed; ++i)
        array->items[i].AssignFrom(undefined);
    std::memmove(static_cast<void*>(array->items + first), static_cast<void*>(array->items + first + removed),
                 static_cast<size_t>(length - first - removed) * sizeof(RValue));
    // The last slots still hold the bytes of elements that moved down. Clearing them raw leaves
    // nothing for the resize to release twice.
    std::memset(static_cast<void*>(array->items + length - removed), 0,
                static_cast<size_t>(removed) * sizeof(RValue));
    ResizeArray(array, length - removed);
}

// ---- Sorting and shuffling ----------------------------------------------------------------------

void F_ArraySort(RValue& /*result*/, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    // Only the array given: the order reads as undefined, which is no
    // comparator (the callable getter's error).
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    // A boolean chooses the natural order, true for ascending and false for descending; everything
    // else must be callable.
    if (args[1].kind == VALUE_BOOL) {
        if (GetArgBool(args, 1)) {
            BlockOrder<SortCompareAscending> order{array->items};
            SwapSorter<BlockOrder<SortCompareAscending>>(order).Sort(array->length);
        } else {
            BlockOrder<SortCompareDescending> order{array->items};
            SwapSorter<BlockOrder<SortCompareDescending>>(order).Sort(array->length);
        }
        return;
    }
    const RValue* method = ReadCallable(args, 1, self, other);
    if (method == nullptr) return;
    // The record must be on the stack before the first comparison and stay until the sort returns,
    // because SortCompareWithFunction takes the comparator from there.
    ComparatorScope record(method, self, other);
    ScriptOrder order{array, array->items, array->length};
    SwapSorter<ScriptOrder>(order).Sort(array->length);
}

namespace {

// 8 x count exchanges of two slots drawn from the generator.
void ShuffleSlots(RValue* items, int count) {
    // A count of 0 offers no slot to draw, so it must not reach the generator.
    if (count <= 0) return;
    // Counted in 64 bits, since eight times a length above about 268 million no longer fits in an
    // int.
    const int64_t swaps = int64_t(8) * count;
    for (int64_t s = 0; s < swaps; ++s) {
        const uint32_t i = RandomBelow(count);
        const uint32_t j = RandomBelow(count);
        SwapSlots(&items[i], &items[j]);
    }
}

} // namespace

void F_ArrayShuffle(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 1, array->length);
    // The direction of the range has no effect, as the elements are shuffled anyway, so its slots
    // are copied as one block starting at the lowest index.
    ValueArray* copy = CopyArrayRange(array, CurrentArrayOwner, range.Lowest(), range.count);
    // The copy is no replacement of the source, whose holders all still hold it.
    if (ArrayCopyOnWrite) ++array->refCount;
    result.ReleaseIfCounted();
    result.pArray = copy;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    ShuffleSlots(copy->items, copy->length);
}

void F_ArrayShuffleExt(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc,
                       RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 1, array->length);
    if (range.count == 0) return;
    // Only slots of the range are exchanged with each other; elements outside it keep their
    // places.
    ShuffleSlots(array->items + range.Lowest(), range.count);
}

// ---- First, last, searching ----------------------------------------------------------------------

void F_ArrayFirst(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    const ValueArray* array = GetArgArray(padded.Get(), 0, false);
    if (array == nullptr) return;
    if (array->length == 0)
        SetUndefined(result);
    else
        result.AssignFrom(array->items[0]);
}

void F_ArrayLast(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    const ValueArray* array = GetArgArray(padded.Get(), 0, false);
    if (array == nullptr) return;
    if (array->length == 0)
        SetUndefined(result);
    else
        result.AssignFrom(array->items[array->length - 1]);
}

void F_ArrayFindIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const RValue* method = ReadCallable(args, 1, self, other);
    if (method == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 2, array->length);
    // Set before the first call, so a callback that throws or shortens the array leaves -1, the
    // same as when nothing is found.
    SetNumber(result, -1.0);
    const ElementCallback callback(self, other, method);
    RValueHolder answer;
    for (int k = 0; k < range.count; ++k) {
        // The index reported is the position in the array, not the number of steps into the range.
        const int index = range.At(k);
        if (!callback.Call(array, index, answer)) return;
        if (RValueToBool(&answer)) {
            SetNumber(result, static_cast<double>(index));
            return;
        }
    }
}

namespace {

// The index of the first visited element equal to value, -1 when none.
int FindEqual(const ValueArray* array, const VisitRange& range, const RValue* value) {
    // The direction decides which of several equal elements is found: 7 in [7, 3, 7] gives 0
    // forwards, but 2 with offset -1 and count -3.
    for (int k = 0; k < range.count; ++k) {
        const int index = range.At(k);
        if (CompareValues(&array->items[index], value, MathEpsilon, false) == 0) return index;
    }
    return -1;
}

} // namespace

void F_ArrayGetIndex(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 2, array->length);
    SetNumber(result, static_cast<double>(FindEqual(array, range, &args[1])));
}

void F_ArrayContains(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 2, array->length);
    SetBool(result, FindEqual(array, range, &args[1]) >= 0);
}

void F_ArrayContainsExt(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc,
                        RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const ValueArray* values = GetArgArray(args, 1, false);
    if (values == nullptr) return;
    const bool requireAll = argc >= 3 && GetArgBool(args, 2);
    const VisitRange range = ReadRange(argc, args, 3, array->length);
    const int valueCount = values->length;
    // An empty list of values asks for nothing and is always contained, even in an empty range.
    if (valueCount == 0) {
        SetBool(result, true);
        return;
    }
    int matching = 0;
    for (int k = 0; k < range.count; ++k) {
        const RValue* element = &array->items[range.At(k)];
        for (int v = 0; v < valueCount; ++v) {
            if (CompareValues(element, &values->items[v], MathEpsilon, false) != 0) continue;
            if (!requireAll) {
                SetBool(result, true);
                return;
            }
            ++matching;
            // One element is counted at most once, whichever of the values it equals.
            break;
        }
    }
    // When a single match is enough, this point is reached only without one, so 0 is compared with
    // a count above 0 and the answer is false.
    SetBool(result, matching == valueCount);
}

// ---- Higher-order built-ins -----------------------------------------------------------------------

namespace {

// array_any and array_all: the result is `stopValue` at the first element
// whose predicate equals it, the opposite otherwise.
void AnyOrAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs, bool stopValue) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const RValue* method = ReadCallable(args, 1, self, other);
    if (method == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 2, array->length);
    const ElementCallback callback(self, other, method);
    RValueHolder answer;
    for (int k = 0; k < range.count; ++k) {
        // Ending early, like an empty range, gives the opposite of stopValue: false for any and
        // true for all.
        if (!callback.Call(array, range.At(k), answer)) break;
        if (RValueToBool(&answer) == stopValue) {
            SetBool(result, stopValue);
            return;
        }
    }
    SetBool(result, !stopValue);
}

// The range built-ins that keep some visited elements in a new array:
// filter (keep where the predicate holds), copy_while (keep until it fails).
void KeepInNewArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs,
                    bool untilFalse) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const RValue* method = ReadCallable(args, 1, self, other);
    if (method == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 2, array->length);
    ValueArray* kept = NewResultArray(result);
    // The new array is given room for every visited element at once and is cut to the number kept
    // at the end, so it does not grow step by step.
    ResizeArray(kept, range.count);
    int keptCount = 0;
    const ElementCallback callback(self, other, method);
    RValueHolder answer;
    for (int k = 0; k < range.count; ++k) {
        const int index = range.At(k);
        if (!callback.Call(array, index, answer)) break;
        if (!RValueToBool(&answer)) {
            if (untilFalse) break;
            continue;
        }
        // The predicate may have shortened the array since the index was last checked. The element
        // kept is the one in the array now, not the copy the predicate saw.
        if (index >= array->length) break;
        SetArrayElement(&result, &array->items[index], nullptr, keptCount++);
    }
    ResizeArray(kept, keptCount);
}

} // namespace

void F_ArrayAny(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    AnyOrAll(result, self, other, argc, args, true);
}

void F_ArrayAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    AnyOrAll(result, self, other, argc, args, false);
}

void F_ArrayForeach(RValue& /*result*/, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const RValue* method = ReadCallable(args, 1, self, other);
    if (method == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 2, array->length);
    const ElementCallback callback(self, other, method);
    RValueHolder ignored;
    // The answers are dropped; the loop ends early only when an exception is unwinding or the
    // array has become too short for the next index.
    for (int k = 0; k < range.count; ++k)
        if (!callback.Call(array, range.At(k), ignored)) return;
}

void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const RValue* method = ReadCallable(args, 1, self, other);
    if (method == nullptr) return;
    // The range starts at the fourth argument here, since the third is the initial value.
    const VisitRange range = ReadRange(argc, args, 3, array->length);
    RValueHolder accumulator;
    int k = 0;
    if (argc >= 3) {
        accumulator = args[2];
    } else {
        if (range.count == 0) {
            RaiseRuntimeErrorText("array_reduce :: called with both empty array and no initial value");
            return;
        }
        // Without an initial value the first visited element takes its place and is not passed as
        // an element. Adding up [1, 2, 3] starts at 1 and makes two calls, giving 3 and then 6.
        accumulator = array->items[range.At(0)];
        k = 1;
    }
    const ElementCallback callback(self, other, method);
    for (; k < range.count; ++k) {
        const int index = range.At(k);
        // CallWith does not look at the array, so the index is checked here before the element is
        // read.
        if (index >= array->length) break;
        RValueHolder arguments[3];
        arguments[0].AssignFrom(accumulator);
        arguments[1] = array->items[index];
        arguments[2].val = static_cast<double>(index);
        arguments[2].kind = VALUE_REAL;
        RValueHolder answer;
        if (!callback.CallWith(3, arguments, answer)) return;
        // The answer becomes the first argument of the next call. When an exception unwinds
        // instead, the function has returned and result is left untouched.
        accumulator.AssignFrom(answer);
    }
    result.AssignFrom(accumulator);
}

void F_ArrayFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    KeepInNewArray(result, self, other, argc, args, false);
}

void F_ArrayCopyWhile(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    KeepInNewArray(result, self, other, argc, args, true);
}

void F_ArrayFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    const RValue* method = ReadCallable(args, 1, self, other);
    if (method == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 2, array->length);
    int kept = 0;
    const ElementCallback callback(self, other, method);
    RValueHolder answer;
    for (int k = 0; k < range.count; ++k) {
        const int index = range.At(k);
        if (!callback.Call(array, index, answer)) break;
        if (!RValueToBool(&answer)) continue;
        // The callback may have shortened the array: nothing is written
        // outside it.
        const int to = range.At(kept);
        if (index >= array->length || to >= array->length) break;
        ++kept;
        if (to != index) {
            // The holder keeps a reference of its own while the store replaces the target slot.
            RValueHolder element(array->items[index]);
            SetArrayElement(&args[0], &element, nullptr, to);
        }
    }
    SetNumber(result, static_cast<double>(kept));
}

void F_ArrayMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) {
        NewResultArray(result);
        RaiseRuntimeErrorText("array_map : requires at least 2 arguments");
        return;
    }
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const RValue* method = ReadCallable(args, 1, self, other);
    if (method == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 2, array->length);
    ValueArray* mapped = NewResultArray(result);
    ResizeArray(mapped, range.count);
    const ElementCallback callback(self, other, method);
    RValueHolder answer;
    for (int k = 0; k < range.count; ++k) {
        if (!callback.Call(array, range.At(k), answer)) {
            // Only the first k slots have been filled when the loop ends early, so the rest are
            // cut off.
            ResizeArray(mapped, k);
            return;
        }
        // Results are placed by step and not by source index, so a backward range gives them in
        // reverse order.
        SetArrayElement(&result, &answer, nullptr, k);
    }
}

void F_ArrayMapExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    const RValue* method = ReadCallable(args, 1, self, other);
    if (method == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 2, array->length);
    const ElementCallback callback(self, other, method);
    RValueHolder answer;
    int visited = 0;
    for (; visited < range.count; ++visited) {
        const int index = range.At(visited);
        if (!callback.Call(array, index, answer)) break;
        // The array is checked again after the callback, since storing past a shortened end would
        // make it grow back.
        if (index >= array->length) break;
        SetArrayElement(&args[0], &answer, nullptr, index);
    }
    // Counts the elements actually replaced, which is less than the range when the loop ended
    // early.
    SetNumber(result, static_cast<double>(visited));
}

// ---- Unique, reverse, set operations -----------------------------------------------------------------

void F_ArrayUnique(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 1, array->length);
    ValueArray* unique = NewResultArray(result);
    ResizeArray(unique, range.count);
    KeyTable seen(range.count);
    int count = 0;
    for (int k = 0; k < range.count; ++k) {
        const RValue* element = &array->items[range.At(k)];
        // Elements count as the same when their hash keys are equal, not by CompareValues. The
        // first one visited is kept, and the later ones are passed over.
        if (seen.Add(GetRValueHashKey(element))) SetArrayElement(&result, element, nullptr, count++);
    }
    ResizeArray(unique, count);
}

void F_ArrayUniqueExt(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 1, array->length);
    KeyTable seen(range.count);
    int count = 0;
    for (int k = 0; k < range.count; ++k) {
        const int index = range.At(k);
        if (!seen.Add(GetRValueHashKey(&array->items[index]))) continue;
        // The slot written trails the one read, so every element is read
        // before its slot can be overwritten.
        const int to = range.At(count++);
        // With [3, 3, 4] the 4 moves to index 1, giving [3, 4, 4] and the result 2. The slots
        // after the kept elements are left as they are for the caller to cut.
        if (to != index) {
            RValueHolder element(array->items[index]);
            SetArrayElement(&args[0], &element, nullptr, to);
        }
    }
    SetNumber(result, static_cast<double>(count));
}

void F_ArrayReverse(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const ValueArray* array = GetArgArray(args, 0, false);
    if (array == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 1, array->length);
    NewResultArray(result);
    // The first visited element goes to the last place, so the new array gets its full length with
    // the first store. A backward range is reversed as well and comes out in forward order.
    for (int k = 0; k < range.count; ++k)
        SetArrayElement(&result, &array->items[range.At(k)], nullptr, range.count - 1 - k);
}

void F_ArrayReverseExt(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    RValue* args = padded.Get();
    ValueArray* array = GetArgArray(args, 0, true);
    if (array == nullptr) return;
    const VisitRange range = ReadRange(argc, args, 1, array->length);
    // Exchanges the outermost pair first and works inwards. With 5 elements two exchanges are
    // enough and the middle one stays.
    for (int k = 0; k < range.count / 2; ++k)
        SwapSlots(&array->items[range.At(k)], &array->items[range.At(range.count - 1 - k)]);
    SetNumber(result, static_cast<double>(range.count));
}

void F_ArrayConcat(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    if (argc < 2) {
        RaiseRuntimeErrorText("array_concat :: needs at least 2 arguments to operate on");
        return;
    }
    NewResultArray(result);
    int64_t total = 0;
    // The first pass checks every argument and adds up the lengths before anything is copied, so
    // an argument that is no array leaves an empty result.
    for (int a = 0; a < argc; ++a) {
        const ValueArray* array = GetArgArray(args, a, false);
        if (array == nullptr) return;
        total += array->length;
    }
    if (total == 0 || !LengthFits(total)) return;
    int64_t position = total;
    for (int a = argc - 1; a >= 0; --a) {
        const ValueArray* array = args[a].pArray;
        // Filling from the end of the last array to the start of the first keeps their order,
        // while the first store already reaches the full length.
        for (int i = array->length - 1; i >= 0; --i)
            SetArrayElement(&result, &array->items[i], nullptr, static_cast<int>(--position));
    }
}

void F_ArrayUnion(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    if (argc < 2) {
        RaiseRuntimeErrorText("array_union :: needs at least 2 arguments to operate on");
        return;
    }
    ValueArray* merged = NewResultArray(result);
    int64_t total = 0;
    for (int a = 0; a < argc; ++a) {
        const ValueArray* array = GetArgArray(args, a, false);
        if (array == nullptr) return;
        total += array->length;
    }
    if (total == 0 || !LengthFits(total)) return;
    // The total is the most the union can have, reached when no two elements are the same; the
    // final resize removes what duplicates left unused.
    ResizeArray(merged, static_cast<int>(total));
    KeyTable seen(total);
    int count = 0;
    // One table serves all the arguments, so an element is kept where it first appears, and
    // repeats within one array are dropped as well.
    for (int a = 0; a < argc; ++a) {
        const ValueArray* array = args[a].pArray;
        for (int i = 0; i < array->length; ++i)
            if (seen.Add(GetRValueHashKey(&array->items[i])))
                SetArrayElement(&result, &array->items[i], nullptr, count++);
    }
    ResizeArray(merged, count);
}

void F_ArrayIntersection(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    if (argc < 2) {
        RaiseRuntimeErrorText("array_intersection :: needs at least 2 arguments to operate on");
        return;
    }
    ValueArray* common = NewResultArray(result);
    for (int a = 0; a < argc; ++a)
        if (GetArgArray(args, a, false) == nullptr) return;
    const ValueArray* first = args[0].pArray;
    // An element must be in every argument and is listed once, so the result cannot be longer than
    // the shortest of them.
    int shortest = first->length;
    for (int a = 1; a < argc; ++a)
        if (args[a].pArray->length < shortest) shortest = args[a].pArray->length;
    // A key present in arguments 1 to i carries mark i after argument i.
    KeyTable marks(args[1].pArray->length);
    for (int a = 1; a < argc; ++a) {
        const ValueArray* array = args[a].pArray;
        for (int i = 0; i < array->length; ++i) {
            const int64_t key = GetRValueHashKey(&array->items[i]);
            // Only the second argument adds keys. A key it does not have cannot be in all of them,
            // so the later arguments merely raise marks that exist.
            if (a == 1) {
                bool inserted;
                *marks.Insert(key, &inserted) = 1;
                continue;
            }
            int32_t* mark = marks.Find(key);
            // The mark rises by one step per argument, and only if the key was in all those
            // before. Meeting the key again in the same array changes nothing, since its mark is
            // already a.
            if (mark != nullptr && *mark == a - 1) *mark = a;
        }
    }
    ResizeArray(common, shortest);
    const int32_t everywhere = argc - 1;
    int count = 0;
    // The result follows the order of the first argument. For [1, 2, 2], [2, 3] and [2], the key
    // of 2 ends with mark 2 and is taken once; its mark is then cleared, so the second 2 is passed
    // over.
    for (int i = 0; i < first->length && count < shortest; ++i) {
        int32_t* mark = marks.Find(GetRValueHashKey(&first->items[i]));
        if (mark == nullptr || *mark != everywhere) continue;
        *mark = 0;
        SetArrayElement(&result, &first->items[i], nullptr, count++);
    }
    ResizeArray(common, count);
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

// Each row gives the script name, the function and an argument count, where -1 goes with functions
// that accept a varying number and look at argc themselves. Two names may share one function, as
// the two one-dimensional length rows do.
constexpr BuiltinRow kArrayRows[] = {
    {"array_length", F_ArrayLength, 1},
    {"array_length_1d", F_ArrayLength, 1},
    {"array_length_2d", F_ArrayLength2D, 2},
    {"array_height_2d", F_ArrayHeight2D, 1},
    {"array_get", F_ArrayGet, 2},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 2},
    {"array_set_2D", F_ArraySet2D, 3},
    {"array_set_2D_pre", F_ArraySet2DPre, 3},
    {"array_set_2D_post", F_ArraySet2DPost, 3},
    {"array_equals", F_ArrayEquals, 2},
    {"array_create", F_ArrayCreate, -1},
    {"array_copy", F_ArrayCopy, 5},
    {"array_resize", F_ArrayResize, 2},
    {"array_push", F_ArrayPush, -1},
    {"array_pop", F_ArrayPop, 1},
    {"array_shift", F_ArrayShift, 1},
    {"array_insert", F_ArrayInsert, -1},
    {"array_delete", F_ArrayDelete, 3},
    {"array_sort", F_ArraySort, 2},
    {"array_shuffle", F_ArrayShuffle, -1},
    {"array_shuffle_ext", F_ArrayShuffleExt, -1},
    {"array_first", F_ArrayFirst, 1},
    {"array_last", F_ArrayLast, 1},
    {"array_create_ext", F_ArrayCreateExt, 2},
    {"array_find_index", F_ArrayFindIndex, -1},
    {"array_get_index", F_ArrayGetIndex, -1},
    {"array_contains", F_ArrayContains, -1},
    {"array_contains_ext", F_ArrayContainsExt, -1},
    {"array_any", F_ArrayAny, -1},
    {"array_all", F_ArrayAll, -1},
    {"array_foreach", F_ArrayForeach, -1},
    {"array_reduce", F_ArrayReduce, -1},
    {"array_filter", F_ArrayFilter, -1},
    {"array_filter_ext", F_ArrayFilterExt, -1},
    {"array_map", F_ArrayMap, -1},
    {"array_map_ext", F_ArrayMapExt, -1},
    {"array_copy_while", F_ArrayCopyWhile, -1},
    {"array_unique", F_ArrayUnique, -1},
    {"array_unique_ext", F_ArrayUniqueExt, -1},
    {"array_reverse", F_ArrayReverse, -1},
    {"array_reverse_ext", F_ArrayReverseExt, -1},
    {"array_concat", F_ArrayConcat, -1},
    {"array_union", F_ArrayUnion, -1},
    {"array_intersection", F_ArrayIntersection, -1},
    {"@@array_set_owner@@", F_ArraySetOwner, 1},
};

} // namespace

constexpr BuiltinRows kArrayBuiltins{kArrayRows};
