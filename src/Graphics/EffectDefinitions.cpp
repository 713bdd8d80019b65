// The effect definitions (see EffectDefinitions.h). The map is keyed by the
// definition's own name text; a later definition of the same name takes the
// entry over, and every definition made stays owned by the list until the
// definitions are cleared, so a key text always outlives its entry.
#include "Graphics/EffectDefinitions.h"

#include "Platform/Console.h"
#include "Platform/Hash.h"

#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The map only borrows its pointers; the list owns the definitions. Each one is a separate heap
// object, so growing the list moves neither the definitions nor the name text the keys point at.
// Holding them by value would break short names, whose characters can lie inside the string object
// itself.
struct DefinitionStore {
    COpenHashMap<const char*, EffectDefinition*, CStringKeyTraits> map;
    std::vector<std::unique_ptr<EffectDefinition>> owned;
    bool ready = false;

    // Runs on every insertion but initialises the map only on the first one, or the first after a
    // clear.
    void Make() {
        if (ready) return;
        map.Init(8);
        ready = true;
    }
    // The key must have the same text as the definition's name: the lookup uses the key, while the
    // stored key is the name. Callers set the name first for this reason.
    EffectDefinition& Insert(std::unique_ptr<EffectDefinition> definition, const char* key) {
        Make();
        EffectDefinition* d = definition.get();
        owned.push_back(std::move(definition));
        if (auto* entry = map.Find(key)) {
            entry->value = d;
            // Key and value then belong to the same definition, the newer one.
            entry->key = d->name.c_str();
        } else {
            map.Insert(d->name.c_str(), d);
        }
        return *d;
    }
};

DefinitionStore s_store;

// Gives null for an absent key and for a JSON null alike, since json-c represents both as a null
// pointer. The result is borrowed from the parent, so it must not be released or used after the
// root is.
json_object* Member(json_object* object, const char* key) {
    json_object* value = nullptr;
    return json_object_object_get_ex(object, key, &value) ? value : nullptr;
}

// A member of another type, such as a number, counts as absent and gives an empty string.
std::string StringOr(json_object* object, const char* key) {
    json_object* value = Member(object, key);
    return json_object_is_type(value, json_type_string) ? std::string(json_object_get_string(value))
                                                        : std::string();
}

// The match is exact and case-sensitive, so "Float" is unknown. An unknown type does not reject
// the parameter; its values just stay at their defaults.
int32_t TypeCode(const std::string& type) {
    if (type == "float") return kEffectParamFloat;
    if (type == "int") return kEffectParamInt;
    if (type == "bool") return kEffectParamBool;
    if (type == "sampler") return kEffectParamSampler;
    return kEffectParamUnknown;
}

// The truth of a JSON item by the runtime's rule: a number above 0.5, a true
// boolean, a non-empty string that reads as such a number.
bool Truth(json_object* item) {
    if (json_object_is_type(item, json_type_boolean)) return json_object_get_boolean(item) != 0;
    return json_object_get_double(item) > 0.5;
}

// Fills only the field that the type selects. With numbersOnly, used for the limits, bool and
// sampler values keep their defaults. Ints are read as doubles and truncated, so 2.7 becomes 2.
EffectValue Convert(json_object* item, int32_t type, bool numbersOnly) {
    EffectValue v;
    switch (type) {
    case kEffectParamFloat:
        v.f = static_cast<float>(json_object_get_double(item));
        break;
    case kEffectParamInt:
        v.i = static_cast<int32_t>(json_object_get_double(item));
        break;
    case kEffectParamBool:
        if (!numbersOnly) v.b = Truth(item);
        break;
    case kEffectParamSampler:
        if (!numbersOnly && json_object_is_type(item, json_type_string))
            v.text = json_object_get_string(item);
        break;
    default:
        break;
    }
    return v;
}

// A value buffer from "arrays" (an array, looked up in key order) or, for a
// single value (elements 1, array size 0), from a single item (keys in
// `singleOrder`). False when there is nothing to read.
bool ReadValues(json_object* param, const EffectParameter& p, const char* const arrayOrder[2],
                const char* const singleOrder[2], bool numbersOnly, std::vector<EffectValue>* out) {
    for (int k = 0; k < 2; ++k) {
        json_object* array = Member(param, arrayOrder[k]);
        if (!json_object_is_type(array, json_type_array)) continue;
        // An array size of 0 means one value: 4 elements with size 0 need 4 entries, with size 3
        // they need 12.
        const size_t n =
            static_cast<size_t>(p.arraySize > 0 ? p.arraySize : 1) * static_cast<size_t>(p.elements);
        out->assign(n, EffectValue{});
        const size_t given = json_object_array_length(array);
        // The declared size wins over the list's length. For 4 entries, a list of 2 leaves the
        // last two at their defaults, and a list of 6 loses its last two.
        for (size_t i = 0; i < n && i < given; ++i)
            (*out)[i] = Convert(json_object_array_get_idx(array, i), p.type, numbersOnly);
        return true;
    }
    if (p.elements != 1 || p.arraySize != 0) return false;
    for (int k = 0; k < 2; ++k) {
        json_object* item = Member(param, singleOrder[k]);
        if (item == nullptr || json_object_is_type(item, json_type_null)) continue;
        out->assign(1, Convert(item, p.type, numbersOnly));
        return true;
    }
    return false;
}

// An absent member reads as 0, which for "arraysize" means a single value.
int32_t IntOr(json_object* object, const char* key) {
    json_object* value = Member(object, key);
    return value != nullptr ? static_cast<int32_t>(json_object_get_int64(value)) : 0;
}

// One parameter; false when it is malformed (see ParseEffectInfo).
bool ReadParameter(json_object* param, EffectParameter* p) {
    if (!json_object_is_type(param, json_type_object)) return false;
    json_object* type = Member(param, "type");
    if (!json_object_is_type(type, json_type_string)) return false;
    p->name = StringOr(param, "name");
    p->displayName = StringOr(param, "displayname");
    p->type = TypeCode(json_object_get_string(type));
    if (json_object* period = Member(param, "convertValueToTimeModulated"))
        p->timePeriod = static_cast<float>(json_object_get_double(period));
    p->elements = IntOr(param, "elements");
    p->arraySize = IntOr(param, "arraysize");
    // Must come before ReadValues, which casts both to size_t, where a negative number would
    // become a huge allocation.
    if (p->elements < 0 || p->arraySize < 0) return false;
    const bool arrayDefaults = json_object_is_type(Member(param, "defaults"), json_type_array) ||
                               json_object_is_type(Member(param, "default"), json_type_array);
    // Array defaults with no components would be an empty buffer read as
    // one value.
    if (arrayDefaults && p->elements < 1) return false;
    // Arrays are tried before single items, so with one element, "default": 3 beside "defaults":
    // [1, 2] yields 1. Only when neither is an array does "default" take precedence.
    static const char* const kDefaultArrays[2] = {"defaults", "default"};
    static const char* const kDefaultSingles[2] = {"default", "defaults"};
    p->hasDefaults = ReadValues(param, *p, kDefaultArrays, kDefaultSingles, false, &p->defaults);
    // ReadValues probes two keys, so the one name is given twice. Limits are optional: the result
    // is ignored and the buffer stays as it was when there are none.
    static const char* const kMin[2] = {"min", "min"};
    static const char* const kMax[2] = {"max", "max"};
    ReadValues(param, *p, kMin, kMin, true, &p->min);
    ReadValues(param, *p, kMax, kMax, true, &p->max);
    const std::string options = StringOr(param, "options");
    size_t at = 0;
    // Splits at each bar: "repeat|filter" gives the words at 0 and 7. Using <= lets an empty
    // string or a trailing bar yield one last empty word, with the start still valid for substr.
    // Words are not trimmed, and unknown ones are ignored.
    while (at <= options.size()) {
        const size_t bar = options.find('|', at);
        const std::string word = options.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (word == "repeat") p->repeat = true;
        if (word == "filter") p->filter = true;
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return true;
}

} // namespace

// The value acts as a speed: a period of 10 and a value of 2 make a cycle of 5 seconds, so 12
// seconds gives 0.4, and a value of -2 gives -0.4. The first test also catches a NaN period, and a
// zero value that would divide by zero.
float TimeModulatedValue(float value, float period, double seconds) {
    if (!(period > 0.0f) || value == 0.0f) return value;
    const double cycle = static_cast<double>(period) / std::fabs(static_cast<double>(value));
    const double phase = std::fmod(seconds, cycle) / cycle;
    return static_cast<float>(value < 0.0f ? -phase : phase);
}

bool ParseEffectInfo(EffectDefinition& definition, const char* text) {
    json_tokener* tokener = json_tokener_new();
    // The length excludes the terminator, so text that ends mid-value leaves the tokener waiting
    // for more, which is not success and counts as a parse failure.
    json_object* root = json_tokener_parse_ex(tokener, text, static_cast<int>(std::strlen(text)));
    const bool parsed = json_tokener_get_error(tokener) == json_tokener_success;
    json_tokener_free(tokener);
    if (!parsed) {
        json_object_put(root);
        return false;
    }
    // Valid JSON that is not an object succeeds and leaves the definition untouched.
    if (!json_object_is_type(root, json_type_object)) {
        json_object_put(root);
        return true;
    }
    definition.name = StringOr(root, "name");
    definition.displayName = StringOr(root, "displayname");
    const std::string type = StringOr(root, "type");
    // A definition without a type is of no kind, as an unknown type is.
    definition.kind = type == "filter" ? kEffectFilter : type == "effect" ? kEffectScript : kEffectUnknown;
    // Built from the name inside the JSON. Callers replace the name afterwards, but the target
    // keeps the JSON's: a filter named "glow" there targets "glow_shader".
    definition.target = definition.kind == kEffectScript ? definition.name : definition.name + "_shader";
    definition.parameters.clear();
    json_object* params = Member(root, "parameters");
    const size_t count = json_object_is_type(params, json_type_array) ? json_object_array_length(params) : 0;
    for (size_t i = 0; i < count; ++i) {
        EffectParameter p;
        if (!ReadParameter(json_object_array_get_idx(params, i), &p)) {
            // Only the malformed parameter is dropped; the others are kept and the parse still
            // succeeds.
            OutputConsole->Output("Malformed parameter in filter/effect %s\n", definition.name.c_str());
            continue;
        }
        definition.parameters.push_back(std::move(p));
    }
    json_object_put(root);
    return true;
}

// The body holds a version, a count and then one 32-bit offset per entry; each offset leads to a
// name offset and a text offset in the block. Every false return sets the reason. Entries stored
// before a failing one stay stored.
bool ReadEffectDefinitions(GameDataCursor& body, GameDataCursor& block, const char** what) {
    const uint32_t version = body.U32(0);
    const uint32_t count = body.U32(4);
    if (!body.Ok()) {
        *what = "shorter than its header";
        return false;
    }
    if (version != 1) {
        *what = "unknown version";
        return false;
    }
    // Widened to 64 bits because a count of 0x40000000 times 4 would wrap to 0 in 32 bits and
    // pass.
    if (!body.Has(8, uint64_t{count} * 4)) {
        *what = "entries past the chunk";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = body.U32(8 + uint64_t{i} * 4);
        const uint32_t nameAt = block.U32(entry);
        const uint32_t infoAt = block.U32(entry + 4);
        const char* name = block.Text(nameAt);
        const char* info = block.Text(infoAt);
        // Checked after the reads but before either text is used.
        if (entry == 0 || !block.Ok() || name == nullptr || info == nullptr) {
            *what = "an entry outside the data";
            return false;
        }
        auto definition = std::make_unique<EffectDefinition>();
        if (!ParseEffectInfo(*definition, info)) {
            *what = "JSON parse error";
            return false;
        }
        // The map's key is the entry's name; the definition keeps its own.
        definition->name = name;
        s_store.Insert(std::move(definition), name);
    }
    return true;
}

// Before the first insertion the map is not initialised, so the ready flag must be tested before
// the lookup.
const EffectDefinition* FindEffectDefinition(const char* name) {
    if (!s_store.ready || name == nullptr) return nullptr;
    auto* entry = s_store.map.Find(name);
    return entry != nullptr ? entry->value : nullptr;
}

// Returns null on a parse failure and leaves the store unchanged, so an earlier definition of that
// name stays in force.
EffectDefinition* AddEffectDefinition(const char* name, const char* text) {
    auto definition = std::make_unique<EffectDefinition>();
    if (!ParseEffectInfo(*definition, text)) return nullptr;
    definition->name = name;
    return &s_store.Insert(std::move(definition), name);
}

// An unknown name gets a definition made from the name alone and stored, so later calls return the
// same object. "effect_rain" becomes a script that targets itself; "glow" becomes a filter that
// targets "glow_shader".
EffectDefinition& GetEffectDefinition(const char* name) {
    if (const EffectDefinition* found = FindEffectDefinition(name))
        return *const_cast<EffectDefinition*>(found);
    auto definition = std::make_unique<EffectDefinition>();
    definition->name = name;
    definition->displayName = name;
    const bool script = std::strncmp(name, "effect_", 7) == 0 || std::strncmp(name, "_effect_", 8) == 0;
    definition->kind = script ? kEffectScript : kEffectFilter;
    definition->target = script ? std::string(name) : std::string(name) + "_shader";
    return s_store.Insert(std::move(definition), name);
}

// Frees the map before the definitions, since its keys point into their names. Pointers and
// references handed out earlier are invalid afterwards. Resetting the flag makes the next
// insertion initialise the map again.
void ClearEffectDefinitions() {
    s_store.map.Free();
    s_store.owned.clear();
    s_store.ready = false;
}

namespace {

// Malformed is called only when reading fails, and its result then becomes the return value.
bool ReadEffectDefinitionsChunk(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    const char* what = "";
    return ReadEffectDefinitions(body, block, &what) || gamefile::Malformed("FEDS", what);
}

} // namespace

const ChunkRow kEffectDefinitionsChunk{chunktag::kFEDS, nullptr, &ReadEffectDefinitionsChunk};
