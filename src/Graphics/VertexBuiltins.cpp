// The vertex format and vertex buffer built-ins.
//
// The writers, vertex_submit, vertex_submit_ext and vertex_freeze come in
// two forms: checked routines (registered) that validate the call and the
// builder's state, and unchecked ones for release mode that trust the
// script to write elements in format order. Unchecked routines still never
// touch anything outside the table or a buffer's block: a missing buffer or
// format makes them do nothing.
#include "Graphics/VertexBuiltins.h"

#include <cstring>

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsVertexBuffer.h"
#include "Graphics/GraphicsVertexFormat.h"

namespace {

// The checked counterpart of RefArgUnchecked. The low word is only a table index, so each caller
// still looks it up and handles a missing entry itself.
int32_t RefArg(const RValue* args, int n, uint32_t type) {
    return LowWord(GetArgRefChecked(args, n, static_cast<int32_t>(type), nullptr, false, false));
}
// The index of an argument read without any message (unchecked routines).
int32_t RefArgUnchecked(const RValue* args, int n, uint32_t type) {
    return LowWord(GetArgRefChecked(args, n, static_cast<int32_t>(type), nullptr, true, true));
}

// --- Formats ------------------------------------------------------------

void F_VertexFormatBegin(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    // The answer stays -1 even when the format is started; the script gets the id from
    // vertex_format_end.
    SetReal(result, -1.0);
    if (argc != 0) {
        RaiseRuntimeError("vertex_format_begin(): Illegal argument count");
        return;
    }
    // One format can be under construction at a time. The add routines take no format argument and
    // work on that one, so a second begin has to be refused until the first is ended.
    if (!BeginBuildingVertexFormat())
        RaiseRuntimeError("vertex_format_begin(): Can't start a new format, still creating another one.");
}

// Shared by the add built-ins. The name serves only the messages; the element goes to the format
// now being built, and each refusal becomes a script error.
void AddElement(const char* name, uint32_t type, uint32_t usage) {
    switch (AddBuildingVertexElement(type, usage)) {
    case VertexElementAdd::NotStarted:
        RaiseRuntimeError("%s(): haven't started a new format.", name);
        break;
    case VertexElementAdd::TooMany:
        RaiseRuntimeError("%s(): Too many elements", name);
        break;
    case VertexElementAdd::Added:
        break;
    }
}

void F_VertexFormatAddPosition(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddElement("vertex_format_add_position", kVertexTypeFloat2, kVertexUsagePosition);
}
void F_VertexFormatAddPosition3d(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddElement("vertex_format_add_position_3d", kVertexTypeFloat3, kVertexUsagePosition);
}
void F_VertexFormatAddColour(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddElement("vertex_format_add_colour", kVertexTypeColour, kVertexUsageColour);
}
void F_VertexFormatAddNormal(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddElement("vertex_format_add_normal", kVertexTypeFloat3, kVertexUsageNormal);
}
void F_VertexFormatAddTexcoord(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddElement("vertex_format_add_textcoord", kVertexTypeFloat2, kVertexUsageTexCoord);
}

void F_VertexFormatAddCustom(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t type = GetArgInt32(args, 0);
    int32_t usage = GetArgInt32(args, 1);
    // The range is tested on the signed value, before the cast below, so a negative argument is
    // refused here instead of turning into a huge unsigned type.
    if (type < static_cast<int32_t>(kVertexTypeFloat1) || type > static_cast<int32_t>(kVertexTypeUByte4)) {
        RaiseRuntimeError("vertex_format_add_custom(): illegal types");
        return;
    }
    // Usage 0 is refused as well: the checked writers use 0 to mean that any usage will do, so it
    // can't name an element's own usage.
    if (usage < 1 || usage > static_cast<int32_t>(kVertexUsageLast)) {
        RaiseRuntimeError("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Blend weights and indices are read as texture coordinates.
    if (usage == static_cast<int32_t>(kVertexUsageBlendWeight) ||
        usage == static_cast<int32_t>(kVertexUsageBlendIndices))
        usage = kVertexUsageTexCoord;
    AddElement("vertex_format_add_custom", static_cast<uint32_t>(type), static_cast<uint32_t>(usage));
}

void F_VertexFormatEnd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Ends the build and yields the new id; -1 means none was in progress, and then the result is
    // left as it came in.
    const int32_t id = EndBuildingVertexFormat();
    if (id == -1) {
        RaiseRuntimeError("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    // The id is returned together with its reference type, which is the type RefArg asks for when
    // the script hands the value back.
    SetReference(result, kRefTypeVertexFormat, id);
}

void F_VertexFormatDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DeleteVertexFormat(RefArg(args, 0, kRefTypeVertexFormat));
}

void F_VertexFormatGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const VertexFormat* format = FindVertexFormat(RefArg(args, 0, kRefTypeVertexFormat));
    // For an unknown format the result is left untouched and no error is raised here.
    if (format == nullptr) return;
    // The old value is released before the struct overwrites it; afterwards nothing would be left
    // to release it through.
    result.ReleaseIfCounted();
    CreateStructValue(&result);
    SetPlainStructPrototype(&result);
    VVObjectBase* info = result.pObject;
    info->AddReal("stride", format->stride, 0);
    info->AddReal("num_elements", format->elementCount, 0);
    RValueHolder elements;
    ValueArray* array = MakeArrayResult(elements);
    // The array gets its full length before the loop, so the item pointers taken below are not
    // disturbed by later growth.
    ResizeArray(array, format->elementCount);
    for (int32_t i = 0; i < format->elementCount; ++i) {
        const VertexFormatElement& e = format->elements[i];
        RValue* element = &array->items[i];
        CreateStructValue(element);
        SetPlainStructPrototype(element);
        element->pObject->AddReal("usage", e.usage, 0);
        element->pObject->AddReal("type", e.type, 0);
        // The size is not stored in the element but worked out from its type, the same way
        // OnElementComponent does it.
        element->pObject->AddReal("size", ElementTypeSize(e.type), 0);
        element->pObject->AddReal("offset", e.offset, 0);
    }
    info->AddValue("elements", &elements, 0);
}

// --- Buffers --------------------------------------------------------------

void F_VertexCreateBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, -1.0);
    if (argc != 0) {
        RaiseRuntimeError("vertex_create_buffer: Illegal argument count");
        return;
    }
    // 32768 bytes is only the starting size of the block; the unchecked writers ask
    // EnsureVertexRoom for more as they go.
    SetReference(result, kRefTypeVertexBuffer, AllocVertexBuffer(32768));
}

void F_VertexCreateBufferExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const uint32_t size = GetArgUInt32(args, 0);
    // Requests below 256 bytes are raised to 256: 100 gives 256, while 1000 stays 1000.
    SetReference(result, kRefTypeVertexBuffer, AllocVertexBuffer(size > 256 ? size : 256));
}

// vertex_create_buffer_from_buffer(_ext): count < 0 takes the binary
// buffer's used bytes.
void CreateFromBuffer(RValue& result, int argc, RValue* args, const char* name, int expected) {
    // Everything is checked before a vertex buffer is allocated, so a refused call leaves no
    // buffer behind and answers -1. The expected argument count also selects the form: 4 is the
    // one with offset and count.
    SetReal(result, -1.0);
    if (argc != expected) {
        RaiseRuntimeError("%s: Illegal argument count", name);
        return;
    }
    IBuffer* source = GetBufferByIndex(RefArg(args, 0, kRefTypeBuffer));
    if (source == nullptr) {
        RaiseRuntimeError("%s: specified buffer doesn't exists", name);
        return;
    }
    const VertexFormat* format = FindVertexFormat(RefArg(args, 1, kRefTypeVertexFormat));
    if (format == nullptr) {
        RaiseRuntimeError("%s: specified vertex format doesn't exist", name);
        return;
    }
    int32_t offset = 0;
    int32_t count = -1;
    uint64_t size;
    if (expected == 4) {
        offset = GetArgInt32(args, 2);
        count = GetArgInt32(args, 3);
        // A negative count from the script becomes 0, so it can't be taken for the -1 with which
        // the short form asks for all used bytes.
        if (count < 0) count = 0;
        // Multiplied in 64 bits so that a large request is noticed. A stride of 24 with 200000000
        // vertices is 4800000000 bytes; in 32 bits it would wrap to 505032704 and allocate far too
        // little.
        size = static_cast<uint64_t>(format->stride) * static_cast<uint32_t>(count);
    } else {
        const int32_t used = source->GetUsedSize();
        size = used > 256 ? static_cast<uint64_t>(used) : 256;
    }
    // A size that doesn't fit 32 bits becomes index -1, which relies on GetVertexBuffer giving
    // null for it, so that this case and a failed allocation share one message.
    const int32_t index = size <= UINT32_MAX ? AllocVertexBuffer(static_cast<uint32_t>(size)) : -1;
    VertexBuffer* buffer = GetVertexBuffer(index);
    if (buffer == nullptr) {
        RaiseRuntimeError("%s: could not create vertex buffer", name);
        return;
    }
    FillVertexBufferFromBuffer(buffer, source, format, offset, count);
    SetReference(result, kRefTypeVertexBuffer, index);
}

void F_VertexCreateBufferFromBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateFromBuffer(result, argc, args, "vertex_create_buffer_from_buffer", 2);
}
void F_VertexCreateBufferFromBufferExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateFromBuffer(result, argc, args, "vertex_create_buffer_from_buffer_ext", 4);
}

void F_VertexDeleteBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    FreeVertexBuffer(RefArg(args, 0, kRefTypeVertexBuffer));
}

void F_VertexBegin(RValue&, CInstance*, CInstance*, int, RValue* args) {
    VertexBuffer* buffer = GetVertexBuffer(RefArg(args, 0, kRefTypeVertexBuffer));
    if (buffer == nullptr || buffer->frozen) {
        RaiseRuntimeError("Illegal vertex buffer specified");
        return;
    }
    const int32_t id = RefArg(args, 1, kRefTypeVertexFormat);
    const VertexFormat* format = FindVertexFormat(id);
    if (format == nullptr) {
        RaiseRuntimeError("Illegal vertex format specified");
        return;
    }
    // Starts the buffer over from byte 0: calling vertex_begin again drops the vertices written so
    // far, but the block itself is not released here. The format's element count is copied so that
    // UncheckedWriter can tell when a vertex is complete. Setting buildingFormat opens the buffer
    // to the writers.
    buffer->writtenMask = 0;
    buffer->writeOffset = 0;
    buffer->vertexCount = 0;
    buffer->elementsWritten = 0;
    buffer->elementsPerVertex = format->elementCount;
    buffer->buildingFormat = id;
}

void F_VertexEnd(RValue&, CInstance*, CInstance*, int, RValue* args) {
    VertexBuffer* buffer = GetVertexBuffer(RefArg(args, 0, kRefTypeVertexBuffer));
    if (buffer == nullptr || buffer->frozen) {
        RaiseRuntimeError("Illegal vertex buffer specified.");
        return;
    }
    // A non-zero mask stands for a vertex that still lacks elements. The unchecked writers keep
    // their progress in elementsWritten and leave the mask alone.
    if (buffer->writtenMask != 0) {
        RaiseRuntimeError("Must finish writing vertex before end.");
        return;
    }
    // A buffer that was not being built gets -1: it must be built again
    // before it is drawn.
    buffer->contentsFormat = buffer->buildingFormat;
    // Cleared only after the copy above, which would otherwise always store -1. From here on the
    // checked writers refuse the buffer until the next vertex_begin.
    buffer->buildingFormat = -1;
}

// --- Writers ----------------------------------------------------------------

// What each writer stores, from its arguments after the buffer.
template <int N>
void StoreFloats(uint8_t* slot, const RValue* args) {
    // The values are gathered in a local array and copied as bytes, because an address inside a
    // vertex block need not be aligned for float. Reading starts at argument 1, since argument 0
    // is the buffer.
    float values[N];
    for (int i = 0; i < N; ++i)
        values[i] = GetArgFloat(args, i + 1);
    std::memcpy(slot, values, sizeof values);
}
void StoreColour(uint8_t* slot, const RValue* args) {
    // The top byte of the colour argument is dropped and replaced by the alpha byte. Colour
    // 0xFF123456 with an alpha byte of 0x7F is stored as 0x7F123456.
    const uint32_t colour = (GetArgUInt32(args, 1) & 0xFFFFFFu) | AlphaByteTruncated(GetArgFloat(args, 2))
                                                                      << 24;
    std::memcpy(slot, &colour, sizeof colour);
}
void StoreArgb(uint8_t* slot, const RValue* args) {
    // All 32 bits are stored as given, so unlike in StoreColour the alpha comes from the value's
    // own top byte.
    const uint32_t value = GetArgUInt32(args, 1);
    std::memcpy(slot, &value, sizeof value);
}
void StoreUByte4(uint8_t* slot, const RValue* args) {
    for (int i = 0; i < 4; ++i)
        slot[i] = static_cast<uint8_t>(GetArgUInt32(args, i + 1));
}
using StoreRoutine = void (*)(uint8_t*, const RValue*);

// Usage 0: the writer takes the next element of its type, any usage.
template <uint32_t Usage, uint32_t Type, int Argc, StoreRoutine Store>
void CheckedWriter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Each instantiation is an ordinary built-in routine with its usage, type, argument count and
    // store step fixed at compile time. The result is 0 whether or not anything is stored.
    SetReal(result, 0.0);
    // Must come first: Store reads its arguments by fixed position and doesn't know how many were
    // passed.
    if (argc != Argc) {
        RaiseRuntimeError("VERTEX BUILDER: Illegal argument count");
        return;
    }
    VertexBuffer* buffer = GetVertexBuffer(RefArg(args, 0, kRefTypeVertexBuffer));
    if (buffer == nullptr || buffer->frozen) {
        RaiseRuntimeError("VERTEX BUILDER: Illegal vertex buffer specified.");
        return;
    }
    // buildingFormat is -1 outside vertex_begin and vertex_end, and then there is no format to
    // place an element in.
    if (buffer->buildingFormat == -1) {
        RaiseRuntimeError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return;
    }
    // Finds where the element belongs. Nothing after this line updates the buffer's counters, so
    // the bookkeeping has to happen in this call; a null slot means nothing is stored.
    uint8_t* slot = CheckedVertexSlot(buffer, Usage, Type);
    if (slot != nullptr) Store(slot, args);
}

// Stores at the write offset in call order; Bytes is the element's size.
template <uint32_t Bytes, StoreRoutine Store>
void UncheckedWriter(RValue&, CInstance*, CInstance*, int, RValue* args) {
    VertexBuffer* buffer = GetVertexBuffer(RefArgUnchecked(args, 0, kRefTypeVertexBuffer));
    if (buffer == nullptr || buffer->data == nullptr) return;
    // Looked up anew on every write, because the script may have deleted the format since
    // vertex_begin.
    const VertexFormat* format = FindVertexFormat(buffer->buildingFormat);
    if (format == nullptr) return;
    // Asks for the larger of a whole vertex and this element, since a script may write an element
    // bigger than its format. With a stride of 24 an 8-byte write asks for 24; with a stride of 4
    // a 16-byte write asks for 16.
    EnsureVertexRoom(buffer, format->stride > Bytes ? format->stride : Bytes);
    // Covers a block that could not be grown. With 32768 bytes and a write offset of 32760, only 8
    // remain, so a 12-byte element is skipped. The subtraction is unsigned and needs writeOffset
    // to be no greater than size; advancing only after this test keeps it so.
    if (buffer->size - buffer->writeOffset < Bytes) return;
    Store(buffer->data + buffer->writeOffset, args);
    buffer->writeOffset += Bytes;
    // Vertices are counted by calls, not by bytes: with three elements per vertex, the third call
    // raises vertexCount by one and starts the next vertex at zero.
    if (++buffer->elementsWritten >= buffer->elementsPerVertex) {
        ++buffer->vertexCount;
        buffer->elementsWritten = 0;
    }
}

// The argument count includes the buffer, so StoreFloats<2> goes with 3 and StoreFloats<3> with 4.
// It must agree with the count in kVertexRows and with the number of arguments the store step
// reads.
constexpr auto F_VertexPosition = CheckedWriter<kVertexUsagePosition, kVertexTypeFloat2, 3, StoreFloats<2>>;
constexpr auto F_VertexPosition3d = CheckedWriter<kVertexUsagePosition, kVertexTypeFloat3, 4, StoreFloats<3>>;
constexpr auto F_VertexColour = CheckedWriter<kVertexUsageColour, kVertexTypeColour, 3, StoreColour>;
constexpr auto F_VertexArgb = CheckedWriter<kVertexUsageColour, kVertexTypeColour, 2, StoreArgb>;
constexpr auto F_VertexTexcoord = CheckedWriter<kVertexUsageTexCoord, kVertexTypeFloat2, 3, StoreFloats<2>>;
constexpr auto F_VertexNormal = CheckedWriter<kVertexUsageNormal, kVertexTypeFloat3, 4, StoreFloats<3>>;
constexpr auto F_VertexFloat1 = CheckedWriter<0, kVertexTypeFloat1, 2, StoreFloats<1>>;
constexpr auto F_VertexFloat2 = CheckedWriter<0, kVertexTypeFloat2, 3, StoreFloats<2>>;
constexpr auto F_VertexFloat3 = CheckedWriter<0, kVertexTypeFloat3, 4, StoreFloats<3>>;
constexpr auto F_VertexFloat4 = CheckedWriter<0, kVertexTypeFloat4, 5, StoreFloats<4>>;
constexpr auto F_VertexUByte4 = CheckedWriter<0, kVertexTypeUByte4, 5, StoreUByte4>;

// --- Submission and freezing ------------------------------------------------

void Submit(RValue& result, int argc, RValue* args, bool ext) {
    // Shared by both checked forms. The result is -1 on success too, so a script can't tell from
    // it whether anything was drawn.
    SetReal(result, -1.0);
    const char* name = ext ? "vertex_submit_ext" : "vertex_submit";
    if (argc != (ext ? 5 : 3)) {
        RaiseRuntimeError("%s: Illegal argument count", name);
        return;
    }
    const int32_t index = RefArg(args, 0, kRefTypeVertexBuffer);
    const VertexBuffer* buffer = GetVertexBuffer(index);
    if (buffer == nullptr) {
        RaiseRuntimeError("%s: Illegal vertex buffer specified.", name);
        return;
    }
    // vertex_end is what moves the building format into contentsFormat; without a contents format
    // the bytes can't be read as vertices.
    if (buffer->contentsFormat == -1) {
        RaiseRuntimeError("%s: Must finish with vertex_end() before submitting.", name);
        return;
    }
    const int32_t type = GetArgInt32(args, 1);
    // The highest accepted type depends on the buffer: a frozen one stops at triangle strips,
    // while an unfrozen one also takes triangle fans. The test relies on the order of the
    // primitive constants.
    if (type < kPrimPointList || type > (buffer->frozen ? kPrimTriangleStrip : kPrimTriangleFan)) {
        RaiseRuntimeError("%s: Primitive type error.", name);
        return;
    }
    const int32_t first = ext ? GetArgInt32(args, 3) : 0;
    if (first < 0) {
        RaiseRuntimeError("%s: offset cannot be a negative number!", name);
        return;
    }
    // The short form passes first 0 and count -1, the same values VertexSubmitUnchecked uses. The
    // address of argument 2 is handed on without being read here.
    SubmitVertexBuffer(index, type, &args[2], first, ext ? GetArgInt32(args, 4) : -1);
}

void F_VertexSubmit(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Submit(result, argc, args, false);
}
void F_VertexSubmitExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Submit(result, argc, args, true);
}
void VertexSubmitUnchecked(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Neither the argument count, the contents format nor the primitive type is tested; the index
    // goes straight to SubmitVertexBuffer.
    SetReal(result, -1.0);
    SubmitVertexBuffer(RefArgUnchecked(args, 0, kRefTypeVertexBuffer), GetArgInt32(args, 1), &args[2], 0, -1);
}
void VertexSubmitExtUnchecked(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    const int32_t first = GetArgInt32(args, 3);
    // A negative first vertex is the one mistake that is still reported in the unchecked form.
    if (first < 0) {
        RaiseRuntimeError("vertex_submit_ext: offset cannot be a negative number!");
        return;
    }
    SubmitVertexBuffer(RefArgUnchecked(args, 0, kRefTypeVertexBuffer), GetArgInt32(args, 1), &args[2], first,
                       GetArgInt32(args, 4));
}

void F_VertexFreeze(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("vertex_freeze: Illegal argument count");
        return;
    }
    VertexBuffer* buffer = GetVertexBuffer(RefArg(args, 0, kRefTypeVertexBuffer));
    if (buffer == nullptr || buffer->frozen) {
        RaiseRuntimeError("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // Between vertex_begin and vertex_end the contents are still changing, so the buffer can't be
    // frozen yet.
    if (buffer->buildingFormat != -1) {
        RaiseRuntimeError("vertex_freeze: must end the vertex builder first");
        return;
    }
    // Replaces the -1 set at the start, which is left standing only when the call is refused.
    SetReal(result, FreezeVertexBuffer(buffer));
}
void VertexFreezeUnchecked(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    VertexBuffer* buffer = GetVertexBuffer(RefArgUnchecked(args, 0, kRefTypeVertexBuffer));
    // A missing or already frozen buffer quietly answers -1. Unlike the checked form, this one
    // doesn't test for a build still in progress.
    if (buffer == nullptr || buffer->frozen) return;
    SetReal(result, FreezeVertexBuffer(buffer));
}

void F_VertexGetNumber(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const VertexBuffer* buffer = GetVertexBuffer(RefArg(args, 0, kRefTypeVertexBuffer));
    // A missing buffer counts as 0 vertices here, whereas vertex_get_buffer_size answers -1 for
    // it.
    SetReal(result, buffer != nullptr ? buffer->vertexCount : 0);
}

void F_VertexGetBufferSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const VertexBuffer* buffer = GetVertexBuffer(RefArg(args, 0, kRefTypeVertexBuffer));
    // This is the size of the allocated block, not of the bytes written: three vertices of 24
    // bytes don't make it report 72.
    SetReal(result, buffer != nullptr ? static_cast<double>(buffer->size) : -1.0);
}

// --- Updates ----------------------------------------------------------------

// True when the byte position within a vertex starts a 4-byte component of
// one of the format's elements.
bool OnElementComponent(const VertexFormat* format, uint32_t position) {
    for (int32_t i = 0; i < format->elementCount; ++i) {
        const VertexFormatElement& e = format->elements[i];
        // The first element that contains the position decides. For an 8-byte element at offset
        // 12, position 16 is 4 bytes in and accepted, while 18 is 6 bytes in and refused. A
        // position inside no element gives false.
        if (position >= e.offset && position < e.offset + ElementTypeSize(e.type))
            return (position - e.offset) % 4 == 0;
    }
    return false;
}

// Copies n bytes into the buffer at byte `at`, growing it to fit.
void CopyIntoVertexBuffer(VertexBuffer* buffer, const VertexFormat* format, uint64_t at, const uint8_t* from,
                          uint64_t n) {
    // The end is worked out in 64 bits, since block sizes are 32-bit. A copy that would end beyond
    // that range is dropped without a message.
    const uint64_t end = at + n;
    if (end > UINT32_MAX) return;
    // Must come before buffer->data is read, because resizing may move the block. The block grows
    // exactly to the end of the copy and never shrinks here.
    if (buffer->size < end) ResizeVertexData(buffer, static_cast<uint32_t>(end));
    std::memcpy(buffer->data + at, from, n);
    MarkVertexBufferUpdated(buffer, format, static_cast<uint32_t>(end));
}

void F_VertexUpdateBufferFromBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3 || argc > 5) {
        RaiseRuntimeError("vertex_update_buffer_from_buffer: Illegal argument count");
        return;
    }
    VertexBuffer* buffer = GetVertexBuffer(RefArg(args, 0, kRefTypeVertexBuffer));
    if (buffer == nullptr) {
        RaiseRuntimeError("vertex_update_buffer_from_buffer: Vertex Buffer index is out of range");
        return;
    }
    const int32_t dest = GetArgInt32(args, 1);
    if (dest < 0) {
        RaiseRuntimeError("vertex_update_buffer_from_buffer: destination offset must be a positive number");
        return;
    }
    IBuffer* source = GetBufferByIndex(RefArg(args, 2, kRefTypeBuffer));
    if (source == nullptr) {
        RaiseRuntimeError("vertex_update_buffer_from_buffer: specified buffer doesn't exists");
        return;
    }
    // Source offset and size are optional: a missing offset is 0, and a missing or negative size
    // means all that remains.
    const int32_t sourceOffset = argc >= 4 ? GetArgInt32(args, 3) : 0;
    if (sourceOffset < 0) {
        RaiseRuntimeError("vertex_update_buffer_from_buffer: source offset must be a positive number");
        return;
    }
    if (buffer->frozen) {
        RaiseRuntimeError("vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer");
        return;
    }
    // Only contentsFormat is consulted, so a buffer without finished contents has no known layout
    // and is refused.
    const VertexFormat* format = FindVertexFormat(buffer->contentsFormat);
    if (format == nullptr) {
        RaiseRuntimeError("vertex_update_buffer_from_buffer: unknown vertex buffer format");
        return;
    }
    const int32_t used = source->GetUsedSize();
    // With 100 used bytes and offset 40, 60 remain: a size of 80 still copies 60, and a size of 20
    // copies 20. Offset 120 gives -20, which ends the call below without an error and before the
    // alignment is looked at.
    int64_t n = static_cast<int64_t>(used) - sourceOffset;
    const int32_t size = argc >= 5 ? GetArgInt32(args, 4) : -1;
    if (size >= 0 && size < n) n = size;
    // Nothing beyond the source's used bytes (an offset past them copies
    // nothing).
    if (n <= 0) return;
    const uint32_t stride = format->stride;
    // The zero test has to stand first, because the remainder by a zero stride is undefined.
    if (stride == 0 || !OnElementComponent(format, static_cast<uint32_t>(dest) % stride)) {
        RaiseRuntimeError(
            "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
        return;
    }
    // The end of the copy must fall on a component too. With stride 24, offset 12 and 24 bytes,
    // the end is 36, which is position 12 in a vertex; with 22 bytes it would be position 10,
    // which is no multiple of 4 into an element starting at 0.
    if (!OnElementComponent(format, static_cast<uint32_t>((dest + n) % stride))) {
        RaiseRuntimeError(
            "vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element");
        return;
    }
    CopyIntoVertexBuffer(buffer, format, static_cast<uint64_t>(dest), source->GetData() + sourceOffset,
                         static_cast<uint64_t>(n));
}

void F_VertexUpdateBufferFromVertex(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3 || argc > 5) {
        RaiseRuntimeError("vertex_update_buffer_from_vertex: Illegal argument count");
        return;
    }
    const int32_t destIndex = RefArg(args, 0, kRefTypeVertexBuffer);
    VertexBuffer* dest = GetVertexBuffer(destIndex);
    if (dest == nullptr) {
        RaiseRuntimeError(
            "vertex_update_buffer_from_vertex: destination vertex buffer index is out of range");
        return;
    }
    const int32_t destVertex = GetArgInt32(args, 1);
    if (destVertex < 0) {
        RaiseRuntimeError("vertex_update_buffer_from_vertex: destination vertex must be a positive number");
        return;
    }
    const int32_t sourceIndex = RefArg(args, 2, kRefTypeVertexBuffer);
    const VertexBuffer* source = GetVertexBuffer(sourceIndex);
    if (source == nullptr) {
        RaiseRuntimeError("vertex_update_buffer_from_vertex: source vertex buffer index is out of range");
        return;
    }
    // Needed for the copy at the end: its source address is taken before the destination may be
    // resized, and memcpy doesn't allow overlapping ranges.
    if (source == dest) {
        RaiseRuntimeError(
            "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
        return;
    }
    if (dest->frozen) {
        RaiseRuntimeError("vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen");
        return;
    }
    if (source->frozen) {
        RaiseRuntimeError("vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen");
        return;
    }
    const VertexFormat* format = FindVertexFormat(source->contentsFormat);
    if (format == nullptr) {
        RaiseRuntimeError("vertex_update_buffer_from_vertex: unknown source vertex buffer format");
        return;
    }
    const VertexFormat* destFormat = FindVertexFormat(dest->contentsFormat);
    // A destination without a known format passes, since it has no layout to conflict with.
    // Otherwise the formats are compared with VertexFormatsEqual, not by id.
    if (destFormat != nullptr && !VertexFormatsEqual(destFormat, format)) {
        RaiseRuntimeError(
            "vertex_update_buffer_from_vertex: source and destination vertex buffers must use the "
            "same vertex format");
        return;
    }
    const int32_t sourceVertex = argc >= 4 ? GetArgInt32(args, 3) : 0;
    if (sourceVertex < 0) {
        RaiseRuntimeError("vertex_update_buffer_from_vertex: source vertex must be a positive number");
        return;
    }
    // Done after the last check, so a refused call leaves the destination unchanged. It takes
    // effect even if nothing is copied below.
    if (destFormat == nullptr) dest->contentsFormat = source->contentsFormat;
    const int32_t count = argc >= 5 ? GetArgInt32(args, 4) : -1;
    const uint64_t stride = format->stride;
    const uint64_t start = static_cast<uint64_t>(sourceVertex) * stride;
    // A negative vertex count is treated as 0, so it can't become a huge unsigned length.
    const uint64_t held = static_cast<uint64_t>(source->vertexCount > 0 ? source->vertexCount : 0) * stride;
    // Never past the source's block.
    const uint64_t available = held < source->size ? held : source->size;
    if (start >= available) return;
    // Ten vertices of stride 24 hold 240 bytes. Starting at vertex 4 skips 96 and leaves 144; a
    // count of 3 cuts that to 72. A negative count copies all that is left.
    uint64_t n = available - start;
    if (count >= 0 && static_cast<uint64_t>(count) * stride < n) n = static_cast<uint64_t>(count) * stride;
    if (n == 0) return;
    CopyIntoVertexBuffer(dest, format, static_cast<uint64_t>(destVertex) * stride, source->data + start, n);
}

// The writers start out as their checked routines. An argument count of -1 marks the two update
// built-ins, which accept 3 to 5 arguments and test that themselves.
constexpr BuiltinRow kVertexRows[] = {
    {"vertex_format_begin", F_VertexFormatBegin, 0},
    {"vertex_format_add_position", F_VertexFormatAddPosition, 0},
    {"vertex_format_add_position_3d", F_VertexFormatAddPosition3d, 0},
    {"vertex_format_add_colour", F_VertexFormatAddColour, 0},
    {"vertex_format_add_color", F_VertexFormatAddColour, 0},
    {"vertex_format_add_normal", F_VertexFormatAddNormal, 0},
    {"vertex_format_add_texcoord", F_VertexFormatAddTexcoord, 0},
    {"vertex_format_add_textcoord", F_VertexFormatAddTexcoord, 0},
    {"vertex_format_add_custom", F_VertexFormatAddCustom, 2},
    {"vertex_format_end", F_VertexFormatEnd, 0},
    {"vertex_format_delete", F_VertexFormatDelete, 1},
    {"vertex_format_get_info", F_VertexFormatGetInfo, 1},
    {"vertex_create_buffer", F_VertexCreateBuffer, 0},
    {"vertex_create_buffer_ext", F_VertexCreateBufferExt, 1},
    {"vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2},
    {"vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4},
    {"vertex_delete_buffer", F_VertexDeleteBuffer, 1},
    {"vertex_begin", F_VertexBegin, 2},
    {"vertex_end", F_VertexEnd, 1},
    {"vertex_position", F_VertexPosition, 3},
    {"vertex_position_3d", F_VertexPosition3d, 4},
    {"vertex_colour", F_VertexColour, 3},
    {"vertex_color", F_VertexColour, 3},
    {"vertex_argb", F_VertexArgb, 2},
    {"vertex_texcoord", F_VertexTexcoord, 3},
    {"vertex_normal", F_VertexNormal, 4},
    {"vertex_float1", F_VertexFloat1, 2},
    {"vertex_float2", F_VertexFloat2, 3},
    {"vertex_float3", F_VertexFloat3, 4},
    {"vertex_float4", F_VertexFloat4, 5},
    {"vertex_ubyte4", F_VertexUByte4, 5},
    {"vertex_submit", F_VertexSubmit, 3},
    {"vertex_submit_ext", F_VertexSubmitExt, 5},
    {"vertex_freeze", F_VertexFreeze, 1},
    {"vertex_get_number", F_VertexGetNumber, 1},
    {"vertex_get_buffer_size", F_VertexGetBufferSize, 1},
    {"vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1},
    {"vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1},
};

// The name is the key under which the built-in is replaced, so it must be spelled as in
// kVertexRows.
struct CheckedPair {
    const char* name;
    BuiltinRoutine checked;
    BuiltinRoutine unchecked;
};
// The byte count given to UncheckedWriter must equal what its store step writes, 4 times N for
// StoreFloats<N>; otherwise the next element would overlap this one or leave a gap. Both spellings
// of colour need their own entry, or one would keep the other mode's routine.
constexpr CheckedPair kCheckedPairs[] = {
    {"vertex_position", F_VertexPosition, UncheckedWriter<8, StoreFloats<2>>},
    {"vertex_position_3d", F_VertexPosition3d, UncheckedWriter<12, StoreFloats<3>>},
    {"vertex_colour", F_VertexColour, UncheckedWriter<4, StoreColour>},
    {"vertex_color", F_VertexColour, UncheckedWriter<4, StoreColour>},
    {"vertex_argb", F_VertexArgb, UncheckedWriter<4, StoreArgb>},
    {"vertex_texcoord", F_VertexTexcoord, UncheckedWriter<8, StoreFloats<2>>},
    {"vertex_normal", F_VertexNormal, UncheckedWriter<12, StoreFloats<3>>},
    {"vertex_float1", F_VertexFloat1, UncheckedWriter<4, StoreFloats<1>>},
    {"vertex_float2", F_VertexFloat2, UncheckedWriter<8, StoreFloats<2>>},
    {"vertex_float3", F_VertexFloat3, UncheckedWriter<12, StoreFloats<3>>},
    {"vertex_float4", F_VertexFloat4, UncheckedWriter<16, StoreFloats<4>>},
    {"vertex_ubyte4", F_VertexUByte4, UncheckedWriter<4, StoreUByte4>},
    {"vertex_submit", F_VertexSubmit, VertexSubmitUnchecked},
    {"vertex_submit_ext", F_VertexSubmitExt, VertexSubmitExtUnchecked},
    {"vertex_freeze", F_VertexFreeze, VertexFreezeUnchecked},
};

} // namespace

// constexpr alone would make this name local to the file; the extern declaration in the header
// gives it external linkage.
constexpr BuiltinRows kVertexBuiltins{kVertexRows};

// Each pair holds both routines, so the choice can be reversed at any time by calling again.
void SelectVertexBuilderChecks(bool checked) {
    for (const CheckedPair& pair : kCheckedPairs)
        ReplaceBuiltinFunction(pair.name, checked ? pair.checked : pair.unchecked);
}
