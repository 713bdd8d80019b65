// The particle chunks through the builder and the lister: the emitter
// templates' words under their manifest keys (defaults for absent keys,
// colour words unsigned, null entries empty) and the particle system assets
// with their template lists.
#include "DataWin.h"
#include "DatawinTestSupport.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

namespace {

using datawin_test::Json;
using datawin_test::ListedContent;

// The returned pointer is borrowed from the object and must not outlive the handle that owns the
// tree. Null stands both for an absent key and for a JSON null.
json_object* Get(json_object* object, const char* key) {
    json_object* value = nullptr;
    json_object_object_get_ex(object, key, &value);
    return value;
}

// One build feeds both listings. The null entry comes last among the templates and first among the
// systems, so a null has to keep its slot at either end of a list.
TEST(DatawinParticles, TemplatesAndAssetsAreListedUnderTheManifestKeys) {
    const std::vector<uint8_t> file = datawin::Build(R"({
      "particle_emitters": {"version": 3, "entries": [
        {"name": "em", "number": 2.5, "color1": "0x80FF0000", "life_max": 7, "x": 4, "step_type": -1},
        null]},
      "particle_systems": {"entries": [null, {"name": "ps", "xorigin": -2, "emitters": [1, 0]}]}})",
                                                     "");
    Json templates = ListedContent(file, "PSEM");
    ASSERT_NE(templates, nullptr);
    EXPECT_EQ(json_object_get_int(Get(templates.get(), "version")), 3);
    json_object* entries = Get(templates.get(), "entries");
    // The length is checked first because json-c also returns null for an index past the end,
    // which would look like the empty entry.
    ASSERT_EQ(json_object_array_length(entries), 2u);
    EXPECT_EQ(json_object_array_get_idx(entries, 1), nullptr);
    json_object* em = json_object_array_get_idx(entries, 0);
    EXPECT_STREQ(json_object_get_string(Get(em, "name")), "em");
    struct Number {
        const char* key;
        double value;
    };
    // The number, color1, life_max, x and step_type come from the manifest, the rest are defaults.
    // Signedness depends on the key: color1 must list as 2164195328 and not as the negative number
    // with the same 32 bits, while sprite and step_type must list as -1. A double holds all these
    // values exactly.
    for (const Number& n : {Number{"number", 2.5}, Number{"color1", 0x80FF0000}, Number{"color2", 0xFFFFFFFF},
                            Number{"life_min", 100}, Number{"life_max", 7}, Number{"x", 4},
                            Number{"grav_dir", 270}, Number{"sprite", -1}, Number{"step_type", -1},
                            Number{"delay_unit", 1}, Number{"size_ymax", 1}, Number{"speed_min", 0}}) {
        SCOPED_TRACE(n.key);
        EXPECT_EQ(json_object_get_double(Get(em, n.key)), n.value);
    }
    // The manifest gives none of these three flags, so their defaults are read here.
    EXPECT_TRUE(json_object_get_boolean(Get(em, "enabled")));
    EXPECT_TRUE(json_object_get_boolean(Get(em, "animate")));
    EXPECT_FALSE(json_object_get_boolean(Get(em, "additive")));

    Json systems = ListedContent(file, "PSYS");
    ASSERT_NE(systems, nullptr);
    json_object* assets = Get(systems.get(), "entries");
    ASSERT_EQ(json_object_array_length(assets), 2u);
    EXPECT_EQ(json_object_array_get_idx(assets, 0), nullptr);
    json_object* ps = json_object_array_get_idx(assets, 1);
    EXPECT_STREQ(json_object_get_string(Get(ps, "name")), "ps");
    EXPECT_EQ(json_object_get_int(Get(ps, "xorigin")), -2);
    EXPECT_FALSE(json_object_get_boolean(Get(ps, "global_space")));
    // Comparing the text also checks the order: the template list must stay [1,0] and not come
    // back sorted.
    EXPECT_STREQ(json_object_to_json_string_ext(Get(ps, "emitters"), JSON_C_TO_STRING_PLAIN), "[1,0]");
}

TEST(DatawinParticles, UnknownTemplateKeysFailTheBuild) {
    // The misspelt name key must stop the build instead of being skipped and leaving the entry
    // without a name.
    EXPECT_THROW(datawin::Build(R"({"particle_emitters": {"entries": [{"nmae": "em"}]}})", ""),
                 std::exception);
}

} // namespace
