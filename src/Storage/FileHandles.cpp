/*
 * Gives scripts numbered handles to binary and text files, plus calls that test, delete, rename or
 * copy a whole file without a handle. An open call finds a free slot, opens the file, and marks
 * the slot taken once the handle exists; the slot number is the script's handle. Later calls turn
 * that number back into a slot and check its state before touching the file, and a close resets
 * the slot for reuse. Binary and text files have separate tables, so one number can name a file in
 * both at once.
 */
#include "Storage/FileHandles.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"
#include "Storage/LoadSaveFOpen.h"
#include "Storage/SaveArea.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Leaves 31 usable slots in each table, numbered 1 to 31.
constexpr int32_t kFileSlots = 32; // slot 0 is never handed out

// The numbers scripts pass to file_bin_open. A value other than 0 or 1 is stored as
// kBinaryReadWrite.
enum BinaryMode : int32_t { kBinaryRead = 0, kBinaryWrite = 1, kBinaryReadWrite = 2 };
// A text slot works in one direction: the read calls refuse a writing slot and the write calls a
// reading one. Files opened for append count as writing.
enum TextStatus : int32_t { kTextFree = 0, kTextReading = 1, kTextWriting = 2 };

// The script's name of the file (the handle resolves it again on close).
struct BinarySlot {
    bool inUse = false;
    std::string name;
    int32_t mode = kBinaryRead;
    CFileHandle* handle = nullptr;
};

struct TextSlot {
    int32_t status = kTextFree;
    std::string name;
    CFileHandle* handle = nullptr;
};

BinarySlot g_binaryFiles[kFileSlots];
TextSlot g_textFiles[kFileSlots];

// The lowest free slot from 1 (its old handle closed or dropped), or -1
// after raising the maximum error.
template <typename Slot, typename IsFree>
int32_t TakeSlot(Slot (&slots)[kFileSlots], IsFree isFree, RValue& result) {
    // The slot is found but not marked as taken; the caller does that after its open succeeds, so
    // a failed open leaves the slot free for the next call. With 1 and 3 in use this returns 2.
    for (int32_t i = 1; i < kFileSlots; ++i) {
        if (!isFree(slots[i])) continue;
        slots[i].name.clear();
        return i;
    }
    RaiseRuntimeError("Cannot open another file (maximum exceeded).");
    SetReal(result, -1.0);
    return -1;
}

// Folds every number outside 1 to 31 into -1, so callers need one sign test before they index a
// table. Slot 0 is refused here as well.
int32_t SlotArg(const RValue* args) {
    const int32_t slot = GetArgInt32(args, 0);
    return slot >= 1 && slot < kFileSlots ? slot : -1;
}

// The open binary slot the first argument names, else null after "File is
// not opened.".
BinarySlot* OpenBinarySlot(const RValue* args) {
    const int32_t slot = SlotArg(args);
    if (slot < 0 || !g_binaryFiles[slot].inUse || g_binaryFiles[slot].handle == nullptr) {
        RaiseRuntimeError("File is not opened.");
        return nullptr;
    }
    return &g_binaryFiles[slot];
}

// The text slot the first argument names when its status is wanted, else
// null after the error.
CFileHandle* TextHandle(const RValue* args, int32_t wanted, const char* error) {
    // The sign test must come first, since -1 would index before the table. A slot open in the
    // other direction gets the same error as a free one.
    const int32_t slot = SlotArg(args);
    if (slot < 0 || g_textFiles[slot].status != wanted || g_textFiles[slot].handle == nullptr) {
        RaiseRuntimeError("%s", error);
        return nullptr;
    }
    return g_textFiles[slot].handle;
}

CFileHandle* TextReader(const RValue* args) {
    return TextHandle(args, kTextReading, "File is not opened for reading.");
}

CFileHandle* TextWriter(const RValue* args) {
    return TextHandle(args, kTextWriting, "File not opened for writing.");
}

// Close runs before the reset, which overwrites the table's pointer to the handle. The slot
// becomes free even when Close returns false; that outcome survives only in the return value.
bool CloseBinarySlot(BinarySlot& slot) {
    const bool written = CFileHandle::Close(slot.handle);
    slot = BinarySlot{};
    return written;
}

// --- Binary files ----------------------------------------------------------

void F_FileBinOpen(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Set before anything can fail, so each early return below reports -1.
    SetReal(result, -1.0);
    const int32_t slot = TakeSlot(
        g_binaryFiles, [](const BinarySlot& s) { return !s.inUse; }, result);
    if (slot < 0) return;
    BinarySlot& entry = g_binaryFiles[slot];
    // A handle left in a free slot is closed first.
    if (entry.handle != nullptr) CloseBinarySlot(entry);
    const char* name = GetArgString(args, 0);
    const int32_t mode = GetArgInt32(args, 1);
    CFileHandle* handle = CFileHandle::Open(name, mode == kBinaryRead    ? "rb"
                                                  : mode == kBinaryWrite ? "wb"
                                                                         : "rw");
    if (handle == nullptr) {
        OutputConsole->Output("Error opening binary file %s\n", name != nullptr ? name : "");
        return;
    }
    // The slot counts as taken from here on. The name is kept because file_bin_rewrite opens the
    // file again by it.
    entry.inUse = true;
    entry.name = name != nullptr ? name : "";
    // Follows the same split as the open mode above: a script mode of 7 opens with "rw" and is
    // stored as 2.
    entry.mode = mode == kBinaryRead || mode == kBinaryWrite ? mode : kBinaryReadWrite;
    entry.handle = handle;
    SetReal(result, slot);
}

void F_FileBinRewrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    const int32_t slot = SlotArg(args);
    if (slot < 0 || !g_binaryFiles[slot].inUse) {
        RaiseRuntimeError("Trying to rewrite unopened file.");
        return;
    }
    BinarySlot& entry = g_binaryFiles[slot];
    // The old handle is closed before the same name is opened again. The slot stays the same, so
    // the script goes on using the number it already has.
    CFileHandle::Close(entry.handle);
    entry.handle = CFileHandle::Open(entry.name.c_str(), "wb+");
    entry.handle->Seek(0, 0);
    // From now on file_bin_read_byte fails on this slot, even if the file was first opened for
    // reading.
    entry.mode = kBinaryWrite;
}

void F_FileBinClose(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    const int32_t slot = SlotArg(args);
    if (slot < 0 || !g_binaryFiles[slot].inUse) {
        RaiseRuntimeError("Trying to close unopened file.");
        return;
    }
    // The script gets 1 when Close succeeded and 0 when it did not; the slot is free either way.
    SetReal(result, CloseBinarySlot(g_binaryFiles[slot]) ? 1.0 : 0.0);
}

void F_FileBinPosition(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    if (BinarySlot* entry = OpenBinarySlot(args)) SetReal(result, entry->handle->Tell());
}

void F_FileBinSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    if (BinarySlot* entry = OpenBinarySlot(args)) SetReal(result, entry->handle->Size());
}

void F_FileBinSeek(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    if (BinarySlot* entry = OpenBinarySlot(args)) entry->handle->Seek(GetArgInt32(args, 1), 0);
}

void F_FileBinReadByte(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    BinarySlot* entry = OpenBinarySlot(args);
    if (entry == nullptr) return;
    uint8_t byte = 0;
    // The mode is tested first, so nothing is read through a slot in write mode. A read that
    // doesn't deliver one byte, as at the end of the file, raises the same error and leaves the
    // result at 0.
    if (entry->mode == kBinaryWrite || entry->handle->Read(&byte, 1, 1) != 1) {
        RaiseRuntimeError("Error reading byte.");
        return;
    }
    SetReal(result, byte);
}

void F_FileBinWriteByte(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    BinarySlot* entry = OpenBinarySlot(args);
    // Writing to a file opened for reading is dropped without an error, whereas an unopened slot
    // has already raised one in OpenBinarySlot.
    if (entry == nullptr || entry->mode == kBinaryRead) return;
    // Keeps the low eight bits: 255 stays 255, 256 becomes 0 and -1 becomes 255.
    const uint8_t byte = static_cast<uint8_t>(GetArgInt32(args, 1) & 0xFF);
    entry->handle->Write(&byte, 1, 1);
}

// --- Text files ------------------------------------------------------------

// Takes a text slot and puts the handle there with the status; the slot
// number, or -1 (handle null: "Failed to open file" with the name).
int32_t OpenTextSlot(RValue& result, const char* name, CFileHandle* (*open)(const char*), int32_t status) {
    SetReal(result, -1.0);
    const int32_t slot = TakeSlot(
        g_textFiles, [](const TextSlot& s) { return s.status == kTextFree; }, result);
    // Leaving before open is called means a full table never opens a file, which matters for the
    // modes that write.
    if (slot < 0) return -1;
    CFileHandle* handle = open(name);
    if (handle == nullptr) {
        OutputConsole->Output("ERROR!!! :: Failed to open file: %s\n", name != nullptr ? name : "");
        return -1;
    }
    // Status and handle are set together, because TextHandle requires both.
    TextSlot& entry = g_textFiles[slot];
    entry.status = status;
    entry.name = name != nullptr ? name : "";
    entry.handle = handle;
    SetReal(result, slot);
    return slot;
}

// Reads a string as if it were a text file. It fills the slot itself instead of using
// OpenTextSlot, as there is no name to open and the argument's type must be checked first.
void F_FileTextOpenFromString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    const int32_t slot = TakeSlot(
        g_textFiles, [](const TextSlot& s) { return s.status == kTextFree; }, result);
    if (slot < 0) return;
    // The slot is still free at this point, so returning needs no cleanup and the result stays -1.
    if ((args[0].kind & KIND_MASK) != VALUE_STRING) {
        OutputConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const char* text = RValueGetCString(&args[0]);
    TextSlot& entry = g_textFiles[slot];
    entry.status = kTextReading;
    entry.name = "FileFromString";
    // The length comes from strlen, so the contents end at the first zero byte.
    entry.handle = CFileHandle::FromBytes(text, static_cast<int32_t>(std::strlen(text)));
    SetReal(result, slot);
}

void F_FileTextOpenRead(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = GetArgString(args, 0);
    // A name found in neither place yields null without an open attempt; OpenTextSlot then prints
    // the message and leaves -1 as the result.
    OpenTextSlot(
        result, name,
        [](const char* n) { return SaveAreaOrBundleFileExists(n) ? CFileHandle::Open(n, "rt") : nullptr; },
        kTextReading);
}

void F_FileTextOpenWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OpenTextSlot(
        result, GetArgString(args, 0), [](const char* n) { return CFileHandle::Open(n, "w"); }, kTextWriting);
}

// The old contents come from the save area, else from the bundle; the
// whole file goes to the save area on close, so a bundle file stays as it is.
void F_FileTextOpenAppend(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OpenTextSlot(
        result, GetArgString(args, 0), [](const char* n) { return CFileHandle::Open(n, "a+"); },
        kTextWriting);
}

void F_FileTextClose(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    const int32_t slot = SlotArg(args);
    if (slot < 0) {
        RaiseRuntimeError("Trying to close text file that has not been opened.");
        return;
    }
    TextSlot& entry = g_textFiles[slot];
    // A valid number whose slot is free returns 0 quietly, unlike file_bin_close, which raises an
    // error for it. Closing a text file twice is therefore no error.
    if (entry.status == kTextFree) return;
    const bool written = CFileHandle::Close(entry.handle);
    entry = TextSlot{};
    SetReal(result, written ? 1.0 : 0.0);
}

// Returns the rest of the line but stops in front of the line break. On "ab\r\ncd" the first call
// gives "ab" and further calls give "" until file_text_readln moves past the break.
void F_FileTextReadString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, "");
    CFileHandle* handle = TextReader(args);
    if (handle == nullptr) return;
    int32_t count = 0;
    const uint8_t* bytes = handle->Remaining(&count);
    std::string line;
    int32_t taken = 0;
    // Bytes of 0xFF are left out of the result but still counted in taken, so the position moves
    // past them: 'a', 0xFF, 'b', '\n' gives "ab" and advances by 3.
    for (; taken < count && bytes[taken] != '\r' && bytes[taken] != '\n'; ++taken)
        if (bytes[taken] != 0xFF) line.push_back(static_cast<char>(bytes[taken]));
    handle->Advance(taken);
    SetStringValue(&result, line.c_str());
}

void F_FileTextReadReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    if (CFileHandle* handle = TextReader(args)) SetReal(result, handle->ReadReal());
}

// Returns the rest of the line with its break and moves to the next line. With "b\r\ncd"
// remaining, it takes three bytes and returns "b\r\n".
void F_FileTextReadln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, "");
    CFileHandle* handle = TextReader(args);
    if (handle == nullptr) return;
    int32_t count = 0;
    const uint8_t* bytes = handle->Remaining(&count);
    int32_t taken = 0;
    // The increment happens before the comparison, so the '\n' itself is counted and consumed.
    // Without one, the loop ends at count. A lone '\r' doesn't end the line here, though it does
    // stop file_text_read_string.
    while (taken < count && bytes[taken++] != '\n') {
    }
    handle->Advance(taken);
    SetStringValue(&result,
                   std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(taken)).c_str());
}

void F_FileTextEof(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    // A slot not open for reading raises the error in TextReader and gives 0, so a result of 0
    // alone doesn't prove that more text follows.
    if (CFileHandle* handle = TextReader(args)) SetReal(result, handle->IsEOF() ? 1.0 : 0.0);
}

void F_FileTextEoln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    if (CFileHandle* handle = TextReader(args)) SetReal(result, handle->IsEOLN() ? 1.0 : 0.0);
}

void F_FileTextWriteString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    if (CFileHandle* handle = TextWriter(args)) handle->WriteText(GetArgString(args, 1));
}

void F_FileTextWriteReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    CFileHandle* handle = TextWriter(args);
    if (handle == nullptr) return;
    char text[64];
    // "%g" keeps six significant digits and drops trailing zeros, so 3.14159265 is written as
    // "3.14159 " and 1234567 as "1.23457e+06 ". The space keeps numbers written in a row apart.
    // Even a long exponent fits well within the 64 bytes.
    std::snprintf(text, sizeof text, "%g ", GetArgReal(args, 1));
    handle->WriteText(text);
}

void F_FileTextWriteln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // Writes the line break alone; file_text_write_string adds none of its own.
    if (CFileHandle* handle = TextWriter(args)) handle->WriteText("\n");
}

// --- Whole files -----------------------------------------------------------

void F_FileExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, SaveAreaOrBundleFileExists(GetArgString(args, 0)) ? 1.0 : 0.0);
}

// Only save-area files are deleted or renamed; the bundle's never change.
void F_FileDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = GetArgString(args, 0);
    SetReal(result, SaveAreaFileExists(name) && DeleteSaveAreaFile(name) ? 1.0 : 0.0);
}

void F_FileRename(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* from = GetArgString(args, 0);
    // The existence test covers the source name alone; the new name goes straight to
    // RenameSaveAreaFile.
    SetReal(result, SaveAreaFileExists(from) && RenameSaveAreaFile(from, GetArgString(args, 1)) ? 1.0 : 0.0);
}

// Copies through memory: the source may come from the save area or the bundle, while the copy goes
// to the save area. Success is 0 and failure -1, unlike the 1 and 0 of delete and rename.
void F_FileCopy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    const char* from = GetArgString(args, 0);
    const char* to = GetArgString(args, 1);
    int32_t size = 0;
    uint8_t* data = LoadSaveAreaOrBundleFile(from, &size);
    if (data == nullptr) {
        OutputConsole->Output("Unable to open source file %s\n", from != nullptr ? from : "");
        return;
    }
    const bool written = WriteSaveAreaFile(to, data, size);
    // Released before the outcome is tested, so the failing return below doesn't leak the data.
    MEMORY_FREE(data);
    if (!written) {
        OutputConsole->Output("Unable to open destination file %s\n", to != nullptr ? to : "");
        return;
    }
    SetReal(result, 0.0);
}

// The last number in a row is how many arguments the function reads. The functions ignore the
// count passed to them and index args directly, so a row must change together with its function.
constexpr BuiltinRow kFileHandleRows[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_from_string", F_FileTextOpenFromString, 1},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadString, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_readln", F_FileTextReadln, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteln, 1},
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
};

} // namespace

// Goes through Close, as file_bin_close does, but drops the outcomes. Text files stay open. The
// handle test also catches a handle left in a slot not marked as in use.
void CloseAllBinaryFiles() {
    for (BinarySlot& slot : g_binaryFiles)
        if (slot.inUse || slot.handle != nullptr) CloseBinarySlot(slot);
}

// Empties both tables through Discard instead of Close. Binary files that should go through Close
// need CloseAllBinaryFiles first. Slot numbers that scripts still hold name free slots afterwards.
void ClearFileHandleTables() {
    for (BinarySlot& slot : g_binaryFiles) {
        if (slot.handle != nullptr) CFileHandle::Discard(slot.handle);
        slot = BinarySlot{};
    }
    for (TextSlot& slot : g_textFiles) {
        if (slot.handle != nullptr) CFileHandle::Discard(slot.handle);
        slot = TextSlot{};
    }
}

constexpr BuiltinRows kFileHandleBuiltins{kFileHandleRows};
