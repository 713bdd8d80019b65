/*
 * Keeps the clipboard text in a string of the process and reports no window or device. Setting
 * null or an empty text empties the string, so ClipboardHasText then gives false and ClipboardText
 * gives "", never null.
 */
#include "Platform/WindowServicesNull.h"

#include <string>

namespace {

class NullWindowServices final : public IWindowServices {
public:
    void* NativeHandle() override { return nullptr; }
    void* GraphicsDevice() override { return nullptr; }
    bool ClipboardHasText() override { return !m_clipboard.empty(); }
    void SetClipboardText(const char* text) override { m_clipboard = text != nullptr ? text : ""; }
    const char* ClipboardText() override { return m_clipboard.c_str(); }

private:
    std::string m_clipboard;
};

} // namespace

IWindowServices& GetNullWindowServices() {
    // Never destroyed: values may still reach it while the process ends.
    static NullWindowServices* const services = new NullWindowServices();
    return *services;
}
