// What the builder refuses in a manifest, each fault named by its JSON path
// or its place in the text: JSON that does not parse, keys no writer knows
// and indices that name nothing; and the room order a manifest gets when it
// gives none.
#include "DataWin.h"
#include "DatawinTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The builder's message for the manifest ("" when it builds).
std::string BuildFault(const std::string& manifest) {
    try {
        datawin::Build(manifest, "");
    } catch (const datawin::BuildError& error) {
        return error.what();
    }
    return "";
}

TEST(DatawinManifest, SyntaxErrorsGiveLineAndColumn) {
    const struct {
        const char* manifest;
        const char* message;
    } cases[] = {
        {"{\n  \"rooms\": [\n    {\"name\": \"a\",}\n  ]\n}",
         "the manifest is not valid JSON at line 3, column 18: unexpected character"},
        {"{\"rooms\": [\n", "the manifest is not valid JSON at line 2, column 1: unexpected end of data"},
        {"{\"a\": 1 // note\n}", "the manifest is not valid JSON at line 1, column 9: "},
        {"{}\n{}", "the manifest is not valid JSON at line 2, column 1: "},
        {"{}\n  x", "the manifest is not valid JSON at line 2, column 3: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        EXPECT_EQ(BuildFault(c.manifest).rfind(c.message, 0), 0u) << BuildFault(c.manifest);
    }
}

TEST(DatawinManifest, UnknownKeysAndDanglingIndicesAreRefusedWithTheirPath) {
    const struct {
        const char* manifest;
        const char* message;
    } cases[] = {
        // Keys no writer knows, at the top and deep down.
        {R"({"room": []})", "room: unknown key"},
        {R"({"rooms": [{"name": "r", "instnces": []}]})", "rooms[0].instnces: unknown key"},
        {R"({"objects": [{"name": "o", "events": [{"type": 0, "nmber": 0}]}]})",
         "objects[0].events[0].nmber: unknown key"},
        {R"({"rooms": [{"layers": [{"type": 4, "tilemap": {"cels": []}}]}]})",
         "rooms[0].layers[0].tilemap.cels: unknown key"},
        // Instances of objects that are not there, and other indices that name nothing.
        {R"({"objects": [{"name": "o"}], "rooms": [{"instances": [{"object": 0}, {"object": 1}]}]})",
         "rooms[0].instances[1].object: no entry 1 in \"objects\""},
        {R"({"objects": [null], "rooms": [{"instances": [{"object": 0}]}]})",
         "rooms[0].instances[0].object: no entry 0 in \"objects\""},
        {R"({"rooms": [{"name": "a"}], "header": {"room_order": [0, 1]}})",
         "header.room_order[1]: no entry 1 in \"rooms\""},
        {R"({"objects": [{"sprite": 2}]})", "objects[0].sprite: no entry 2 in \"sprites\""},
        {R"({"objects": [{"parent": 0}, {"parent": 5}]})", "objects[1].parent: no entry 5 in \"objects\""},
        {R"({"code": [{"name": "a"}], "scripts": [{"name": "s", "code": 3}]})",
         "scripts[0].code: no code entry 3"},
        {R"({"code": [{"name": "a"}], "globals": ["a", "b"]})", "globals[1]: no code entry named \"b\""},
        {R"({"rooms": [{"layers": [{"type": 4, "tilemap": {"tileset": 0}}]}]})",
         "rooms[0].layers[0].tilemap.tileset: no entry 0 in \"tilesets\""},
        {R"({"page_entries": [{"texture": 1}], "textures": [{"pixels": {"fill": 0}, "width": 1, "height": 1}]})",
         "page_entries[0].texture: no entry 1 in \"textures\""},
        {R"({"sprites": [{"name": "s", "frames": [0]}]})",
         "sprites[0].frames[0]: no entry 0 in \"page_entries\""},
        {R"({"rooms": [{"instances": [], "layers": [{"type": 2, "instances": [7]}]}]})",
         "rooms[0].layers[0].instances[0]: no instance with id 7 in rooms[0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        EXPECT_EQ(BuildFault(c.manifest), c.message);
    }
}

TEST(DatawinManifest, KnownKeysAndIndicesThatNameEntriesBuild) {
    const char* const manifests[] = {
        // None (-1) names no entry, and an index given as a text is written as stored.
        R"({"objects": [{"sprite": -1, "parent": -1, "mask": -1}, {"sprite": "0x80000005", "parent": "7"}]})",
        // Keys of a later format version are known, though not written.
        R"({"version": 7, "header": {"window_width": 320, "game_speed": 30},
            "objects": [{"physics": {"friction": 0.5}}]})",
        R"({"version": 8, "objects": [{"physics": {"friction": 0.5, "awake": false}}]})",
        // The option constants are names of the game's choosing.
        R"({"options": {"constants": {"anything": "1"}}})",
        R"({"objects": [{"name": "o"}], "rooms": [{"instances": [{"object": 0, "id": 100001}],
            "layers": [{"type": 2, "instances": [100001]}]}], "header": {"room_order": [0]}})",
    };
    for (const char* manifest : manifests) {
        SCOPED_TRACE(manifest);
        EXPECT_EQ(BuildFault(manifest), "");
    }
}

TEST(DatawinManifest, WithoutARoomOrderEveryRoomRunsAsListed) {
    const struct {
        const char* manifest;
        const char* order;
    } cases[] = {
        {R"({"rooms": [{"name": "a"}, null, {"name": "c"}]})", "[ 0, 2 ]"},
        {R"({"rooms": [{"name": "a"}, {"name": "b"}], "header": {"project": "p"}})", "[ 0, 1 ]"},
        {R"({"rooms": [{"name": "a"}, {"name": "b"}], "header": {"room_order": [1]}})", "[ 1 ]"},
        {R"({"rooms": [{"name": "a"}], "header": {"room_order": []}})", "[ ]"},
        {R"({})", "[ ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        datawin_test::Json header = datawin_test::ListedContent(datawin::Build(c.manifest, ""), "GEN8");
        ASSERT_NE(header, nullptr);
        json_object* order = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(header.get(), "room_order", &order));
        EXPECT_STREQ(json_object_to_json_string_ext(order, JSON_C_TO_STRING_SPACED), c.order);
    }
}

} // namespace
