// The gamepad table (see Gamepad.h).
//
// Every slot holds its pad for the table's whole life; what changes is the
// device behind it. A controller slot takes the first attached controller
// that has none; a joystick takes the pool pad on top of the free stack and
// gives it back when it goes. A device for which no pad is free is passed
// over until one is. A pad's values change only in Gamepad_Poll, so every
// read in one step sees the same state.
#include "Input/Gamepad.h"

#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Platform/Console.h"
#include "Platform/Input/GamepadSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The starting size of a pool pad. It lasts until the first successful joystick read, since
// Gamepad_Poll resizes the pad to what its device or mapping delivers.
constexpr int32_t kPoolButtons = 128;
constexpr int32_t kPoolAxes = 40;
// This bit crosses over between the two kinds of code: in a button code it means the number is an
// axis, in an axis code it means the number is a button.
constexpr int32_t kButtonOfAxisBit = 0x1000;
// Set together with 0x1000 in a button code, it picks the negative half of the axis: 0x3001 is
// axis 1 below zero, 0x1001 axis 1 above zero.
constexpr int32_t kNegativeSideBit = 0x2000;
// The bits ButtonRead clears to get the bare axis number: 0x3001 becomes 1.
constexpr int32_t kAxisSideBits = 0x1000 | 0x2000 | 0x4000;
// Used in axis codes, where AxisValue flips the sign of the result: 0x8001 is axis 1 negated.
constexpr int32_t kNegatedAxisBit = 0x8000;
constexpr int32_t kFirstConstant = 32769;
constexpr int32_t kFirstAxisConstant = 32785;
constexpr int32_t kFirstExtraConstant = 32799;

// The mapping slots of the 28 mapped buttons and the 4 mapped axes.
constexpr int32_t kMappedButtonSlots[kGamepadMappedButtons] = {
    0, 1, 2, 3, 4, 5, 6, 7, 28, 9, 10, 11, 12, 13, 14, 15, 8, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
// Like the button slots above, the order here decides the index a script sees: slot 19 is second,
// so it becomes mapped axis 1.
constexpr int32_t kMappedAxisSlots[kGamepadMappedAxes] = {16, 19, 22, 25};
// The fixed layout's button for each constant from 32769: A, B, X, Y,
// shoulders, triggers, back, start, stick presses, d-pad up, down, left,
// right.
constexpr int32_t kControllerButtonOfConstant[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};

// One index of the table. A device of -1 means nothing is attached; the controller flag has
// meaning only while a device is set, because it is left as it was when the device goes.
struct PadDevice {
    CGamepad* pad = nullptr;
    int32_t device = -1;
    bool controller = false;
};

struct GamepadTable {
    std::vector<PadDevice> slots;
    // The same pad objects as in the slots from 4 on: pool[p] is the pad of slot 4 + p. The pool
    // is the list they are deleted through.
    std::vector<CGamepad*> pool;   // the pool pads in pool order
    std::vector<int32_t> freePool; // indices into pool, top at the back
    std::vector<int32_t> poolDevice;
    std::vector<int32_t> ids;     // scratch: the devices listed this poll
    std::vector<int32_t> waiting; // devices no pad was free for
    std::vector<float> rawButtons, rawAxes, mappedButtons, mappedAxes;
    std::vector<int32_t> rawHats;
    std::vector<uint8_t> used;
    bool noPool = false;
    // Survives Gamepad_Shutdown, unlike the rest of the table.
    bool warned = false;
};

// Never destroyed: a run that ends without its shutdown (a fatal error)
// leaves its pads reachable, and none is torn down after the areas they
// post events to.
GamepadTable& g_table = *new GamepadTable;

// The index goes out as a number, with the pair's text pointer null, while the event type goes out
// as text.
void PostConnectionEvent(bool connected, int32_t index) {
    const DsMapPair pairs[2] = {
        {"event_type", 0.0, connected ? "gamepad discovered" : "gamepad lost"},
        {"pad_index", static_cast<double>(index), nullptr},
    };
    CreateAsyncEvent(CreateDsMapFromPairs(2, pairs), kAsyncSystemEvent);
}

bool Contains(const std::vector<int32_t>& list, int32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// New slots come without pad and device, so Gamepad_Init has to fill them before anything else
// uses the table.
void SetGamepadCount(int32_t count) {
    DebugConsole->Output("Attempting to set gamepadcount to %d\n", count);
    if (count != static_cast<int32_t>(g_table.slots.size())) g_table.slots.resize(static_cast<size_t>(count));
}

// The mapped read of a joystick: 28 buttons and 4 axes through the mapping,
// then the raw inputs no slot uses.
void ReadMapped(CGamepad& pad, const GamepadMapping& mapping) {
    GamepadTable& t = g_table;
    const auto buttonCount = static_cast<int32_t>(t.rawButtons.size());
    const auto axisCount = static_cast<int32_t>(t.rawAxes.size());
    const auto hatCount = static_cast<int32_t>(t.rawHats.size());
    t.mappedButtons.clear();
    t.mappedAxes.clear();
    for (const int32_t slot : kMappedButtonSlots)
        t.mappedButtons.push_back(GamepadMappedValue(mapping, slot, t.rawAxes.data(), axisCount,
                                                     t.rawButtons.data(), buttonCount, t.rawHats.data(),
                                                     hatCount));
    for (const int32_t slot : kMappedAxisSlots)
        t.mappedAxes.push_back(GamepadMappedValue(mapping, slot, t.rawAxes.data(), axisCount,
                                                  t.rawButtons.data(), buttonCount, t.rawHats.data(),
                                                  hatCount));
    // One flag list serves buttons and axes in turn, so it has the larger of both sizes, and the
    // button flags must be read out before MarkUsedAxes gets the same list.
    t.used.resize(static_cast<size_t>(std::max(buttonCount, axisCount)));
    mapping.MarkUsedButtons(t.used.data(), buttonCount);
    for (int32_t n = 0; n < buttonCount; ++n)
        if (t.used[n] == 0) t.mappedButtons.push_back(t.rawButtons[n]);
    mapping.MarkUsedAxes(t.used.data(), axisCount);
    for (int32_t n = 0; n < axisCount; ++n)
        if (t.used[n] == 0) t.mappedAxes.push_back(t.rawAxes[n]);
    // The counts can differ from the last read, for instance after a mapping was tested or
    // removed, and Update copies exactly as many values as the pad's counts say.
    pad.Resize(static_cast<int32_t>(t.mappedButtons.size()), static_cast<int32_t>(t.mappedAxes.size()));
    pad.Update(t.mappedButtons.data(), t.mappedAxes.data());
}

void Disconnect(CGamepad& pad) {
    pad.SetDescription("");
    pad.SetConnected(false);
}

// Lets go of the devices that are no longer listed.
void DropGoneDevices(IGamepadSource& source) {
    GamepadTable& t = g_table;
    for (PadDevice& slot : t.slots) {
        if (slot.device < 0 || Contains(t.ids, slot.device)) continue;
        // The source is told while the slot still holds the id; the slot is marked free after
        // that.
        source.Release(slot.device);
        slot.device = -1;
        if (slot.pad != nullptr) Disconnect(*slot.pad);
        // Controller pads are not in the pool, so for the first four slots this loop matches
        // nothing.
        for (size_t p = 0; p < t.pool.size(); ++p) {
            if (t.pool[p] != slot.pad) continue;
            t.poolDevice[p] = -1;
            t.freePool.push_back(static_cast<int32_t>(p));
        }
    }
    std::erase_if(t.waiting, [](int32_t id) { return !Contains(g_table.ids, id); });
}

// Takes the lowest free index, so a controller attached after number 1 went away becomes number 1
// again. The pointer stays good because the slots are resized only while the table is built.
PadDevice* FreeControllerSlot() {
    const auto slots = std::min<size_t>(g_table.slots.size(), kGamepadControllerSlots);
    for (size_t n = 0; n < slots; ++n)
        if (g_table.slots[n].device < 0) return &g_table.slots[n];
    return nullptr;
}

// Gives a new device a pad: a controller slot, else a pool pad.
void TakeNewDevice(IGamepadSource& source, int32_t id) {
    GamepadTable& t = g_table;
    GamepadDeviceInfo info;
    // A device that cannot be described is not remembered anywhere, so the next poll tries it
    // again.
    if (!source.Describe(id, &info)) return;
    // With all four controller slots taken, a controller falls through to the pool below and is
    // then read as a joystick.
    if (info.controller) {
        if (PadDevice* slot = FreeControllerSlot()) {
            slot->device = id;
            slot->controller = true;
            slot->pad->SetConnected(true);
            slot->pad->SetDescription("XInput STANDARD GAMEPAD");
            return;
        }
    }
    if (t.noPool || t.freePool.empty()) {
        t.waiting.push_back(id);
        return;
    }
    const int32_t p = t.freePool.back();
    t.freePool.pop_back();
    t.poolDevice[p] = id;
    CGamepad& pad = *t.pool[p];
    // The GUID goes first because it selects the mapping, and the description prefers the
    // mapping's name to the device's own. The pad is not marked connected here; Gamepad_Poll does
    // that after the first read that works.
    pad.SetGUID(info.guid);
    pad.SetDescription(pad.Mapping() != nullptr ? pad.Mapping()->name.c_str() : info.name.c_str());
    // The pad already sits in its slot for good, so the slot is found by pointer and only its
    // device changes.
    for (PadDevice& slot : t.slots) {
        if (slot.pad != &pad) continue;
        slot.device = id;
        slot.controller = false;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// CGamepad.

CGamepad::CGamepad(int32_t buttons, int32_t axes) {
    Resize(buttons, axes);
}

CGamepad::~CGamepad() {
    SetMapping(nullptr);
}

// The ownership rule for mappings: one marked as listed belongs to the shared list and is merely
// let go, while an unlisted one belongs to this pad and is deleted. Passing null drops the
// mapping, which is also how the destructor frees it.
void CGamepad::SetMapping(GamepadMapping* mapping) {
    if (m_mapping != nullptr && !m_mapping->listed) delete m_mapping;
    m_mapping = mapping;
}

// HatCount is 0 while the pad is not connected, so the range test also makes a lost pad answer 0.
int32_t CGamepad::HatValue(int32_t hat) const {
    return hat >= 0 && hat < HatCount() ? m_hats[hat] : 0;
}

// Does no range check; ButtonRead compares the axis with the count before calling.
float CGamepad::AxisRead(int32_t axis, bool previous) const {
    return (previous ? m_previousAxes : m_axes)[axis];
}

// Returns an axis with the dead zone applied, or a button's value where the code has bit 0x1000.
// Negative and out-of-range codes give 0. The sign flip is applied last, so the dead zone treats
// both directions alike.
float CGamepad::AxisValue(int32_t code) const {
    if (code < 0) return 0.0f;
    if ((code & kButtonOfAxisBit) != 0) {
        const int32_t button = code & ~kButtonOfAxisBit;
        return button < m_buttonCount ? m_buttons[button] : 0.0f;
    }
    float sign = 1.0f;
    if ((code & kNegatedAxisBit) != 0) {
        sign = -1.0f;
        code &= ~kNegatedAxisBit;
    }
    if (code >= m_axisCount) return 0.0f;
    const float v = m_axes[code];
    const float dz = m_axisDeadzone;
    float value;
    if (dz <= 0.0f) {
        value = v;
    } else if (std::fabs(v) < dz) {
        value = 0.0f;
    } else if (dz >= 1.0f) {
        // Must be tested before the division below, whose divisor would be 0 at a dead zone of 1.
        // A value that gets here is at the end of its travel, so it counts as full.
        value = std::copysign(1.0f, v);
    } else {
        // Stretches the rest of the travel over 0 to 1, so the value grows from 0 at the edge of
        // the dead zone without a jump. With a dead zone of 0.2, 0.6 gives (0.6 - 0.2) / 0.8 =
        // 0.5, and -0.6 gives -0.5.
        value = std::copysign((std::fabs(v) - dz) / (1.0f - dz), v);
    }
    return value * sign;
}

// The common read behind down, pressed, released and value. It reads a button, or one half of an
// axis as if it were a button, from the current or the previous poll.
float CGamepad::ButtonRead(int32_t code, bool previous) const {
    if (code < 0) return 0.0f;
    if ((code & kButtonOfAxisBit) == 0) {
        if (code >= m_buttonCount) return 0.0f;
        return (previous ? m_previousButtons : m_buttons)[code];
    }
    const int32_t axis = code & ~kAxisSideBits;
    if (axis >= m_axisCount) return 0.0f;
    const float v = AxisRead(axis, previous);
    // Beyond the dead zone the axis value is passed on unstretched, unlike in AxisValue: at a dead
    // zone of 0.2, -0.6 reads as 0.6. Movement the other way reads 0.
    if ((code & kNegativeSideBit) != 0) return v < -m_axisDeadzone ? std::fabs(v) : 0.0f;
    return v > m_axisDeadzone ? v : 0.0f;
}

// The test for a negative code is needed although ButtonRead answers 0 for one: with a threshold
// of 0, that 0 would count as down.
bool CGamepad::ButtonDown(int32_t code) const {
    return code >= 0 && ButtonRead(code, false) >= m_buttonThreshold;
}

// Compares the two latest polls, so a press is reported for one step, and repeated calls within
// the step agree. Both sides use the threshold as it is now.
bool CGamepad::ButtonPressed(int32_t code) const {
    return code >= 0 && ButtonRead(code, false) >= m_buttonThreshold &&
           ButtonRead(code, true) < m_buttonThreshold;
}

bool CGamepad::ButtonReleased(int32_t code) const {
    return code >= 0 && ButtonRead(code, false) < m_buttonThreshold &&
           ButtonRead(code, true) >= m_buttonThreshold;
}

float CGamepad::ButtonValue(int32_t code) const {
    return ButtonRead(code, false);
}

// Drops the old mapping first, so that a pool pad passed on to another device does not keep the
// mapping of the one before.
void CGamepad::SetGUID(const uint8_t guid[16]) {
    SetMapping(nullptr);
    m_guid = GamepadGuidText(guid);
    m_mapping = FindGamepadMapping(guid);
    if (m_mapping == nullptr) DebugConsole->Output("No gamepad mapping found for GUID %s\n", m_guid.c_str());
}

std::string CGamepad::GetMappingString() const {
    return m_mapping != nullptr ? m_mapping->ToString() : std::string();
}

void CGamepad::TestMapping(const char* line) {
    SetMapping(ParseGamepadMappingLine(line));
}

// The button and axis values keep the mapped layout until the next poll, which resizes the pad to
// the raw inputs.
void CGamepad::RemoveMapping() {
    SetMapping(nullptr);
}

void CGamepad::SetConnected(bool connected) {
    // Makes repeated calls harmless: Gamepad_Poll reports the state each step, but an event is
    // queued only on a change.
    if (connected == m_connected) return;
    m_connected = connected;
    PostConnectionEvent(connected, GamepadIndexOf(this));
    if (connected) return;
    // Current and previous values are both cleared. Clearing only the current ones would make each
    // held button look released after the pad was lost.
    for (std::vector<float>* values : {&m_buttons, &m_previousButtons, &m_axes, &m_previousAxes})
        std::fill(values->begin(), values->end(), 0.0f);
    std::fill(m_hats.begin(), m_hats.end(), 0);
    std::fill(m_previousHats.begin(), m_previousHats.end(), 0);
}

// Keeps at most 512 bytes and leaves the stored text alone when it is already the same. The text
// must not be null.
void CGamepad::SetDescription(const char* text) {
    constexpr size_t kDescriptionLength = 512;
    const size_t length = std::min(std::strlen(text), kDescriptionLength);
    if (m_description.compare(0, std::string::npos, text, length) != 0) m_description.assign(text, length);
}

// Only stores the strengths, held to 0 to 1. Gamepad_Poll sends them on, and only for pads in
// controller slots.
void CGamepad::SetVibration(float left, float right) {
    m_vibrationLeft = std::clamp(left, 0.0f, 1.0f);
    m_vibrationRight = std::clamp(right, 0.0f, 1.0f);
}

// The caller must supply at least as many values as the pad's counts, so a pad whose layout may
// change is resized first. Swapping the lists keeps the last values without a copy; the older ones
// are then overwritten in full.
void CGamepad::Update(const float* buttons, const float* axes) {
    m_previousButtons.swap(m_buttons);
    m_previousAxes.swap(m_axes);
    std::copy(buttons, buttons + m_buttonCount, m_buttons.begin());
    std::copy(axes, axes + m_axisCount, m_axes.begin());
}

void CGamepad::UpdateWithHats(const float* buttons, const float* axes, const int32_t* hats) {
    Update(buttons, axes);
    m_previousHats.swap(m_hats);
    std::copy(hats, hats + m_hatCount, m_hats.begin());
}

void CGamepad::Resize(int32_t buttons, int32_t axes) {
    ResizeWithHats(buttons, axes, m_hatCount);
}

// Current and previous lists always get the same length, which Update's swap relies on. Values at
// indices that remain are kept, so calling this each poll with unchanged counts does not lose the
// history that press and release need.
void CGamepad::ResizeWithHats(int32_t buttons, int32_t axes, int32_t hats) {
    m_buttonCount = buttons;
    m_axisCount = axes;
    m_hatCount = hats;
    for (std::vector<float>* values : {&m_buttons, &m_previousButtons})
        values->resize(static_cast<size_t>(buttons));
    for (std::vector<float>* values : {&m_axes, &m_previousAxes})
        values->resize(static_cast<size_t>(axes));
    m_hats.resize(static_cast<size_t>(hats));
    m_previousHats.resize(static_cast<size_t>(hats));
}

// ---------------------------------------------------------------------------
// The table.

void Gamepad_Init(bool noJoystickPool) {
    // Clears an earlier table, so a second call starts afresh. It comes before noPool is set
    // because the shutdown resets that too.
    Gamepad_Shutdown();
    GamepadTable& t = g_table;
    t.noPool = noJoystickPool;
    SetGamepadCount(kGamepadControllerSlots + (noJoystickPool ? 0 : kGamepadPoolPads));
    for (int32_t n = 0; n < kGamepadControllerSlots; ++n)
        t.slots[n].pad = new CGamepad(kControllerButtons, kControllerAxes);
    if (noJoystickPool) return;
    for (int32_t p = 0; p < kGamepadPoolPads; ++p) {
        t.pool.push_back(new CGamepad(kPoolButtons, kPoolAxes));
        t.slots[kGamepadControllerSlots + p].pad = t.pool.back();
        t.poolDevice.push_back(-1);
    }
    // Pushed from 7 down to 0, so pad 0 is on top and the first joystick gets slot 4.
    for (int32_t p = kGamepadPoolPads - 1; p >= 0; --p)
        t.freePool.push_back(p);
}

// The order matters: list the devices, let go of the missing ones, place the new ones, then read
// them all. A device placed in this call is therefore read in the same call.
void Gamepad_Poll() {
    GamepadTable& t = g_table;
    if (t.slots.empty()) return;
    IGamepadSource& source = GetGamepadSource();
    source.ListDevices(&t.ids);
    // Before the new devices are placed, so that one arriving in the same poll can use a slot or
    // pad that has just become free.
    DropGoneDevices(source);
    for (const int32_t id : t.ids) {
        const bool known = std::any_of(t.slots.begin(), t.slots.end(),
                                       [id](const PadDevice& slot) { return slot.device == id; });
        if (!known && !Contains(t.waiting, id)) TakeNewDevice(source, id);
    }
    float buttons[kControllerButtons];
    float axes[kControllerAxes];
    for (PadDevice& slot : t.slots) {
        if (slot.device < 0 || slot.pad == nullptr) continue;
        CGamepad& pad = *slot.pad;
        if (slot.controller) {
            // A controller that fails to read loses its slot at once. If it is still listed at the
            // next poll, it is taken as a new device.
            if (!source.ReadController(slot.device, buttons, axes)) {
                Disconnect(pad);
                source.Release(slot.device);
                slot.device = -1;
                continue;
            }
            pad.Update(buttons, axes);
            source.SetVibration(slot.device, pad.VibrationLeft(), pad.VibrationRight());
            continue;
        }
        // A joystick that fails to read keeps its pad and device and just counts as not connected,
        // until a later read works and the line at the end of the loop connects it again.
        if (!source.ReadJoystick(slot.device, &t.rawButtons, &t.rawAxes, &t.rawHats)) {
            pad.SetConnected(false);
            continue;
        }
        if (pad.Mapping() != nullptr) {
            ReadMapped(pad, *pad.Mapping());
        } else {
            pad.ResizeWithHats(static_cast<int32_t>(t.rawButtons.size()),
                               static_cast<int32_t>(t.rawAxes.size()),
                               static_cast<int32_t>(t.rawHats.size()));
            pad.UpdateWithHats(t.rawButtons.data(), t.rawAxes.data(), t.rawHats.data());
        }
        // After the values are in, so a pad is not announced before it has been read.
        pad.SetConnected(true);
    }
}

// Posts directly, since SetConnected would stay silent for a pad that is already connected.
void PostGamepadDiscoveredEvents() {
    for (int32_t n = 0; n < GetGamepadCount(); ++n)
        if (g_table.slots[n].pad != nullptr && g_table.slots[n].pad->Connected())
            PostConnectionEvent(true, n);
}

// Deletes the pads without disconnecting them, so no "gamepad lost" events are queued.
void Gamepad_Shutdown() {
    GamepadTable& t = g_table;
    IGamepadSource& source = GetGamepadSource();
    for (const PadDevice& slot : t.slots)
        if (slot.device >= 0) source.Release(slot.device);
    // Stops at the controller slots: the later slots share their pads with the pool, which the
    // next loop deletes, and no pad may be deleted twice.
    for (int32_t n = 0; n < static_cast<int32_t>(t.slots.size()) && n < kGamepadControllerSlots; ++n)
        delete t.slots[n].pad;
    for (CGamepad* pad : t.pool)
        delete pad;
    const bool warned = t.warned;
    t = GamepadTable{};
    t.warned = warned;
}

int32_t GetGamepadCount() {
    return static_cast<int32_t>(g_table.slots.size());
}

CGamepad* GetGamepad(int32_t index) {
    return index >= 0 && index < GetGamepadCount() ? g_table.slots[index].pad : nullptr;
}

int32_t GamepadIndexOf(const CGamepad* pad) {
    for (int32_t n = 0; n < GetGamepadCount(); ++n)
        if (g_table.slots[n].pad == pad) return n;
    return -1;
}

bool IsGamepadSupportAvailable() {
    return GetGamepadSource().Available();
}

// The flag is tested first, so once the message is out the many button reads that call this no
// longer ask the source.
void WarnGamepadSupportMissing() {
    if (g_table.warned || IsGamepadSupportAvailable()) return;
    g_table.warned = true;
    DebugConsole->Output("!!!!! %s not found. Gamepad support disabled", "xinput1_3.dll");
}

// Controllers and joysticks number their buttons differently, so the same constant gives another
// code: 32769 is 12 on pad 0 but 0 on pad 5, and 32799 is 16 on pad 5. On a controller a constant
// without a button gives -1, which the reads answer with 0 or false.
int32_t MapGamepadButtonConstant(int32_t pad, int32_t code) {
    if (code < 32768) return code;
    if (pad >= 0 && pad < kGamepadControllerSlots) {
        if (code >= kFirstConstant && code < kFirstConstant + 16)
            return kControllerButtonOfConstant[code - kFirstConstant];
        return -1;
    }
    if (code >= kFirstConstant && code < kFirstConstant + 16) return code - kFirstConstant;
    if (code >= kFirstExtraConstant && code < kFirstExtraConstant + 12)
        return code - kFirstExtraConstant + 16;
    return code;
}

int32_t MapGamepadAxisConstant(int32_t pad, int32_t code) {
    if (code < 32768) return code;
    if (pad >= 0 && pad < kGamepadControllerSlots) {
        switch (code) {
        case kFirstAxisConstant:
            return 0;
        case kFirstAxisConstant + 1:
            // The vertical axes of a controller are read negated: 32786 becomes 0x8001, which
            // AxisValue reads as axis 1 with its sign flipped. Joystick pads get the plain index 1
            // for the same constant.
            return kNegatedAxisBit | 1;
        case kFirstAxisConstant + 2:
            return 2;
        case kFirstAxisConstant + 3:
            return kNegatedAxisBit | 3;
        default:
            return 0;
        }
    }
    if (code >= kFirstAxisConstant && code < kFirstAxisConstant + 4) return code - kFirstAxisConstant;
    return code;
}
