/*
 * Answers the two-joystick query from SDL or from a null source that reports nothing present.
 * Probe has to come before Read: it starts the SDL subsystem and opens the device into m_open, and
 * Read works only on handles already there. Callers reach the installed source through
 * g_joystickSource.
 */
#include "Platform/Input/Joystick.h"

#include "Platform/PluginSlot.h"

#include "Libraries/Sdl/SdlApi.h"

namespace {

class NullJoystickSource final : public IJoystickSource {
public:
    bool Probe(int32_t) override { return false; }
    bool Read(int32_t, JoystickState*) override { return false; }
};

IJoystickSource& GetNullJoystickSource() {
    static NullJoystickSource source;
    return source;
}

PluginSlot<IJoystickSource, &GetNullJoystickSource> g_joystickSource;

constexpr int32_t kLegacyJoysticks = 2;
constexpr int32_t kLegacyButtons = 32;

class SdlJoystickSource final : public IJoystickSource {
public:
    bool Probe(int32_t index) override {
        if (index < 0 || index >= kLegacyJoysticks || !Start()) return false;
        SDL_Joystick*& joystick = m_open[index];
        // A handle whose device was unplugged is closed and cleared first, so the same call can
        // open whatever now sits at this index.
        if (joystick != nullptr && !Sdl().SDL_JoystickGetAttached(joystick)) {
            Sdl().SDL_JoystickClose(joystick);
            joystick = nullptr;
        }
        if (joystick == nullptr && index < Sdl().SDL_NumJoysticks()) joystick = Sdl().SDL_JoystickOpen(index);
        return joystick != nullptr;
    }

    bool Read(int32_t index, JoystickState* out) override {
        if (index < 0 || index >= kLegacyJoysticks) return false;
        SDL_Joystick* joystick = m_open[index];
        // A detached handle stays in its slot here; the next Probe closes it.
        if (joystick == nullptr || !Sdl().SDL_JoystickGetAttached(joystick)) return false;
        Sdl().SDL_JoystickUpdate();
        // SDL's axes run from -32768 to 32767; the legacy query's from 0 to
        // 65535.
        out->x = static_cast<uint32_t>(Sdl().SDL_JoystickGetAxis(joystick, 0) + 32768);
        out->y = static_cast<uint32_t>(Sdl().SDL_JoystickGetAxis(joystick, 1) + 32768);
        out->buttons = 0;
        const int32_t buttons = Sdl().SDL_JoystickNumButtons(joystick);
        // Buttons past the first 32 are dropped, since shifting a 32-bit word by 32 or more is
        // undefined. SDL button 0 sets bit 0, button 31 gives 0x80000000.
        for (int32_t n = 0; n < buttons && n < kLegacyButtons; ++n)
            if (Sdl().SDL_JoystickGetButton(joystick, n) != 0) out->buttons |= 1u << n;
        return true;
    }

private:
    // Starts SDL's joystick subsystem once; false when it cannot start.
    bool Start() {
        if (!m_tried) {
            // Set before the attempt, so a failed start is remembered and later probes return
            // false without retrying.
            m_tried = true;
            m_started = SdlWasInit(SDL_INIT_JOYSTICK) != 0 || Sdl().SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        }
        return m_started;
    }

    SDL_Joystick* m_open[kLegacyJoysticks] = {};
    bool m_tried = false;
    bool m_started = false;
};

} // namespace

IJoystickSource& GetJoystickSource() {
    return g_joystickSource.Get();
}

void SetJoystickSource(IJoystickSource* source) {
    g_joystickSource.Set(source);
}

IJoystickSource& GetSdlJoystickSource() {
    // Never destroyed: SDL closes its joysticks when it quits.
    static SdlJoystickSource* const source = new SdlJoystickSource();
    return *source;
}
