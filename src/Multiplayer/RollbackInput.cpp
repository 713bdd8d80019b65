/*
 * Turns labelled key codes into a packed bit layout, samples this machine's devices into that
 * layout and unpacks one player's bits into a labelled struct. The state sits in one global,
 * g_input. A definition has to come first because it sets the input size; ResizeInputBuffers then
 * shapes the buffers for that size and the player count. Once a caller has filled the current
 * block, ShiftPlayerInputs splits the blocks per player, and ReadRollbackInput compares the two
 * copies to find presses and releases. Sampling and reading walk the definition in the same order
 * with the same widths, so the two must change together.
 */
#include "Multiplayer/RollbackInput.h"

#include "Core/Error.h"
#include "Core/Method.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Graphics/GraphicsWindow.h"
#include "Input/Gamepad.h"
#include "Input/InputState.h"
#include "Multiplayer/RollbackSession.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

constexpr int32_t kMouseRoomX = 40960;
constexpr int32_t kMouseRoomY = 40961;
constexpr int32_t kMouseWindowX = 40962;
constexpr int32_t kMouseWindowY = 40963;
constexpr int32_t kWheelUp = 40964;
constexpr int32_t kWheelDown = 40965;
constexpr int32_t kTriggerLeft = 32775;
constexpr int32_t kTriggerRight = 32776;
constexpr int32_t kAxisFirst = 32785;
constexpr int32_t kAxisLast = 32788;

bool IsMouseButton(int32_t code) {
    return code >= 1 && code <= 5;
}
bool IsTrigger(int32_t code) {
    return code == kTriggerLeft || code == kTriggerRight;
}
bool IsAxis(int32_t code) {
    return code >= kAxisFirst && code <= kAxisLast;
}
bool IsGamepadButton(int32_t code) {
    // Two ranges, because the trigger codes 32775 and 32776 lie between them and are packed as
    // 8-bit values, not single bits.
    return (code >= 32769 && code <= 32774) || (code >= 32777 && code <= 32784);
}

// The block vectors hold all players back to back, player i starting at byte i * inputSize. The
// current and previous vectors hold the same bytes cut up per player, and these are what
// ReadRollbackInput reads.
struct RollbackInputBuffers {
    std::vector<InputDefinitionEntry> definition;
    int32_t inputSize = 0;
    // Keyed by player; each list is replaced as a whole and has no influence on the bit layout.
    std::map<int32_t, std::vector<InputDefinitionEntry>> mocks;
    std::vector<uint8_t> localSample;
    std::vector<uint8_t> currentBlock;
    std::vector<uint8_t> previousBlock;
    std::vector<std::vector<uint8_t>> current;
    std::vector<std::vector<uint8_t>> previous;
    int32_t playerCount = 0;
};
RollbackInputBuffers g_input;

// Only the pad at index 0 is used, and callers must handle null when no pad is reported.
CGamepad* FirstGamepad() {
    return GetGamepadCount() > 0 ? GetGamepad(0) : nullptr;
}

void Resize(std::vector<uint8_t>& buffer, size_t size) {
    // An unchanged size keeps the contents, so repeated calls with the same setup don't wipe
    // stored input. On a change the whole buffer is zeroed, not just the added tail.
    if (buffer.size() == size) return;
    buffer.assign(size, 0);
}

// A label's value: the first non-zero value of this call wins.
void SetInputField(VVObjectBase* object, const std::string& label, float value) {
    const int32_t slot = FindOrAddVariableSlot(label.c_str());
    const RValue* cell = object->FindSlot(slot);
    // Several codes can share a label. With codes 37 and 65 under one label and only 37 held, 37
    // stores 1 and the 0 from 65 is then dropped here; without this check the later code would
    // overwrite the held key.
    if (cell != nullptr && (cell->kind & KIND_MASK) != VALUE_UNSET &&
        !((cell->kind & KIND_MASK) == VALUE_REAL && cell->val == 0.0))
        return;
    object->AddReal(label.c_str(), static_cast<double>(value), 0);
}

void SetBoolField(VVObjectBase* object, const std::string& label, bool value) {
    object->AddBool(label.c_str(), value ? 1 : 0, 0);
}

// Used for mock entries: it stores booleans and overwrites without looking at the label's present
// value, unlike SetInputField, which stores reals and yields to a non-zero one.
void SetButtonFields(VVObjectBase* object, const std::string& label, bool down, bool pressed, bool released) {
    SetBoolField(object, label, down);
    SetBoolField(object, label + "_pressed", pressed);
    SetBoolField(object, label + "_released", released);
}

bool IsRealValue(const RValue* value) {
    return value != nullptr && (value->kind & KIND_MASK) == VALUE_REAL;
}

} // namespace

// The one source of field widths: the size total, the sampler and the reader all call it, so a
// changed width shifts each field that follows in all three at once. Codes that match no case
// count as on/off inputs.
int32_t InputBitWidth(int32_t code) {
    if (IsTrigger(code)) return 8;
    if (IsAxis(code)) return 9;
    if (code == kMouseRoomX || code == kMouseRoomY) return 32;
    if (code == kMouseWindowX || code == kMouseWindowY) return 14;
    return 1;
}

// Writes zeros as well as ones, so old bits in the field are replaced while neighbouring fields
// sharing a byte stay intact. Example: value 5 (binary 101) with width 3 at position 7 sets bit 7
// of byte 0, clears bit 0 of byte 1 and sets bit 1 of byte 1.
void WriteInputBits(uint8_t* bytes, int32_t position, int32_t width, uint32_t value) {
    for (int32_t i = 0; i < width; ++i) {
        const int32_t bit = position + i;
        const uint32_t on = (value >> (width - 1 - i)) & 1u;
        if (on != 0)
            bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        else
            bytes[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
    }
}

uint32_t ReadInputBits(const uint8_t* bytes, int32_t position, int32_t width) {
    uint32_t value = 0;
    for (int32_t i = 0; i < width; ++i) {
        const int32_t bit = position + i;
        // The first bit read ends up highest, mirroring WriteInputBits. A 32-bit field exactly
        // fills value, so wider fields would lose their top bits.
        value = (value << 1) | ((bytes[bit / 8] >> (bit % 8)) & 1u);
    }
    return value;
}

void BuildInputDefinition(VVObjectBase* definition) {
    const PropertyMap* map = definition->m_propertyMap;
    if (map == nullptr || map->GetCount() == 0) {
        RaiseRuntimeError("Empty input definition.");
        return;
    }
    g_input.definition.clear();
    int32_t bits = 0;
    // Spans the whole struct, so a code may appear once in total, not once per label.
    std::vector<int32_t> used;
    for (const PropertyMap::Entry& entry : *map) {
        if (entry.value == nullptr || (entry.value->kind & KIND_MASK) == VALUE_UNSET) continue;
        const char* label = GetVariableSlotName(entry.key);
        std::vector<int32_t> codes;
        const RValue* value = entry.value;
        if (IsRealValue(value)) {
            // The cast drops any fraction, so 87.9 counts as code 87.
            codes.push_back(static_cast<int32_t>(value->val));
        } else if ((value->kind & KIND_MASK) == VALUE_ARRAY && value->pArray != nullptr) {
            // An empty array adds no codes, and its label then never enters the definition.
            for (int32_t i = 0; i < value->pArray->length; ++i) {
                if (!IsRealValue(&value->pArray->items[i])) {
                    RaiseRuntimeError("Input definition with label %s is not a real value or array of reals.",
                                      label);
                    return;
                }
                codes.push_back(static_cast<int32_t>(value->pArray->items[i].val));
            }
        } else if ((value->kind & KIND_MASK) != VALUE_ARRAY) {
            RaiseRuntimeError("Input definition with label %s is not a real value or array of reals.", label);
            return;
        }
        for (const int32_t code : codes) {
            if (std::find(used.begin(), used.end(), code) != used.end()) {
                RaiseRuntimeError("Input definition contains constant %d twice which is not allowed.", code);
                return;
            }
            used.push_back(code);
            // Running total over all codes so far; the message below prints this total, not the
            // width of the single code.
            bits += InputBitWidth(code);
            DebugConsole->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label,
                                 code, bits);
            g_input.definition.push_back({label, code});
        }
    }
    // The sessions hold at most 30 bytes of one player's input.
    if ((bits + 7) / 8 > Rollback::kGameInputMaxBytes) {
        RaiseRuntimeError("Input definition needs %d bits, more than the %d bits a player's input holds.",
                          bits, Rollback::kGameInputMaxBytes * 8);
        return;
    }
    // Codes are unique at this point, so sorting by them gives one layout whatever order the
    // property map lists its labels in.
    std::stable_sort(
        g_input.definition.begin(), g_input.definition.end(),
        [](const InputDefinitionEntry& a, const InputDefinitionEntry& b) { return a.code < b.code; });
    // Rounds up to whole bytes: three keys and one trigger need 3 + 8 = 11 bits, which makes (11 +
    // 7) / 8 = 2 bytes.
    g_input.inputSize = (bits + 7) / 8;
}

void BuildMockInputDefinition(int32_t player, VVObjectBase* definition) {
    const PropertyMap* map = definition->m_propertyMap;
    if (map == nullptr || map->GetCount() == 0) {
        RaiseRuntimeError("Empty mock input definition for player_id %d.", player);
        return;
    }
    // Collected in a local list first, so a non-real value leaves the player's earlier mock
    // definition in place.
    std::vector<InputDefinitionEntry> list;
    for (const PropertyMap::Entry& entry : *map) {
        if (entry.value == nullptr || (entry.value->kind & KIND_MASK) == VALUE_UNSET) continue;
        if (!IsRealValue(entry.value)) {
            RaiseRuntimeError("Mock definition contains non-real value.");
            return;
        }
        const char* label = GetVariableSlotName(entry.key);
        const auto code = static_cast<int32_t>(entry.value->val);
        DebugConsole->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n",
                             label, code, player);
        list.push_back({label, code});
    }
    g_input.mocks[player] = std::move(list);
}

void BuildDefaultInputDefinition() {
    // A definition that already has entries wins, so calling this again changes nothing.
    if (!g_input.definition.empty()) return;
    static const struct {
        const char* label;
        int32_t code;
    } kDefaults[] = {{"w", 87}, {"a", 65},     {"s", 83},  {"d", 68},    {"z", 90},    {"x", 88},
                     {"c", 67}, {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39}};
    for (const auto& entry : kDefaults)
        g_input.definition.push_back({entry.label, entry.code});
    std::stable_sort(
        g_input.definition.begin(), g_input.definition.end(),
        [](const InputDefinitionEntry& a, const InputDefinitionEntry& b) { return a.code < b.code; });
    // Counting entries is enough because each default code is one bit wide: 12 entries give (12 +
    // 7) / 8 = 2 bytes. A default trigger, axis or mouse coordinate would need InputBitWidth here.
    g_input.inputSize = (static_cast<int32_t>(g_input.definition.size()) + 7) / 8;
}

const std::vector<InputDefinitionEntry>& GetInputDefinition() {
    return g_input.definition;
}

int32_t GetRollbackInputSize() {
    return g_input.inputSize;
}

// Call it after the definition is built, since the sizes come from inputSize. With 2 bytes per
// player and 3 players each block takes 6 bytes. A size change can move a block's storage, so
// pointers fetched earlier must be fetched again.
void ResizeInputBuffers(int32_t playerCount) {
    g_input.playerCount = playerCount;
    const auto size = static_cast<size_t>(g_input.inputSize);
    Resize(g_input.localSample, size);
    g_input.current.resize(static_cast<size_t>(playerCount));
    g_input.previous.resize(static_cast<size_t>(playerCount));
    for (auto& buffer : g_input.current)
        Resize(buffer, size);
    for (auto& buffer : g_input.previous)
        Resize(buffer, size);
    Resize(g_input.currentBlock, size * static_cast<size_t>(playerCount));
    Resize(g_input.previousBlock, size * static_cast<size_t>(playerCount));
}

void ClearInputBuffers() {
    g_input.mocks.clear();
    g_input.current.clear();
    g_input.previous.clear();
    // Has to drop to zero along with the vectors, because ShiftPlayerInputs and ReadRollbackInput
    // use this count as the bound for indexing them. The definition and its size remain.
    g_input.playerCount = 0;
}

void ShiftPlayerInputs() {
    const auto size = static_cast<size_t>(g_input.inputSize);
    for (int32_t i = 0; i < g_input.playerCount; ++i) {
        const size_t offset = static_cast<size_t>(i) * size;
        // Empty vectors may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size == 0) continue;
        // Taken from the block and not from the player's last current copy, so that a previous
        // block restored with a saved state decides the press and release edges.
        std::memcpy(g_input.previous[static_cast<size_t>(i)].data(), g_input.previousBlock.data() + offset,
                    size);
        std::memcpy(g_input.current[static_cast<size_t>(i)].data(), g_input.currentBlock.data() + offset,
                    size);
    }
    // Must come last: done before the loop, both copies would hold the same bytes and no press or
    // release would ever show.
    g_input.previousBlock = g_input.currentBlock;
}

// The returned pointer refers to a shared buffer that the next call overwrites. The buffer is
// sized here too, so sampling doesn't depend on ResizeInputBuffers.
const uint8_t* SampleLocalInput() {
    Resize(g_input.localSample, static_cast<size_t>(g_input.inputSize));
    std::fill(g_input.localSample.begin(), g_input.localSample.end(), 0);
    uint8_t* bytes = g_input.localSample.data();
    CGamepad* pad = FirstGamepad();
    int32_t position = 0;
    for (const InputDefinitionEntry& entry : g_input.definition) {
        const int32_t code = entry.code;
        const int32_t width = InputBitWidth(code);
        uint32_t value = 0;
        if (IsMouseButton(code)) {
            value = IsMouseButtonDown(code, 0) ? 1 : 0;
        } else if (IsGamepadButton(code)) {
            value = pad != nullptr && pad->ButtonDown(MapGamepadButtonConstant(0, code)) ? 1 : 0;
        } else if (IsTrigger(code)) {
            // Scales 0..1 to 0..250, which fits in 8 bits. A half-pressed trigger gives 125, and
            // the reader's 125 / 250 restores 0.5.
            if (pad != nullptr)
                value = static_cast<uint32_t>(
                    static_cast<int32_t>(pad->ButtonValue(MapGamepadButtonConstant(0, code)) * 250.0f));
        } else if (IsAxis(code)) {
            // Shifts -1..1 to 0..500, which fits in 9 bits. A centred axis gives 1 * 500 * 0.5 =
            // 250, and the reader turns that into 250 / 500 * 2 - 1 = 0. Fractions are cut off, so
            // the resolution is 0.004.
            if (pad != nullptr)
                value = static_cast<uint32_t>(static_cast<int32_t>(
                    (pad->AxisValue(MapGamepadAxisConstant(0, code)) + 1.0f) * 500.0f * 0.5f));
        } else if (code == kMouseRoomX || code == kMouseRoomY) {
            int32_t rx = 0, ry = 0;
            if (code == kMouseRoomX)
                WindowToRoomCoords(GetMouseWindowX(), 0, &rx, &ry);
            else
                WindowToRoomCoords(0, GetMouseWindowY(), &rx, &ry);
            value = static_cast<uint32_t>(code == kMouseRoomX ? rx : ry);
        } else if (code == kMouseWindowX) {
            value = static_cast<uint32_t>(GetMouseWindowX());
        } else if (code == kMouseWindowY) {
            value = static_cast<uint32_t>(GetMouseWindowY());
        } else if (code == kWheelUp) {
            value = IO_WheelUp(0) ? 1 : 0;
        } else if (code == kWheelDown) {
            value = IO_WheelDown(0) ? 1 : 0;
        } else {
            value = IO_KeyDown(code) ? 1 : 0;
        }
        // The mask keeps only the bits the field can hold. Width 32 is left out because shifting a
        // 32-bit value by 32 is undefined.
        if (width < 32) value &= (1u << width) - 1u;
        if (position + width <= g_input.inputSize * 8) WriteInputBits(bytes, position, width, value);
        // Advances even when nothing was written, so that later fields keep the positions the
        // reader expects.
        position += width;
    }
    return bytes;
}

void ReadRollbackInput(RValue* out, int32_t player, bool syncTest) {
    // The struct is created before the player check, so out already holds an empty struct when the
    // number is rejected.
    CreateStructValue(out);
    VVObjectBase* object = out->pObject;
    if (player < 0 || player >= g_input.playerCount) {
        RaiseRuntimeError("Input player_id %d is out of range.", player);
        return;
    }
    const uint8_t* current = g_input.current[static_cast<size_t>(player)].data();
    const uint8_t* previous = g_input.previous[static_cast<size_t>(player)].data();
    int32_t position = 0;
    for (const InputDefinitionEntry& entry : g_input.definition) {
        const int32_t code = entry.code;
        const int32_t width = InputBitWidth(code);
        if (position + width > g_input.inputSize * 8) break;
        const uint32_t field = ReadInputBits(current, position, width);
        if (code >= kMouseRoomX && code <= kMouseWindowY) {
            // Going through int32_t brings back the sign of a 32-bit room coordinate: all bits set
            // reads as -1, not 4294967295.
            SetInputField(object, entry.label, static_cast<float>(static_cast<int32_t>(field)));
        } else if (IsTrigger(code)) {
            SetInputField(object, entry.label, static_cast<float>(field) / 250.0f);
        } else if (IsAxis(code)) {
            SetInputField(object, entry.label, static_cast<float>(field) / 500.0f * 2.0f - 1.0f);
        } else {
            // Edges come from comparing the same bit in both copies: 1 now and 0 before gives
            // pressed 1 and released 0, while a key held across both gives 0 for each. Only on/off
            // inputs get these two extra labels.
            const bool cur = field != 0;
            const bool prev = ReadInputBits(previous, position, width) != 0;
            SetInputField(object, entry.label, cur ? 1.0f : 0.0f);
            SetInputField(object, entry.label + "_pressed", cur && !prev ? 1.0f : 0.0f);
            SetInputField(object, entry.label + "_released", !cur && prev ? 1.0f : 0.0f);
        }
        position += width;
    }
    // Mock values are written after the synchronised ones and without SetInputField's check, so
    // they also replace non-zero values. They are read live from the devices and don't pass
    // through the packed bits.
    if (!syncTest) return;
    const auto mock = g_input.mocks.find(player);
    if (mock == g_input.mocks.end()) return;
    CGamepad* pad = FirstGamepad();
    for (const InputDefinitionEntry& entry : mock->second) {
        const int32_t code = entry.code;
        if (IsMouseButton(code)) {
            SetButtonFields(object, entry.label, IsMouseButtonDown(code, 0), IsMouseButtonPressed(code, 0),
                            IsMouseButtonReleased(code, 0));
        } else if (IsGamepadButton(code)) {
            // With no pad the entry is skipped, so the label keeps whatever the synchronised part
            // stored, if anything.
            if (pad == nullptr) continue;
            const int32_t mapped = MapGamepadButtonConstant(0, code);
            SetButtonFields(object, entry.label, pad->ButtonDown(mapped), pad->ButtonPressed(mapped),
                            pad->ButtonReleased(mapped));
        } else if (IsTrigger(code)) {
            if (pad != nullptr)
                object->AddReal(entry.label.c_str(), pad->ButtonValue(MapGamepadButtonConstant(0, code)), 0);
        } else if (IsAxis(code)) {
            if (pad != nullptr)
                object->AddReal(entry.label.c_str(), pad->AxisValue(MapGamepadAxisConstant(0, code)), 0);
        } else if (code == kMouseRoomX || code == kMouseRoomY) {
            int32_t rx = 0, ry = 0;
            WindowToRoomCoords(GetMouseWindowX(), GetMouseWindowY(), &rx, &ry);
            object->AddReal(entry.label.c_str(), code == kMouseRoomX ? rx : ry, 0);
        } else if (code == kMouseWindowX || code == kMouseWindowY) {
            object->AddReal(entry.label.c_str(),
                            code == kMouseWindowX ? GetMouseWindowX() : GetMouseWindowY(), 0);
        } else {
            SetButtonFields(object, entry.label, IO_KeyDown(code), IO_KeyPressed(code), IO_KeyReleased(code));
        }
    }
}

// The pointer is good only until the block is resized or the state is reset; GetInputBlockSize
// gives the number of bytes behind it.
uint8_t* GetCurrentInputBlock() {
    return g_input.currentBlock.data();
}
uint8_t* GetPreviousInputBlock() {
    return g_input.previousBlock.data();
}
int32_t GetInputBlockSize() {
    return static_cast<int32_t>(g_input.currentBlock.size());
}

// Assigning a fresh object also frees the buffers, so block and sample pointers handed out earlier
// become invalid.
void RollbackInput_ResetState() {
    g_input = RollbackInputBuffers{};
}
