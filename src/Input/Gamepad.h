// The gamepad table: the pads the gamepad built-ins address by index.
//
// Twelve slots: 0 to 3 the controllers the device layer knows the layout of
// (Platform/Input/GamepadSource.h), in the order they were attached; 4 to 11
// eight pool pads for every other joystick (four slots only with
// -nodirectinput). A controller pad reads the fixed layout of 16 buttons and
// 4 axes; a joystick pad whose GUID has a mapping (Input/GamepadMapping.h)
// reads 28 mapped buttons (a, b, x, y, leftshoulder, rightshoulder,
// lefttrigger, righttrigger, back, start, leftstick, rightstick, dpup,
// dpdown, dpleft, dpright, guide, misc1-4, paddle1-4, touchpad, misc5,
// misc6) and 4 mapped axes (leftx, lefty, rightx, righty), followed by the
// raw buttons and axes no slot uses; an unmapped joystick its raw inputs.
//
// A pad's connection change queues the asynchronous system event with the
// map {"event_type": "gamepad discovered" or "gamepad lost", "pad_index"}.
// Gamepad_Poll reads every device once per step. Main thread only.
#pragma once

#include "Input/GamepadMapping.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kGamepadControllerSlots = 4;
inline constexpr int32_t kGamepadPoolPads = 8;
inline constexpr int32_t kGamepadMappedButtons = 28;
inline constexpr int32_t kGamepadMappedAxes = 4;
// The event number of the asynchronous system event.
inline constexpr int32_t kAsyncSystemEvent = 75;

class CGamepad {
public:
    CGamepad(int32_t buttons, int32_t axes);
    ~CGamepad();
    CGamepad(const CGamepad&) = delete;
    CGamepad& operator=(const CGamepad&) = delete;

    // 0 while not connected.
    int32_t ButtonCount() const { return m_connected ? m_buttonCount : 0; }
    int32_t AxisCount() const { return m_connected ? m_axisCount : 0; }
    int32_t HatCount() const { return m_connected ? m_hatCount : 0; }
    int32_t HatValue(int32_t hat) const;
    // Reads of a mapped code (MapGamepadButtonConstant, MapGamepadAxisConstant).
    float AxisValue(int32_t code) const;
    bool ButtonDown(int32_t code) const;
    bool ButtonPressed(int32_t code) const;
    bool ButtonReleased(int32_t code) const;
    float ButtonValue(int32_t code) const;

    // Stores the GUID and takes the mapping listed for it (or none).
    void SetGUID(const uint8_t guid[16]);
    const std::string& GetGUID() const { return m_guid; }
    // The mapping as a mapping line; "" without one.
    std::string GetMappingString() const;
    // The line parsed as the pad's own mapping (none when it does not parse).
    void TestMapping(const char* line);
    void RemoveMapping();
    const GamepadMapping* Mapping() const { return m_mapping; }

    bool Connected() const { return m_connected; }
    void SetConnected(bool connected);
    const std::string& Description() const { return m_description; }
    void SetDescription(const char* text);
    void SetVibration(float left, float right);
    float VibrationLeft() const { return m_vibrationLeft; }
    float VibrationRight() const { return m_vibrationRight; }

    // The new values become current, the current ones previous.
    void Update(const float* buttons, const float* axes);
    void UpdateWithHats(const float* buttons, const float* axes, const int32_t* hats);
    void Resize(int32_t buttons, int32_t axes);
    void ResizeWithHats(int32_t buttons, int32_t axes, int32_t hats);

    float m_buttonThreshold = 0.5f;
    float m_axisDeadzone = 0.0f;

private:
    void SetMapping(GamepadMapping* mapping);
    float ButtonRead(int32_t code, bool previous) const;
    float AxisRead(int32_t axis, bool previous) const;

    bool m_connected = false;
    int32_t m_buttonCount = 0;
    int32_t m_axisCount = 0;
    int32_t m_hatCount = 0;
    std::vector<float> m_previousButtons, m_buttons;
    std::vector<float> m_axes, m_previousAxes;
    std::vector<int32_t> m_hats, m_previousHats;
    GamepadMapping* m_mapping = nullptr;
    std::string m_guid;
    float m_vibrationLeft = 0.0f;
    float m_vibrationRight = 0.0f;
    std::string m_description;
};

// Builds the table (prints "Attempting to set gamepadcount to %d\n"): 12
// slots, 4 with noJoystickPool.
void Gamepad_Init(bool noJoystickPool);
// Reads every attached device into its pad, connecting new devices and
// disconnecting the ones that went.
void Gamepad_Poll();
// Queues "gamepad discovered" for every connected pad, in slot order (a
// game restart).
void PostGamepadDiscoveredEvents();
// Destroys every pad; the table has no slots afterwards.
void Gamepad_Shutdown();

int32_t GetGamepadCount();
// The pad of a slot; null outside the table.
CGamepad* GetGamepad(int32_t index);
// The slot of a pad, or -1.
int32_t GamepadIndexOf(const CGamepad* pad);
// Whether the device layer's controller support started.
bool IsGamepadSupportAvailable();
// Prints "!!!!! %s not found. Gamepad support disabled" once per run while
// the support did not start.
void WarnGamepadSupportMissing();

// The button (axis) code of a pad for a gamepad constant: 32769 to 32784 and
// 32799 to 32810 the buttons, 32785 to 32788 the axes; below 32768 a raw
// index.
int32_t MapGamepadButtonConstant(int32_t pad, int32_t code);
int32_t MapGamepadAxisConstant(int32_t pad, int32_t code);
