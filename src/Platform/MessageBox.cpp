/*
 * Shows texts in SDL message boxes and falls back to standard error where a box cannot appear.
 * MessageBox_HasDisplay is asked before a box is tried. Start-up failures go both ways: they are
 * written out first, then shown.
 */
#include "Platform/MessageBox.h"

#include "Platform/Console.h"
#include "Platform/Window/PlatformWindow.h"

#include "Libraries/Sdl/SdlApi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char* WindowCaption() {
    SDL_Window* window = PlatformWindow_Handle();
    return window != nullptr ? Sdl().SDL_GetWindowTitle(window) : "";
}

} // namespace

void WriteMessageToStandardError(const char* text) {
    if (text == nullptr) text = "";
    std::fputs(text, stderr);
    const size_t length = std::strlen(text);
    // The zero test comes first, since length - 1 would wrap around on an empty text.
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool MessageBox_HasDisplay() {
    if (!PlatformWindow_VideoReady()) return false;
    const char* driver = Sdl().SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

void ShowMessageBoxUtf8(const char* text) {
    if (text == nullptr) text = "";
    if (!MessageBox_HasDisplay() ||
        Sdl().SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, WindowCaption(), text, nullptr) != 0)
        WriteMessageToStandardError(text);
}

void OutputStartupFailure(const char* format, ...) {
    // A longer message is cut at 4095 characters, which also drops its closing newline.
    char text[4096];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) return;
    OutputConsole->Output("%s", text);
    // The debug-string channel has put the line on standard error already.
    if (!GetOutputDebugString()) OutputDebugStringA(text);
}

void ShowStartupFailureMessage(const char* text) {
    if (text == nullptr) text = "";
    // Written before the box opens, because the box blocks until it is closed; if the box fails,
    // the text is already out.
    OutputStartupFailure("%s\n", text);
    if (MessageBox_HasDisplay())
        Sdl().SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, WindowCaption(), text, nullptr);
}

bool ShowErrorCodeDialog(const char* text, bool canIgnore) {
    if (text == nullptr) text = "";
    if (MessageBox_HasDisplay()) {
        const SDL_MessageBoxButtonData buttons[] = {
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"},
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Ignore"},
        };
        // With a button count of 1 SDL reads just the OK entry, so OK has to stay first in the
        // array.
        const SDL_MessageBoxData data = {SDL_MESSAGEBOX_ERROR, nullptr, WindowCaption(), text,
                                         canIgnore ? 2 : 1,    buttons, nullptr};
        int pressed = 1;
        // Any value but 1 counts as Ignore when that button exists; without it the answer is true
        // whatever was pressed.
        if (Sdl().SDL_ShowMessageBox(&data, &pressed) == 0) return !canIgnore || pressed == 1;
        WriteMessageToStandardError(text); // the box could not be shown
    }
    return !canIgnore;
}
