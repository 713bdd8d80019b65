/*
 * Adapts the window layer and SDL's clipboard to the IWindowServices interface. Each clipboard
 * call checks whether video is up and otherwise goes to the null back end, so text set before that
 * stays there and is not carried over to the system clipboard.
 */
#include "Platform/Window/WindowServicesSdl.h"

#include "Libraries/Sdl/SdlApi.h"

#include <string>

#include "Platform/Window/PlatformWindow.h"
#include "Platform/WindowServicesNull.h"

namespace {

class SdlWindowServices final : public IWindowServices {
public:
    void* NativeHandle() override { return PlatformWindow_Handle(); }
    // The device layer fills this in once it draws with the window.
    void* GraphicsDevice() override { return nullptr; }
    bool ClipboardHasText() override {
        if (!PlatformWindow_VideoReady()) return GetNullWindowServices().ClipboardHasText();
        return Sdl().SDL_HasClipboardText() == SDL_TRUE;
    }
    void SetClipboardText(const char* text) override {
        if (!PlatformWindow_VideoReady()) {
            GetNullWindowServices().SetClipboardText(text);
            return;
        }
        Sdl().SDL_SetClipboardText(text != nullptr ? text : "");
    }
    const char* ClipboardText() override {
        if (!PlatformWindow_VideoReady()) return GetNullWindowServices().ClipboardText();
        char* text = Sdl().SDL_GetClipboardText();
        // SDL's string has to be released with SDL_free, so it is copied into the member first.
        // The returned pointer refers to that copy, and the next call here overwrites it.
        m_text = text != nullptr ? text : "";
        Sdl().SDL_free(text);
        return m_text.c_str();
    }

private:
    std::string m_text;
};

} // namespace

IWindowServices& GetSdlWindowServices() {
    // Never destroyed: values may still reach it while the process ends.
    static SdlWindowServices* const services = new SdlWindowServices();
    return *services;
}
