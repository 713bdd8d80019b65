#include "Run/DisplayInputBuiltins.h"

#include "Base/ArrayMakers.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Data/DSGridBuiltins.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/Surfaces.h"
#include "Graphics/VertexBuiltins.h"
#include "Input/InputState.h"
#include "Platform/Clock.h"
#include "Room/RoomDraw.h"
#include "Room/RoomDrawState.h"

#include <cmath>

namespace {

bool DeviceInRange(int32_t device) {
    return device >= 0 && device < kMouseDevices;
}

// (device, button) by the button rule; a device outside 0 to 9 has no
// button in any state.
template <MouseButtonQuery kQuery>
void F_DeviceMouseCheckButton(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t device = GetArgInt32(args, 0);
    const int32_t button = GetArgInt32(args, 1);
    SetReal(result, CheckMouseButton(kQuery, button, device));
}

// (x, y, width, height, key code): the new key's handle (its slot + 1), -1
// when every slot is taken. The key is in use, not yet visible.
void F_VirtualKeyAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    VirtualKey* key = VirtualKey_FindFree();
    if (key == nullptr) return;
    key->left = GetArgInt32(args, 0);
    key->top = GetArgInt32(args, 1);
    key->width = GetArgInt32(args, 2);
    key->height = GetArgInt32(args, 3);
    key->keyCode = GetArgInt32(args, 4);
    key->right = key->left + key->width;
    key->bottom = key->top + key->height;
    key->flags = kVirtualKeyInUse;
    key->reserved[0] = key->reserved[1] = 0;
    key->mouseButton = 0;
    SetReal(result, key->index + 1);
}

// The key of a handle 1 to 128 (free or not); another handle raises.
VirtualKey& VirtualKeyOfHandle(RValue* args) {
    const int32_t slot = GetArgInt32(args, 0) - 1;
    if (slot < 0 || slot >= kVirtualKeyCount) RaiseRuntimeError("Illegal virtual key handle");
    return g_InputState.virtualKeys[slot];
}

void F_VirtualKeyDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    VirtualKeyOfHandle(args).flags = 0;
}

void F_VirtualKeyShow(RValue&, CInstance*, CInstance*, int, RValue* args) {
    VirtualKeyOfHandle(args).flags |= kVirtualKeyVisible;
}

void F_VirtualKeyHide(RValue&, CInstance*, CInstance*, int, RValue* args) {
    VirtualKeyOfHandle(args).flags &= static_cast<int16_t>(~kVirtualKeyVisible);
}

// (release): below 0.5 the built-ins that have a checked and an unchecked
// routine run the checked one (and the grid keeps its checks), else the
// unchecked one.
void F_QxlReleaseMode(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const bool validate = GetArgReal(args, 0) < 0.5;
    SelectDsGridBoundsChecks(validate);
    SelectVertexBuilderChecks(validate);
}

// The device's position in the room (the window position while no room
// runs); 0 for a device outside 0 to 9.
template <bool kX>
void F_DeviceMouse(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t device = GetArgInt32(args, 0);
    SetReal(result, kX ? IO_MouseX(device) : IO_MouseY(device));
}

// The device's position in window client pixels; 0 for a device outside 0
// to 9.
template <bool kX>
void F_DeviceMouseRaw(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t device = GetArgInt32(args, 0);
    if (!DeviceInRange(device)) {
        SetReal(result, 0);
        return;
    }
    SetReal(result, kX ? g_InputState.deviceX[device] : g_InputState.deviceY[device]);
}

// The device's window position through the inverse GUI matrix, floored; a
// device outside 0 to 9 leaves the result alone.
template <bool kX>
void F_DeviceMouseToGui(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t device = GetArgInt32(args, 0);
    if (!DeviceInRange(device)) return;
    const auto px = static_cast<float>(g_InputState.deviceX[device]);
    const auto py = static_cast<float>(g_InputState.deviceY[device]);
    SetReal(result, std::floor(kX ? WindowToGuiX(px, py) : WindowToGuiY(px, py)));
}

// A new GUI setting reaches the rest of a GUI pass that is running now;
// otherwise the next frame's GUI pass picks it up.
void GuiSettingsChanged() {
    if (GetRoomDrawState().guiPassActive) UpdateGuiBounds();
}

// Maximise off or on, scales 1, offsets unset.
void ResetGuiScaling(RoomDrawState& state, bool maximise) {
    state.guiMaximise = maximise;
    state.guiMaximiseScaleX = 1.0f;
    state.guiMaximiseScaleY = 1.0f;
    state.guiMaximiseOffsetX = kGuiOffsetUnset;
    state.guiMaximiseOffsetY = kGuiOffsetUnset;
}

void F_DisplaySetGuiSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomDrawState& state = GetRoomDrawState();
    state.guiWidth = GetArgInt32(args, 0);
    state.guiHeight = GetArgInt32(args, 1);
    ResetGuiScaling(state, false);
    GuiSettingsChanged();
    SetReal(result, 0);
}

// (x scale, y scale, x offset, y offset), as many as are given; the pair
// (-1, -1) alone keeps the scales at 1.
void F_DisplaySetGuiMaximise(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    RoomDrawState& state = GetRoomDrawState();
    ResetGuiScaling(state, true);
    state.guiWidth = -1;
    state.guiHeight = -1;
    const bool keepScales = argc == 2 && GetArgFloat(args, 0) == -1.0f && GetArgFloat(args, 1) == -1.0f;
    if (!keepScales) {
        float* const fields[] = {&state.guiMaximiseScaleX, &state.guiMaximiseScaleY,
                                 &state.guiMaximiseOffsetX, &state.guiMaximiseOffsetY};
        for (int i = 0; i < argc && i < 4; ++i)
            *fields[i] = GetArgFloat(args, i);
    }
    GuiSettingsChanged();
}

// The GUI size over the maximise scale (0 counts as 1), truncated. Without a
// size of its own the GUI is the window's size when maximised or without an
// application surface, else the application surface's.
template <bool kWidth>
void F_DisplayGetGuiSize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const RoomDrawState& state = GetRoomDrawState();
    int32_t size = kWidth ? state.guiWidth : state.guiHeight;
    if (size < 0) {
        const int32_t surface = ApplicationSurface().id;
        if (state.guiMaximise || surface == kNoApplicationSurface)
            size = kWidth ? GraphicsDevice().windowWidth : GraphicsDevice().windowHeight;
        else
            size = kWidth ? GetSurfaceWidth(surface) : GetSurfaceHeight(surface);
    }
    float scale = kWidth ? state.guiMaximiseScaleX : state.guiMaximiseScaleY;
    if (scale == 0.0f) scale = 1.0f;
    SetReal(result, std::trunc(static_cast<double>(static_cast<float>(size) / scale)));
}

// Disabling keeps the size the surface has, for when it is enabled again;
// the room draw acts on the flag at its next frame.
void F_ApplicationSurfaceEnable(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RoomDrawState& state = GetRoomDrawState();
    if (state.surfaceEnabled) {
        state.rememberedWidth = ApplicationSurface().width;
        state.rememberedHeight = ApplicationSurface().height;
    }
    state.surfaceEnabled = GetArgReal(args, 0) > 0.5;
}

void F_ApplicationSurfaceIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetRoomDrawState().surfaceEnabled ? 1 : 0);
}

void F_ApplicationSurfaceDrawEnable(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetRoomDrawState().surfaceDrawEnabled = GetArgReal(args, 0) > 0.5;
}

// [left, top, right, bottom] of the window rectangle the application surface
// is drawn into.
void F_ApplicationGetPosition(RValue& result, CInstance*, CInstance*, int, RValue*) {
    int32_t rect[4] = {0, 0, 0, 0};
    GetDisplayRect(&rect[0], &rect[1], &rect[2], &rect[3]);
    const double values[4] = {static_cast<double>(rect[0]), static_cast<double>(rect[1]),
                              static_cast<double>(rect[2]), static_cast<double>(rect[3])};
    CreateRealArray(result, 4, values);
}

// The game's code runs compiled.
void F_CodeIsCompiled(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 1);
}

// Microseconds since start-up.
void F_GetTimer(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, static_cast<double>(Timing_Time()));
}

// No tilt sensor and no on-screen keypad on this platform.
void F_NoSuchDevice(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
}

constexpr BuiltinRow kVurnRows[] = {
    {"device_mouse_check_button", F_DeviceMouseCheckButton<MouseButtonQuery::kDown>, 2},
    {"device_mouse_check_button_pressed", F_DeviceMouseCheckButton<MouseButtonQuery::kPressed>, 2},
    {"device_mouse_check_button_released", F_DeviceMouseCheckButton<MouseButtonQuery::kReleased>, 2},
    {"device_mouse_x", F_DeviceMouse<true>, 1},
    {"device_mouse_y", F_DeviceMouse<false>, 1},
    {"device_mouse_raw_x", F_DeviceMouseRaw<true>, 1},
    {"device_mouse_raw_y", F_DeviceMouseRaw<false>, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseToGui<true>, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseToGui<false>, 1},
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
    {"display_get_gui_width", F_DisplayGetGuiSize<true>, 0},
    {"display_get_gui_height", F_DisplayGetGuiSize<false>, 0},
    {"application_surface_enable", F_ApplicationSurfaceEnable, 1},
    {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
    {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1},
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"qxl_release_mode", F_QxlReleaseMode, 1},
    {"code_is_compiled", F_CodeIsCompiled, 0},
    {"get_timer", F_GetTimer, 0},
    {"device_get_tilt_x", F_NoSuchDevice, 0},
    {"device_get_tilt_y", F_NoSuchDevice, 0},
    {"device_get_tilt_z", F_NoSuchDevice, 0},
    {"device_is_keypad_open", F_NoSuchDevice, 0},
    {"Vurn_IsKeypadOpen", F_NoSuchDevice, 0},
};

} // namespace

const BuiltinRows kVurnBuiltins{kVurnRows};
