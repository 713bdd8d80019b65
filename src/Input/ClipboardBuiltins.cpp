/*
 * Connects script calls to the clipboard of the current window services, converting arguments and
 * results on the way.
 */
#include "Input/ClipboardBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Text.h"
#include "Platform/WindowServices.h"

void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The old value is released first, because the fields are then overwritten directly.
    result.ReleaseIfCounted();
    result.val = GetWindowServices().ClipboardHasText() ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

void F_ClipboardSetText(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Without an argument the clipboard is left as it is, not emptied.
    if (argc < 1 || args == nullptr) return;
    GetWindowServices().SetClipboardText(GetArgString(args, 0));
}

void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, GetWindowServices().ClipboardText());
}

namespace {

constexpr BuiltinRow kClipboardRows[] = {
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"clipboard_get_text", F_ClipboardGetText, 0},
};

} // namespace

constexpr BuiltinRows kClipboardBuiltins{kClipboardRows};
