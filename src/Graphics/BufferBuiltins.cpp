// The buffer built-ins. Buffers are read with the typed-reference reader
// (a buffer reference or a plain number, checked against the table's slot
// count); an in-range slot without a buffer is "Illegal Buffer Index %d".
// Numbers other than buffers are read as int32, texts as strings. Each
// routine sets its result before the work, so a caught error leaves that
// value.
#include "Graphics/BufferBuiltins.h"

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsVertexBuffer.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Graphics/Surfaces.h"
#include "Library/BufferAsync.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>

namespace {

// Checks only that the index lies inside the table; the slot may still be empty, so callers look
// the buffer up and test for null. The two false flags select the reading that raises its own
// errors, where QuietBufferArg passes true for both.
int32_t BufferIndexArg(const RValue* args, int n) {
    return GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeBuffer), BufferTableSize, nullptr, false,
                          false);
}

// The buffer of an argument, or null after raising the error.
IBuffer* BufferArg(const RValue* args, int n) {
    const int32_t index = BufferIndexArg(args, n);
    IBuffer* buffer = GetBufferByIndex(index);
    // The message carries the index as read, and the null answer tells the caller to stop.
    // Routines built on this set their result beforehand, because nothing after the null test
    // runs.
    if (buffer == nullptr) RaiseRuntimeError("Illegal Buffer Index %d", index);
    return buffer;
}

// The buffer of an argument read without any message (null when none).
IBuffer* QuietBufferArg(const RValue* args, int n, int32_t* index) {
    *index =
        GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeBuffer), BufferTableSize, nullptr, true, true);
    // *index is filled in even when the answer is null, so that the caller can word its own error
    // around it, as F_BufferCopy does through CopyEnds.
    return GetBufferByIndex(*index);
}

// A negative index means that no buffer was made. The result is then left alone, so the -1 that
// the caller stored earlier stays as the answer for failure.
void SetBufferReference(RValue& result, int32_t index) {
    if (index >= 0) SetReference(result, kRefTypeBuffer, index);
}

// The kinds whose value can name a buffer in buffer_exists and the queries.
bool NamesAnIndex(const RValue& value) {
    // The mask drops the extra bits of kind before the comparison. Undefined values, raw pointers
    // and other kinds fall to the default, which lets callers answer quietly instead of passing
    // them to a reader that may raise.
    switch (value.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        return true;
    default:
        return false;
    }
}

// --- Table -------------------------------------------------------------

void F_BufferCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Set before the arguments are checked, so that a refused size, a refused alignment or a
    // failed creation all leave -1.
    SetReal(result, -1.0);
    const int32_t size = GetArgInt32(args, 0);
    const int32_t kind = GetArgInt32(args, 1);
    const int32_t alignment = GetArgInt32(args, 2);
    // Only negative sizes are refused here; a size of 0 goes on to CreateBuffer.
    if (size < 0) {
        RaiseRuntimeError("buffer_create: Illegal size %d", size);
        return;
    }
    // Both ends are allowed: 1 and 1024 pass, 0 and 1025 do not. CheckAlignment keeps the same
    // limits for the vertex built-ins, so change the two together.
    if (alignment < 1 || alignment > 1024) {
        RaiseRuntimeError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    SetBufferReference(result, CreateBuffer(size, kind, alignment));
}

// A positive return is the number of users that still hold the buffer, and it means the deletion
// was refused. Other returns pass without a message, and the result value is not touched.
void F_BufferDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t inUse = DeleteBufferUnlessInUse(BufferIndexArg(args, 0));
    if (inUse > 0) RaiseRuntimeError("Cannot delete buffer, it's in use by %d others", inUse);
}

// The answer is false from the start and becomes true only at the last test. The old value is
// released first because AssignBool is about to overwrite whatever result held.
void F_BufferExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.ReleaseIfCounted();
    result.AssignBool(0);
    if (!NamesAnIndex(args[0])) return;
    int64_t index;
    if ((args[0].kind & KIND_MASK) == VALUE_STRING) {
        // A text that is no number names no buffer (and raises nothing).
        const char* text = args[0].pString != nullptr ? args[0].pString->text : nullptr;
        char* end = nullptr;
        const double number = text != nullptr ? std::strtod(text, &end) : 0.0;
        // The range test is written as a negated "inside" test so that NaN, which strtod can
        // produce from text, fails it too. It also keeps the cast below defined. The whole text
        // must be consumed: "12" passes, "12x" does not.
        if (text == nullptr || end == text || *end != 0 || !(number > -2147483649.0 && number < 2147483648.0))
            return;
        // The cast drops the fraction towards zero, so the text "3.7" asks about buffer 3.
        index = static_cast<int64_t>(number);
    } else if ((args[0].kind & KIND_MASK) == VALUE_REF) {
        // A reference keeps its index in the low word, which is taken directly without going
        // through the argument reader.
        index = LowWord(args[0].v64);
    } else {
        index = GetArgRefValue(args, 0, static_cast<int32_t>(kRefTypeBuffer), true);
    }
    // The range is tested on the 64-bit value before it is narrowed. Otherwise a number such as
    // 4294967296 would shrink to 0 and find the first buffer. Out-of-range numbers thus give false
    // here, not an error.
    if (index >= 0 && index < BufferTableSize && GetBufferByIndex(static_cast<int32_t>(index)) != nullptr)
        result.AssignBool(1);
}

// buffer_get_type and buffer_get_alignment: the buffer of a value that names
// an index (an index outside the table raises the reader's error); null for
// an empty slot or another kind of value.
const IBuffer* QueriedBuffer(const RValue* args) {
    // The kind is tested first so that a value which cannot name an index never reaches
    // BufferIndexArg. Both queries then keep the -1 they stored beforehand.
    if (!NamesAnIndex(args[0])) return nullptr;
    return GetBufferByIndex(BufferIndexArg(args, 0));
}

void F_BufferGetType(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    if (const IBuffer* buffer = QueriedBuffer(args)) SetReal(result, buffer->GetKind());
}

void F_BufferGetAlignment(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    if (const IBuffer* buffer = QueriedBuffer(args)) SetReal(result, buffer->GetAlignment());
}

// --- Values --------------------------------------------------------------

void F_BufferWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer == nullptr) return;
    // Undefined is refused before Write sees it. The message counts arguments from 1, so "argument
    // 3" is args[2].
    if ((args[2].kind & KIND_MASK) == VALUE_UNDEFINED) {
        RaiseRuntimeError("%s: argument 3 incorrect type (%s) expecting a Number (VVGR)", "buffer_write",
                          GetKindName(&args[2]));
        return;
    }
    // Write's own return value becomes the script's result, replacing the -1 stored at the start.
    SetReal(result, buffer->Write(GetArgInt32(args, 1), &args[2]));
}

void F_BufferRead(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer == nullptr) return;
    // Read reports a position outside the buffer by returning -1 with the real -3.0 in result.
    // Both must match: a -1 with another value in result is passed on as Read left it, and a
    // legitimately read -3.0 without the -1 is kept.
    if (buffer->Read(GetArgInt32(args, 1), &result) == -1 && (result.kind & KIND_MASK) == VALUE_REAL &&
        result.val == -3.0) {
        // The marker is replaced by 0 before the error is raised, so a script that catches the
        // error sees 0 and not -3.
        SetReal(result, 0.0);
        RaiseRuntimeError("Attempting to read from outside the buffer, returning 0");
    }
}

void F_BufferPoke(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer != nullptr) buffer->Poke(GetArgInt32(args, 1), GetArgInt32(args, 2), &args[3]);
}

// Peek writes straight into result, so undefined is stored first and remains when there is no
// buffer.
void F_BufferPeek(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer != nullptr) buffer->Peek(GetArgInt32(args, 1), GetArgInt32(args, 2), &result);
}

// The answer is what Seek returns, and -1 remains when the buffer is missing.
void F_BufferSeek(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer != nullptr) SetReal(result, buffer->Seek(GetArgInt32(args, 1), GetArgInt32(args, 2)));
}

// The script's argument order differs from that of Fill: argument 4 goes second, ahead of
// arguments 2 and 3. Keep the indices as they are when editing the call.
void F_BufferFill(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer != nullptr)
        buffer->Fill(GetArgInt32(args, 1), GetArgInt32(args, 4), GetArgInt32(args, 2), &args[3], -1, true);
}

void F_BufferGetSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    if (const IBuffer* buffer = BufferArg(args, 0)) SetReal(result, buffer->GetSize());
}

void F_BufferTell(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    if (const IBuffer* buffer = BufferArg(args, 0)) SetReal(result, buffer->GetPosition());
}

// The size is checked before Resize is called, so a negative size leaves the buffer as it was.
// Zero is accepted.
void F_BufferResize(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t size = GetArgInt32(args, 1);
    if (size < 0) {
        RaiseRuntimeError("buffer_resize: Illegal size %d", size);
        return;
    }
    buffer->Resize(size);
}

// This hands the script's number to the same UpdateUsedSize that F_BufferCopyStride calls after
// each byte it writes. Negative numbers are stopped here; zero passes.
void F_BufferSetUsedSize(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t size = GetArgInt32(args, 1);
    if (size < 0) {
        RaiseRuntimeError("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    buffer->UpdateUsedSize(size);
}

void F_BufferSizeof(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, BufferTypeSize(GetArgInt32(args, 0)));
}

// The result is made a complete null pointer before the buffer is looked up, so an error leaves
// null and no remains of an older value. On success it holds the address GetData gives at this
// moment, which points at the buffer's own memory and not at a copy.
void F_BufferGetAddress(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.ReleaseIfCounted();
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_PTR;
    if (const IBuffer* buffer = BufferArg(args, 0)) result.ptr = buffer->GetData();
}

// --- Copies --------------------------------------------------------------

// The source and destination buffers of a copy, or false after the error.
bool CopyEnds(int32_t source, int32_t destination, IBuffer** from, IBuffer** to) {
    *from = GetBufferByIndex(source);
    // The order of the tests decides the message: source, then destination, then equality. Passing
    // the same bad index twice is therefore reported as an illegal source, not as equal buffers.
    if (*from == nullptr) {
        RaiseRuntimeError("Illegal Source Buffer Index %d", source);
        return false;
    }
    *to = GetBufferByIndex(destination);
    if (*to == nullptr) {
        RaiseRuntimeError("Illegal Destination Buffer Index %d", destination);
        return false;
    }
    // The indices are compared rather than the pointers; both are known to name buffers by now.
    if (source == destination) {
        RaiseRuntimeError("Source and Destination buffers can't be the same");
        return false;
    }
    return true;
}

void F_BufferCopy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    int32_t source, destination;
    // Both indices are read quietly and the returned pointers are ignored. CopyEnds looks them up
    // again, so that its messages can say which end is wrong.
    QuietBufferArg(args, 0, &source);
    QuietBufferArg(args, 3, &destination);
    IBuffer* from;
    IBuffer* to;
    if (!CopyEnds(source, destination, &from, &to)) return;
    from->CopyTo(GetArgInt32(args, 1), GetArgInt32(args, 2), to, GetArgInt32(args, 4));
}

// A position brought into a buffer of size bytes, round its end.
int64_t IntoBuffer(int64_t position, int64_t size) {
    // The first remainder can be negative in C++, so size is added and the remainder taken again.
    // With size 10, position -3 gives -3, then 7, then 7; position 23 gives 3, then 13, then 3.
    // The test for size avoids dividing by zero and answers 0 for an empty buffer.
    return size > 0 ? ((position % size) + size) % size : 0;
}

void F_BufferCopyStride(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    const int32_t source = GetArgInt32(args, 0);
    // The source is looked up ahead of CopyEnds because a negative offset needs its size below.
    IBuffer* from = GetBufferByIndex(source);
    if (from == nullptr) {
        RaiseRuntimeError("Illegal Source Buffer Index %d", source);
        return;
    }
    int64_t sourceOffset = GetArgInt32(args, 1);
    // A negative offset counts back from the end: -4 in a 100-byte buffer becomes 96. Offsets of
    // zero or more are kept even when past the end, and the copy loop deals with them. 64-bit
    // values keep the later products from overflowing.
    if (sourceOffset < 0) sourceOffset = IntoBuffer(sourceOffset, from->GetSize());
    const int64_t itemSize = GetArgInt32(args, 2);
    const int64_t sourceStride = GetArgInt32(args, 3);
    const int64_t count = GetArgInt32(args, 4);
    if (itemSize < 0) {
        RaiseRuntimeError("Size cannot be a negative number");
        return;
    }
    if (count < 0) {
        RaiseRuntimeError("Count cannot be a negative number");
        return;
    }
    IBuffer* to;
    // CopyEnds looks the source up a second time, but it is needed for the destination and the
    // equality test. It stands before the zero test, so an empty copy still reports bad buffers.
    if (!CopyEnds(source, GetArgInt32(args, 5), &from, &to)) return;
    if (itemSize == 0 || count == 0) return;
    int64_t destinationOffset = GetArgInt32(args, 6);
    const int64_t destinationStride = GetArgInt32(args, 7);
    if (destinationOffset < 0) destinationOffset = IntoBuffer(destinationOffset, to->GetSize());
    if (to->GetKind() == BUFFER_KIND_GROW) {
        // The highest byte belongs to the last item for a positive stride and to the first for a
        // negative one. With offset 10, 3 items of 4 bytes and stride 8, the last item starts at
        // 26 and 30 bytes are needed. With stride -8 it starts at -6, so the first item decides
        // and 14 are needed.
        const int64_t last = destinationOffset + (count - 1) * destinationStride;
        const int64_t needed = (last > destinationOffset ? last : destinationOffset) + itemSize;
        // The buffer is only ever enlarged here, and only when the new size fits the int32 that
        // Resize takes. Without growth, the loop below stops at the old end.
        if (needed > to->GetSize() && needed <= INT32_MAX) to->Resize(static_cast<int32_t>(needed));
    }
    const bool wrapFrom = from->GetKind() == BUFFER_KIND_WRAP;
    const bool wrapTo = to->GetKind() == BUFFER_KIND_WRAP;
    // Sizes and data pointers are fetched after the possible Resize, because the size has then
    // changed and the memory may have moved. Do not move these lines above the growth step.
    const int64_t fromSize = from->GetSize();
    const int64_t toSize = to->GetSize();
    const uint8_t* fromData = from->GetData();
    uint8_t* toData = to->GetData();
    // Bytes are copied singly, so an item may cross the end of a wrapping buffer: 4 bytes from
    // offset 8 of a 10-byte source come from 8, 9, 0 and 1. For other kinds, the first byte
    // outside ends the whole copy, not just that item, and the bytes already written stay.
    for (int64_t i = 0; i < count; ++i) {
        for (int64_t j = 0; j < itemSize; ++j) {
            int64_t s = sourceOffset + i * sourceStride + j;
            int64_t d = destinationOffset + i * destinationStride + j;
            if (s < 0 || s >= fromSize) {
                if (!wrapFrom || fromSize == 0) return;
                s = IntoBuffer(s, fromSize);
            }
            if (d < 0 || d >= toSize) {
                if (!wrapTo || toSize == 0) return;
                d = IntoBuffer(d, toSize);
            }
            toData[d] = fromData[s];
            // The end of the written byte is reported inside the loop, so a return on a later byte
            // leaves no written byte unreported.
            to->UpdateUsedSize(d + 1);
        }
    }
}

// --- Digests and base64 ---------------------------------------------------

// buffer_md5, buffer_sha1, buffer_crc32 and buffer_base64_encode: the text
// of one operation over a byte range (buffer, offset, size).
template <void (IBuffer::*Operation)(RValue*, int32_t, int32_t)>
void F_BufferRangeText(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The operation is a template argument, so each row of the table gets a function of its own
    // with the plain built-in signature. The operation writes the result itself; with no buffer
    // the result is not touched.
    if (IBuffer* buffer = BufferArg(args, 0))
        (buffer->*Operation)(&result, GetArgInt32(args, 1), GetArgInt32(args, 2));
}

void F_BufferBase64Decode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    // A default buffer is made first and filled by the decoder. It is deleted here if decoding
    // fails; on success it is handed to the table and must not be deleted here.
    IBuffer* buffer = new Buffer_Standard();
    if (!buffer->Base64Decode(GetArgString(args, 0), 0, -1)) {
        delete buffer;
        return;
    }
    SetBufferReference(result, AddBufferToTable(buffer));
}

// Decodes into a buffer that already exists, with argument 2 in the place where
// buffer_base64_decode passes 0. The success flag is not looked at, so a failed decode raises
// nothing here.
void F_BufferBase64DecodeExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (IBuffer* buffer = BufferArg(args, 0))
        buffer->Base64Decode(GetArgString(args, 1), GetArgInt32(args, 2), -1);
}

// --- Files and compression ------------------------------------------------

void F_BufferSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    // The 0 and -1 stand where buffer_save_ext passes the script's arguments 2 and 3.
    if (IBuffer* buffer = BufferArg(args, 0)) buffer->Save(GetArgString(args, 1), 0, -1);
}

void F_BufferSaveExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (IBuffer* buffer = BufferArg(args, 0))
        buffer->Save(GetArgString(args, 1), GetArgInt32(args, 2), GetArgInt32(args, 3));
}

void F_BufferLoad(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    const char* name = GetArgString(args, 0);
    IBuffer* buffer = new Buffer_Standard();
    // A file that cannot be loaded is no runtime error: the new buffer is deleted, a line goes to
    // the console and the script receives -1. Only a loaded buffer reaches the table.
    if (!buffer->Load(name, 0, -1, 0)) {
        delete buffer;
        OutputConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    SetBufferReference(result, AddBufferToTable(buffer));
}

// Of the numbers given to Load, only the last comes from the script; buffer_load_partial passes
// all three. Neither routine looks at Load's answer, so a failed load prints no message here,
// unlike buffer_load.
void F_BufferLoadExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (IBuffer* buffer = BufferArg(args, 0))
        buffer->Load(GetArgString(args, 1), 0, -1, GetArgInt32(args, 2));
}

void F_BufferLoadPartial(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (IBuffer* buffer = BufferArg(args, 0))
        buffer->Load(GetArgString(args, 1), GetArgInt32(args, 2), GetArgInt32(args, 3), GetArgInt32(args, 4));
}

// The new buffer of a compression result, in the source's kind and
// alignment: a fast buffer copies the block, the others take it.
void SetBlockBuffer(RValue& result, const IBuffer* source, uint8_t* block, int32_t length) {
    // This function takes over the block in every case. Null leaves the caller's -1 in place, and
    // a block without usable length is freed here because no buffer will own it.
    if (block == nullptr) return;
    if (length <= 0) {
        MEMORY_FREE(block);
        return;
    }
    const bool copies = source->GetKind() == BUFFER_KIND_FAST;
    SetBufferReference(
        result, CreateBufferFromMemory(block, length, true, source->GetKind(), source->GetAlignment()));
    // Only the copying kind leaves the block with us. For the other kinds the new buffer owns it,
    // and freeing it here would leave that buffer pointing at released memory.
    if (copies) MEMORY_FREE(block);
}

void F_BufferCompress(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    int32_t index;
    // Read quietly so that the message below, which names the built-in, is the one the script
    // sees.
    IBuffer* buffer = QuietBufferArg(args, 0, &index);
    if (buffer == nullptr) {
        RaiseRuntimeError("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    // The block returned is ours until SetBlockBuffer takes it, so any early return added between
    // the two calls has to free it.
    uint8_t* block = buffer->Compress(GetArgInt32(args, 1), GetArgInt32(args, 2), &length);
    SetBlockBuffer(result, buffer, block, length);
}

void F_BufferDecompress(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    int32_t index;
    IBuffer* buffer = QuietBufferArg(args, 0, &index);
    if (buffer == nullptr) {
        RaiseRuntimeError("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    // Decompression takes no range from the script, unlike buffer_compress. SetBlockBuffer gives
    // the new buffer the kind and alignment of the compressed one.
    uint8_t* block = buffer->Decompress(&length);
    SetBlockBuffer(result, buffer, block, length);
}

// --- Surfaces -------------------------------------------------------------

// The surface of an argument, or -1 after "surface does not exist %d".
int32_t ExistingSurface(const RValue* args, int n) {
    // The reference is reduced to its low word, the surface id, before the existence test. Callers
    // treat any negative answer as "already reported" and simply return.
    const int32_t id =
        LowWord(GetArgRefChecked(args, n, static_cast<int32_t>(kRefTypeSurface), nullptr, false, false));
    if (SurfaceExists(id)) return id;
    RaiseRuntimeError("surface does not exist %d", id);
    return -1;
}

// Writes a block of rows at the position as u8 data, one WriteBlock a row,
// so that a fixed buffer takes the rows that fit.
void WriteRows(IBuffer* buffer, const uint8_t* pixels, int64_t rowBytes, int32_t rows) {
    // A non-zero answer from WriteBlock ends the loop, leaving the earlier rows in the buffer.
    // rowBytes is 64-bit so that y * rowBytes cannot overflow in a large image, but the caller
    // must make sure that one row fits an int32.
    for (int32_t y = 0; y < rows; ++y)
        if (buffer->WriteBlock(BUFFER_U8, pixels + y * rowBytes, static_cast<int32_t>(rowBytes)) != 0) return;
}

void F_BufferGetSurface(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t id = ExistingSurface(args, 1);
    if (id < 0) return;
    // WriteRows writes at the buffer's current position, so the seek has to come first. It happens
    // before the texture is checked, so the position can move even when nothing is written.
    buffer->Seek(0, GetArgInt32(args, 2));
    const int32_t w = GetSurfaceWidth(id), h = GetSurfaceHeight(id);
    DeviceTexture* texture = GetTextureHandle(GetSurfaceTexture(id));
    if (texture == nullptr || w <= 0 || h <= 0) return;
    void* pixels = ReadTextureRegion(texture, 0, 0, w, h);
    if (pixels == nullptr) return;
    // The row length follows from the surface's format: 256 pixels of 4 bytes make 1024 bytes. The
    // product is formed in 64 bits and rows too long for WriteBlock are skipped, while the free
    // below still runs.
    const int64_t rowBytes = static_cast<int64_t>(w) * SurfaceFormatPixelSize(GetSurfaceFormat(id));
    if (rowBytes <= INT32_MAX) WriteRows(buffer, static_cast<const uint8_t*>(pixels), rowBytes, h);
    // The block from ReadTextureRegion belongs to this function, whether or not its rows were
    // written.
    MEMORY_FREE(pixels);
}

void F_BufferGetSurfaceDepth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.ReleaseIfCounted();
    result.AssignBool(0);
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t id = ExistingSurface(args, 1);
    if (id < 0) return;
    buffer->Seek(0, GetArgInt32(args, 2));
    DeviceTexture* texture = GetTextureHandle(GetSurfaceDepthTexture(id));
    const int32_t w = GetSurfaceWidth(id), h = GetSurfaceHeight(id);
    if (texture == nullptr || w <= 0 || h <= 0) return;
    float* depths = ReadDepthTexture(texture);
    if (depths == nullptr) return;
    // Depths are one float per pixel, so a row is w * 4 bytes where a float has 4 bytes, whatever
    // the colour format of the surface.
    WriteRows(buffer, reinterpret_cast<const uint8_t*>(depths), static_cast<int64_t>(w) * sizeof(float), h);
    MEMORY_FREE(depths);
    // True means that the depths were read from the texture; WriteRows does not report how many
    // rows the buffer took.
    result.AssignBool(1);
}

// Whether the buffer holds h rows of w pixels of pixelSize bytes from offset.
bool HoldsRegion(const IBuffer* buffer, int32_t offset, int32_t w, int32_t h, int64_t pixelSize) {
    // The casts make the sum 64-bit, so large sizes cannot wrap round and pass. For offset 16 and
    // 64 x 64 pixels of 4 bytes, the buffer must have at least 16 + 16384 = 16400 bytes. A
    // negative offset or an empty area is refused.
    return offset >= 0 && w > 0 && h > 0 &&
           static_cast<int64_t>(offset) + static_cast<int64_t>(h) * w * pixelSize <= buffer->GetSize();
}

void F_BufferSetSurface(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t id = ExistingSurface(args, 1);
    if (id < 0) return;
    // The answer is not used: a buffer too small for the surface changes nothing and raises
    // nothing.
    BufferCopyToSurface(*buffer, id, GetArgInt32(args, 2));
}

void F_BufferSetSurfaceDepth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.ReleaseIfCounted();
    result.AssignBool(0);
    IBuffer* buffer = BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t id = ExistingSurface(args, 1);
    if (id < 0) return;
    const int32_t offset = GetArgInt32(args, 2);
    DeviceTexture* texture = GetTextureHandle(GetSurfaceDepthTexture(id));
    const int32_t w = GetSurfaceWidth(id), h = GetSurfaceHeight(id);
    // HoldsRegion must pass before the size below is computed. It guarantees that w and h are
    // positive and that the memcpy stays inside the buffer.
    if (texture == nullptr || !HoldsRegion(buffer, offset, w, h, sizeof(float))) return;
    // The buffer's bytes need not be float-aligned: copy them out first.
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(float);
    float* depths = static_cast<float*>(MEMORY_ALLOC(bytes));
    std::memcpy(depths, buffer->GetData() + offset, bytes);
    // The temporary block is needed only during this call and is freed afterwards whether the
    // write succeeded or not.
    result.AssignBool(WriteDepthTexture(depths, texture) ? 1 : 0);
    MEMORY_FREE(depths);
}

// --- Vertex buffers -------------------------------------------------------

// The vertex buffer and its format of a vertex copy, or null after the
// built-in's own message: name is the prefix, missing the text for no buffer.
struct VertexSource {
    // The two pointers are filled in separately, buffer by CheckVertexSource and format by
    // CheckVertexFormat. Both are borrowed and never freed here; format stays null until the
    // second check has passed.
    VertexBuffer* buffer = nullptr;
    const VertexFormat* format = nullptr;
};

bool CheckVertexSource(const RValue* args, const char* name, const char* missing, const char* verb,
                       VertexSource* out) {
    const int32_t index =
        LowWord(GetArgRefChecked(args, 0, static_cast<int32_t>(kRefTypeVertexBuffer), nullptr, false, false));
    out->buffer = GetVertexBuffer(index);
    if (out->buffer == nullptr) {
        RaiseRuntimeError("%s: %s", name, missing);
        return false;
    }
    if (out->buffer->frozen) {
        RaiseRuntimeError("%s: Can't %s from frozen vertex buffer.", name, verb);
        return false;
    }
    // The later steps rely on all three conditions: the range needs at least one vertex, the
    // format lookup needs contentsFormat, and the copy reads data directly.
    if (out->buffer->vertexCount <= 0 || out->buffer->contentsFormat == -1 || out->buffer->data == nullptr) {
        RaiseRuntimeError("%s: Can't %s from empty vertex buffer.", name, verb);
        return false;
    }
    return true;
}

// Call this after CheckVertexSource, since it follows source->buffer without a test. A zero stride
// is refused because every byte count and offset is a multiple of it.
bool CheckVertexFormat(const char* name, VertexSource* source) {
    source->format = FindVertexFormat(source->buffer->contentsFormat);
    if (source->format == nullptr || source->format->stride == 0) {
        RaiseRuntimeError("%s: vertex format is invalid.", name);
        return false;
    }
    return true;
}

// The vertex range of the long forms: count > 0, first inside, the count
// clipped to the vertices after the first.
bool CheckVertexRange(const char* name, const VertexSource& source, int32_t first, int32_t* count) {
    if (*count <= 0) {
        RaiseRuntimeError("%s: Specified number of verts invalid.", name);
        return false;
    }
    if (first < 0 || first >= source.buffer->vertexCount) {
        RaiseRuntimeError("%s: Specified start vertex out of range.", name);
        return false;
    }
    // The clip subtracts instead of adding first and count, which could overflow. With 100
    // vertices, first 90 and count 20, the count becomes 10.
    if (*count > source.buffer->vertexCount - first) *count = source.buffer->vertexCount - first;
    return true;
}

bool CheckAlignment(const char* name, int32_t alignment) {
    if (alignment >= 1 && alignment <= 1024) return true;
    RaiseRuntimeError("%s: Illegal alignment size", name);
    return false;
}

// A new buffer of count vertices from first, copied to its offset 0.
void CreateFromVertices(RValue& result, const VertexSource& source, int32_t kind, int32_t alignment,
                        int32_t first, int32_t count) {
    const int64_t stride = source.format->stride;
    // stride is 64-bit, so the product is too. A size beyond int32 skips the creation and uses
    // index -1, which then ends in the same error as a failed CreateBuffer.
    const int64_t bytes = count * stride;
    const int32_t index =
        bytes <= INT32_MAX ? CreateBuffer(static_cast<int32_t>(bytes), kind, alignment) : -1;
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) {
        RaiseRuntimeError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    const int64_t available = static_cast<int64_t>(source.buffer->vertexCount) * stride;
    CopyMemoryToBuffer(buffer, source.buffer->data, static_cast<int32_t>(available),
                       static_cast<int32_t>(first * stride), static_cast<int32_t>(bytes), 0, false, false,
                       false);
    // Stored last, so that an error on the way leaves the -1 set by the built-in.
    SetBufferReference(result, index);
}

void F_BufferCreateFromVertexBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    static const char* const kName = "buffer_create_from_vertex_buffer";
    VertexSource source;
    if (!CheckVertexSource(args, kName, "Specified vertex buffer doesn't exist.", "create buffer", &source))
        return;
    const int32_t kind = GetArgInt32(args, 1);
    const int32_t alignment = GetArgInt32(args, 2);
    if (!CheckAlignment(kName, alignment) || !CheckVertexFormat(kName, &source)) return;
    // No range check is needed: CheckVertexSource has made sure that vertexCount is above zero,
    // and the range is the whole buffer.
    CreateFromVertices(result, source, kind, alignment, 0, source.buffer->vertexCount);
}

void F_BufferCreateFromVertexBufferExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    static const char* const kName = "buffer_create_from_vertex_buffer_ext";
    VertexSource source;
    if (!CheckVertexSource(args, kName, "Specified vertex buffer doesn't exist.", "create buffer", &source))
        return;
    const int32_t kind = GetArgInt32(args, 1);
    const int32_t alignment = GetArgInt32(args, 2);
    const int32_t first = GetArgInt32(args, 3);
    int32_t count = GetArgInt32(args, 4);
    // The checks run left to right and stop at the first failure, so only one error is raised.
    // CheckVertexRange may lower count, which is why count is not const and is passed on
    // afterwards.
    if (!CheckAlignment(kName, alignment) || !CheckVertexRange(kName, source, first, &count) ||
        !CheckVertexFormat(kName, &source))
        return;
    CreateFromVertices(result, source, kind, alignment, first, count);
}

void F_BufferCopyFromVertexBuffer(RValue&, CInstance*, CInstance*, int, RValue* args) {
    static const char* const kName = "buffer_copy_from_vertex_buffer";
    VertexSource source;
    if (!CheckVertexSource(args, kName, "Illegal Vertex Buffer Index", "copy", &source)) return;
    const int32_t first = GetArgInt32(args, 1);
    int32_t count = GetArgInt32(args, 2);
    if (!CheckVertexRange(kName, source, first, &count) || !CheckVertexFormat(kName, &source)) return;
    int32_t index;
    // The destination is read only after the vertex checks have passed, and quietly, so that this
    // built-in's own message is used for a bad index.
    IBuffer* destination = QuietBufferArg(args, 3, &index);
    if (destination == nullptr) {
        RaiseRuntimeError("%s: Illegal Destination Buffer Index", kName);
        return;
    }
    const int64_t stride = source.format->stride;
    const int64_t available = static_cast<int64_t>(source.buffer->vertexCount) * stride;
    // With the range already clipped, first * stride and count * stride are no larger than
    // available, so this one test covers all three casts to int32 below.
    if (available > INT32_MAX) return;
    // The destination's kind sets the flags of the copy: the first for a growing buffer or any
    // buffer of size 0, the second for a wrapping one.
    const int32_t kind = destination->GetKind();
    CopyMemoryToBuffer(destination, source.buffer->data, static_cast<int32_t>(available),
                       static_cast<int32_t>(first * stride), static_cast<int32_t>(count * stride),
                       GetArgInt32(args, 4), kind == BUFFER_KIND_GROW || destination->GetSize() == 0,
                       kind == BUFFER_KIND_WRAP, false);
}

// Each row holds the script name, the handler and the number of arguments. The handlers ignore
// their own count parameter and index args directly, so the number must exceed the highest index
// used: buffer_copy_stride reads args[7] and is listed with 8.
constexpr BuiltinRow kBufferRows[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferPoke, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferSaveExt, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferLoadPartial, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_copy_stride", F_BufferCopyStride, 8},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_md5", F_BufferRangeText<&IBuffer::MD5>, 3},
    {"buffer_sha1", F_BufferRangeText<&IBuffer::SHA1>, 3},
    {"buffer_crc32", F_BufferRangeText<&IBuffer::CRC32>, 3},
    {"buffer_base64_encode", F_BufferRangeText<&IBuffer::Base64Encode>, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_get_surface_depth", F_BufferGetSurfaceDepth, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_set_surface_depth", F_BufferSetSurfaceDepth, 3},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
};

} // namespace

const BuiltinRows kBufferBuiltins{kBufferRows};

void RegisterBufferFunctions() {
    // The locks are created before the names are registered, so no buffer built-in can be reached
    // through the table while they are still missing.
    CreateBufferLocks();
    RegisterBuiltinRows(kBufferBuiltins);
}

// Answers false without raising when the surface has no texture or the buffer is too short from
// offset on; reporting is left to the caller. The pixels are expected as rows without padding, in
// the surface's own format, because that is the size HoldsRegion checks.
bool BufferCopyToSurface(const IBuffer& buffer, int32_t surface, int32_t offset) {
    DeviceTexture* texture = GetTextureHandle(GetSurfaceTexture(surface));
    const int32_t w = GetSurfaceWidth(surface), h = GetSurfaceHeight(surface);
    if (texture == nullptr ||
        !HoldsRegion(&buffer, offset, w, h, SurfaceFormatPixelSize(GetSurfaceFormat(surface))))
        return false;
    WriteTextureRegion(buffer.GetData() + offset, texture, 0, 0, w, h);
    return true;
}
