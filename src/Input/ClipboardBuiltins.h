// The clipboard built-ins: the text of the system clipboard, through the
// window back end (Platform/WindowServices.h).
#pragma once

#include "Core/Function.h"

void F_ClipboardHasText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ClipboardSetText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ClipboardGetText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// clipboard_has_text .. clipboard_get_text (3 rows).
extern const BuiltinRows kClipboardBuiltins;
