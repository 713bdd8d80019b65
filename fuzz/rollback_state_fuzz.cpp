// Fuzz target: rollback game states and single-value blobs read from
// arbitrary bytes. The first byte chooses: even, the rest is a value blob;
// odd, the rest is an instance count and records, read into detached
// instances. What reads is written again, read and written once more, and
// the two writes must be the same bytes. A malformed input must raise its
// message (a clear failure); no read may touch a byte outside the input,
// crash or hang.
#include "Base/IBuffer.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "FuzzSupport.h"
#include "Multiplayer/RollbackCodec.h"
#include "Multiplayer/RollbackState.h"
#include "Objects/Instance.h"
#include "Sequences/AnimCurve.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The records of detached instances written as a blob-mode state (no
// instance positions: references keep their numbers).
std::vector<uint8_t> WriteRecords(std::vector<CInstance*>& instances) {
    RollbackSerializer writer({});
    RollbackByteWriter out;
    out.PutI32(static_cast<int32_t>(instances.size()));
    for (CInstance* instance : instances) {
        // A detached instance has no box to bring up to date.
        instance->m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        if (!writer.WriteInstance(out, instance)) __builtin_trap();
    }
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
}

bool ReadRecords(const std::vector<uint8_t>& bytes, std::vector<CInstance*>* instances) {
    fuzz_support::ExactInput exact(bytes.data(), bytes.size());
    try {
        return ReadDetachedInstances(&exact.Buffer(), instances);
    } catch (const VVQXLException&) {
        return false;
    }
}

void Records(const uint8_t* data, size_t size) {
    std::vector<CInstance*> first;
    if (!ReadRecords(std::vector<uint8_t>(data, data + size), &first)) {
        DeleteDetachedInstances(&first);
        return;
    }
    const std::vector<uint8_t> once = WriteRecords(first);
    std::vector<CInstance*> second;
    if (!ReadRecords(once, &second)) __builtin_trap();
    const std::vector<uint8_t> twice = WriteRecords(second);
    if (once != twice) __builtin_trap();
    DeleteDetachedInstances(&first);
    DeleteDetachedInstances(&second);
}

bool ReadWrite(const uint8_t* data, size_t size, IBuffer* out) {
    fuzz_support::ExactInput exact(data, size);
    RValueHolder value;
    value.kind = VALUE_UNDEFINED;
    try {
        if (!ReadRollbackValue(&exact.Buffer(), &value)) return false;
    } catch (const VVQXLException&) {
        return false;
    }
    if (exact.Buffer().GetPosition() > exact.Buffer().GetSize()) __builtin_trap();
    if (!WriteRollbackValue(out, value)) __builtin_trap();
    return true;
}

void Value(const uint8_t* data, size_t size) {
    IBuffer once(0, BUFFER_KIND_GROW, 1);
    if (!ReadWrite(data, size, &once)) return;
    IBuffer twice(0, BUFFER_KIND_GROW, 1);
    if (!ReadWrite(once.GetData(), static_cast<size_t>(once.GetUsedSize()), &twice)) __builtin_trap();
    if (!fuzz_support::SameBytes(once, twice)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce();
    if (size < 1 || size > (1u << 20)) return 0;
    if ((data[0] & 1) != 0)
        Records(data + 1, size - 1);
    else
        Value(data + 1, size - 1);
    AnimCurveManager::Clear();
    GCCollectAll();
    return 0;
}
