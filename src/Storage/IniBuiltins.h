// The INI built-ins: one current INI file (Storage/IniFile.h) at a time,
// opened from a file or from a text, read, changed and saved back at
// ini_close or when another file replaces it.
//
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Platform/RunStateRow.h"

class IniFile;

void F_IniOpen(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniOpenFromString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniClose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniReadString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniReadReal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniWriteString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniWriteReal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniKeyExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniSectionExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniKeyDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniSectionDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The current INI file, null when none is open.
IniFile* GetCurrentIniFile();
// Drops the current INI file without saving it (a file still open when the
// game ends is not written).
void Ini_ResetState();
extern const RunStateRow kIniFileRunState;

// ini_open .. ini_section_delete (11 rows).
extern const BuiltinRows kIniBuiltins;
