// The input state: the intake written by the window's input messages and the
// per-step state made from it (see InputState.h).
//
// Invariants: InputState changes only in IO_StartStep and through the writers
// below (and, for touch positions, through the pointer messages); the intake's
// pressed and released flags, wheel flags and wheel deltas are emptied by every
// device update, so each step sees what arrived since the step before.
#include "Input/InputState.h"

#include "Base/DebugServices.h"

#include "Base/UTF8.h"
#include "Platform/Console.h"
#include "Platform/Input/KeyCodes.h"

#include "Libraries/Sdl/SdlApi.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

// Window messages, delivered through the sink, change the intake, and once per step IO_StartStep
// turns the intake into the state that the read functions answer from. Held flags persist in the
// intake, while pressed and released flags are edges that live for one step. A step pumps
// messages, snapshots the pointers, clears the old edges, merges the devices, works out mouse
// movement, applies the virtual keys and then runs the recorders, and each stage relies on the one
// before. Playback from a file replaces everything after the clearing. Writers that must outlast
// the next update change both records, since the update copies intake over state.
InputIntake g_InputIntake;
InputState g_InputState;

namespace {

// One unit is kept back for the terminating zero, so a full string still ends inside the array.
constexpr int32_t kMaxStringCharacters = kKeyboardStringUnits - 1;
// Past this length a new character restarts the string at length 1 (the first
// character stays).
constexpr int32_t kStringRestartLength = 1023;
constexpr int32_t kIgnoredKeyProcess = 229;
constexpr int32_t kIgnoredKeyOem = 242;

// UTF-8 needs at most four bytes per character, plus one byte for the terminator.
// GetKeyboardString returns this buffer, so each call overwrites the text an earlier call
// returned.
char g_keyboardStringUtf8[kMaxStringCharacters * 4 + 1];

// Guards the per-key arrays: callers test the range first and index only afterwards.
bool KeyInRange(int32_t key) {
    return key >= 0 && key < kInputKeys;
}
// Buttons count from 1 while the arrays count from 0, so a button that passes is stored at index
// button - 1.
bool ButtonInRange(int32_t button) {
    return button >= 1 && button <= kMouseButtons;
}
bool DeviceInRange(int32_t device) {
    return device >= 0 && device < kMouseDevices;
}

// The client size of the window the mouse or keyboard is in; (0, 0) without one.
void ClientSize(int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    // Mouse focus is asked first; keyboard focus covers the case where the pointer is outside the
    // window.
    SDL_Window* window = Sdl().SDL_GetMouseFocus();
    if (window == nullptr) window = Sdl().SDL_GetKeyboardFocus();
    if (window != nullptr) Sdl().SDL_GetWindowSize(window, width, height);
}

// Bit 1 of the modifier mask: Alt is held.
constexpr int32_t kModifierAlt = 2;

// A window point mapping an area above gives the input area, with the
// context handed back on each call; without a routine a point maps to itself.
struct PointMapping {
    WindowPointMapping routine = nullptr;
    void* context = nullptr;

    void Map(int32_t x, int32_t y, int32_t* mx, int32_t* my) const {
        if (routine == nullptr) {
            *mx = x;
            *my = y;
            return;
        }
        // The routine is expected to set both results; callers here preset them to 0 before
        // mapping.
        routine(context, x, y, mx, my);
    }
};

// The input area's own state beside its two records: the keys the game holds
// down itself and the routines of the areas above, each with its context.
// Those routines' owners install and remove them (the window as it opens and
// closes and as its views start over, the choice point at start-up and at
// removal), so a reset keeps them.
struct InputArea {
    // Marks keys by the code the game passed, before any key mapping, so that ReleaseSimulatedKeys
    // can find what is still down.
    bool simulatedKeys[kInputKeys] = {};
    AltEnterRoutine altEnter = nullptr;
    void* altEnterContext = nullptr;
    PointMapping windowToGui;
    PointMapping mouseToRoom;

    // Back to program start: no key held down by the game.
    void Reset() { std::memset(simulatedKeys, 0, sizeof simulatedKeys); }
};
constinit InputArea g_area;

// Null until hooks are set; IO_StartStep then skips the recorder.
const InputRecorderHooks* g_recorder = nullptr;

// The file of -record and -playback: open from IO_Init to IO_End.
struct RecordFile {
    // IO_SetRecordFile keeps at most one of the two flags true.
    bool record = false;
    bool playback = false;
    std::string name;
    std::FILE* file = nullptr;
};
RecordFile g_recordFile;

// Shift adds 1, Alt 2 and Control 4, so Shift with Control gives 5. The keys are polled at the
// time of the call, not taken from the intake.
int32_t ModifierMask() {
    return (IsKeyCodeDown(vk::kShift) ? 1 : 0) | (IsKeyCodeDown(vk::kMenu) ? 2 : 0) |
           (IsKeyCodeDown(vk::kControl) ? 4 : 0);
}

PointerSlot* SlotWithId(int32_t id) {
    for (PointerSlot& slot : g_InputIntake.pointers) {
        // The in-use test has to come with the id test: zero-filled slots and slots the mouse has
        // given up still carry id 0.
        if (slot.InUse() && slot.pointerId == id) return &slot;
    }
    return nullptr;
}

// The slot must be an element of the intake's pointer array, because its position there is the
// device number. The position goes straight into the state, so it is visible before the next step;
// the down flag waits in the intake until IO_UpdateDevices compares it.
void PlaceTouch(const PointerSlot& slot, int32_t down) {
    const auto index = static_cast<int32_t>(&slot - g_InputIntake.pointers);
    // Slots past the last device have no position or button of their own, yet they still count for
    // virtual keys.
    if (index >= kMouseDevices) return;
    g_InputState.deviceX[index] = slot.x;
    g_InputState.deviceY[index] = slot.y;
    g_InputIntake.touchDown[index] = down;
}

// The window's input messages: what its window procedure does with each.
class Sink final : public InputEventSink {
public:
    void KeyDown(int32_t key, bool repeat) override {
        // These two codes are dropped before they can touch the current key, the last key or the
        // held flags.
        if (key == kIgnoredKeyProcess || key == kIgnoredKeyOem) return;
        const int32_t modifiers = ModifierMask();
        IO_KeyDownEvent(key, modifiers, repeat);
        // The repeat test makes the routine run once per press, however long the keys are held.
        // Enter itself has already reached the intake as an ordinary key.
        if (key == vk::kReturn && (modifiers & kModifierAlt) != 0 && !repeat && g_area.altEnter != nullptr)
            g_area.altEnter(g_area.altEnterContext);
    }
    void KeyUp(int32_t key) override { IO_KeyUpEvent(key, ModifierMask()); }
    void Character(int32_t character) override { IO_CharEvent(character); }
    void MouseMove(int32_t x, int32_t y) override {
        // Only the latest position is kept; several moves within one step collapse into the last
        // one.
        g_InputIntake.mouseX = x;
        g_InputIntake.mouseY = y;
    }
    void MouseDown(int32_t button, int32_t x, int32_t y) override { IO_MouseDownEvent(button, x, y); }
    void MouseUp(int32_t button, int32_t x, int32_t y) override { IO_MouseUpEvent(button, x, y); }
    void Wheel(int32_t delta) override {
        g_InputIntake.wheelDeltaX = 0.0f;
        // One wheel notch is 120 units, so 240 becomes 2.0. A partial turn of -60 becomes -0.5 and
        // still sets the wheel-down flag, because the flags look only at the sign.
        g_InputIntake.wheelDeltaY = static_cast<float>(delta) / 120.0f;
        if (delta > 0) IO_WheelUpEvent();
        if (delta < 0) IO_WheelDownEvent();
    }
    void PointerDown(int32_t id, int32_t x, int32_t y) override {
        // The touch takes the lowest free slot, which also decides its device number. With all
        // slots taken the touch is dropped, and its later updates find no slot and do nothing.
        for (PointerSlot& slot : g_InputIntake.pointers) {
            if (slot.InUse()) continue;
            slot = PointerSlot{kPointerJustDown, x, y, id};
            PlaceTouch(slot, 1);
            return;
        }
    }
    void PointerUpdate(int32_t id, int32_t x, int32_t y) override {
        PointerSlot* slot = SlotWithId(id);
        if (slot == nullptr) return;
        slot->x = x;
        slot->y = y;
        PlaceTouch(*slot, 1);
        // The slot changes from just down to held with the first update after the touch.
        slot->state = kPointerHeld;
    }
    void PointerUp(int32_t id, int32_t x, int32_t y) override {
        PointerSlot* slot = SlotWithId(id);
        if (slot == nullptr) return;
        slot->x = x;
        slot->y = y;
        // The device keeps the position at which the finger left, although the slot itself becomes
        // free.
        PlaceTouch(*slot, 0);
        slot->pointerId = -1;
        slot->state = 0;
    }
    void FocusLost() override {
        // Once focus is gone the matching key and button releases may go to another window, so
        // keys would stay held without this clearing. The edges are wiped as well, so the game
        // sees no released event for these keys.
        for (PointerSlot& slot : g_InputIntake.pointers) {
            if (!slot.InUse()) continue;
            slot.state = 0;
            slot.pointerId = -1;
        }
        ClearKeyboardState();
        ClearMouseDevice(0);
    }
};

Sink g_sink;

} // namespace

namespace {

// The full table of free virtual keys, each knowing its index.
void InitVirtualKeys() {
    // Flags of 0 mean a free entry. The hit bits are cleared too, or a key later placed at an
    // index that was hit before would count as already held and give no press.
    InputState& st = g_InputState;
    st.virtualKeyCount = kVirtualKeyCount;
    std::memset(st.virtualKeys, 0, sizeof st.virtualKeys);
    std::memset(st.previousHitBits, 0, sizeof st.previousHitBits);
    for (int32_t i = 0; i < kVirtualKeyCount; ++i)
        st.virtualKeys[i].index = static_cast<int16_t>(i);
}

} // namespace

void ResetInputArea() {
    // Both records are zeroed before anything else, because the steps below write into them: the
    // identity key map and the virtual key indexes would be lost if the order were reversed. A map
    // left at zero would turn every key into key 0.
    std::memset(&g_InputIntake, 0, sizeof g_InputIntake);
    std::memset(&g_InputState, 0, sizeof g_InputState);
    ResetKeyMapping();
    InitVirtualKeys();
    // Makes the next IO_UpdateDevices fill the gaps in the intake from the state once.
    g_InputIntake.seed = true;
    g_area.Reset();
}

const RunStateRow kInputRunState{"input", nullptr, &ResetInputArea};

namespace {

// The state is as a reset leaves it from program start (a headless run
// never calls IO_Init).
const bool g_inputAreaReady = (ResetInputArea(), true);

} // namespace

InputEventSink& IntakeSink() {
    return g_sink;
}

void IO_SetAltEnterRoutine(AltEnterRoutine routine, void* context) {
    g_area.altEnter = routine;
    g_area.altEnterContext = context;
}

void IO_SetMouseToRoomMapping(WindowPointMapping mapping, void* context) {
    // A null mapping brings back the identity, so window positions are then reported as they are.
    g_area.mouseToRoom = PointMapping{mapping, context};
}

namespace {

// The room position of a mouse device; devices outside 0 to 9 answer 0.
void MouseInRoom(int32_t device, int32_t* rx, int32_t* ry) {
    // The results are left untouched here, which is why IO_MouseX and IO_MouseY start them at 0.
    if (device < 0 || device >= kMouseDevices) return;
    g_area.mouseToRoom.Map(g_InputState.deviceX[device], g_InputState.deviceY[device], rx, ry);
}

} // namespace

int32_t IO_MouseX(int32_t device) {
    int32_t rx = 0;
    int32_t ry = 0;
    // Both coordinates are mapped even though one is dropped, since the mapping takes the whole
    // point and may mix the two, as a rotated view does.
    MouseInRoom(device, &rx, &ry);
    return rx;
}

int32_t IO_MouseY(int32_t device) {
    int32_t rx = 0;
    int32_t ry = 0;
    MouseInRoom(device, &rx, &ry);
    return ry;
}

// ---------------------------------------------------------------------------
// Intake.

void IO_KeyDownEvent(int32_t key, int32_t /*modifiers*/, bool repeat) {
    // The mapping is applied before the range test, so a key whose target is out of range is
    // ignored altogether.
    const int32_t k = MapKey(key);
    if (!KeyInRange(k)) return;
    InputIntake& in = g_InputIntake;
    // Remembers the key before this one for IO_KeyUpEvent. Holding 65 and then pressing 66 leaves
    // 65 as previous and 66 as current.
    in.previousKey = in.currentKey;
    in.currentKey = k;
    in.lastKey = k;
    // A press needs a key that was up and a message that is not a repeat. A repeat for a key not
    // known to be held, such as one already down when focus arrived, marks it held without
    // reporting a press.
    if (!in.keyHeld[k] && !repeat) in.keyPressed[k] = true;
    in.keyHeld[k] = true;
}

void IO_KeyUpEvent(int32_t key, int32_t /*modifiers*/) {
    const int32_t k = MapKey(key);
    if (!KeyInRange(k)) return;
    InputIntake& in = g_InputIntake;
    if (k == in.currentKey) {
        const bool previousHeld = KeyInRange(in.previousKey) && in.keyHeld[in.previousKey];
        // Falls back to the earlier key if that one is still down: with 65 held, releasing 66
        // makes 65 current again. Key k is still marked held at this point, so it has to be
        // excluded by name; after an auto-repeat the previous key equals k and the result is 0.
        in.currentKey = previousHeld && in.previousKey != k ? in.previousKey : 0;
    }
    // A release without a known press reports nothing. The pressed flag stays set, so a key tapped
    // within one step reports both pressed and released, unlike a mouse button.
    if (in.keyHeld[k]) {
        in.keyHeld[k] = false;
        in.keyReleased[k] = true;
    }
}

void IO_CharEvent(int32_t character) {
    if (character >= 32) DebugOverlay_CharInput(character);
    InputIntake& in = g_InputIntake;
    // The length lives in the state while the characters are collected in the intake; the two must
    // change together, as they do here, in SetKeyboardString and in ClearInputState.
    int32_t& length = g_InputState.keyboardStringLength;
    in.lastChar = character;
    // At length 1023 a typed character goes to index 1 and the terminator to index 2, leaving a
    // string of two. Since this runs before the character is looked at, a backspace at that length
    // leaves an empty string.
    if (length >= kStringRestartLength) length = 1;
    if (character == vk::kBack) {
        // Both the text and the length must be above zero, so a backspace on an empty string
        // cannot make the index negative.
        if (WideStrLen32(in.keyboardString) > 0 && length > 0) --length;
    } else if (character >= 32) {
        in.keyboardString[length++] = character;
    }
    // Written after every character: it ends the text after an addition and cuts off the removed
    // character after a backspace. Other control characters change only the last character.
    in.keyboardString[length] = 0;
}

void IO_MouseDownEvent(int32_t button, int32_t x, int32_t y) {
    if (!ButtonInRange(button)) return;
    InputIntake& in = g_InputIntake;
    in.lastButton = button;
    in.button = button;
    // A second down message without an up between them is not a new press.
    if (!in.buttonHeld[button - 1]) in.buttonPressed[button - 1] = true;
    in.buttonHeld[button - 1] = true;
    // Only the left button also acts as a pointer, which is how a mouse click can hit virtual
    // keys. It takes the first free slot among the devices with id 0, the id by which the release
    // and the device update find it again.
    if (button != 1) return;
    for (int32_t d = 0; d < kMouseDevices; ++d) {
        if (in.pointers[d].InUse()) continue;
        in.pointers[d] = PointerSlot{kPointerJustDown, x, y, 0};
        in.touchDown[d] = 1;
        return;
    }
}

void IO_MouseUpEvent(int32_t button, int32_t x, int32_t y) {
    if (!ButtonInRange(button)) return;
    InputIntake& in = g_InputIntake;
    in.button = 0;
    in.buttonHeld[button - 1] = false;
    in.buttonPressed[button - 1] = false; // a press and release in one step report the release only
    in.buttonReleased[button - 1] = true;
    if (button != 1) return;
    for (int32_t d = 0; d < kMouseDevices; ++d) {
        if (!in.pointers[d].InUse() || in.pointers[d].pointerId != 0) continue;
        // State 0 frees the slot, but the id stays 0, so searches by id must also ask whether the
        // slot is in use.
        in.pointers[d] = PointerSlot{0, x, y, 0};
        in.touchDown[d] = 0;
        return;
    }
}

void IO_WheelUpEvent() {
    g_InputIntake.wheelUp = true;
}

void IO_WheelDownEvent() {
    g_InputIntake.wheelDown = true;
}

// ---------------------------------------------------------------------------
// Recording to a file and playback from one.

bool IO_PlayingBackFromFile() {
    return g_recordFile.playback;
}

void IO_SetRecordFile(bool record, bool playback, const char* fileName) {
    g_recordFile.playback = playback;
    // Playback wins when both are asked for. Nothing is opened here; IO_Init opens the file, so
    // the choice has to be made before it.
    g_recordFile.record = record && !playback;
    // A null name becomes an empty one, with which OpenRecordFile opens nothing.
    g_recordFile.name = fileName != nullptr ? fileName : "";
}

void IO_SetRecorderHooks(const InputRecorderHooks* hooks) {
    // Only the pointer is kept, so the hooks must stay alive for as long as they are set.
    g_recorder = hooks;
}

namespace {

// The frame record: little-endian fields in a fixed order, no padding.
class RecordWriter {
public:
    explicit RecordWriter(unsigned char* out) : m_out(out) {}
    // Writes the lowest byte first whatever the machine's own order: 0x12345678 becomes 78 56 34
    // 12. The buffer's size is not checked, so the caller must provide a full record.
    void Int(int32_t value) {
        const auto bits = static_cast<uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8)
            *m_out++ = static_cast<unsigned char>(bits >> shift);
    }
    void Ints(const int32_t* values, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            Int(values[i]);
    }
    // Each flag takes exactly one byte, 0 or 1.
    void Flags(const bool* flags, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            *m_out++ = flags[i] ? 1 : 0;
    }

private:
    unsigned char* m_out;
};

class RecordReader {
public:
    explicit RecordReader(const unsigned char* in) : m_in(in) {}
    // Each byte is widened to unsigned before the shift, so the top byte can reach the sign bit
    // without signed overflow.
    int32_t Int() {
        uint32_t bits = 0;
        for (int shift = 0; shift < 32; shift += 8)
            bits |= static_cast<uint32_t>(*m_in++) << shift;
        return static_cast<int32_t>(bits);
    }
    void Ints(int32_t* values, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            values[i] = Int();
    }
    void Flags(bool* flags, int32_t count) {
        // Any byte other than 0 reads as true.
        for (int32_t i = 0; i < count; ++i)
            flags[i] = *m_in++ != 0;
    }

private:
    const unsigned char* m_in;
};

} // namespace

// The order and counts of these fields are the format. IO_ReadFrameRecord must take them in the
// same order, and their sum must equal kInputFrameRecordSize, the size of the buffers used below.
void IO_WriteFrameRecord(unsigned char* record) {
    const InputState& st = g_InputState;
    RecordWriter out{record};
    out.Int(st.lastChar);
    out.Ints(st.keyboardString, kKeyboardStringUnits);
    out.Int(st.lastKey);
    out.Int(st.currentKey);
    out.Flags(st.keyHeld, kInputKeys);
    out.Flags(st.keyReleased, kInputKeys);
    out.Flags(st.keyPressed, kInputKeys);
    out.Ints(st.lastButton, kMouseDevices);
    out.Ints(st.button, kMouseDevices);
    // The device table is written as one run, all buttons of device 0 first; with five buttons,
    // button 1 of device 1 is the flag at offset 5.
    out.Flags(&st.buttonHeld[0][0], kMouseDevices * kMouseButtons);
    out.Flags(&st.buttonReleased[0][0], kMouseDevices * kMouseButtons);
    out.Flags(&st.buttonPressed[0][0], kMouseDevices * kMouseButtons);
    out.Flags(st.wheelUp, kMouseDevices);
    out.Flags(st.wheelDown, kMouseDevices);
    out.Int(st.cursorScreenX);
    out.Int(st.cursorScreenY);
    out.Int(st.mouseX);
    out.Int(st.mouseY);
}

bool IO_ReadFrameRecord(const unsigned char* record) {
    // The keyboard string must end within its units: a record without the
    // terminator is refused before anything is taken from it.
    RecordReader check{record + 4};
    // The check begins four bytes into the record, just past the last character.
    bool terminated = false;
    for (int32_t i = 0; i < kKeyboardStringUnits && !terminated; ++i)
        terminated = check.Int() == 0;
    // Nothing has been assigned yet, so a refused record leaves the state as it was.
    if (!terminated) return false;
    InputState& st = g_InputState;
    RecordReader in{record};
    st.lastChar = in.Int();
    in.Ints(st.keyboardString, kKeyboardStringUnits);
    st.lastKey = in.Int();
    st.currentKey = in.Int();
    in.Flags(st.keyHeld, kInputKeys);
    in.Flags(st.keyReleased, kInputKeys);
    in.Flags(st.keyPressed, kInputKeys);
    in.Ints(st.lastButton, kMouseDevices);
    in.Ints(st.button, kMouseDevices);
    in.Flags(&st.buttonHeld[0][0], kMouseDevices * kMouseButtons);
    in.Flags(&st.buttonReleased[0][0], kMouseDevices * kMouseButtons);
    in.Flags(&st.buttonPressed[0][0], kMouseDevices * kMouseButtons);
    in.Flags(st.wheelUp, kMouseDevices);
    in.Flags(st.wheelDown, kMouseDevices);
    st.cursorScreenX = in.Int();
    st.cursorScreenY = in.Int();
    st.mouseX = in.Int();
    st.mouseY = in.Int();
    return true;
}

namespace {

void CloseRecordFile() {
    // The pointer is cleared after closing, so a second call does nothing and the frame functions
    // see that there is no file.
    if (g_recordFile.file != nullptr) std::fclose(g_recordFile.file);
    g_recordFile.file = nullptr;
}

void OpenRecordFile() {
    RecordFile& rf = g_recordFile;
    if ((!rf.record && !rf.playback) || rf.name.empty()) return;
    // A repeated IO_Init closes the earlier file here instead of leaking it.
    CloseRecordFile();
    // Recording empties an existing file. If opening fails the pointer stays null and both frame
    // functions return without doing anything.
    rf.file = std::fopen(rf.name.c_str(), rf.playback ? "rb" : "w+b");
    // Turns buffering off; this has to happen before the first read or write on the stream.
    if (rf.file != nullptr) std::setvbuf(rf.file, nullptr, _IONBF, 0);
}

// One record over the state while the file has one; a record cut short or
// without a terminated keyboard string ends the playback.
void PlayRecordFrame() {
    RecordFile& rf = g_recordFile;
    if (rf.file == nullptr || std::feof(rf.file)) return;
    unsigned char record[kInputFrameRecordSize];
    const size_t got = std::fread(record, 1, sizeof record, rf.file);
    // A normal end of the file. Held keys and positions stay as the last record left them, since
    // IO_StartStep has cleared only the edges and wheel flags.
    if (got == 0) return;
    if (got != sizeof record || !IO_ReadFrameRecord(record)) {
        DebugConsole->Output("Input playback record %s is malformed, playback ends\n", rf.name.c_str());
        // With the file closed, later steps return at the first test, so the message appears once.
        CloseRecordFile();
    }
}

void WriteRecordFrame() {
    RecordFile& rf = g_recordFile;
    if (rf.file == nullptr) return;
    unsigned char record[kInputFrameRecordSize];
    IO_WriteFrameRecord(record);
    std::fwrite(record, 1, sizeof record, rf.file);
    std::fflush(rf.file);
}

} // namespace

// ---------------------------------------------------------------------------
// Step.

void IO_Init() {
    InputState& st = g_InputState;
    std::memset(st.pointers, 0, sizeof st.pointers);
    ClearInputState();
    ResetKeyMapping();
    // Uses the choice stored by IO_SetRecordFile, which must therefore have been called already.
    OpenRecordFile();
    InitVirtualKeys();
}

void IO_End() {
    CloseRecordFile();
    VirtualKey_DeleteAll();
    // The releases pass through IO_KeyUpEvent, so the intake holds no key down on the game's
    // behalf afterwards.
    ReleaseSimulatedKeys();
}

void IO_PumpMessages() {
    int32_t width;
    int32_t height;
    ClientSize(&width, &height);
    PumpSdlInputEvents(g_sink, width, height);
}

void ResetKeyMapping() {
    for (int32_t k = 0; k < kInputKeys; ++k)
        g_InputState.keyMap[k] = k;
}

void IO_StartStep() {
    InputState& st = g_InputState;
    // The input events the window's pump left queued reach the intake
    // first, so this step sees everything up to now.
    IO_PumpMessages();
    // The pointers as they are now, for the virtual keys of this step.
    std::memcpy(st.pointers, g_InputIntake.pointers, sizeof st.pointers);
    // IO_UpdateDevices adds edges to these flags and does not reset them, so without the clearing
    // a press would be reported again in every later step.
    std::memset(st.keyPressed, 0, sizeof st.keyPressed);
    std::memset(st.keyReleased, 0, sizeof st.keyReleased);
    std::memset(st.buttonPressed, 0, sizeof st.buttonPressed);
    std::memset(st.buttonReleased, 0, sizeof st.buttonReleased);
    std::memset(st.wheelUp, 0, sizeof st.wheelUp);
    std::memset(st.wheelDown, 0, sizeof st.wheelDown);

    if (g_recordFile.playback) {
        PlayRecordFrame();
        // The record was written at the end of a step and already contains the virtual keys'
        // effect, so the live devices, virtual keys and recorder are skipped.
        return;
    }

    IO_UpdateDevices();

    if (st.mouseLocked) {
        int32_t width;
        int32_t height;
        ClientSize(&width, &height);
        const int32_t halfWidth = width / 2;
        const int32_t halfHeight = height / 2;
        // While steps remain, the position may still date from before the pointer was centred, so
        // movement is reported as 0.
        if (st.lockSettleSteps > 0) {
            --st.lockSettleSteps;
            st.mouseDeltaX = 0;
            st.mouseDeltaY = 0;
        } else {
            // The pointer is put back to the middle after every step, so its distance from there
            // is the movement. In an 800 by 600 window, a mouse at (410, 295) gives (10, -5).
            st.mouseDeltaX = st.mouseX - halfWidth;
            st.mouseDeltaY = st.mouseY - halfHeight;
        }
        if (SDL_Window* window = Sdl().SDL_GetMouseFocus())
            Sdl().SDL_WarpMouseInWindow(window, halfWidth, halfHeight);
    } else {
        st.mouseDeltaX = st.mouseX - st.previousMouseX;
        st.mouseDeltaY = st.mouseY - st.previousMouseY;
    }
    // Kept up to date while locked too, so the first step after unlocking does not measure from a
    // position long past.
    st.previousMouseX = st.mouseX;
    st.previousMouseY = st.mouseY;

    // Must follow the device update, which overwrites the held keys with the intake's and would
    // erase what the virtual keys add.
    UpdateVirtualKeys();

    if (g_recorder != nullptr) {
        // Recording takes precedence over playing. Either way it happens after the virtual keys,
        // so a recorded frame includes them and a played frame lies on top of them.
        if (g_recorder->recording())
            g_recorder->record();
        else if (g_recorder->playing())
            g_recorder->play();
    }
    // Last in the step, so the file receives the state after any played frame has been laid over
    // it.
    if (g_recordFile.record) WriteRecordFrame();
}

void IO_UpdateDevices() {
    InputIntake& in = g_InputIntake;
    InputState& st = g_InputState;

    if (in.seed) {
        // The first update adopts what the state holds (keys still down
        // across a restart), but what reached the intake since start-up wins:
        // a key a Create event pressed, before any update, stays pressed.
        if (in.lastChar == 0) in.lastChar = st.lastChar;
        if (in.keyboardString[0] == 0)
            std::memcpy(in.keyboardString, st.keyboardString, sizeof in.keyboardString);
        if (in.lastKey == 0) in.lastKey = st.lastKey;
        if (in.currentKey == 0) in.currentKey = st.currentKey;
        for (int32_t k = 0; k < kInputKeys; ++k) {
            // A key is adopted only if the intake has none of its three flags set, so old and new
            // flags of one key are not mixed.
            if (in.keyHeld[k] || in.keyReleased[k] || in.keyPressed[k]) continue;
            in.keyHeld[k] = st.keyHeld[k];
            in.keyReleased[k] = st.keyReleased[k];
            in.keyPressed[k] = st.keyPressed[k];
        }
        if (in.lastButton == 0) in.lastButton = st.lastButton[0];
        if (in.button == 0) in.button = st.button[0];
        for (int32_t b = 0; b < kMouseButtons; ++b) {
            if (in.buttonHeld[b] || in.buttonReleased[b] || in.buttonPressed[b]) continue;
            in.buttonHeld[b] = st.buttonHeld[0][b];
            in.buttonReleased[b] = st.buttonReleased[0][b];
            in.buttonPressed[b] = st.buttonPressed[0][b];
        }
        in.wheelUp = in.wheelUp || st.wheelUp[0];
        in.wheelDown = in.wheelDown || st.wheelDown[0];
        if (in.wheelDeltaX == 0) in.wheelDeltaX = st.wheelDeltaX[0];
        if (in.wheelDeltaY == 0) in.wheelDeltaY = st.wheelDeltaY[0];
        in.seed = false;
    }

    // The Shift sides come from the key state, not from messages.
    for (const int32_t key : {vk::kLShift, vk::kRShift}) {
        const bool now = IsKeyCodeDown(key);
        const bool before = st.keyHeld[key];
        // A side counts as held only while the general Shift key is held in the intake as well.
        if (now && in.keyHeld[vk::kShift]) {
            in.keyHeld[key] = true;
            in.keyReleased[key] = false;
            // Compared with the held flag of the last step: the first step with the key down gives
            // a press, the next one does not.
            in.keyPressed[key] = now != before;
        } else {
            in.keyHeld[key] = false;
            in.keyPressed[key] = false;
            in.keyReleased[key] = now != before;
        }
    }

    st.lastChar = in.lastChar;
    // The string is read only up to its terminating zero: that much is
    // copied.
    int32_t units = 0;
    while (units < kMaxStringCharacters && in.keyboardString[units] != 0)
        ++units;
    // The extra unit is the terminator. The loop stops at kMaxStringCharacters, so at most the
    // whole array is copied.
    std::memcpy(st.keyboardString, in.keyboardString, sizeof(int32_t) * static_cast<size_t>(units + 1));
    st.lastKey = in.lastKey;
    st.currentKey = in.currentKey;
    std::memcpy(st.keyHeld, in.keyHeld, sizeof st.keyHeld);
    for (int32_t k = 0; k < kInputKeys; ++k) {
        // Adding instead of assigning keeps edges already in the state, for example when a second
        // update runs in one step with the intake's flags already emptied.
        st.keyPressed[k] |= in.keyPressed[k];
        st.keyReleased[k] |= in.keyReleased[k];
    }

    st.lastButton[0] = in.lastButton;
    st.button[0] = in.button;
    std::memcpy(st.buttonHeld[0], in.buttonHeld, sizeof in.buttonHeld);
    st.wheelUp[0] = in.wheelUp;
    st.wheelDown[0] = in.wheelDown;
    st.wheelDeltaX[0] = in.wheelDeltaX;
    st.wheelDeltaY[0] = in.wheelDeltaY;

    // This is the position on the whole screen; the mouse position below is relative to the
    // window.
    Sdl().SDL_GetGlobalMouseState(&st.cursorScreenX, &st.cursorScreenY);
    st.mouseX = in.mouseX;
    st.mouseY = in.mouseY;

    // Which device the mouse is this step, and which devices touches drive.
    int32_t mouseDevice = -1;
    int32_t firstTouchDevice = 0;
    for (int32_t d = 0; d < kMouseDevices; ++d) {
        PointerSlot& slot = in.pointers[d];
        // Looks for the slot the left button took. If a finger already holds slot 0 and the mouse
        // is then pressed, the mouse has slot 1 and acts as device 1.
        if (slot.pointerId != 0 || !slot.InUse()) continue;
        slot.x = st.mouseX;
        slot.y = st.mouseY;
        slot.state = kPointerHeld;
        mouseDevice = d;
        break;
    }
    // With no left button down and slot 0 free, the mouse is device 0 and touches start at device
    // 1, so the loop below leaves the mouse's held flag alone. If a finger has slot 0, the mouse
    // position goes to no device in this step.
    if (mouseDevice < 0 && !in.pointers[0].InUse()) {
        mouseDevice = 0;
        firstTouchDevice = 1;
    }
    if (mouseDevice >= 0) {
        st.deviceX[mouseDevice] = st.mouseX;
        st.deviceY[mouseDevice] = st.mouseY;
        for (int32_t b = 0; b < kMouseButtons; ++b) {
            if (in.buttonPressed[b]) st.buttonPressed[mouseDevice][b] = true;
            if (in.buttonReleased[b]) st.buttonReleased[mouseDevice][b] = true;
        }
    }

    for (int32_t d = firstTouchDevice; d < kMouseDevices; ++d) {
        // A touch drives button 1 alone, kept in bit 0. An edge is a difference from the last
        // update: 0 then 1 is a press, 1 then 0 a release.
        const bool now = (in.touchDown[d] & 1) != 0;
        const bool before = (in.previousTouchDown[d] & 1) != 0;
        st.buttonHeld[d][0] = now;
        if (now != before) (now ? st.buttonPressed : st.buttonReleased)[d][0] = true;
    }
    // Has to come after the comparison above, or no touch would ever show an edge.
    std::memcpy(in.previousTouchDown, in.touchDown, sizeof in.touchDown);

    // The edges are now in the state, so they are emptied here to be counted once. Held flags
    // remain, as only a release or a clear ends them.
    std::memset(in.keyPressed, 0, sizeof in.keyPressed);
    std::memset(in.keyReleased, 0, sizeof in.keyReleased);
    std::memset(in.buttonPressed, 0, sizeof in.buttonPressed);
    std::memset(in.buttonReleased, 0, sizeof in.buttonReleased);
    in.wheelUp = false;
    in.wheelDown = false;
    in.wheelDeltaX = 0.0f;
    in.wheelDeltaY = 0.0f;
}

// ---------------------------------------------------------------------------
// Reads.

bool IO_KeyDown(int32_t key) {
    return KeyInRange(key) && g_InputState.keyHeld[key];
}
bool IO_KeyPressed(int32_t key) {
    return KeyInRange(key) && g_InputState.keyPressed[key];
}
bool IO_KeyReleased(int32_t key) {
    return KeyInRange(key) && g_InputState.keyReleased[key];
}
bool IsMouseButtonDown(int32_t button, int32_t device) {
    return ButtonInRange(button) && DeviceInRange(device) && g_InputState.buttonHeld[device][button - 1];
}
bool IsMouseButtonPressed(int32_t button, int32_t device) {
    return ButtonInRange(button) && DeviceInRange(device) && g_InputState.buttonPressed[device][button - 1];
}
bool IsMouseButtonReleased(int32_t button, int32_t device) {
    return ButtonInRange(button) && DeviceInRange(device) && g_InputState.buttonReleased[device][button - 1];
}
int32_t CheckMouseButton(MouseButtonQuery query, int32_t button, int32_t device) {
    bool (*const state)(int32_t, int32_t) = query == MouseButtonQuery::kDown      ? IsMouseButtonDown
                                            : query == MouseButtonQuery::kPressed ? IsMouseButtonPressed
                                                                                  : IsMouseButtonReleased;
    // A real button gives its own answer. Beyond that, 0 asks whether no button matches and -1
    // whether any does; other values give 0.
    if (ButtonInRange(button)) return state(button, device) ? 1 : 0;
    if (button != 0 && button != -1) return 0;
    bool any = false;
    for (int32_t b = 1; b <= kMouseButtons; ++b)
        any = any || state(b, device);
    // With only button 2 down, a held query gives 0 for button 0 and 1 for button -1. A device out
    // of range matches nothing, so there button 0 gives 1.
    return button == 0 ? (any ? 0 : 1) : (any ? 1 : 0);
}

bool IO_WheelUp(int32_t device) {
    return DeviceInRange(device) && g_InputState.wheelUp[device];
}
bool IO_WheelDown(int32_t device) {
    return DeviceInRange(device) && g_InputState.wheelDown[device];
}
float IO_WheelDeltaX(int32_t device) {
    return DeviceInRange(device) ? g_InputState.wheelDeltaX[device] : 0.0f;
}
float IO_WheelDeltaY(int32_t device) {
    return DeviceInRange(device) ? g_InputState.wheelDeltaY[device] : 0.0f;
}
int32_t GetMouseButton(int32_t device) {
    return DeviceInRange(device) ? g_InputState.button[device] : 0;
}
int32_t GetMouseLastButton(int32_t device) {
    return DeviceInRange(device) ? g_InputState.lastButton[device] : 0;
}
int32_t GetCurrentKey() {
    return g_InputState.currentKey;
}
int32_t GetLastKey() {
    return g_InputState.lastKey;
}
int32_t GetLastChar() {
    return g_InputState.lastChar;
}

const char* GetKeyboardString() {
    char* out = g_keyboardStringUtf8;
    for (int32_t i = 0; i < kMaxStringCharacters && g_InputState.keyboardString[i] != 0; ++i) {
        const int32_t character = g_InputState.keyboardString[i];
        // Values outside the Unicode range are left out, and the text continues after them.
        if (character > 0 && character <= 0x10FFFF) UTF8PutChar(&out, static_cast<uint32_t>(character));
    }
    *out = '\0';
    return g_keyboardStringUtf8;
}

int32_t MapKey(int32_t key) {
    // A key outside the table comes back unchanged, so callers must still test the range.
    return KeyInRange(key) ? g_InputState.keyMap[key] : key;
}
int32_t GetMouseWindowX() {
    // Window coordinates of device 0, without the room mapping that IO_MouseX applies.
    return g_InputState.deviceX[0];
}
int32_t GetMouseWindowY() {
    return g_InputState.deviceY[0];
}
int32_t GetMouseDeltaX() {
    return g_InputState.mouseDeltaX;
}
int32_t GetMouseDeltaY() {
    return g_InputState.mouseDeltaY;
}
bool IsMouseLocked() {
    return g_InputState.mouseLocked;
}

int32_t WideStrLen32(const int32_t* text) {
    int32_t n = 0;
    // There is no limit on the search, so the text must end in a zero.
    while (text[n] != 0)
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Writes.

void SetCurrentKey(int32_t key) {
    // Changes the state alone, so in normal running it lasts until the next device update copies
    // the intake's key over it.
    if (KeyInRange(key)) g_InputState.currentKey = key;
}

void SetLastKey(int32_t key) {
    g_InputState.lastKey = key;
    // The intake is changed too, or the next update would bring the old key back. Its current key
    // becomes 0, so after that update no key is current until another one goes down.
    g_InputIntake.lastKey = key;
    g_InputIntake.currentKey = 0;
}

void SetLastChar(const char* text) {
    // Takes the first byte alone, as a signed value: byte 0xE9 gives -23, and an empty text gives
    // 0. The text must not be null.
    const int32_t value = static_cast<signed char>(text[0]);
    g_InputState.lastChar = value;
    g_InputIntake.lastChar = value;
}

void SetKeyboardString(const char* text) {
    InputState& st = g_InputState;
    int32_t length = 0;
    DecodeUtf8(text, static_cast<int32_t>(std::strlen(text)), [&](int32_t character) {
        // Characters that do not fit are dropped, which leaves room for the terminator below.
        if (length < kMaxStringCharacters) st.keyboardString[length++] = character;
    });
    st.keyboardString[length] = 0;
    st.keyboardStringLength = length;
    // Typing goes on from the intake's copy, so it needs the same text that the length now
    // describes.
    std::memcpy(g_InputIntake.keyboardString, st.keyboardString, sizeof st.keyboardString);
}

void SetMouseButton(int32_t button, int32_t device) {
    if (ButtonInRange(button) && DeviceInRange(device)) g_InputState.button[device] = button;
}

void SetMouseLastButton(int32_t button, int32_t device) {
    if (ButtonInRange(button) && DeviceInRange(device)) g_InputState.lastButton[device] = button;
}

void SetKeyMapping(int32_t key, int32_t target) {
    // The target is not checked. A target outside the key range switches the key off, because the
    // key events ignore it after mapping.
    if (KeyInRange(key)) g_InputState.keyMap[key] = target;
}

void ClearKey(int32_t key) {
    if (!KeyInRange(key)) return;
    // Both records are cleared: with the intake still holding the key, the next device update
    // would set it again.
    for (bool* flags : {g_InputState.keyHeld, g_InputState.keyPressed, g_InputState.keyReleased,
                        g_InputIntake.keyHeld, g_InputIntake.keyPressed, g_InputIntake.keyReleased}) {
        flags[key] = false;
    }
}

void ClearKeyboardState() {
    InputState& st = g_InputState;
    InputIntake& in = g_InputIntake;
    st.lastKey = in.lastKey = 0;
    st.currentKey = in.currentKey = 0;
    st.lastChar = in.lastChar = 0;
    st.anyKeyPressed = st.anyKeyReleased = st.anyKeyHeld = false;
    for (bool* flags :
         {st.keyHeld, st.keyPressed, st.keyReleased, in.keyHeld, in.keyPressed, in.keyReleased}) {
        // The loop variable is a plain pointer, so sizeof would give the pointer's size; the
        // number of keys is used instead.
        std::memset(flags, 0, kInputKeys);
    }
}

void ClearMouseButton(int32_t button, int32_t device) {
    if (!ButtonInRange(button) || !DeviceInRange(device)) return;
    const int32_t b = button - 1;
    InputState& st = g_InputState;
    st.buttonHeld[device][b] = st.buttonPressed[device][b] = st.buttonReleased[device][b] = false;
    // The intake has a single set of mouse buttons, which belongs to device 0.
    if (device == 0) {
        InputIntake& in = g_InputIntake;
        in.buttonHeld[b] = in.buttonPressed[b] = in.buttonReleased[b] = false;
    }
    // Bit b stands for button b + 1, so button 1 clears bit 0.
    g_InputIntake.touchDown[device] &= ~(1 << b);
}

void ClearMouseDevice(int32_t device) {
    if (!DeviceInRange(device)) return;
    InputState& st = g_InputState;
    InputIntake& in = g_InputIntake;
    st.lastButton[device] = st.button[device] = 0;
    std::memset(st.buttonHeld[device], 0, kMouseButtons);
    std::memset(st.buttonPressed[device], 0, kMouseButtons);
    std::memset(st.buttonReleased[device], 0, kMouseButtons);
    st.wheelUp[device] = st.wheelDown[device] = false;
    in.touchDown[device] = 0;
    // The intake's button and wheel fields below exist once, for the mouse, so clearing another
    // device must not touch them.
    if (device != 0) return;
    in.lastButton = in.button = 0;
    std::memset(in.buttonHeld, 0, sizeof in.buttonHeld);
    std::memset(in.buttonPressed, 0, sizeof in.buttonPressed);
    std::memset(in.buttonReleased, 0, sizeof in.buttonReleased);
    in.wheelUp = in.wheelDown = false;
}

void ClearInputState() {
    g_InputState.keyboardString[0] = 0;
    g_InputIntake.keyboardString[0] = 0;
    g_InputState.keyboardStringLength = 0;
    ClearKeyboardState();
    ClearMouseDevice(0);
}

// ---------------------------------------------------------------------------
// Simulated keys.

void IO_PressSimulatedKey(int32_t key) {
    if (key < 1 || key > 254) return;
    // Goes the same way as a real key, mapping included, so pressing a key that is already held
    // gives no second press.
    IO_KeyDownEvent(key, 0, false);
    g_area.simulatedKeys[key] = true;
}

void IO_ReleaseSimulatedKey(int32_t key) {
    if (key < 1 || key > 254) return;
    IO_KeyUpEvent(key, 0);
    g_area.simulatedKeys[key] = false;
}

void ReleaseSimulatedKeys() {
    for (int32_t key = 1; key <= 254; ++key) {
        // Only keys still marked are released, so keys the player holds are not affected unless
        // they map to the same key.
        if (g_area.simulatedKeys[key]) IO_ReleaseSimulatedKey(key);
    }
}

// ---------------------------------------------------------------------------
// Virtual keys.

void IO_SetWindowToGuiMapping(WindowPointMapping mapping, void* context) {
    g_area.windowToGui = PointMapping{mapping, context};
}

namespace {

int32_t VirtualKeysInUse() {
    // Limits the stored count to the table, so the loops and the hit bits stay inside their arrays
    // whatever value the state holds.
    const int32_t count = g_InputState.virtualKeyCount;
    return count < 0 ? 0 : (count > kVirtualKeyCount ? kVirtualKeyCount : count);
}

} // namespace

VirtualKey* VirtualKey_FindFree() {
    const int32_t count = VirtualKeysInUse();
    for (int32_t i = 0; i < count; ++i) {
        // Finding an entry does not reserve it. Until the caller sets its flags, another search
        // returns the same one; null means that the table is full.
        if (g_InputState.virtualKeys[i].flags == 0) return &g_InputState.virtualKeys[i];
    }
    return nullptr;
}

void VirtualKey_Delete(int32_t index) {
    // Only the flags are reset; the entry keeps its index and can be handed out again.
    if (index >= 0 && index < VirtualKeysInUse()) g_InputState.virtualKeys[index].flags = 0;
}

void VirtualKey_DeleteAll() {
    for (VirtualKey& key : g_InputState.virtualKeys)
        key.flags = 0;
}

void UpdateVirtualKeys() {
    InputState& st = g_InputState;
    const int32_t count = VirtualKeysInUse();
    // One bit per key, 32 to a word: key 37 is bit 5 of word 1. The key count must be a multiple
    // of 32 for the words to cover the whole table.
    uint32_t hits[kVirtualKeyCount / 32] = {};
    for (PointerSlot& slot : st.pointers) {
        if (!slot.InUse()) continue;
        int32_t tx = 0;
        int32_t ty = 0;
        g_area.windowToGui.Map(slot.x, slot.y, &tx, &ty);
        for (int32_t i = 0; i < count; ++i) {
            const VirtualKey& key = st.virtualKeys[i];
            if ((key.flags & kVirtualKeyInUse) == 0) continue;
            // Left and top belong to the key, right and bottom do not. A key from 10 to 30 is hit
            // at 29 but not at 30, so two keys that share an edge are not both hit on it.
            if (tx >= key.left && tx < key.right && ty >= key.top && ty < key.bottom)
                hits[i / 32] |= 1u << (i % 32);
        }
        // Ends the pointer in the state's copy only; the intake's slot lives on and is copied
        // again at the next step.
        slot.state = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const VirtualKey& key = st.virtualKeys[i];
        if ((key.flags & kVirtualKeyInUse) == 0) continue;
        const uint32_t bit = 1u << (i % 32);
        const bool now = (hits[i / 32] & bit) != 0;
        const bool before = (st.previousHitBits[i / 32] & bit) != 0;
        if (key.keyCode >= 1 && key.keyCode <= 255) {
            const int32_t k = key.keyCode;
            if (now) {
                // Has to be set again in every step the key is hit, because the device update has
                // just replaced the held flags with the intake's.
                st.keyHeld[k] = true;
                if (!before) st.keyPressed[k] = true;
            } else if (before) {
                st.keyHeld[k] = false;
                st.keyReleased[k] = true;
            }
        } else if (key.keyCode == 0 && ButtonInRange(key.mouseButton)) {
            const int32_t b = key.mouseButton - 1;
            if (now && !before) st.buttonPressed[0][b] = true;
            // A button is held from the second step of a hit on; the first step reports only the
            // press.
            if (now && before) st.buttonHeld[0][b] = true;
            if (!now && before) st.buttonReleased[0][b] = true;
        }
    }
    // This step's hits become the comparison for the next, so the copy must wait until all keys
    // have been handled.
    std::memcpy(st.previousHitBits, hits, sizeof hits);
}
