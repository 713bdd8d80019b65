// The builder's rooms chunk listed back: every value of a manifest with
// every layer type, views, instances, creation code and sequences reads back
// unchanged; tile cells go out in runs and come back whole; the defaults of
// absent keys are the record defaults.
#include "DataWin.h"
#include "DatawinTestSupport.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drops one reference, which frees a parsed tree together with its children. Only roots belong in
// a Json; pointers looked up inside a tree are borrowed and must not be put.
struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonRelease>;

// Serves as both input and expectation, so the values mostly differ from the defaults to make a
// lost key visible. Indices such as the object "3" or the tileset "2" are texts because the
// manifest has no such entries, and a text is stored without being looked up. The same holds for
// the instance "100002", while 100001 is a number and names the instance above. Colours such as
// 2147483903 are over the signed 32-bit range and must come back unsigned. The closing nulls check
// that empty slots survive in the instance, layer and room lists.
const char* const kRooms = R"([
  {"name": "rm_all", "caption": "All", "width": 800, "height": 600, "speed": 45, "persistent": true,
   "colour": 1193046, "show_colour": false, "creation_code": 1, "views_enabled": true,
   "clear_view_background": true, "clear_display_buffer": false, "layer_format": 3,
   "physics": {"enabled": true, "gravity_x": 1.5, "gravity_y": -3, "pixels_to_metres": 0.125},
   "views": [{"visible": true, "x": 4, "y": 5, "width": 320, "height": 240, "port_x": 6, "port_y": 7,
              "port_width": 640, "port_height": 480, "border_h": 8, "border_v": 9, "speed_h": 10,
              "speed_v": 11, "follow": 12}],
   "instances": [{"x": 1, "y": 2, "object": "3", "id": 100001, "creation_code": 0, "scale_x": 1.5,
                  "scale_y": 2.5, "image_speed": 0.5, "image_index": 4, "colour": 2164195328, "angle": 45,
                  "pre_create_code": 1}, null],
   "sequences": [4, 5],
   "layers": [
     {"name": "Backgrounds_1", "id": 10, "type": 1, "depth": 300, "x": 1.5, "y": -2, "speed_x": 0.25,
      "speed_y": 0.5, "visible": false, "effect_enabled": true, "effect_type": "fx_blur",
      "effect_properties": [{"kind": 0, "name": "g_Radius", "value": "0.5"},
                            {"kind": 1, "name": "g_Tint", "value": "#FF0000FF"}],
      "background": {"visible": true, "foreground": true, "sprite": "7", "tile_h": true, "tile_v": false,
                     "stretch": true, "colour": 2147483903, "first_frame": 2, "animation_speed": 15,
                     "speed_type": 1}},
     {"name": "Instances", "id": 11, "type": 2, "depth": 0, "instances": [100001, "100002"]},
     {"name": "Assets", "id": 12, "type": 3, "depth": -100,
      "assets": {"tiles": [{"x": 1, "y": 2, "sprite": 3, "source_x": 4, "source_y": 5, "width": 6,
                            "height": 7, "scale_x": 2, "scale_y": 3, "colour": 4294967295}],
                 "sprites": [{"name": "graphic_1", "sprite": "8", "x": 9, "y": 10, "scale_x": 0.5, "scale_y": 2,
                              "colour": 16777215, "animation_speed": 1.5, "speed_type": 1, "frame": 2,
                              "rotation": 30}],
                 "sequences": [{"name": "seq_1", "sequence": 2, "x": 3, "y": 4, "head": 1.5, "rotation": 90}],
                 "particles": [{"name": "ps_1", "system": 5, "x": 6, "y": 7, "rotation": 45}],
                 "texts": [{"name": "text_1", "x": 1, "y": 2, "font": 3, "angle": 10, "origin_x": 0.5,
                            "origin_y": 0.25, "text": "Hello", "alignment": 258, "char_spacing": 1,
                            "line_spacing": 2, "frame_width": 100, "frame_height": 50, "wrap": true}]}},
     {"name": "Tiles_1", "id": 13, "type": 4, "depth": 100,
      "tilemap": {"tileset": "2", "width": 4, "height": 3, "cells": [7, 7, 7, 7, 1, 2, 3, 3, 0, 0, 0, 9]}},
     {"name": "Effect_1", "id": 14, "type": 6, "depth": -200, "effect_type": "fx_tint"},
     null
   ]},
  null
])";

// The rooms chunk's content in the listing of a built file.
json_object* ListedRooms(json_object* root) {
    // The returned list is borrowed from root, so the caller has to keep root alive while reading
    // it.
    json_object* chunks = nullptr;
    json_object_object_get_ex(root, "chunks", &chunks);
    for (size_t i = 0; i < json_object_array_length(chunks); ++i) {
        json_object* chunk = json_object_array_get_idx(chunks, i);
        json_object* tag = nullptr;
        json_object* content = nullptr;
        json_object* rooms = nullptr;
        // The order of the conditions matters: each lookup fills the pointer that the next one
        // reads. A chunk that fails any of them is passed over.
        if (json_object_object_get_ex(chunk, "tag", &tag) &&
            std::strcmp(json_object_get_string(tag), "ROOM") == 0 &&
            json_object_object_get_ex(chunk, "content", &content) &&
            json_object_object_get_ex(content, "rooms", &rooms))
            return rooms;
    }
    return nullptr;
}

// Every value of want is in got at the same place (numbers equal as
// numbers, flags as true or false); got may hold more.
void ExpectContains(json_object* want, json_object* got, const std::string& path) {
    // The traces pile up through the recursion, so a failure deep in a layer is reported with its
    // full path, such as rooms.0.layers.2.assets.
    SCOPED_TRACE(path);
    // In json-c a JSON null is a null pointer, so this has to come before anything that asks for a
    // type.
    if (want == nullptr) {
        EXPECT_EQ(got, nullptr);
        return;
    }
    // A failed ASSERT returns from this call only. The caller goes on with the remaining members,
    // so one run can report several differences.
    ASSERT_NE(got, nullptr);
    // The expected value picks the comparison, and the json-c getters convert the listed value to
    // that type.
    switch (json_object_get_type(want)) {
    case json_type_object: {
        json_object_object_foreach(want, key, value) {
            json_object* member = nullptr;
            // Checked apart from the value, because an absent member also arrives as null and
            // would satisfy an expected null.
            EXPECT_TRUE(json_object_object_get_ex(got, key, &member)) << key;
            ExpectContains(value, member, path + "." + key);
        }
        break;
    }
    case json_type_array:
        // Unlike objects, arrays may not hold more than expected. The equal length also keeps the
        // loop inside both lists.
        ASSERT_EQ(json_object_array_length(got), json_object_array_length(want));
        for (size_t i = 0; i < json_object_array_length(want); ++i)
            ExpectContains(json_object_array_get_idx(want, i), json_object_array_get_idx(got, i),
                           path + "." + std::to_string(i));
        break;
    case json_type_boolean:
        EXPECT_EQ(json_object_get_boolean(got), json_object_get_boolean(want));
        break;
    case json_type_int:
    case json_type_double:
        // Comparing as doubles lets an expected 2 match a listed 2.0.
        EXPECT_EQ(json_object_get_double(got), json_object_get_double(want));
        break;
    case json_type_null:
    case json_type_string:
        // For a number json_object_get_string gives its JSON text, so the expected "3" matches a
        // listed 3.
        EXPECT_STREQ(json_object_get_string(got), json_object_get_string(want));
        break;
    }
}

TEST(DatawinRooms, EveryValueOfEveryLayerTypeReadsBack) {
    const std::string manifest =
        std::string(R"({"code": [{"name": "c0"}, {"name": "c1"}], "rooms": )") + kRooms + "}";
    // The listing is parsed back from the dumped text, so the check covers the builder, the reader
    // and the printed JSON together.
    Json root(json_tokener_parse(datawin::Dump(datawin::Build(manifest, "")).c_str()));
    json_object* listed = ListedRooms(root.get());
    ASSERT_NE(listed, nullptr);
    Json want(json_tokener_parse(kRooms));
    ExpectContains(want.get(), listed, "rooms");
}

// Reading the cells back cannot show how they were stored, so this test looks at the bytes of the
// file itself.
TEST(DatawinRooms, TileCellsGoOutInRuns) {
    const std::string manifest = R"({"rooms": [{"name": "rm", "layers": [{"name": "t", "type": 4,
        "tilemap": {"tileset": "0", "width": 7, "height": 1, "cells": [7, 7, 7, 7, 1, 2, 5]}}]}]})";
    const std::vector<uint8_t> file = datawin::Build(manifest, "");
    // The runs: a repeat of four 7s, then three literal cells.
    const uint8_t runs[] = {0x83, 7, 0, 0, 0, 3, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0};
    // The whole file is searched, so the test does not depend on where the chunk or the layer
    // lies.
    const auto found = std::search(file.begin(), file.end(), std::begin(runs), std::end(runs));
    EXPECT_NE(found, file.end());
}

// The empty view and the empty instance are there so that their own defaults are written too.
TEST(DatawinRooms, AbsentKeysGiveTheRecordDefaults) {
    Json root(json_tokener_parse(
        datawin::Dump(datawin::Build(R"({"rooms": [{"views": [{}], "instances": [{}]}]})", "")).c_str()));
    json_object* listed = ListedRooms(root.get());
    // Defaults that are not zero matter most here, such as the 640 by 480 size, the colour
    // 12632256 (0xC0C0C0) and the -1 for no code entry. An expected null still requires the key to
    // be listed.
    Json want(json_tokener_parse(R"([{"name": null, "caption": null, "width": 640, "height": 480, "speed": 30,
        "persistent": false, "colour": 12632256, "show_colour": true, "creation_code": -1,
        "views_enabled": false, "clear_display_buffer": true, "layer_format": 2, "layers": null,
        "legacy_backgrounds": 0, "legacy_tiles": 0,
        "views": [{"visible": false, "width": 640, "height": 480, "port_width": 640, "port_height": 480,
                   "border_h": 32, "border_v": 32, "speed_h": -1, "speed_v": -1, "follow": -1}],
        "instances": [{"scale_x": 1, "scale_y": 1, "image_speed": 1, "colour": 4294967295,
                       "creation_code": -1, "pre_create_code": -1}]}])"));
    ExpectContains(want.get(), listed, "rooms");
}

// Without a "last_instance_id" the header counts on from the largest room
// instance id (numbers or number texts), never from below it.
TEST(DatawinRooms, TheLastInstanceIdDefaultsToTheLargestRoomInstanceId) {
    struct Case {
        const char* manifest;
        int64_t last;
    };
    // The first case takes 100007, given as a text in the second room, over the numbers 100001 and
    // 100003. An id of 5 or no rooms at all leaves the floor of 100000. In the last case the given
    // 100002 stands even though an instance has the larger id 100009.
    const Case cases[] = {
        {R"({"rooms": [{"instances": [{"id": 100001}]}, {"instances": [{"id": "100007"}, {"id": 100003}]}]})",
         100007},
        {R"({"rooms": [{"instances": [{"id": 5}]}]})", 100000},
        {R"({"rooms": []})", 100000},
        {R"({"header": {"last_instance_id": 100002}, "rooms": [{"instances": [{"id": 100009}]}]})", 100002},
    };
    for (const Case& c : cases) {
        // The handle stays in scope for the whole pass because last points into its tree.
        const auto header = datawin_test::ListedContent(datawin::Build(c.manifest, ""), "GEN8");
        ASSERT_NE(header, nullptr) << c.manifest;
        json_object* last = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(header.get(), "last_instance_id", &last)) << c.manifest;
        EXPECT_EQ(json_object_get_int64(last), c.last) << c.manifest;
    }
}

} // namespace
