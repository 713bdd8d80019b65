// The gamepad mapping database (see GamepadMapping.h).
//
// Parsing walks a line once, field by field; a key that names no slot (such
// as "hint") is passed over, so lines written for other readers still load.
// Reading a slot never fails: an input the device does not have reads 0.
#include "Input/GamepadMapping.h"

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// A name's position is its slot number, used to index GamepadMapping::slots. The twelve stick
// entries from "leftx" to "-righty" must stay in threes (full axis, positive half, negative half),
// because the slot tests below and GamepadMappedValue find the halves by arithmetic. The sign is
// part of the name, so "+leftx" and "leftx" are separate keys.
const char* const kGamepadSlotNames[kGamepadSlotCount] = {
    "a",
    "b",
    "x",
    "y",
    "leftshoulder",
    "rightshoulder",
    "lefttrigger",
    "righttrigger",
    "guide",
    "start",
    "leftstick",
    "rightstick",
    "dpup",
    "dpdown",
    "dpleft",
    "dpright",
    "leftx",
    "+leftx",
    "-leftx",
    "lefty",
    "+lefty",
    "-lefty",
    "rightx",
    "+rightx",
    "-rightx",
    "righty",
    "+righty",
    "-righty",
    "back",
    "misc1",
    "misc2",
    "misc3",
    "misc4",
    "paddle1",
    "paddle2",
    "paddle3",
    "paddle4",
    "touchpad",
    "misc5",
    "misc6",
};

namespace {

// Positions of "leftx" and "righty" in kGamepadSlotNames; they must move with the table if entries
// are added before them.
constexpr int32_t kSlotLeftX = 16;
constexpr int32_t kSlotRightY = 25;

// Head of the singly linked list; its mappings are linked through GamepadMapping::next and freed
// only by ClearGamepadMappings.
GamepadMapping* g_mappings = nullptr;

// True for slots 18, 21, 24 and 27: two past the start of each stick triple. The upper bound adds
// 2 because the last triple starts at "righty" (25) and ends at 27.
bool IsNegativeHalfSlot(int32_t slot) {
    return slot >= kSlotLeftX && slot <= kSlotRightY + 2 && (slot - kSlotLeftX) % 3 == 2;
}
// True for slots 16, 19, 22 and 25, the first of each stick triple.
bool IsFullAxisSlot(int32_t slot) {
    return slot >= kSlotLeftX && slot <= kSlotRightY && (slot - kSlotLeftX) % 3 == 0;
}

// The number at text (decimal digits); end is left after them.
int32_t ReadNumber(const char* text, const char** end) {
    int32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // Digits stop counting once the value has six figures, which keeps it from overflowing,
        // but they are still skipped so that end lands after the whole number: "1234567" gives
        // 123456. Text without digits gives 0.
        if (value < 100000) value = value * 10 + (*text - '0');
        ++text;
    }
    *end = text;
    return value;
}

// Any text but the three names tested here gives the Windows code, which is also
// kGamepadRunningPlatform, so lookups consider such lines too.
int32_t PlatformCodeOf(const std::string& value) {
    if (strcasecmp(value.c_str(), "mac os x") == 0) return kGamepadPlatformMac;
    if (strcasecmp(value.c_str(), "linux") == 0) return kGamepadPlatformLinux;
    if (strcasecmp(value.c_str(), "android") == 0) return kGamepadPlatformAndroid;
    return kGamepadPlatformWindows;
}

// The spellings match those PlatformCodeOf accepts, so a line written by ToString parses back to
// the same platform code.
const char* PlatformNameOf(int32_t code) {
    switch (code) {
    case kGamepadPlatformMac:
        return "Mac OS X";
    case kGamepadPlatformAndroid:
        return "android";
    case kGamepadPlatformLinux:
        return "linux";
    default:
        return "Windows";
    }
}

// One value into the slot; the slot keeps its kind when the value is not an
// axis, button or hat input.
void ParseValue(const std::string& value, GamepadSlot* slot) {
    const char* p = value.c_str();
    int32_t flags = 0;
    if (*p == '+') {
        flags = kGamepadInputPositiveHalf;
        ++p;
    } else if (*p == '-') {
        flags = kGamepadInputNegativeHalf;
        ++p;
    }
    // The kind is checked before the slot is touched, so a rejected value leaves an earlier
    // reading of the same key in place.
    const char kind = *p;
    if (kind != 'a' && kind != 'b' && kind != 'h') {
        DebugConsole->Output("Unable to parse gamepad mapping value - %s", value.c_str());
        return;
    }
    const char* end = nullptr;
    const int32_t number = ReadNumber(p + 1, &end);
    // All fields are set again, so when a key appears twice the later value replaces the earlier
    // one completely. For example "-a1~" gives axis 1 with the negative-half and inverted flags,
    // and "h0.4" gives hat 0 with mask 4.
    slot->flags = flags;
    slot->index = number;
    slot->hatMask = -1;
    if (kind == 'a') {
        slot->kind = kGamepadInputAxis;
        if (*end == '~') slot->flags |= kGamepadInputInverted;
    } else if (kind == 'b') {
        slot->kind = kGamepadInputButton;
    } else {
        slot->kind = kGamepadInputHat;
        const char* maskEnd = nullptr;
        // A hat without ".M" gets mask 0, which matches no direction, so the slot reads as not
        // pressed.
        slot->hatMask = *end == '.' ? ReadNumber(end + 1, &maskEnd) : 0;
    }
}

// The normalised reading of an axis input, or false when the input does not
// count at the raw value (the other half of a split axis).
bool ReadAxisInput(const GamepadSlot& input, float low, float high, const float* axes, int32_t axisCount,
                   float* result) {
    if (input.index >= axisCount) {
        // An axis the device does not have reads as at rest.
        *result = 0.0f;
        return true;
    }
    // With neither half flag set, the raw -1..1 is spread over low..high: for a 0..1 slot, a
    // trigger resting at -1 reads 0 and its middle position 0 reads 0.5; for a -1..1 slot the raw
    // value comes out unchanged.
    float v = axes[input.index];
    // Inversion comes before the half tests, so "+a2~" counts while the raw axis is at or below 0.
    if ((input.flags & kGamepadInputInverted) != 0) v = -v;
    if ((input.flags & kGamepadInputPositiveHalf) != 0) {
        if (v < 0.0f) return false;
        *result = low + (high - low) * v;
        return true;
    }
    // "dpup:-a1" has low 0 and high 1, so a raw -0.7 reads 0.7; "-leftx:-a0" has low -1, so -0.7
    // stays -0.7.
    if ((input.flags & kGamepadInputNegativeHalf) != 0) {
        if (v > 0.0f) return false;
        // A slot that reaches below 0 follows the half as it is; every other
        // slot reads the deflection, so a half at rest reads 0.
        *result = low < 0.0f ? v : low + (high - low) * -v;
        return true;
    }
    *result = low + (high - low) * (v + 1.0f) * 0.5f;
    return true;
}

} // namespace

// The whole key is compared, sign included, and the returned number can index
// GamepadMapping::slots directly; -1 must be turned away first.
int32_t FindGamepadSlot(const char* name) {
    for (int32_t n = 0; n < kGamepadSlotCount; ++n)
        if (strcasecmp(name, kGamepadSlotNames[n]) == 0) return n;
    return -1;
}

GamepadMapping* ParseGamepadMappingLine(const char* line) {
    const char* first = std::strchr(line, ',');
    const char* second = first != nullptr ? std::strchr(first + 1, ',') : nullptr;
    // Checked before anything is allocated, so a rejected line leaves nothing to free.
    if (second == nullptr) return nullptr;
    auto* mapping = new GamepadMapping;
    mapping->guid.assign(line, first);
    mapping->name.assign(first + 1, second);
    const char* field = second + 1;
    while (*field != '\0') {
        const char* comma = std::strchr(field, ',');
        const char* fieldEnd = comma != nullptr ? comma : field + std::strlen(field);
        // The search is bounded by fieldEnd, so a field without a colon cannot borrow the colon of
        // a later field. An empty field, as in ",,", has no colon either and ends the line.
        const char* colon = static_cast<const char*>(std::memchr(field, ':', fieldEnd - field));
        if (colon == nullptr) break;
        const std::string key(field, colon);
        const std::string value(colon + 1, fieldEnd);
        if (strcasecmp(key.c_str(), "platform") == 0) {
            mapping->platform = PlatformCodeOf(value);
        } else if (!value.empty()) {
            // Unknown keys give -1 and are skipped without a message.
            const int32_t slot = FindGamepadSlot(key.c_str());
            if (slot >= 0) ParseValue(value, &mapping->slots[slot]);
        }
        if (comma == nullptr) break;
        // After a trailing comma, field points at the terminator and the loop ends normally.
        field = comma + 1;
    }
    return mapping;
}

// Links the mapping in front without looking for an existing one with the same GUID; the older
// entry stays in the list but is hidden from lookups for the same platform. Listing a mapping
// twice would corrupt the chain, since next is overwritten.
void ListGamepadMapping(GamepadMapping* mapping) {
    mapping->listed = true;
    mapping->next = g_mappings;
    g_mappings = mapping;
}

int32_t ParseGamepadMapping(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return 0;
    // The block need not be zero-terminated; the copy allows each line to be cut out and passed on
    // as a C string.
    const std::string copy(text, static_cast<size_t>(length));
    int32_t added = 0;
    size_t start = 0;
    while (start < copy.size()) {
        size_t end = copy.find_first_of("\r\n", start);
        if (end == std::string::npos) end = copy.size();
        const std::string line = copy.substr(start, end - start);
        // Skipping the whole run of line ends treats CR LF as one break and drops blank lines, so
        // an empty line can only come from a block that begins with a line end.
        start = copy.find_first_not_of("\r\n", end);
        if (start == std::string::npos) start = copy.size();
        if (line.empty() || line[0] == '#') continue;
        GamepadMapping* mapping = ParseGamepadMappingLine(line.c_str());
        if (mapping == nullptr) {
            DebugConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
            continue;
        }
        ListGamepadMapping(mapping);
        ++added;
    }
    return added;
}

int32_t LoadGamepadMappingFile(const char* fileName) {
    int32_t size = 0;
    uint8_t* block = LoadSaveAreaOrBundleFile(fileName, &size);
    if (block == nullptr) return 0;
    const int32_t added = ParseGamepadMapping(reinterpret_cast<const char*>(block), size);
    // The mappings hold their own strings, so the block can go as soon as it is parsed.
    MemoryManager::Free(block);
    return added;
}

std::string GamepadGuidText(const uint8_t guid[16]) {
    char text[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator falls on text[32], hence the 33 bytes. A first byte of 0x03 gives "03".
    for (int32_t n = 0; n < 16; ++n)
        std::snprintf(text + 2 * n, 3, "%02x", guid[n]);
    return std::string(text, 32);
}

GamepadMapping* FindGamepadMappingByText(const char* guidText) {
    // The platform test skips lines for other systems even when their GUID is the same.
    for (GamepadMapping* m = g_mappings; m != nullptr; m = m->next)
        if (m->platform == kGamepadRunningPlatform && strcasecmp(m->guid.c_str(), guidText) == 0) return m;
    return nullptr;
}

GamepadMapping* FindGamepadMapping(const uint8_t guid[16]) {
    return FindGamepadMappingByText(GamepadGuidText(guid).c_str());
}

GamepadMapping* GamepadMappingList() {
    return g_mappings;
}

// The order sets the priority: each source is put in front of the ones before it, so the
// environment variable wins over the file, and the file over the built-in text.
void LoadGamepadMappingDatabase(const std::string& builtinText) {
    ParseGamepadMapping(builtinText.data(), static_cast<int32_t>(builtinText.size()));
    LoadGamepadMappingFile("gamecontrollerdb.txt");
    if (char* value = GetEnvironmentVariableUTF8("SDL_GAMECONTROLLERCONFIG")) {
        // A value with fewer than two commas is ignored without a console line.
        if (GamepadMapping* mapping = ParseGamepadMappingLine(value)) ListGamepadMapping(mapping);
        MemoryManager::Free(value);
    }
}

void ClearGamepadMappings() {
    while (g_mappings != nullptr) {
        // The link is read before the delete that destroys it. Every mapping pointer obtained from
        // a lookup is invalid afterwards.
        GamepadMapping* next = g_mappings->next;
        delete g_mappings;
        g_mappings = next;
    }
}

std::string GamepadMapping::ToString() const {
    std::string line = guid + "," + name + ",platform:" + PlatformNameOf(platform) + ",";
    char value[32];
    // Fields come out in slot order, not in the order of the parsed line, each followed by a
    // comma, the last one too.
    for (int32_t n = 0; n < kGamepadSlotCount; ++n) {
        const GamepadSlot& slot = slots[n];
        if (slot.kind == kGamepadInputAxis) {
            std::snprintf(value, sizeof value, "a%d", slot.index);
        } else if (slot.kind == kGamepadInputButton) {
            std::snprintf(value, sizeof value, "b%d", slot.index);
        } else if (slot.kind == kGamepadInputHat) {
            std::snprintf(value, sizeof value, "h%d.%d", slot.index, slot.hatMask);
        } else {
            continue;
        }
        line += kGamepadSlotNames[n];
        line += ':';
        line += value;
        line += ',';
    }
    return line;
}

namespace {

// Shared by the axis and button versions. Indices at or beyond size are skipped: with size 4,
// slots reading b0 and b5 set only flags[0].
void MarkUsed(const GamepadMapping& mapping, int32_t kind, uint8_t* flags, int32_t size) {
    std::memset(flags, 0, static_cast<size_t>(size));
    for (const GamepadSlot& slot : mapping.slots)
        if (slot.kind == kind && slot.index >= 0 && slot.index < size) flags[slot.index] = 1;
}

} // namespace

void GamepadMapping::MarkUsedAxes(uint8_t* flags, int32_t size) const {
    MarkUsed(*this, kGamepadInputAxis, flags, size);
}

void GamepadMapping::MarkUsedButtons(uint8_t* flags, int32_t size) const {
    MarkUsed(*this, kGamepadInputButton, flags, size);
}

// The slot must be 0 to 39, as it indexes mapping.slots unchecked here; do not pass the -1 of
// FindGamepadSlot.
float GamepadMappedValue(const GamepadMapping& mapping, int32_t slot, const float* axes, int32_t axisCount,
                         const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount) {
    int32_t candidates[3] = {slot, -1, -1};
    int32_t count = 1;
    // The halves go first so that a split stick is read from whichever half applies. With
    // "+leftx:+a0,-leftx:-a0" and axis 0 at -0.5, the positive half does not count and the
    // negative half returns -0.5.
    if (IsFullAxisSlot(slot)) {
        candidates[0] = slot + 1;
        candidates[1] = slot + 2;
        candidates[2] = slot;
        count = 3;
    }
    for (int32_t c = 0; c < count; ++c) {
        const int32_t candidate = candidates[c];
        const GamepadSlot& input = mapping.slots[candidate];
        const float low = IsFullAxisSlot(candidate) || IsNegativeHalfSlot(candidate) ? -1.0f : 0.0f;
        const float high = IsNegativeHalfSlot(candidate) ? 0.0f : 1.0f;
        float d = 0.0f;
        switch (input.kind) {
        case kGamepadInputNone:
            // This continue, like the one for a split axis that does not count, moves on to the
            // next candidate rather than leaving the switch.
            continue;
        case kGamepadInputButton:
            d = input.index < buttonCount ? buttons[input.index] : 0.0f;
            break;
        case kGamepadInputHat:
            // One shared bit is enough, so a diagonal counts for both directions: hat value 3 (up
            // and right) matches mask 1 as well as mask 2.
            d = input.index < hatCount && (hats[input.index] & input.hatMask) != 0 ? 1.0f : 0.0f;
            break;
        case kGamepadInputAxis: {
            float value = 0.0f;
            if (!ReadAxisInput(input, low, high, axes, axisCount, &value)) continue;
            // ReadAxisInput has already scaled the value to low..high, so it skips the scaling
            // below, which serves buttons and hats.
            return value;
        }
        default:
            DebugConsole->Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n",
                                 input.kind);
            continue;
        }
        return low + (high - low) * d;
    }
    return 0.0f;
}
