// The layer effect and filter definitions: what the game data's effect
// definition chunk (FEDS) names, each parsed from its JSON text, kept in one
// map by name until the run ends.
//
// A definition is a filter (kind 1: a shader drawn over what lies on the
// target, found by the target name "<name>_shader") or an effect (kind 2: a
// script struct made by the constructor script named like the definition),
// with parameters in order. A name with no definition gets a default one on
// first lookup: an effect when it begins "effect_" or "_effect_", a filter
// otherwise, with no parameters.
//
// This is the effect definitions' interface: the chunk row and the effects
// module call it. Main thread only.
#pragma once

#include "GameData/GameFileChunk.h"

#include <cstdint>
#include <string>
#include <vector>

enum EffectKind : int32_t { kEffectUnknown = 0, kEffectFilter = 1, kEffectScript = 2 };
enum EffectParamType : int32_t {
    kEffectParamUnknown = 0,
    kEffectParamFloat = 1,
    kEffectParamInt = 2,
    kEffectParamBool = 3,
    kEffectParamSampler = 4,
};

// One value of a parameter buffer: float, int and bool use their member; a
// sampler's is the sprite name.
struct EffectValue {
    float f = 0.0f;
    int32_t i = 0;
    bool b = false;
    std::string text;
};

struct EffectParameter {
    std::string name;
    std::string displayName;
    float timePeriod = 0.0f; // seconds; 0: no time modulation
    int32_t type = kEffectParamUnknown;
    int32_t elements = 0;  // components per value
    int32_t arraySize = 0; // 0: one value
    bool hasDefaults = false;
    std::vector<EffectValue> defaults; // (arraySize or 1) x elements values
    std::vector<EffectValue> min, max; // kept only
    bool repeat = false, filter = false;
};

struct EffectDefinition {
    std::string name;
    std::string displayName;
    std::string target; // the shader name of a filter, the constructor script of an effect
    int32_t kind = kEffectUnknown;
    std::vector<EffectParameter> parameters;
};

// A float parameter's value at `seconds` of the effect's run under time
// modulation of period M (seconds): with P = M / |value| it is
// (seconds mod P) / P, negated for a negative value; the value itself when
// M is not above 0 or the value is 0.
float TimeModulatedValue(float value, float period, double seconds);

// Fills the definition from its JSON text. False when the text does not
// parse (the definition is then left as it was). A parameter that is not an
// object, has no "type", or names a type it has no values of (a known type
// with "elements" below 1 while it has array defaults) is left out with the
// console line "Malformed parameter in filter/effect <name>"; the others keep
// their order.
bool ParseEffectInfo(EffectDefinition& definition, const char* text);

// Reads the chunk body: a version word (1), the entry count, the entries'
// offsets from the start of the game data, and at each entry the offsets of
// the name and the JSON text. False (with *what set) for a malformed chunk,
// an unknown version or a JSON text that does not parse.
bool ReadEffectDefinitions(GameDataCursor& body, GameDataCursor& block, const char** what);

// The definition of that name: a map hit, else a default definition (see
// the top of this file), which joins the map.
EffectDefinition& GetEffectDefinition(const char* name);
// A definition parsed from the JSON text joins the map under the name (the
// run-time "<name>_info" texts); null when the text does not parse.
EffectDefinition* AddEffectDefinition(const char* name, const char* text);
// The definition of that name, null when the map has none.
const EffectDefinition* FindEffectDefinition(const char* name);

// The row of the effect definition chunk.
extern const ChunkRow kEffectDefinitionsChunk;

// Forgets every definition (they live from the chunk reading to program
// exit; a restart keeps them, as it keeps the rest of the game data).
void ClearEffectDefinitions();
