// The builder and the lister: a built file listed back chunk by chunk with
// its decoded content, the manifest faults the builder reports, and a
// malformed file listed without reading past its end.
#include "DataWin.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds game files in memory from manifest texts, lists them with Dump and checks the listing,
// which is itself JSON. Parse turns the listing into a tree owned by a Json, and At and Str pick
// values out of it by dotted path; what At returns is borrowed from that tree, so the Json must
// outlive it. The tests cover the order and content of the chunks, the object layout by format
// version, the builder's error messages and files cut short.
struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonRelease>;

// Text that is not JSON gives a null Json, which the tests assert against before they look inside.
Json Parse(const std::string& text) {
    return Json(json_tokener_parse(text.c_str()));
}

// Takes one key per turn. For "chunks.0.tag" it goes from the root to the list, to its first
// element, to that element's member. A JSON null and a missing member both come back as null, so a
// test for null cannot tell an empty slot from an absent one.
json_object* At(json_object* object, const std::string& path) {
    // "a.b.2.c": members and list positions.
    size_t start = 0;
    while (object != nullptr && start <= path.size()) {
        const size_t dot = path.find('.', start);
        const std::string key =
            path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // In a list the key is a position and has to be a number; a position past the end gives
        // null, which ends the walk.
        if (json_object_is_type(object, json_type_array))
            object = json_object_array_get_idx(object, std::stoul(key));
        else if (!json_object_object_get_ex(object, key.c_str(), &object))
            return nullptr;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return object;
}

// Everything is compared as text: a string comes without quotes, and a number or a flag as JSON
// writes it. "<missing>" stands for an absent value and also for a JSON null.
std::string Str(json_object* root, const std::string& path) {
    json_object* value = At(root, path);
    return value != nullptr ? json_object_get_string(value) : "<missing>";
}

// The second code entry has a name but no body, so it is listed with length 0. Scripts, globals
// and game_end refer to code by name or by position, and all of them are stored as positions.
const char* const kManifest = R"({
  "version": 15,
  "header": {"project": "Listed", "game_id": 5, "config": "Release", "room_order": ["1", "0"], "game_speed": 60,
             "feature_bits": "0x4"},
  "options": {"flags": "0x210", "window_colour": 255, "constants": {"@@SleepMargin": "4", "colour": "red"}},
  "languages": {"entries": ["greet", "part"],
                "languages": [{"name": "English", "region": "en", "strings": ["Hello", "Bye"]},
                              {"name": "French", "region": "fr", "strings": ["Bonjour", null]}]},
  "code": [{"asm": ".script main\n  push.s \"text\"\n  conv.s.v\n  call.i show_debug_message 1\n  pop.v.v global.g\n  push.v global.g\n  push.v global.g\n  ret.v\n"},
           {"name": "compiled_only"}],
  "scripts": [{"name": "main", "code": "main"}, null],
  "globals": ["compiled_only"],
  "game_end": [0],
  "features": ["one"],
  "strings": ["extra"]
})";

TEST(Datawin, DumpListsEveryChunkAndDecodesWhatTheBuilderWrote) {
    const std::vector<uint8_t> file = datawin::Build(kManifest, "");
    Json root = Parse(datawin::Dump(file));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(json_object_get_int64(At(root.get(), "size")), static_cast<int64_t>(file.size()));
    // The form's length leaves out its own tag and length word, eight bytes in all.
    EXPECT_EQ(json_object_get_int64(At(root.get(), "form_length")), static_cast<int64_t>(file.size() - 8));
    EXPECT_EQ(At(root.get(), "error"), nullptr);

    // The chunks follow each other to the end of the file.
    json_object* chunks = At(root.get(), "chunks");
    const char* order[] = {"GEN8", "OPTN", "LANG", "SCPT", "GLOB", "QXEN",
                           "FEAT", "CODE", "VARI", "FUNC", "STRG"};
    // Has to hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(json_object_array_length(chunks), std::size(order));
    // The first chunk follows the eight-byte file header, and each one takes eight bytes of header
    // plus its length. Ending exactly at the file's size shows that there are neither gaps nor
    // trailing bytes.
    int64_t next = 8;
    for (size_t i = 0; i < std::size(order); ++i) {
        json_object* chunk = json_object_array_get_idx(chunks, i);
        EXPECT_EQ(Str(chunk, "tag"), order[i]);
        EXPECT_EQ(json_object_get_int64(At(chunk, "offset")), next);
        next += 8 + json_object_get_int64(At(chunk, "length"));
    }
    EXPECT_EQ(next, static_cast<int64_t>(file.size()));

    struct Expect {
        const char* path;
        const char* value;
    };
    // Some values change form on the way. The speed 60 is stored as a floating-point number and
    // listed as 60.0; the script's code "main" becomes position 0 and the global "compiled_only"
    // position 1. The variable g occurs three times, once in the pop and twice in the pushes.
    const Expect expected[] = {
        {"chunks.0.content.project", "Listed"},
        {"chunks.0.content.config", "Release"},
        {"chunks.0.content.game_id", "5"},
        {"chunks.0.content.room_order.0", "1"},
        {"chunks.0.content.feature_bits", "0x4"},
        {"chunks.0.content.game_speed", "60.0"},
        {"chunks.1.content.flags", "0x210"},
        {"chunks.1.content.window_colour", "255"},
        {"chunks.1.content.constants.@@SleepMargin", "4"},
        {"chunks.1.content.constants.colour", "red"},
        {"chunks.2.content.entries.1", "part"},
        {"chunks.2.content.languages.1.region", "fr"},
        {"chunks.2.content.languages.1.strings.0", "Bonjour"},
        {"chunks.3.content.scripts.0.name", "main"},
        {"chunks.3.content.scripts.0.code", "0"},
        {"chunks.4.content.code.0", "1"},
        {"chunks.5.content.code.0", "0"},
        {"chunks.6.content.features.0", "one"},
        {"chunks.7.content.entries.1.name", "compiled_only"},
        {"chunks.7.content.entries.1.length", "0"},
        {"chunks.8.content.globals", "1"},
        {"chunks.8.content.variables.0.name", "g"},
        {"chunks.8.content.variables.0.instance_type", "-5"},
        {"chunks.8.content.variables.0.occurrences", "3"},
        {"chunks.9.content.functions.0.name", "show_debug_message"},
        {"chunks.9.content.functions.0.occurrences", "1"},
        // The code's string constants come first.
        {"chunks.10.content.strings.0", "text"},
    };
    for (const Expect& e : expected)
        EXPECT_EQ(Str(root.get(), e.path), e.value) << e.path;
    // The null string and the null script are listed as null instead of being dropped, so the
    // entries after them would keep their positions.
    EXPECT_EQ(At(root.get(), "chunks.2.content.languages.1.strings.1"), nullptr);
    EXPECT_EQ(At(root.get(), "chunks.3.content.scripts.1"), nullptr);

    // Each string appears once; "extra" is kept.
    json_object* strings = At(root.get(), "chunks.10.content.strings");
    int extra = 0;
    // The whole list is searched, so the test does not depend on where the builder puts the
    // string. Each match adds one.
    for (size_t i = 0; i < json_object_array_length(strings); ++i)
        extra += Str(strings, std::to_string(i)) == "extra";
    EXPECT_EQ(extra, 1);
}

TEST(Datawin, DumpListsObjectsInTheLayoutOfTheVersion) {
    const std::string objects =
        R"(, "code": [{"name": "c0"}, {"name": "c1"}], "objects": [null, {"name": "o", "sprite": "0x80000002",
           "solid": true, "depth": 9, "parent": "0", "mask": "4", "physics": {"use": true, "friction": 0.5,
           "kinematic": true, "points": [[1.5, 2]]},
           "events": [{"type": 4, "number": 0, "code": "c1"}, {"type": 2, "number": 3}]}]})";
    struct Case {
        int version;
        const char* friction; // "<missing>" when not stored
        const char* physics;  // the use member, "<missing>" without a block
    };
    // One version for each layout: 5 stores no physics block, 8 stores one without friction, and 9
    // has both.
    for (const Case& c :
         {Case{5, "<missing>", "<missing>"}, Case{8, "<missing>", "true"}, Case{9, "0.5", "true"}}) {
        SCOPED_TRACE(c.version);
        Json root =
            Parse(datawin::Dump(datawin::Build("{\"version\": " + std::to_string(c.version) + objects, "")));
        json_object* chunks = At(root.get(), "chunks");
        json_object* listed = nullptr;
        // The chunk is found by its tag, not by a fixed position in the list.
        for (size_t i = 0; i < json_object_array_length(chunks); ++i)
            if (Str(json_object_array_get_idx(chunks, i), "tag") == "OBJT")
                listed = At(json_object_array_get_idx(chunks, i), "content.objects");
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(At(listed, "0"), nullptr) << "an empty slot";
        EXPECT_EQ(Str(listed, "1.name"), "o");
        // The sprite is listed as a signed 32-bit number: 0x80000002 is 2147483650, and less
        // 4294967296 that is -2147483646.
        EXPECT_EQ(Str(listed, "1.sprite"), "-2147483646");
        EXPECT_EQ(Str(listed, "1.solid"), "true");
        // The manifest does not give "visible"; objects are visible by default.
        EXPECT_EQ(Str(listed, "1.visible"), "true");
        EXPECT_EQ(Str(listed, "1.depth"), "9");
        EXPECT_EQ(Str(listed, "1.parent"), "0");
        EXPECT_EQ(Str(listed, "1.mask"), "4");
        EXPECT_EQ(Str(listed, "1.physics.use"), c.physics);
        EXPECT_EQ(Str(listed, "1.physics.friction"), c.friction);
        if (c.version >= 6) {
            EXPECT_EQ(Str(listed, "1.physics.points.0.0"), "1.5");
        }
        // Events are listed by type, so type 2 comes before type 4 although the manifest gives it
        // second. Without "code" the event's code is -1.
        EXPECT_EQ(Str(listed, "1.events.0.type"), "2");
        EXPECT_EQ(Str(listed, "1.events.0.number"), "3");
        EXPECT_EQ(Str(listed, "1.events.0.code"), "-1");
        EXPECT_EQ(Str(listed, "1.events.1.type"), "4");
        EXPECT_EQ(Str(listed, "1.events.1.code"), "1");
    }
}

TEST(Datawin, BuilderReportsManifestFaults) {
    const struct {
        const char* manifest;
        const char* message;
    } cases[] = {
        {"{", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"version": 300})", "\"version\" must be 1 to 255"},
        {R"({"code": [{"asm": ".script main\n  nonsense\n"}]})", "line 2"},
        {R"({"code": [{"other": 1}]})", "needs \"qxa\", \"asm\" or \"name\""},
        {R"({"code": [{"qxa": "/nonexistent/x.qxa"}]})", "cannot read /nonexistent/x.qxa"},
        {R"({"code": [{"name": "a"}], "scripts": [{"name": "s", "code": "b"}]})",
         "no code entry named \"b\""},
        {R"({"languages": {"entries": ["a"], "languages": [{"name": "x", "strings": []}]}})",
         "one string per entry"},
        {R"({"extra_chunks": [{"tag": "TOOLONG"}]})", "four characters"},
        {R"({"version": 7, "code": [{"asm": ".script main\n  popz.v\n"}]})",
         "has no form in format version 7"},
        {R"({"header": {"game_id": "twelve"}})", "\"game_id\" must be an integer"},
        {R"({"objects": [{"events": [{"number": 0}]}]})", "each event needs a \"type\" from 0 to 255"},
        {R"({"code": [{"name": "a"}], "objects": [{"events": [{"type": 3, "code": "b"}]}]})",
         "objects[0].events[0].code: no code entry named \"b\""},
        {R"({"objects": [{"physics": {"points": [[1]]}}]})", "each point is [x, y]"},
        {R"({"objects": [{"physics": {"density": "x"}}]})", "\"density\" must be a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        // Only BuildError is caught: a fault that surfaced as some other exception would fail the
        // test, even with the right words in it.
        try {
            datawin::Build(c.manifest, "");
            ADD_FAILURE() << "no error";
        } catch (const datawin::BuildError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(Datawin, DumpOfAMalformedFileStopsWithAnError) {
    std::vector<uint8_t> file = datawin::Build(kManifest, "");
    // Six bytes are less than the file header. Forty hold both headers, 16 bytes, but only 24
    // bytes of GEN8's body. The last cut keeps GEN8 whole and stops four bytes into the next
    // chunk's header, so the error comes from following the header's text references.
    const struct {
        const char* name;
        size_t keep;
        const char* error;
    } cases[] = {
        {"short", 6, "read past the end of the file"},
        {"cut body", 40, "chunk GEN8 past the end of the file"},
        // The header's texts stand in the string chunk, which is cut off.
        {"cut strings", 8 + 8 + 184 + 4, "string reference outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(c.keep));
        Json root = Parse(datawin::Dump(cut));
        ASSERT_NE(root, nullptr);
        // Dump does not throw on a damaged file: it still returns valid JSON, with the reason in
        // the root's "error" member.
        EXPECT_NE(Str(root.get(), "error").find(c.error), std::string::npos) << Str(root.get(), "error");
    }
}

} // namespace
