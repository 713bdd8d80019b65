// The texture group, page entry and embedded image chunks through the
// builder and the lister: every member is listed back, absent ones with
// their defaults; tile sets and embedded images name page entries by index,
// and an index with no entry is reported.
#include "DataWin.h"
#include "DatawinTestSupport.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <stdexcept>
#include <string>

namespace {

using datawin_test::Json;

// The listed content of a chunk of a built manifest (null when absent).
Json Listed(const std::string& manifest, const char* wanted) {
    return datawin_test::ListedContent(datawin::Build(manifest, ""), wanted);
}

// The order of the texture chunks in a built file.
std::string TextureChunkOrder(const std::string& manifest) {
    Json root(json_tokener_parse(datawin::Dump(datawin::Build(manifest, "")).c_str()));
    json_object* chunks = nullptr;
    json_object_object_get_ex(root.get(), "chunks", &chunks);
    std::string order;
    for (size_t i = 0; i < json_object_array_length(chunks); ++i) {
        json_object* tag = nullptr;
        json_object_object_get_ex(json_object_array_get_idx(chunks, i), "tag", &tag);
        const std::string name = json_object_get_string(tag);
        if (name == "TGIN" || name == "TPAG" || name == "EMBI" || name == "BGND") order += name + " ";
    }
    return order;
}

constexpr const char* kPageEntry =
    R"({"x": 1, "y": 2, "width": 3, "height": 4, "x_offset": 5, "y_offset": 6, "crop_width": 7,
        "crop_height": 8, "original_width": 9, "original_height": 10, "texture": -1})";

TEST(DatawinTextures, EveryMemberIsListedBack) {
    const std::string manifest = std::string(R"({
      "texture_groups": [
        {"name": "Level1", "directory": "tex", "extension": ".png", "load_type": 1,
         "textures": ["0", "2"], "sprites": ["5"], "fonts": [], "tilesets": ["1", "-1"]},
        {"name": "__VV__system"}],
      "page_entries": [)") + kPageEntry +
                                 R"(, {}],
      "embedded_images": [{"name": "fallbacktexture", "page": 1}, {"name": "pt_shape_disk"}],
      "tilesets": [{"name": "ts", "version": 1, "page": 0}]
    })";
    struct Case {
        const char* tag;
        std::string listed;
    };
    const Case cases[] = {
        {"TGIN", R"({"version": 1, "texture_groups": [
            {"name": "Level1", "directory": "tex", "extension": ".png", "load_type": 1,
             "textures": [0, 2], "sprites": [5], "fonts": [], "tilesets": [1, -1]},
            {"name": "__VV__system", "directory": null, "extension": null, "load_type": 0,
             "textures": [], "sprites": [], "fonts": [], "tilesets": []}]})"},
        {"TPAG", std::string(R"({"page_entries": [)") + kPageEntry +
                     R"(, {"x": 0, "y": 0, "width": 0, "height": 0, "x_offset": 0, "y_offset": 0,
                           "crop_width": 0, "crop_height": 0, "original_width": 0, "original_height": 0,
                           "texture": 0}]})"},
        {"EMBI", R"({"version": 1, "embedded_images": [{"name": "fallbacktexture", "page": 1},
                                                        {"name": "pt_shape_disk", "page": null}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Json listed = Listed(manifest, c.tag);
        Json expected(json_tokener_parse(c.listed.c_str()));
        ASSERT_NE(listed, nullptr);
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(json_object_equal(listed.get(), expected.get()))
            << json_object_to_json_string(listed.get());
    }
    // The tile set's page index is the entry's offset: it lists the entry.
    Json tilesets = Listed(manifest, "BGND");
    json_object* list = nullptr;
    json_object* page = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(tilesets.get(), "tilesets", &list));
    ASSERT_TRUE(json_object_object_get_ex(json_object_array_get_idx(list, 0), "page", &page));
    Json entry(json_tokener_parse(kPageEntry));
    EXPECT_TRUE(json_object_equal(page, entry.get())) << json_object_to_json_string(page);
    // Groups, then entries and images, before the tile sets that name them.
    EXPECT_EQ(TextureChunkOrder(manifest), "TGIN TPAG EMBI BGND ");
}

TEST(DatawinTextures, MissingPageEntriesAreReported) {
    struct Case {
        const char* manifest;
        const char* message;
    };
    const Case cases[] = {
        {R"({"page_entries": [{}], "embedded_images": [{"name": "a", "page": 1}]})",
         "embedded_images[0].page: no entry 1 in \"page_entries\""},
        {R"({"embedded_images": [{"name": "a", "page": 0}]})",
         "embedded_images[0].page: no entry 0 in \"page_entries\""},
        {R"({"page_entries": [], "tilesets": [{"name": "t", "version": 1, "page": -1}]})",
         "tilesets[0].page: no entry -1 in \"page_entries\""},
        // Indices given as texts are written as stored; the writers find them missing.
        {R"({"page_entries": [{}], "embedded_images": [{"name": "a", "page": "1"}]})",
         "embedded_images: no page entry 1"},
        {R"({"page_entries": [], "tilesets": [{"name": "t", "version": 1, "page": "-1"}]})",
         "tilesets: no page entry -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        try {
            datawin::Build(c.manifest, "");
            ADD_FAILURE() << "built";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
