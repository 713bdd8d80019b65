// The effect parameters of distance-field fonts as scripts give and read
// them: one table of the 18 keys with their fields and accepted ranges.
#include "Text/FontEffects.h"

#include "Core/Conversion.h"
#include "Core/Method.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Moves font effect settings between script structs and FontEffects, and works out the threshold
// of a distance-field band. Each table row ties a key name to one field through a member pointer,
// and its KeyKind tells both loops which of the three pointers is set. ApplyEffectsStruct writes
// only the fields whose key it finds, so a partial struct changes part of the settings, while
// GetEffectsStruct writes out every row. The enable field has no row, so neither function touches
// it.
enum class KeyKind { Real, Bool, Colour };

struct EffectKey {
    const char* name; // the form scripts read back; colours end in "Colour"
    KeyKind kind;
    float FontEffects::*real;
    bool FontEffects::*flag;
    uint32_t FontEffects::*colour;
    float low;
    float high;
};

// The largest finite float: a row bounded by it on both sides limits nothing but infinities.
constexpr float kAny = 3.402823466e38f;

constexpr EffectKey Real(const char* name, float FontEffects::*field, float low, float high) {
    return {name, KeyKind::Real, field, nullptr, nullptr, low, high};
}
constexpr EffectKey Flag(const char* name, bool FontEffects::*field) {
    return {name, KeyKind::Bool, nullptr, field, nullptr, 0, 0};
}
constexpr EffectKey Colour(const char* name, uint32_t FontEffects::*field) {
    return {name, KeyKind::Colour, nullptr, nullptr, field, 0, 0};
}

const EffectKey kKeys[] = {
    Real("thickness", &FontEffects::thickness, -32, 32),
    Colour("coreColour", &FontEffects::coreColour),
    Real("coreAlpha", &FontEffects::coreAlpha, 0, 1),
    Flag("glowEnable", &FontEffects::glowEnable),
    Real("glowStart", &FontEffects::glowStart, 0, 64),
    Real("glowEnd", &FontEffects::glowEnd, 0, 64),
    Colour("glowColour", &FontEffects::glowColour),
    Real("glowAlpha", &FontEffects::glowAlpha, 0, 1),
    Flag("outlineEnable", &FontEffects::outlineEnable),
    Real("outlineDistance", &FontEffects::outlineDistance, 0, 64),
    Colour("outlineColour", &FontEffects::outlineColour),
    Real("outlineAlpha", &FontEffects::outlineAlpha, 0, 1),
    Flag("dropShadowEnable", &FontEffects::dropShadowEnable),
    Real("dropShadowSoftness", &FontEffects::dropShadowSoftness, 0, 64),
    Real("dropShadowOffsetX", &FontEffects::dropShadowOffsetX, -kAny, kAny),
    Real("dropShadowOffsetY", &FontEffects::dropShadowOffsetY, -kAny, kAny),
    Colour("dropShadowColour", &FontEffects::dropShadowColour),
    Real("dropShadowAlpha", &FontEffects::dropShadowAlpha, 0, 1),
};
static_assert(sizeof kKeys / sizeof kKeys[0] == 18, "the effects have 18 keys");

// Decides by kind alone, so a text holding digits does not count as a number.
bool IsNumber(const RValue* value) {
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return true;
    default:
        return false;
    }
}

} // namespace

// With spread 8 one pixel is 1/16 of the range: thickness 0 and distance 0 give 0.5, distance 4
// gives 0.25, and thickness 32 would give -1.5 and is held at 0.001. The spread must not be 0, as
// it is a divisor.
float SdfThreshold(int32_t spread, float thickness, float distance) {
    const float f = 1.0f / (2.0f * static_cast<float>(spread));
    return std::clamp(1.0f - ((thickness + distance) * f + 0.5f), 0.001f, 0.9999f);
}

void ApplyEffectsStruct(FontEffects& effects, const RValue& structValue) {
    if ((structValue.kind & KIND_MASK) != VALUE_OBJECT || structValue.pObject == nullptr) return;
    for (const EffectKey& key : kKeys) {
        const RValue* value = structValue.pObject->FindProperty(key.name);
        if (value == nullptr && key.kind == KeyKind::Colour) {
            // The "...Color" spelling, read only when "...Colour" is absent.
            std::string other = key.name;
            // Cuts the last six letters, so "coreColour" becomes "coreColor". A Colour row whose
            // name ended differently would be looked up under a mangled key.
            other.replace(other.size() - 6, 6, "Color");
            value = structValue.pObject->FindProperty(other.c_str());
        }
        if (value == nullptr) continue;
        switch (key.kind) {
        case KeyKind::Real: {
            // NaN stands in for a non-number and is tested before clamping, because std::clamp
            // would pass it through. For coreAlpha both 3 and a text end as 1.
            const double real = IsNumber(value) ? RValueToReal(value) : std::nan("");
            effects.*key.real =
                std::isnan(real) ? key.high : std::clamp(static_cast<float>(real), key.low, key.high);
            break;
        }
        case KeyKind::Bool:
            effects.*key.flag = RValueToBool(value);
            break;
        case KeyKind::Colour:
            // Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF.
            effects.*key.colour = static_cast<uint32_t>(RValueToInt64(value));
            break;
        }
    }
}

void GetEffectsStruct(const FontEffects& effects, RValue* out) {
    CreateStructValue(out);
    SetPlainStructPrototype(out);
    for (const EffectKey& key : kKeys) {
        switch (key.kind) {
        case KeyKind::Real:
            out->pObject->AddReal(key.name, effects.*key.real, 0);
            break;
        case KeyKind::Bool:
            out->pObject->AddBool(key.name, effects.*key.flag ? 1 : 0, 0);
            break;
        case KeyKind::Colour:
            // A double holds every unsigned 32-bit value exactly: 0xFF000000 reads back as
            // 4278190080, not as a negative number.
            out->pObject->AddReal(key.name, static_cast<double>(effects.*key.colour), 0);
            break;
        }
    }
}
