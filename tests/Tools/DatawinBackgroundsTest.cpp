// The tile-set chunk through the builder and the lister: every member of a
// written entry is listed back (both entry versions, an empty slot, the
// defaults), and the manifest faults of the frame table are reported.
#include "DataWin.h"
#include "DatawinTestSupport.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

namespace {

using datawin_test::Json;

// The listed tile sets of a built manifest.
Json ListedTilesets(const std::string& manifest) {
    // The listing is held in a handle of its own because the lookup below only borrows a pointer
    // into it.
    Json content = datawin_test::ListedContent(datawin::Build(manifest, ""), "BGND");
    json_object* tilesets = nullptr;
    if (!json_object_object_get_ex(content.get(), "tilesets", &tilesets)) return nullptr;
    // The extra reference keeps the list alive once content releases the tree around it. A listing
    // without the key gives a null handle instead, which the test asserts on before comparing.
    return Json(json_object_get(tilesets));
}

// The first manifest is its own expectation, so a member that is dropped, renamed or altered on
// the way shows as a difference. The frame_length of 5000000000 does not fit in 32 bits, and the
// three rows of two frames agree with tile_count 3 and frame_count 2. The version 1 entry must
// list back without the tile members.
TEST(DatawinTilesets, EveryMemberIsListedBack) {
    const char* const written = R"([
      {"name": "ts_tiles", "transparent": true, "smooth": false, "preload": true,
       "page": {"x": 1, "y": 2, "width": 3, "height": 4, "x_offset": 5, "y_offset": 6, "crop_width": 7,
                "crop_height": 8, "original_width": 9, "original_height": 10, "texture": -1},
       "version": 2, "tile_width": 16, "tile_height": 8, "horizontal_separator": 2, "vertical_separator": 1,
       "columns": 4, "frame_count": 2, "tile_count": 3, "mask_sprite": 5, "frame_length": 5000000000,
       "frames": [[0, 0], [1, 1], [2, 1]]},
      null,
      {"name": "ts_plain", "transparent": false, "smooth": true, "preload": false, "version": 1}
    ])";
    // Absent members are written with their defaults.
    const char* const defaults = R"([{"name": "ts_empty"}])";
    // Version 2 and mask_sprite -1 are the defaults that are not zero, false or empty.
    const char* const defaultsListed = R"([
      {"name": "ts_empty", "transparent": false, "smooth": false, "preload": false, "version": 2,
       "tile_width": 0, "tile_height": 0, "horizontal_separator": 0, "vertical_separator": 0, "columns": 0,
       "frame_count": 0, "tile_count": 0, "mask_sprite": -1, "frame_length": 0, "frames": []}
    ])";
    struct Case {
        const char* manifest;
        const char* listed;
    };
    for (const Case& c : {Case{written, written}, Case{defaults, defaultsListed}}) {
        // Six sprites for the mask sprite 5 to name.
        Json listed = ListedTilesets(std::string(R"({"sprites": [{}, {}, {}, {}, {}, {}], "tilesets": )") +
                                     c.manifest + "}");
        Json expected(json_tokener_parse(c.listed));
        ASSERT_NE(listed, nullptr);
        ASSERT_NE(expected, nullptr);
        // The comparison covers the whole tree, so an extra listed member fails it just as a
        // missing one does.
        EXPECT_TRUE(json_object_equal(listed.get(), expected.get()))
            << json_object_to_json_string(listed.get());
    }
}

TEST(DatawinTilesets, FrameTableFaultsAreReported) {
    struct Case {
        const char* tilesets;
        const char* message;
    };
    // In turn: rows of two and one frames, one row where tile_count says 4, one frame in a row
    // where frame_count says 2, and a number in place of the table.
    const Case cases[] = {
        {R"([{"frames": [[1, 2], [3]]}])", "every tile has as many frames"},
        {R"([{"tile_count": 4, "frames": [[1]]}])",
         "the table must have tile_count rows of frame_count tiles"},
        {R"([{"frame_count": 2, "frames": [[1]]}])",
         "the table must have tile_count rows of frame_count tiles"},
        {R"([{"frames": 3}])", "\"frames\" must be a list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tilesets);
        try {
            datawin::Build(std::string(R"({"tilesets": )") + c.tilesets + "}", "");
            ADD_FAILURE() << "built";
        } catch (const datawin::BuildError& error) {
            // A substring is enough, which leaves room for the place of the fault in the message.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

} // namespace
