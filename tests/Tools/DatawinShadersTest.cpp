// The shader chunk through the builder, the lister and the runner's reader:
// the GLSL files of the manifest land in the second stage pair, one-sided
// pairs keep their one text, empty slots stay empty, and malformed chunks
// are refused.
#include "DataWin.h"
#include "DatawinTestSupport.h"

#include "../Run/GameFileTestSupport.h"
#include "Graphics/GraphicsShader.h"
#include "Platform/GameDataCursor.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds a game file from a manifest of shaders and checks its SHDR chunk from two sides: the
// lister's JSON compared as a whole, and the table the runner's reader fills. The fixture first
// writes the shader texts into a temporary directory, which Build hands to the builder along with
// the manifest. Read then finds the chunk in the built bytes and runs the reader over it. The
// shader table is reached through free functions and outlives a test, so TearDown resets it.
constexpr const char* kVertexText = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
constexpr const char* kPixelText = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
// Deliberately not GLSL: the runner must hand this text back as the record's error. It holds no
// quote or newline, so the lister test can paste it into JSON without Quoted.
constexpr const char* kErrorText = "vertex build failed: line 2";

class DatawinShadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = gamefile_test::TempPath("shaders");
        std::filesystem::create_directories(m_dir);
        Write("sh.vsh", kVertexText);
        Write("sh.fsh", kPixelText);
        Write("bad.vsh", kErrorText);
    }
    void TearDown() override {
        Shader_ResetState();
        std::filesystem::remove_all(m_dir);
    }
    void Write(const std::string& name, const std::string& text) {
        // The bytes are the text alone, without a terminating zero.
        gamefile_test::WriteFile(m_dir + "/" + name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Ids are positions in this list: the pair is 0, the empty slot 1, the one-sided pair 2. The
    // last leaves out "type" and "attributes", which are expected back as 0 and an empty list.
    std::vector<uint8_t> Build() {
        return datawin::Build(R"({"shaders": [
            {"name": "sh_pair", "type": 1, "vertex": "sh.vsh", "fragment": "sh.fsh",
             "attributes": ["in_Position", "in_Colour"]},
            null,
            {"name": "sh_broken", "vertex": "bad.vsh"}
        ]})",
                              m_dir);
    }
    // Reads the file's shader chunk; false with *what when it is refused.
    bool Read(std::vector<uint8_t>& file, const char** what) {
        // The body follows the file's and the chunk's headers, so a real offset is not 0, and 0
        // can stand for a chunk that was not found.
        const size_t body = gamefile_test::ChunkBody(file, "SHDR");
        EXPECT_NE(body, 0u);
        // The reader gets the whole file beside the chunk because the chunk's entries are offsets
        // into the file.
        GameDataCursor block(file.data(), file.size());
        // The chunk's length is the word just before its body.
        GameDataCursor chunk(file.data() + body, gamefile_test::Get32(file, body - 4));
        return ReadSHDRChunk(chunk, block, what);
    }

    std::string m_dir;
};

// The text as a JSON string.
std::string Quoted(const char* text) {
    // The GLSL texts contain newlines, which a JSON string can hold only in escaped form. The
    // serialised text belongs to the json object, so it is copied into the returned string before
    // the object is released.
    datawin_test::Json value(json_object_new_string(text));
    return json_object_to_json_string(value.get());
}

TEST_F(DatawinShadersTest, TheListerShowsWhatWasWritten) {
    datawin_test::Json listed = datawin_test::ListedContent(Build(), "SHDR");
    ASSERT_NE(listed, nullptr);
    // A shader has eight stage slots. The manifest's vertex and fragment files belong in slots 2
    // and 3, and the one-sided pair fills slot 2 alone.
    const std::string expected = std::string(R"({"shaders": [
        {"name": "sh_pair", "type": 1, "stages": [null, null, )") +
                                 Quoted(kVertexText) + ", " + Quoted(kPixelText) + R"(,
          null, null, null, null], "attributes": ["in_Position", "in_Colour"]},
        null,
        {"name": "sh_broken", "type": 0, "stages": [null, null, ")" +
                                 kErrorText + R"(", null, null, null, null, null],
         "attributes": []}]})";
    datawin_test::Json want(json_tokener_parse(expected.c_str()));
    ASSERT_NE(want, nullptr) << expected;
    // The comparison is by value: the order of an object's members does not matter, the order in
    // lists does.
    EXPECT_TRUE(json_object_equal(listed.get(), want.get())) << json_object_to_json_string(listed.get());
}

TEST_F(DatawinShadersTest, TheRunnerReadsTheWrittenTable) {
    std::vector<uint8_t> file = Build();
    const char* what = nullptr;
    ASSERT_TRUE(Read(file, &what)) << what;
    // The count includes the empty slot.
    ASSERT_EQ(GetShaderCount(), 3);
    const ShaderRecord* pair = GetShader(0);
    ASSERT_NE(pair, nullptr);
    EXPECT_STREQ(pair->name, "sh_pair");
    EXPECT_EQ(pair->type, 1);
    EXPECT_STREQ(pair->stages[2], kVertexText);
    EXPECT_STREQ(pair->stages[3], kPixelText);
    EXPECT_EQ(pair->stages[0], nullptr);
    ASSERT_EQ(pair->attributes.size(), 2u);
    EXPECT_STREQ(pair->attributes[1], "in_Colour");
    // The null device compiles every pair.
    EXPECT_FALSE(pair->hasError);
    EXPECT_GE(pair->program, 0);
    // The empty slot keeps its id, so the shader after it is still number 2; its name reads as a
    // placeholder, not as null.
    EXPECT_FALSE(ShaderExists(1));
    EXPECT_STREQ(GetShaderName(1), "<undefined>");
    const ShaderRecord* broken = GetShader(2);
    ASSERT_NE(broken, nullptr);
    EXPECT_TRUE(broken->hasError);
    EXPECT_EQ(broken->error, kErrorText);
    // The failing text sits in stage slot 2, yet the error stage is 0, the vertex half of the
    // pair.
    EXPECT_EQ(broken->errorStage, 0);
    EXPECT_EQ(FindShaderByName("sh_broken"), 2);
    EXPECT_EQ(FindShaderByName("sh_none"), -1);
    std::vector<int32_t> ids;
    CollectShaderIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
}

TEST_F(DatawinShadersTest, MalformedChunksAreRefused) {
    struct Case {
        const char* what;
        // Word 0 is the shader count and word 1 the file offset of the first entry, so the byte to
        // patch is the body's offset plus 4 * word.
        size_t word; // the word of the body to overwrite
        uint32_t value;
    } const cases[] = {
        {"shader count past the chunk", 0, 1000},
        {"shader entry outside the file", 1, 0x7FFFFFF0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh build, so one overwritten word cannot affect the next case.
        std::vector<uint8_t> file = Build();
        gamefile_test::Put32(file, gamefile_test::ChunkBody(file, "SHDR") + 4 * c.word, c.value);
        const char* what = nullptr;
        EXPECT_FALSE(Read(file, &what));
        EXPECT_STREQ(what, c.what);
        // A refused chunk must leave no partly filled table behind.
        EXPECT_EQ(GetShaderCount(), 0);
    }
}

} // namespace
