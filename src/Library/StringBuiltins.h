// String built-ins: conversion to text and placeholder formatting (string,
// string_ext, string_format), measuring, searching, cutting, case mapping,
// replacing, trimming, splitting, joining and walking text by code points.
//
// Every position and count is a count of code points, 1-based, except in the
// byte functions. Every routine returns a new owned value and never changes
// its argument's text. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <cstdint>

void F_String(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringFormat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringPos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringPosExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLastPos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLastPosExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringCharAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringOrdAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringByteLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringByteAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringSetByteAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringInsert(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLower(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringUpper(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringRepeat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLetters(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringDigits(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLettersdigits(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringReplace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringReplaceAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringHashToNewline(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringTrimStart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringTrimEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringTrim(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringStartsWith(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringEndsWith(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringSplit(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringSplitExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringJoin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringJoinExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringConcat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringConcatExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringForeach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Byte offset at which text is left after repeatedly removing any of the
// array's strings from the start (tried in array order, restarting at the
// first after each removal); -1 when an element is not a string. Empty
// strings are skipped.
int32_t TrimStartByStrings(const char* text, const RValue* array);
// Byte length of text left after the same trimming from the end; -1 when an
// element is not a string.
int32_t TrimEndByStrings(const char* text, const RValue* array);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// string (1 row).
extern const BuiltinRows kStringConverterBuiltins;
// string_format (1 row).
extern const BuiltinRows kStringFormatBuiltins;
// string_length .. string_foreach (36 rows).
extern const BuiltinRows kStringBuiltins;
