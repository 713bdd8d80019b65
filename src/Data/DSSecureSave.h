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
// Files go to the save area (Storage/SaveArea.h), buffers are those of the
// buffer table (Base/BufferTable.h). Until the operating-system
// layer exists, this file also holds the machine identifier source the
// signature relies on. Main thread only.
#pragma once

#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Machine identifier.

// Where the identifier is read by default.
inline constexpr const char* kMachineIdentifierDefaultPath = "/etc/machine-id";
// The identifier used when none can be read.
inline constexpr const char* kMachineIdentifierUnsupported = "NOT SUPPORTED";

// Replaces the file the identifier is read from (tests); null restores
// kMachineIdentifierDefaultPath.
void SetMachineIdentifierPath(const char* path);
// The secure save's part of the run state (Run/RunState.h): the identifier
// is read from kMachineIdentifierDefaultPath again.
void SecureSave_ResetState();
extern const RunStateRow kSecureSaveRunState;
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
