/*
 * Gives scripts one INI file at a time, held through a single shared pointer that the handlers
 * below work on. Opening saves and destroys the file held before, reads and changes then act on
 * the copy in memory, and closing hands the final text back to the script. With nothing open, a
 * read, write or delete raises a runtime error, and the handlers still cope with the null that
 * follows. The table at the end ties script names to handlers.
 */
#include "Storage/IniBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Storage/IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Owned here: whatever replaces or clears it must delete the old object first. A pointer from
// GetCurrentIniFile dangles after the next open, close or reset.
IniFile* g_current = nullptr;

// Saves (written back when changed) and destroys the current file; its text.
std::string CloseCurrent() {
    if (g_current == nullptr) return "";
    // Taken before the delete, since the text is built from the object's own sections.
    std::string text = g_current->Save();
    delete g_current;
    g_current = nullptr;
    return text;
}

// The current file, or null after raising message.
IniFile* CurrentOr(const char* message) {
    if (g_current == nullptr) RaiseRuntimeErrorText(message);
    return g_current;
}

constexpr const char* kUndefinedRead = "Trying to read from undefined INI file";
constexpr const char* kUndefinedWrite = "Trying to write to undefined INI file";
constexpr const char* kUndefinedChange = "Trying to change undefined INI file";

} // namespace

IniFile* GetCurrentIniFile() {
    return g_current;
}

void Ini_ResetState() {
    // Deleting null does nothing, so a reset with no file open is harmless.
    delete g_current;
    g_current = nullptr;
}

const RunStateRow kIniFileRunState{"ini file", nullptr, &Ini_ResetState};

void F_IniOpen(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const char* name = GetArgString(args, 0);
    // An empty name leaves the current file open and unsaved.
    if (name[0] == '\0') return;
    // Saving comes before loading, so reopening the same name reads the changes just written.
    CloseCurrent();
    g_current = new IniFile(name, true);
}

void F_IniOpenFromString(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    CloseCurrent();
    // This file has no name, so Save writes nothing to the save area; changes reach the script
    // only as the text ini_close returns.
    g_current = new IniFile();
    g_current->LoadFromString(text);
}

void F_IniClose(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const std::string text = CloseCurrent();
    SetStringValue(&result, text.c_str());
}

void F_IniReadString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const IniFile* file = CurrentOr(kUndefinedRead);
    const char* value =
        file != nullptr ? file->ReadString(GetArgString(args, 0), GetArgString(args, 1)) : nullptr;
    // The default stands in for a null lookup only; a stored empty text is returned as it is.
    SetStringValue(&result, value != nullptr ? value : GetArgString(args, 2));
}

void F_IniReadReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const IniFile* file = CurrentOr(kUndefinedRead);
    const char* value =
        file != nullptr ? file->ReadString(GetArgString(args, 0), GetArgString(args, 1)) : nullptr;
    result.ReleaseIfCounted();
    result.flags = 0;
    result.kind = VALUE_REAL;
    // strtod reads a leading number: "12abc" gives 12, and "abc" gives 0 rather than the default,
    // which is used only when the key is not found.
    result.val = value != nullptr ? std::strtod(value, nullptr) : GetArgReal(args, 2);
}

void F_IniWriteString(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IniFile* file = CurrentOr(kUndefinedWrite);
    if (file != nullptr)
        file->WriteString(GetArgString(args, 0), GetArgString(args, 1), GetArgString(args, 2));
}

void F_IniWriteReal(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IniFile* file = CurrentOr(kUndefinedWrite);
    if (file == nullptr) return;
    // "%f" of any double fits: 309 integer digits, the sign, the point and 6 decimals.
    char text[400];
    // Six decimals are kept: 5 is stored as "5.000000", 0.1234567 as "0.123457", and 0.0000001
    // reads back as 0.
    std::snprintf(text, sizeof text, "%f", GetArgReal(args, 2));
    file->WriteString(GetArgString(args, 0), GetArgString(args, 1), text);
}

void F_IniKeyExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const IniFile* file = CurrentOr(kUndefinedRead);
    result.AssignBool(file != nullptr &&
                      file->ReadString(GetArgString(args, 0), GetArgString(args, 1)) != nullptr);
}

void F_IniSectionExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const IniFile* file = CurrentOr(kUndefinedRead);
    result.AssignBool(file != nullptr && file->FindSection(GetArgString(args, 0)) != nullptr);
}

void F_IniKeyDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IniFile* file = CurrentOr(kUndefinedChange);
    if (file != nullptr) file->DeleteKey(GetArgString(args, 0), GetArgString(args, 1));
}

void F_IniSectionDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IniFile* file = CurrentOr(kUndefinedChange);
    if (file != nullptr) file->DeleteSection(GetArgString(args, 0));
}

namespace {

// The handlers ignore argc, so each count must cover the highest argument index its handler reads:
// ini_read_string uses args 0 to 2, hence 3.
constexpr BuiltinRow kIniRows[] = {
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_open", F_IniOpen, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
};

} // namespace

// The header's extern declaration gives this constexpr object external linkage; without it the
// table would be local to this file.
constexpr BuiltinRows kIniBuiltins{kIniRows};
