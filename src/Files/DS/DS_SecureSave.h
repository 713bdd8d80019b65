// Machine-bound save and load of a map: ds_map_secure_save, _load and their
// buffer forms.
//
// Secure save text (the same bytes go to a file or into a buffer, with no
// separator and no terminator):
//   bytes 0-79   the save signature: 80 lowercase hexadecimal characters
//   bytes 80-    base64 (standard alphabet, '=' padding, no line breaks) of
//                the map's JSON text followed by its terminating zero byte
//
// The signature is derived from this machine's identifier each time it is
// needed and never stored. It ties a save to the machine that wrote it; it
// is an obfuscation, not protection: anyone who can read this code and the
// machine identifier can forge or read a save.
//
// Until the files, buffers and operating-system layers exist, this file also
// holds their least stand-ins the secure save relies on: the machine
// identifier source, the save area (a folder setting) and the buffer table.
// Main thread only.
#pragma once

#include "Files/Code/RValue.h"
#include "Files/Code/VVObject.h"

#include <cstdint>

class IBuffer;

// ---------------------------------------------------------------------------
// Machine identifier.

// Where the identifier is read by default.
inline constexpr const char* kMachineIdentifierDefaultPath = "/etc/machine-id";
// The identifier used when none can be read.
inline constexpr const char* kMachineIdentifierUnsupported = "NOT SUPPORTED";

// Replaces the file the identifier is read from (tests); null restores
// kMachineIdentifierDefaultPath.
void SetMachineIdentifierPath(const char* path);
// *text becomes a new text (memory manager; the caller frees it with
// MEMORY_FREE): the first line of the identifier file without trailing white
// space, or "NOT SUPPORTED" when the file cannot be read or that line is
// empty. Whatever *text held before is not freed.
void GetMachineIdentifier(char** text);

// ---------------------------------------------------------------------------
// Save signature.

inline constexpr int32_t kSaveSignatureLength = 80;

// A new 81-byte text (memory manager; the caller frees it): this machine's
// 80 signature characters and a terminator.
char* BuildSaveSignature();
// True only when the 80 characters equal this machine's signature.
bool CheckSaveSignature(const char* characters);

// ---------------------------------------------------------------------------
// Save area (stand-in).

// The folder the save area lives in. Null or "" restores the default:
// $XDG_DATA_HOME/runner/, else $HOME/.local/share/runner/ (a relative data
// home is taken relative to the working directory).
void SetSaveAreaFolder(const char* path);
// The save-area folder, without a trailing '/'.
const char* GetSaveAreaFolder();
// Writes the save-area path of a file name into out (size bytes, always
// terminated). '\' reads as '/'. A relative name is resolved lexically under
// the save area; an absolute name under the working directory or the save
// area is redirected into it. The result is "" for a null or empty name, a
// name that climbs out of the save area with "..", any other absolute name,
// or a path that does not fit.
void GetSaveAreaPath(char* out, int32_t size, const char* fileName);
// Resolves the name as GetSaveAreaPath, creates missing folders and writes
// exactly count bytes to a new file. False when the name has no save-area
// path or the file cannot be created or fully written.
bool WriteSaveAreaFile(const char* fileName, const void* data, int64_t count);

// ---------------------------------------------------------------------------
// Buffer table (stand-in).

// A new buffer (IBuffer (size, kind, alignment)) in the lowest free slot of
// the buffer table, which grows by doubling from 32 slots and keeps
// BufferTableSize at its slot count. Returns the index.
int32_t CreateBuffer(int32_t size, int32_t kind, int32_t alignment);
// The buffer in the slot; null when the index is out of range or the slot
// is empty.
IBuffer* GetBufferByIndex(int32_t index);
// Writes the value at the buffer's seek position in the data type: the
// buffer's Write result. For an index without a buffer raises "Illegal
// Buffer Index %d" and returns -1.
int32_t BufferWriteByIndex(int32_t index, int32_t type, const RValue* value);
// Deletes the buffer in the slot; false when there is none.
bool DeleteBufferByIndex(int32_t index);
// Deletes every buffer and frees the table (BufferTableSize 0).
void DeleteAllBuffers();

// ---------------------------------------------------------------------------
// Built-ins.

// ds_map_secure_save (map, file name) -> 0, or -1 when the file could not be
// written.
void F_DsMapSecureSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// ds_map_secure_load (file name) -> a new ds_map, or -1 when the file is
// missing, unreadable, short or signed on another machine. Text after the
// signature that is not a JSON object gives the ds_map reference -1.
void F_DsMapSecureLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// ds_map_secure_load_buffer (buffer) -> as ds_map_secure_load, reading from
// the buffer's seek position (which advances); -1 for no buffer.
void F_DsMapSecureLoadBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// ds_map_secure_save_buffer (map, buffer index) -> the buffer write's result:
// the secure save text written at the seek position without a terminator.
void F_DsMapSecureSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
