
#include "Core/ValueStream.h"
#include "Core/GC.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Writing.

// The arrays being written around the current record, outermost first.
class WritePath {
public:
    WritePath() = default;
    ~WritePath() {
        if (m_arrays != nullptr) MEMORY_FREE(m_arrays);
    }
    WritePath(const WritePath&) = delete;
    WritePath& operator=(const WritePath&) = delete;

    int Depth() const { return m_depth; }
    bool Contains(const ValueArray* array) const {
        for (int i = 0; i < m_depth; ++i)
            if (m_arrays[i] == array) return true;
        return false;
    }
    void Push(const ValueArray* array) {
        if (m_depth == m_capacity) {
            const int capacity = m_capacity > 0 ? m_capacity * 2 : 16;
            const ValueArray** arrays = static_cast<const ValueArray**>(
                MEMORY_ALLOC(sizeof(ValueArray*) * static_cast<uint64_t>(capacity)));
            if (m_arrays != nullptr) {
                std::memcpy(arrays, m_arrays, sizeof(ValueArray*) * static_cast<size_t>(m_depth));
                MEMORY_FREE(m_arrays);
            }
            m_arrays = arrays;
            m_capacity = capacity;
        }
        m_arrays[m_depth++] = array;
    }
    void Pop() { --m_depth; }

private:
    const ValueArray** m_arrays = nullptr;
    int m_depth = 0;
    int m_capacity = 0;
};

bool WriteTyped(IValueStream* buffer, int32_t type, uint32_t kind, int64_t payload) {
    RValue field;
    field.v64 = payload;
    field.kind = kind;
    return buffer->Write(type, &field) == 0;
}

bool WriteReal(IValueStream* buffer, double number) {
    RValue field;
    field.val = number;
    field.kind = VALUE_REAL;
    return buffer->Write(BUFFER_F64, &field) == 0;
}

bool WriteRecord(const RValue* value, IValueStream* buffer, WritePath* path) {
    const uint32_t kind = value->kind;
    if (!WriteTyped(buffer, BUFFER_U32, VALUE_INT64, static_cast<int64_t>(kind))) return false;
    // The whole kind word decides: a word with marks in its top 8 bits has
    // no payload here.
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return WriteReal(buffer, value->val);
    case VALUE_STRING:
        // A string without a record (or without text) passes no text.
        return buffer->StreamWriteString(value->pString != nullptr ? value->pString->text : nullptr) == 0;
    case VALUE_ARRAY: {
        const ValueArray* array = value->pArray;
        if (array == nullptr) return true;
        // An array that recurs inside itself, or one nested too deep to read
        // back, is written as an empty array.
        if (path->Contains(array) || path->Depth() >= kMaxValueRecordDepth - 1)
            return WriteTyped(buffer, BUFFER_S32, VALUE_INT32, 0);
        const int32_t length = array->items != nullptr ? array->length : 0;
        if (!WriteTyped(buffer, BUFFER_S32, VALUE_INT32, length)) return false;
        path->Push(array);
        bool written = true;
        for (int32_t i = 0; written && i < length; ++i)
            written = WriteRecord(&array->items[i], buffer, path);
        path->Pop();
        return written;
    }
    case VALUE_PTR:
        // An address means nothing to a later run and is never read back:
        // its field is written as 0.
        return WriteTyped(buffer, BUFFER_U64, VALUE_INT64, 0);
    case VALUE_INT64:
    case VALUE_REF:
        return WriteTyped(buffer, BUFFER_U64, VALUE_INT64, value->v64);
    case VALUE_INT32:
        return WriteTyped(buffer, BUFFER_S32, VALUE_INT32, value->v32);
    default:
        return true;
    }
}

// ---------------------------------------------------------------------------
// Reading.

struct ReadContext {
    IValueStream* buffer;
    const char* failure = nullptr;
};

// Reads one field through the buffer's typed read. False when it lies past
// the end of the buffer.
bool ReadField(ReadContext* context, int32_t type, RValue* field) {
    if (context->buffer->Read(type, field) == 0) return true;
    context->failure = "value record truncated";
    return false;
}

bool ReadRecord(RValue* out, ReadContext* context, int depth) {
    IValueStream* buffer = context->buffer;
    out->v64 = 0;
    int32_t kindWord;
    if (!buffer->StreamReadInt32(&kindWord)) {
        out->kind = VALUE_UNDEFINED;
        context->failure = "value record truncated";
        return false;
    }
    out->kind = static_cast<uint32_t>(kindWord);
    RValueHolder field;
    switch (out->kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        if (!ReadField(context, BUFFER_F64, &field)) return false;
        out->val = field.val;
        return true;
    case VALUE_STRING:
        if (!ReadField(context, BUFFER_STRING, &field)) return false;
        // A string read that ran to the end of the block moved the position
        // past it: the terminator is missing.
        if (buffer->StreamPosition() > buffer->StreamSize()) {
            context->failure = "string without terminator";
            return false;
        }
        // The record moves from the field into out.
        out->pString = field.pString;
        field.pString = nullptr;
        field.kind = VALUE_UNDEFINED;
        return true;
    case VALUE_ARRAY: {
        ValueArray* array = CreateArray();
        out->pArray = array;
        if (depth >= kMaxValueRecordDepth) {
            context->failure = "arrays nested too deep";
            return false;
        }
        int32_t length;
        if (!buffer->StreamReadInt32(&length)) {
            context->failure = "value record truncated";
            return false;
        }
        // Every element record holds at least its 4-byte kind word.
        if (length < 0 || length > buffer->StreamRemaining() / 4) {
            context->failure = "invalid array length";
            return false;
        }
        if (length == 0) return true;
        array->items =
            static_cast<RValue*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(length) * sizeof(RValue)));
        array->length = length;
        for (int32_t i = 0; i < length; ++i) {
            RValue* element = &array->items[i];
            const bool read = ReadRecord(element, context, depth + 1);
            if ((element->kind & KIND_MASK) == VALUE_ARRAY && element->pArray != nullptr)
                GCWriteBarrier(array->holder, element->pArray->holder);
            if (!read) return false;
        }
        return true;
    }
    case VALUE_PTR:
        // The address is read past but never restored.
        if (!ReadField(context, BUFFER_U64, &field)) return false;
        out->ptr = nullptr;
        out->flags = 0;
        return true;
    case VALUE_INT64:
    case VALUE_REF:
        if (!ReadField(context, BUFFER_U64, &field)) return false;
        out->v64 = field.v64;
        return true;
    case VALUE_INT32: {
        int32_t number;
        if (!buffer->StreamReadInt32(&number)) {
            context->failure = "value record truncated";
            return false;
        }
        out->v32 = number;
        return true;
    }
    default:
        return true;
    }
}

} // namespace

bool WriteRValueToBuffer(const RValue* value, IValueStream* buffer) {
    WritePath path;
    return WriteRecord(value, buffer, &path);
}

bool ReadRValueFromBuffer(RValue* out, IValueStream* buffer) {
    ReadContext context{buffer};
    const int32_t start = buffer->StreamPosition();
    if (ReadRecord(out, &context, 0)) return true;
    // What was read so far (strings, an array) is dropped; out becomes
    // undefined.
    out->ReleaseIfCounted();
    out->v64 = 0;
    out->kind = VALUE_UNDEFINED;
    DebugConsole->Output("Unable to read value from buffer (%s) at offset %d\n", context.failure, start);
    return false;
}
