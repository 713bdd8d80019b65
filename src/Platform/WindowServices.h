// What the runtime asks of the game window and the system clipboard.
//
// This is the interface the platform's window layer implements. Until it is
// installed (at start-up, Run/Backends), the null back end of
// WindowServicesNull.h serves: no window (null handle and device) and a
// clipboard text kept by the process. Main thread only.
#pragma once

class IWindowServices {
public:
    virtual ~IWindowServices() = default;

    // The native window handle; null without a window.
    virtual void* NativeHandle() = 0;
    // The graphics device the window draws with; null without one.
    virtual void* GraphicsDevice() = 0;
    virtual bool ClipboardHasText() = 0;
    virtual void SetClipboardText(const char* text) = 0;
    // The clipboard's text ("" when none); valid until the next clipboard call.
    virtual const char* ClipboardText() = 0;
};

// The installed back end; the null back end while none is installed.
IWindowServices& GetWindowServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetWindowServices(IWindowServices* services);
