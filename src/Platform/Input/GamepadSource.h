// The gamepad devices as the pad table sees them: the joystick layer's
// interface for listing attached controllers and reading their inputs.
//
// Two kinds of device: a controller (a device the back end knows the layout
// of) reads in one fixed layout of 16 buttons and 4 axes; every other
// joystick reads its raw buttons, axes and hats. Devices are named by an id
// that stays the same while the device is attached and is never reused.
//
// Fixed layout, buttons: 0 d-pad up, 1 down, 2 left, 3 right, 4 start,
// 5 back, 6 left stick, 7 right stick, 8 left shoulder, 9 right shoulder,
// 10 left trigger, 11 right trigger (0 to 1), 12 A, 13 B, 14 X, 15 Y; axes:
// 0 left x, 1 left y, 2 right x, 3 right y, -1 to 1 with y up positive.
// Raw axes read -1 to 1, buttons 0 or 1, hats the mask of up 1, right 2,
// down 4, left 8.
//
// The SDL back end (GetSdlGamepadSource) is installed at start-up
// (Run/Backends); the null back end has no devices and no mappings.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kControllerButtons = 16;
inline constexpr int32_t kControllerAxes = 4;

struct GamepadDeviceInfo {
    bool controller = false;
    // The device GUID: with a vendor and product id known, bytes 0-3 hold 3,
    // 4-5 the vendor id, 8-9 the product id (little endian), the rest 0;
    // otherwise the back end's own 16 bytes.
    uint8_t guid[16] = {};
    std::string name;
};

class IGamepadSource {
public:
    virtual ~IGamepadSource() = default;
    // Whether the back end's controller support started.
    virtual bool Available() = 0;
    // The ids of the devices attached now, in the back end's order (the
    // vector is reused).
    virtual void ListDevices(std::vector<int32_t>* ids) = 0;
    // What a listed device is; false when it is gone.
    virtual bool Describe(int32_t id, GamepadDeviceInfo* out) = 0;
    // The fixed layout of a controller; false when it cannot be read.
    virtual bool ReadController(int32_t id, float buttons[kControllerButtons],
                                float axes[kControllerAxes]) = 0;
    // The raw inputs of a joystick (the vectors are resized); false when it
    // cannot be read.
    virtual bool ReadJoystick(int32_t id, std::vector<float>* buttons, std::vector<float>* axes,
                              std::vector<int32_t>* hats) = 0;
    // The motor levels (0 to 1) of a controller.
    virtual void SetVibration(int32_t id, float left, float right) = 0;
    // Lets go of a device that is gone or no longer used.
    virtual void Release(int32_t id) = 0;
    // The controller mappings the back end carries, one mapping line each
    // ("GUID,name,slot:input,...,platform:Windows,", GUIDs in the device
    // form above), every line ending in a line feed.
    virtual std::string BuiltinMappings() = 0;
};

// The installed back end; the null back end while none is installed.
IGamepadSource& GetGamepadSource();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetGamepadSource(IGamepadSource* source);

// The device GUID of a vendor and product id (the form above).
void MakeGamepadGuid(uint16_t vendor, uint16_t product, uint8_t guid[16]);

// Gamepads through SDL's game controller and joystick interfaces; its
// subsystem starts at the first call that needs it.
IGamepadSource& GetSdlGamepadSource();
