// Keys 0 and 1 of the keyboard queries stand for "no key" and "any key"; the
// mouse queries follow the button rule of CheckMouseButton on device 0. The
// dialogs go through the dialog back end (Platform/Dialogs): modal ones answer
// at once, asynchronous ones join the dialog queue and answer with a Dialog
// event. Every modal dialog and file picker clears the input afterwards, so
// keys held while it was up do not carry over.
#include "Input/InteractionBuiltins.h"

#include "Base/DebugServices.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/Text.h"
#include "Input/DialogQueue.h"
#include "Input/InputState.h"
#include "Platform/Console.h"
#include "Platform/Input/KeyCodes.h"
#include "Platform/Input/SdlInput.h"
#include "Storage/AllowList.h"

#include "Libraries/Sdl/SdlApi.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int32_t kNumLockKey = 144;
constexpr int32_t kDebuggerMessageKind = 1;

// The caption of every dialog: the game window's title.
std::string Caption() {
    SDL_Window* window = Sdl().SDL_GetKeyboardFocus();
    if (window == nullptr) window = Sdl().SDL_GetMouseFocus();
    return window != nullptr ? Sdl().SDL_GetWindowTitle(window) : "";
}

// The text of an argument value (its short text form).
std::string ValueText(const RValue* args, int n) {
    CFormatBuffer text(256);
    text.Append(&args[n]);
    return text.Text() != nullptr ? text.Text() : "";
}

// Key 0: no key held (in the state); 1: any key; 2 to 255: that key.
template <bool (*kState)(int32_t)>
void F_KeyboardCheck(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t key = GetArgInt32(args, 0);
    bool answer = false;
    if (key == 0 || key == 1) {
        bool any = false;
        for (int32_t k = 0; k < kInputKeys && !any; ++k)
            any = kState(k);
        answer = key == 0 ? !any : any;
    } else {
        answer = kState(key);
    }
    SetReal(result, answer ? 1 : 0);
}

// The key as the keyboard reports it now; key 1 is any of the keys 8 to 254.
void F_KeyboardCheckDirect(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t key = GetArgInt32(args, 0);
    bool down = false;
    if (key == 1) {
        for (int32_t k = 8; k <= 254 && !down; ++k)
            down = IsKeyCodeDown(k);
    } else {
        down = IsKeyCodeDown(key);
    }
    SetReal(result, down ? 1 : 0);
}

void F_KeyboardKeyPress(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IO_PressSimulatedKey(GetArgInt32(args, 0));
}

void F_KeyboardKeyRelease(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IO_ReleaseSimulatedKey(GetArgInt32(args, 0));
}

// Num Lock toggled on and its key not held.
bool NumLockOn() {
    return (Sdl().SDL_GetModState() & KMOD_NUM) != 0 && !IsKeyCodeDown(kNumLockKey);
}

void F_KeyboardGetNumlock(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, NumLockOn() ? 1 : 0);
}

// A press and release of Num Lock when its state differs.
void F_KeyboardSetNumlock(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const bool on = GetArgBool(args, 0);
    if (on == NumLockOn()) return;
    const SDL_Keymod mods = Sdl().SDL_GetModState();
    Sdl().SDL_SetModState(static_cast<SDL_Keymod>(on ? (mods | KMOD_NUM) : (mods & ~KMOD_NUM)));
    IO_KeyDownEvent(kNumLockKey, 0, false);
    IO_KeyUpEvent(kNumLockKey, 0);
}

void F_KeyboardSetMap(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetKeyMapping(GetArgInt32(args, 0), GetArgInt32(args, 1));
}

void F_KeyboardGetMap(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, MapKey(GetArgInt32(args, 0)));
}

void F_KeyboardUnsetMap(RValue&, CInstance*, CInstance*, int, RValue*) {
    ResetKeyMapping();
}

void F_KeyboardClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IO_PumpMessages();
    ClearKey(GetArgInt32(args, 0));
}

// The on-screen keyboard: there is none here; the status is kept.
bool g_virtualKeyboardShown = true;

void F_KeyboardVirtualShow(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_virtualKeyboardShown = true;
}

void F_KeyboardVirtualHide(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_virtualKeyboardShown = false;
}

// A bool value.
void F_KeyboardVirtualStatus(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_virtualKeyboardShown ? 1 : 0);
    result.kind = VALUE_BOOL;
}

void F_KeyboardVirtualHeight(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
}

void F_IoClear(RValue&, CInstance*, CInstance*, int, RValue*) {
    IO_PumpMessages();
    ClearInputState();
}

template <MouseButtonQuery kQuery>
void F_MouseCheckButton(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, CheckMouseButton(kQuery, GetArgInt32(args, 0), 0));
}

// Button -1 clears buttons 1 to 5.
void F_MouseClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    IO_PumpMessages();
    const int32_t button = GetArgInt32(args, 0);
    if (button != -1) {
        ClearMouseButton(button, 0);
        return;
    }
    for (int32_t b = 1; b <= kMouseButtons; ++b)
        ClearMouseButton(b, 0);
}

template <bool kUp>
void F_MouseWheel(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, (kUp ? IO_WheelUp(0) : IO_WheelDown(0)) ? 1 : 0);
}

void F_NoEffect(RValue&, CInstance*, CInstance*, int, RValue*) {}

DialogRequest Request(DialogKind kind, std::string message) {
    DialogRequest request;
    request.kind = kind;
    request.caption = Caption();
    request.message = std::move(message);
    return request;
}

// A modal dialog: asked at once, the input cleared after it.
DialogAnswer AskModal(const DialogRequest& request) {
    // The debugger link is served while the dialog holds the main thread.
    struct ModalScope {
        ModalScope() { GetDebuggerLink().BeginModal(); }
        ~ModalScope() { GetDebuggerLink().EndModal(); }
        ModalScope(const ModalScope&) = delete;
        ModalScope& operator=(const ModalScope&) = delete;
    };
    DialogAnswer answer;
    {
        const ModalScope modal;
        answer = GetDialogs().Ask(request);
    }
    ClearInputState();
    return answer;
}

void F_ShowMessage(RValue&, CInstance*, CInstance*, int, RValue* args) {
    AskModal(Request(DialogKind::kMessage, ValueText(args, 0)));
}

void F_ShowQuestion(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, AskModal(Request(DialogKind::kQuestion, ValueText(args, 0))).ok ? 1 : 0);
}

template <DialogKind kKind>
void F_ShowAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, RequestDialogAsync(Request(kKind, ValueText(args, 0))));
    ClearInputState();
}

DialogRequest InputQuery(RValue* args) {
    DialogRequest request = Request(DialogKind::kInputQuery, ValueText(args, 0));
    request.defaultText = ValueText(args, 1);
    return request;
}

// (message, default): the text typed; the empty text when cancelled.
void F_GetString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const DialogAnswer answer = AskModal(InputQuery(args));
    SetStringValue(&result, answer.ok ? answer.text.c_str() : "");
}

// (message, default): the text typed read as a number (0 when it is none);
// a cancelled query leaves the result as it was.
void F_GetInteger(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const DialogAnswer answer = AskModal(InputQuery(args));
    if (answer.ok) SetReal(result, std::atof(answer.text.c_str()));
}

void F_GetStringAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, RequestDialogAsync(InputQuery(args)));
}

// (user name, password).
void F_GetLoginAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DialogRequest request = Request(DialogKind::kLogin, "");
    request.defaultText = ValueText(args, 0);
    request.password = ValueText(args, 1);
    SetReal(result, RequestDialogAsync(std::move(request)));
    WipeText(request.password);
}

// (filter, file name[, folder, title]): the path chosen, which joins the
// allow list of its kind; the empty text when cancelled.
template <DialogKind kKind, bool kExt>
void F_GetFilename(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DialogRequest request = Request(kKind, kExt ? ValueText(args, 3) : "");
    request.password = ValueText(args, 0);
    request.defaultText = ValueText(args, 1);
    if (kExt) request.folder = ValueText(args, 2);
    const DialogAnswer answer = AskModal(request);
    if (!answer.ok || answer.text.empty()) {
        SetStringValue(&result, "");
        return;
    }
    AddAllowedPath(kKind == DialogKind::kOpenFile ? AllowListKind::Read : AllowListKind::Write,
                   answer.text.c_str(), false);
    SetStringValue(&result, answer.text.c_str());
}

// (text, ignored): a fatal error whose message is the text as it is.
void F_ShowError(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::string text = ValueText(args, 0);
    RaiseRuntimeError("%s", text.c_str());
    if (!g_GameQuiet) DebugConsole_Output(kDebuggerMessageKind, "%s", "Show error");
}

void F_ShowInfo(RValue&, CInstance*, CInstance*, int, RValue*) {
    OutputConsole->Output("show_info(str) not supported\n");
    ClearInputState();
}

void F_LoadInfo(RValue& result, CInstance*, CInstance*, int, RValue*) {
    OutputConsole->Output("load_info(str) not supported\n");
    SetReal(result, 0);
}

constexpr BuiltinRow kInteractionRows[] = {
    {"keyboard_check", F_KeyboardCheck<IO_KeyDown>, 1},
    {"keyboard_check_pressed", F_KeyboardCheck<IO_KeyPressed>, 1},
    {"keyboard_check_released", F_KeyboardCheck<IO_KeyReleased>, 1},
    {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
    {"keyboard_set_numlock", F_KeyboardSetNumlock, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_clear", F_KeyboardClear, 1},
    {"keyboard_virtual_show", F_KeyboardVirtualShow, 4},
    {"keyboard_virtual_hide", F_KeyboardVirtualHide, 0},
    {"keyboard_virtual_status", F_KeyboardVirtualStatus, 0},
    {"keyboard_virtual_height", F_KeyboardVirtualHeight, 0},
    {"io_clear", F_IoClear, 0},
    {"mouse_check_button", F_MouseCheckButton<MouseButtonQuery::kDown>, 1},
    {"mouse_check_button_pressed", F_MouseCheckButton<MouseButtonQuery::kPressed>, 1},
    {"mouse_check_button_released", F_MouseCheckButton<MouseButtonQuery::kReleased>, 1},
    {"mouse_clear", F_MouseClear, 1},
    {"mouse_wheel_up", F_MouseWheel<true>, 0},
    {"mouse_wheel_down", F_MouseWheel<false>, 0},
    {"device_mouse_dbclick_enable", F_NoEffect, 0},
    {"browser_input_capture", F_NoEffect, 1},
    {"show_message", F_ShowMessage, 1},
    {"show_question", F_ShowQuestion, 1},
    {"show_message_async", F_ShowAsync<DialogKind::kMessage>, 1},
    {"show_question_async", F_ShowAsync<DialogKind::kQuestion>, 1},
    {"get_string", F_GetString, 2},
    {"get_integer", F_GetInteger, 2},
    {"get_string_async", F_GetStringAsync, 2},
    {"get_integer_async", F_GetStringAsync, 2},
    {"get_login_async", F_GetLoginAsync, 2},
    {"get_open_filename", F_GetFilename<DialogKind::kOpenFile, false>, 2},
    {"get_open_filename_ext", F_GetFilename<DialogKind::kOpenFile, true>, 4},
    {"get_save_filename", F_GetFilename<DialogKind::kSaveFile, false>, 2},
    {"get_save_filename_ext", F_GetFilename<DialogKind::kSaveFile, true>, 4},
    {"show_error", F_ShowError, 2},
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
};

} // namespace

const BuiltinRows kInteractionBuiltins{kInteractionRows};
