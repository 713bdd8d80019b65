/*
 * Reads gamepads through SDL behind a source that can be swapped at run time, with an empty source
 * as the fallback. Devices are named by SDL's instance ids; each lookup turns an id into SDL's
 * current device index, and the first read of a device opens it and keeps the handle until
 * Release. ListDevices refreshes SDL's joystick state, so it belongs before the reads of a frame.
 * Device GUIDs and built-in mapping lines go through MakeGamepadGuid, so that both carry the same
 * form and can be matched.
 */
#include "Platform/Input/GamepadSource.h"

#include "Platform/PluginSlot.h"

#include "Libraries/Sdl/SdlApi.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Apart from clearing the id list, a call here leaves its out parameters untouched, so callers
// must check the result before using them.
class NullGamepadSource final : public IGamepadSource {
public:
    bool Available() override { return false; }
    void ListDevices(std::vector<int32_t>* ids) override { ids->clear(); }
    bool Describe(int32_t, GamepadDeviceInfo*) override { return false; }
    bool ReadController(int32_t, float*, float*) override { return false; }
    bool ReadJoystick(int32_t, std::vector<float>*, std::vector<float>*, std::vector<int32_t>*) override {
        return false;
    }
    void SetVibration(int32_t, float, float) override {}
    void Release(int32_t) override {}
    std::string BuiltinMappings() override { return std::string(); }
};

IGamepadSource& GetNullGamepadSource() {
    // Built at the first call, so it does not depend on the order in which globals are
    // initialised.
    static NullGamepadSource source;
    return source;
}

PluginSlot<IGamepadSource, &GetNullGamepadSource> g_gamepadSource;

float AxisOf(int16_t value) {
    // The 16-bit range is lopsided: 32767 gives exactly 1, but -32768 gives about -1.00003, which
    // the max brings back to -1.
    return std::max(-1.0f, static_cast<float>(value) / 32767.0f);
}

// The device form of an SDL GUID: vendor and product when SDL knows them,
// else SDL's own bytes.
void DeviceGuidOf(SDL_JoystickGUID sdlGuid, uint8_t guid[16]) {
    uint16_t vendor = 0;
    uint16_t product = 0;
    Sdl().SDL_GetJoystickGUIDInfo(sdlGuid, &vendor, &product, nullptr, nullptr);
    // One id of zero is enough to count as unknown, the same test RewriteMapping uses to drop a
    // line.
    if (vendor != 0 && product != 0) {
        MakeGamepadGuid(vendor, product, guid);
    } else {
        std::memcpy(guid, sdlGuid.data, 16);
    }
}

// An SDL mapping line in the runner's form: the GUID rewritten, the fields
// that name no input (hints, SDL's platform) dropped, the platform the
// runner looks mappings up for added. Empty for a line without a vendor and
// product id.
std::string RewriteMapping(const char* line) {
    const char* first = std::strchr(line, ',');
    // A GUID in text is 32 hex digits, so the first comma must sit at offset 32; a line with a
    // shorter word in that place, or with no comma, yields nothing.
    if (first == nullptr || first - line != 32) return std::string();
    const SDL_JoystickGUID sdlGuid = Sdl().SDL_JoystickGetGUIDFromString(std::string(line, first).c_str());
    uint16_t vendor = 0;
    uint16_t product = 0;
    Sdl().SDL_GetJoystickGUIDInfo(sdlGuid, &vendor, &product, nullptr, nullptr);
    if (vendor == 0 || product == 0) return std::string();
    uint8_t guid[16];
    MakeGamepadGuid(vendor, product, guid);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // High digit first: vendor 0x1234 and product 0x5678 come out as
    // 03000000341200007856000000000000.
    for (const uint8_t byte : guid) {
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    const char* field = first;
    // At the top of the loop, field points at the comma before the next field, or at the
    // terminator, which ends it. The rest ",Pad,a:b0,platform:Linux," keeps ",Pad,a:b0"; the empty
    // text after the last comma is dropped, so no double comma forms when the platform is
    // appended.
    while (*field == ',') {
        const char* start = field + 1;
        const char* end = std::strchr(start, ',');
        if (end == nullptr) end = start + std::strlen(start);
        const std::string text(start, end);
        // Hint values hold colons of their own; the name is the second field.
        if (field == first ||
            (text.compare(0, 5, "hint:") != 0 && text.compare(0, 9, "platform:") != 0 && !text.empty())) {
            out += ',';
            out += text;
        }
        field = end;
    }
    out += ",platform:Windows,\n";
    return out;
}

class SdlGamepadSource final : public IGamepadSource {
public:
    bool Available() override { return Start(); }

    void ListDevices(std::vector<int32_t>* ids) override {
        ids->clear();
        if (!Start()) return;
        // Must come before the count: the update notices devices that came or went, and it also
        // refreshes the values the later reads return.
        Sdl().SDL_JoystickUpdate();
        const int32_t count = Sdl().SDL_NumJoysticks();
        for (int32_t index = 0; index < count; ++index) {
            const SDL_JoystickID id = Sdl().SDL_JoystickGetDeviceInstanceID(index);
            // SDL answers -1 when an index no longer names a device.
            if (id >= 0) ids->push_back(id);
        }
    }

    bool Describe(int32_t id, GamepadDeviceInfo* out) override {
        // Looked up each time because SDL's device indexes shift as devices come and go, while the
        // id stays. The device is not opened for this.
        const int32_t index = IndexOf(id);
        if (index < 0) return false;
        out->controller = Sdl().SDL_IsGameController(index) == SDL_TRUE;
        DeviceGuidOf(Sdl().SDL_JoystickGetDeviceGUID(index), out->guid);
        const char* name = out->controller ? Sdl().SDL_GameControllerNameForIndex(index)
                                           : Sdl().SDL_JoystickNameForIndex(index);
        // SDL may have no name for a device, and a std::string must not be assigned a null
        // pointer.
        out->name = name != nullptr ? name : "";
        return true;
    }

    bool ReadController(int32_t id, float buttons[kControllerButtons], float axes[kControllerAxes]) override {
        SDL_GameController* controller = OpenController(id);
        if (controller == nullptr) return false;
        // The position in this table is the slot in the fixed layout. Slots 10 and 11 hold INVALID
        // because SDL reports triggers as axes, not buttons.
        static constexpr SDL_GameControllerButton kButtons[kControllerButtons] = {
            SDL_CONTROLLER_BUTTON_DPAD_UP,
            SDL_CONTROLLER_BUTTON_DPAD_DOWN,
            SDL_CONTROLLER_BUTTON_DPAD_LEFT,
            SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
            SDL_CONTROLLER_BUTTON_START,
            SDL_CONTROLLER_BUTTON_BACK,
            SDL_CONTROLLER_BUTTON_LEFTSTICK,
            SDL_CONTROLLER_BUTTON_RIGHTSTICK,
            SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
            SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
            SDL_CONTROLLER_BUTTON_INVALID,
            SDL_CONTROLLER_BUTTON_INVALID,
            SDL_CONTROLLER_BUTTON_A,
            SDL_CONTROLLER_BUTTON_B,
            SDL_CONTROLLER_BUTTON_X,
            SDL_CONTROLLER_BUTTON_Y,
        };
        // Slots 10 and 11 get 0 here and are overwritten from the trigger axes below, so that must
        // stay after this loop.
        for (int32_t n = 0; n < kControllerButtons; ++n)
            buttons[n] = kButtons[n] != SDL_CONTROLLER_BUTTON_INVALID &&
                                 Sdl().SDL_GameControllerGetButton(controller, kButtons[n]) != 0
                             ? 1.0f
                             : 0.0f;
        // SDL's triggers run from 0 to 32767.
        buttons[10] = AxisOf(Sdl().SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        buttons[11] = AxisOf(Sdl().SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        // SDL's y axes are down positive; the fixed layout's up positive.
        axes[0] = AxisOf(Sdl().SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX));
        // A stick pushed fully up reads -32768, which AxisOf limits to -1 and the sign turns into
        // 1.
        axes[1] = -AxisOf(Sdl().SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
        axes[2] = AxisOf(Sdl().SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX));
        axes[3] = -AxisOf(Sdl().SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
        return true;
    }

    bool ReadJoystick(int32_t id, std::vector<float>* buttons, std::vector<float>* axes,
                      std::vector<int32_t>* hats) override {
        SDL_Joystick* joystick = OpenJoystick(id);
        if (joystick == nullptr) return false;
        // SDL reports an error as a negative count; without the max, the cast would turn it into a
        // huge size.
        buttons->resize(static_cast<size_t>(std::max(0, Sdl().SDL_JoystickNumButtons(joystick))));
        axes->resize(static_cast<size_t>(std::max(0, Sdl().SDL_JoystickNumAxes(joystick))));
        hats->resize(static_cast<size_t>(std::max(0, Sdl().SDL_JoystickNumHats(joystick))));
        for (size_t n = 0; n < buttons->size(); ++n)
            (*buttons)[n] = Sdl().SDL_JoystickGetButton(joystick, static_cast<int>(n)) != 0 ? 1.0f : 0.0f;
        for (size_t n = 0; n < axes->size(); ++n)
            (*axes)[n] = AxisOf(Sdl().SDL_JoystickGetAxis(joystick, static_cast<int>(n)));
        // SDL's hat bits are the runner's: up 1, right 2, down 4, left 8.
        for (size_t n = 0; n < hats->size(); ++n)
            (*hats)[n] = Sdl().SDL_JoystickGetHat(joystick, static_cast<int>(n)) & 15;
        return true;
    }

    void SetVibration(int32_t id, float left, float right) override {
        // Only a controller already opened by ReadController can rumble; other ids are ignored,
        // and nothing is opened here.
        const auto found = m_controllers.find(id);
        if (found == m_controllers.end()) return;
        // Clamped first because converting an out-of-range float to an integer is undefined. The
        // fraction is cut off: 0.5 gives 32767.
        const auto low = static_cast<uint16_t>(std::clamp(left, 0.0f, 1.0f) * 65535.0f);
        const auto high = static_cast<uint16_t>(std::clamp(right, 0.0f, 1.0f) * 65535.0f);
        // The first zero after a rumble still goes through and stops the motors; further zeros are
        // skipped because the flag is then false.
        if (low == 0 && high == 0 && !found->second.rumbling) return;
        found->second.rumbling = low != 0 || high != 0;
        // Renewed every frame, so a quarter second outlasts any frame.
        Sdl().SDL_GameControllerRumble(found->second.handle, low, high, 250);
    }

    // An id may be open in both maps, so both are checked. The handle is closed before its entry
    // is erased, since the entry holds it. An unknown id does nothing.
    void Release(int32_t id) override {
        if (const auto c = m_controllers.find(id); c != m_controllers.end()) {
            Sdl().SDL_GameControllerClose(c->second.handle);
            m_controllers.erase(c);
        }
        if (const auto j = m_joysticks.find(id); j != m_joysticks.end()) {
            Sdl().SDL_JoystickClose(j->second);
            m_joysticks.erase(j);
        }
    }

    std::string BuiltinMappings() override {
        std::string text;
        if (!Start()) return text;
        const int32_t count = Sdl().SDL_GameControllerNumMappings();
        for (int32_t n = 0; n < count; ++n) {
            char* line = Sdl().SDL_GameControllerMappingForIndex(n);
            if (line == nullptr) continue;
            text += RewriteMapping(line);
            // SDL allocated the line, so SDL must free it, even when RewriteMapping returned
            // nothing for it.
            Sdl().SDL_free(line);
        }
        return text;
    }

private:
    struct Controller {
        SDL_GameController* handle;
        bool rumbling;
    };

    // Tries only once: a failure is remembered, and later calls return false without asking SDL
    // again. A subsystem that is already running counts as started.
    bool Start() {
        if (!m_tried) {
            m_tried = true;
            m_started = SdlWasInit(SDL_INIT_GAMECONTROLLER) != 0 ||
                        Sdl().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        }
        return m_started;
    }

    // Gives -1 for an id that is no longer attached, which the callers treat as a failed read or
    // description.
    static int32_t IndexOf(int32_t id) {
        const int32_t count = Sdl().SDL_NumJoysticks();
        for (int32_t index = 0; index < count; ++index)
            if (Sdl().SDL_JoystickGetDeviceInstanceID(index) == id) return index;
        return -1;
    }

    SDL_GameController* OpenController(int32_t id) {
        if (const auto found = m_controllers.find(id); found != m_controllers.end()) {
            if (Sdl().SDL_GameControllerGetAttached(found->second.handle)) return found->second.handle;
            // A detached controller keeps its entry and its handle until Release; it is not opened
            // again under this id.
            return nullptr;
        }
        const int32_t index = IndexOf(id);
        SDL_GameController* controller = index >= 0 ? Sdl().SDL_GameControllerOpen(index) : nullptr;
        // Only a successful open is stored, so after a failed one the next read tries again.
        if (controller != nullptr) m_controllers[id] = Controller{controller, false};
        return controller;
    }

    SDL_Joystick* OpenJoystick(int32_t id) {
        // Follows the same rules as OpenController: a stored handle is used while attached, and a
        // detached one reads as null until Release.
        if (const auto found = m_joysticks.find(id); found != m_joysticks.end())
            return Sdl().SDL_JoystickGetAttached(found->second) ? found->second : nullptr;
        const int32_t index = IndexOf(id);
        SDL_Joystick* joystick = index >= 0 ? Sdl().SDL_JoystickOpen(index) : nullptr;
        if (joystick != nullptr) m_joysticks[id] = joystick;
        return joystick;
    }

    // Both maps are keyed by instance id and own their open handles, which Release closes.
    std::map<int32_t, Controller> m_controllers;
    std::map<int32_t, SDL_Joystick*> m_joysticks;
    bool m_tried = false;
    bool m_started = false;
};

} // namespace

IGamepadSource& GetGamepadSource() {
    return g_gamepadSource.Get();
}

void SetGamepadSource(IGamepadSource* source) {
    g_gamepadSource.Set(source);
}

void MakeGamepadGuid(uint16_t vendor, uint16_t product, uint8_t guid[16]) {
    // Cleared first, since only five bytes are set below and the others must be 0 for GUIDs to
    // compare equal.
    std::memset(guid, 0, 16);
    guid[0] = 3;
    guid[4] = static_cast<uint8_t>(vendor & 0xFF);
    guid[5] = static_cast<uint8_t>(vendor >> 8);
    guid[8] = static_cast<uint8_t>(product & 0xFF);
    guid[9] = static_cast<uint8_t>(product >> 8);
}

IGamepadSource& GetSdlGamepadSource() {
    // Never destroyed: SDL closes its devices when it quits.
    static SdlGamepadSource* const source = new SdlGamepadSource();
    return *source;
}
