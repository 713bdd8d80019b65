// Vertex formats, the vertex builder and vertex buffers through their
// built-ins, drawn on the recording device: format layouts and ids, the
// builder's messages and order warning, colour bytes, submission ranges,
// chunked long lists, freezing, sizes, copies and update alignment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Function.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Graphics/BufferBuiltins.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsVertexBuffer.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Graphics/VertexBuiltins.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "Run/RuntimeChecks.h"

namespace {

using namespace runtime_test;

// The kind half of a reference value, which sits above the 32-bit index. The tests pair these with
// indices that were not created to reach the error paths.
constexpr int32_t kRefVertexBuffer = 0x8000002;
constexpr int32_t kRefVertexFormat = 0x8000003;

// Fixture for the built-in tests. Calls go by name through CallBuiltin, their results stay in
// m_results, and the recording device turns device calls into text lines that the tests search.
// Since draws may wait in the batcher, a test that looks at them has to flush first, which Draws
// does.
class VertexBufferTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        RegisterBuiltinRows(kVertexBuiltins);
        RegisterBuiltinRows(kBufferBuiltins);
        // The device is set before the built-in programs are created and the render state is
        // applied, because both work on the current device.
        SetGpuDevice(&device);
        RenderState_ResetState();
        StateCache_ResetState();
        Batch_ResetState();
        std::string error;
        // A fatal failure here makes gtest skip the test body but still run TearDown, so TearDown
        // has to cope with a setup that stopped at this point.
        ASSERT_TRUE(CreateBuiltinPrograms(&error)) << error;
        g_RenderStateManager.ApplyAll();
        // Drops the lines recorded during setup, so that a test sees just the device calls it
        // caused itself.
        device.ClearLines();
    }
    void TearDown() override {
        // ReleaseModeWritesInCallOrderWithoutChecks switches the checks off. Turning them on here
        // keeps later tests unaffected even if that test stops halfway.
        SetRuntimeChecks(true);
        // The flush comes first because queued draws still need the buffers, formats and device
        // objects that the next steps release. The device pointer is cleared after those releases,
        // as they go through the device.
        FlushBatch();
        VertexBuffers_ResetState();
        VertexFormats_ResetState();
        DeleteAllBuffers();
        ReleaseBatcherDeviceObjects();
        ReleaseDeviceStateCache();
        SetGpuDevice(nullptr);
        Batch_ResetState();
        StateCache_ResetState();
        RenderState_ResetState();
        m_results.clear();
        m_values.clear();
        EndRuntimeTest();
        m_registry.Remove();
    }

    // A call that must not raise (a raised message fails the test).
    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        try {
            // A new deque element holds the result, so the returned reference survives later calls
            // until m_results is cleared in TearDown.
            return CallBuiltin(m_results.emplace_back(), name, args);
        } catch (const VVQXLException& e) {
            ADD_FAILURE() << name << ": " << e.what();
            // There is no result to return after a raise, so the exception goes on and ends the
            // test body.
            throw;
        }
    }
    // Runs a call and gives back the message it raised. An empty string means the call went
    // through, which is how the tests below check for success as well.
    std::string Raised(const char* name, std::initializer_list<RValue*> args) {
        return RaisedBy([&] { CallBuiltin(m_results.emplace_back(), name, args); });
    }
    // Copies a value into m_values and returns its address. Tests hold these pointers across many
    // later Keep calls, so m_values must not move its elements when it grows.
    RValue* Keep(const RValue& value) {
        RValue* kept = &m_values.emplace_back();
        CopyRValue(kept, &value);
        return kept;
    }

    // A format from the named add built-ins.
    RValue* Format(std::initializer_list<const char*> adds) {
        // The format under construction is shared state, not an argument: the add calls extend
        // whatever the last begin started, and end turns it into a reference. A format must
        // therefore be ended before another is begun.
        Call("vertex_format_begin", {});
        for (const char* add : adds)
            Call(add, {});
        return Keep(Call("vertex_format_end", {}));
    }
    RValue* PositionColour() { return Format({"vertex_format_add_position", "vertex_format_add_colour"}); }
    // A buffer of n position-colour vertices.
    RValue* Filled(RValue* format, int n) {
        RValue* buffer = Keep(Call("vertex_create_buffer", {}));
        Call("vertex_begin", {buffer, format});
        for (int i = 0; i < n; ++i) {
            // The x coordinate is the vertex index, so that vertices differ and a copy taken from
            // the wrong place can be told apart.
            Call("vertex_position", {buffer, Real(i), Real(0)});
            Call("vertex_colour", {buffer, Real(0xFFFFFF), Real(1)});
        }
        Call("vertex_end", {buffer});
        return buffer;
    }
    // The cast keeps the low 32 bits of the reference, which are the buffer index, and drops the
    // kind above them.
    VertexBuffer* Record(const RValue* buffer) { return GetVertexBuffer(static_cast<int32_t>(buffer->v64)); }
    // A value of another kind becomes -12345, a number no test expects, so a wrong kind fails the
    // comparison instead of reading the union as a double.
    static double Number(const RValue& value) { return value.kind == VALUE_REAL ? value.val : -12345.0; }

    // The draw lines ("Draw topology count first") after the batch is flushed.
    std::vector<std::string> Draws() {
        // Submitted vertices may still be waiting in the batcher; without the flush their draw
        // lines would be missing.
        FlushBatch();
        std::vector<std::string> draws;
        for (const std::string& line : device.Lines())
            if (line.rfind("Draw ", 0) == 0) draws.push_back(line);
        return draws;
    }
    static uint32_t DrawCount(const std::string& line) {
        // The fields start at zero, so a line that does not parse yields a count of 0.
        unsigned topology = 0, count = 0, first = 0;
        std::sscanf(line.c_str(), "Draw %u %u %u", &topology, &count, &first);
        return count;
    }

    GpuDeviceRecording device;
    std::deque<RValueHolder> m_results;
    EmptyBuiltinRegistry m_registry;
};

// Builds a three-element format and compares its reference, its record and its script-side
// description, then checks how ids are handed out.
TEST_F(VertexBufferTest, FormatsPackTheirElementsAndDescribeThemselves) {
    RValue* format =
        Format({"vertex_format_add_position_3d", "vertex_format_add_colour", "vertex_format_add_texcoord"});
    ASSERT_EQ(format->kind, VALUE_REF);
    // A reference is the kind shifted up by 32 bits with the id below it. The first custom format
    // has exactly kCustomVertexFormatBit as its id, and later ones count up from there.
    EXPECT_EQ(format->v64, (int64_t{kRefVertexFormat} << 32) | kCustomVertexFormatBit);
    const VertexFormat* record = FindVertexFormat(kCustomVertexFormatBit);
    ASSERT_NE(record, nullptr);
    // One bit per usage: usages 1, 2 and 4 give 0x02 + 0x04 + 0x10 = 0x16. The element mask
    // instead has one bit per element position, so three elements give 0x7.
    EXPECT_EQ(record->usageMask, 0x16u);
    EXPECT_EQ(record->elementMask, 0x7u);

    RValue& info = Call("vertex_format_get_info", {format});
    ASSERT_EQ(info.kind, VALUE_OBJECT);
    EXPECT_EQ(Number(*info.pObject->FindProperty("stride")), 24);
    EXPECT_EQ(Number(*info.pObject->FindProperty("num_elements")), 3);
    RValue* elements = info.pObject->FindProperty("elements");
    ASSERT_EQ(elements->kind, VALUE_ARRAY);
    // Elements are packed without gaps, so an offset is the sum of the sizes before it: 0, then
    // 12, then 12 + 4 = 16. Adding the last size, 8, gives the stride of 24.
    const double expected[3][4] = {{1, 3, 12, 0}, {2, 5, 4, 12}, {4, 2, 8, 16}}; // usage, type, size, offset
    for (int i = 0; i < 3; ++i) {
        const VVObjectBase* element = elements->pArray->items[i].pObject;
        EXPECT_EQ(Number(*element->FindProperty("usage")), expected[i][0]) << i;
        EXPECT_EQ(Number(*element->FindProperty("type")), expected[i][1]) << i;
        EXPECT_EQ(Number(*element->FindProperty("size")), expected[i][2]) << i;
        EXPECT_EQ(Number(*element->FindProperty("offset")), expected[i][3]) << i;
    }

    // The next ids follow; an empty format is accepted; deleting frees no id.
    RValue* empty = Format({});
    EXPECT_EQ(RefIndex(empty), kCustomVertexFormatBit + 1);
    EXPECT_EQ(FindVertexFormat(kCustomVertexFormatBit + 1)->stride, 0u);
    Call("vertex_format_delete", {empty});
    EXPECT_EQ(FindVertexFormat(kCustomVertexFormatBit + 1), nullptr);
    // Asking about a deleted format gives undefined and raises nothing.
    EXPECT_EQ(Call("vertex_format_get_info", {empty}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(RefIndex(Format({"vertex_format_add_normal"})), kCustomVertexFormatBit + 2);
}

TEST_F(VertexBufferTest, CustomElementsAndSemanticIndices) {
    Call("vertex_format_begin", {});
    Call("vertex_format_add_texcoord", {});
    Call("vertex_format_add_colour", {});
    // The first argument is the element type and the second its usage, as the two refusals further
    // down show.
    Call("vertex_format_add_custom", {Real(1), Real(5)});
    const int32_t id = RefIndex(&Call("vertex_format_end", {}));
    const VertexFormat* format = FindVertexFormat(id);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->elements[2].usage, kVertexUsageTexCoord); // blend weight read as texcoord
    ASSERT_NE(format->inputElements, nullptr);
    EXPECT_EQ(format->inputElements[0].semanticIndex, 0);
    // Semantic indices count elements of the same usage. The custom element counts as the second
    // texcoord after element 0, so it gets index 1, and the colour between them does not matter.
    EXPECT_EQ(format->inputElements[2].semanticIndex, 1);
    EXPECT_EQ(std::string(VertexUsageSemanticName(format->elements[2].usage)), "TEXCOORD");

    Call("vertex_format_begin", {});
    EXPECT_EQ(Raised("vertex_format_add_custom", {Real(7), Real(1)}),
              "vertex_format_add_custom(): illegal types");
    EXPECT_EQ(Raised("vertex_format_add_custom", {Real(1), Real(15)}),
              "vertex_format_add_custom(): illegal usage");
    // The refused adds leave the format open, so it can still be ended, here without elements.
    Call("vertex_format_end", {});
}

// Walks the builder through its wrong states: adding or ending before a begin, a second begin, and
// more elements than a format can hold.
TEST_F(VertexBufferTest, FormatBuilderMessages) {
    EXPECT_EQ(Raised("vertex_format_add_position", {}),
              "vertex_format_add_position(): haven't started a new format.");
    // Both spellings of the colour built-in report the British name.
    EXPECT_EQ(Raised("vertex_format_add_color", {}),
              "vertex_format_add_colour(): haven't started a new format.");
    EXPECT_EQ(Raised("vertex_format_end", {}),
              "vertex_format_end(): Can't end format, you haven't started one yet.");
    EXPECT_EQ(Raised("vertex_format_begin", {Real(1)}), "vertex_format_begin(): Illegal argument count");

    // The begin refused for its extra argument started nothing, so this one succeeds.
    Call("vertex_format_begin", {});
    EXPECT_EQ(Raised("vertex_format_begin", {}),
              "vertex_format_begin(): Can't start a new format, still creating another one.");
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(Raised("vertex_format_add_position", {}), "") << i;
    EXPECT_EQ(Raised("vertex_format_add_position", {}), "vertex_format_add_position(): Too many elements");
    EXPECT_EQ(Raised("vertex_format_add_textcoord", {}), "vertex_format_add_textcoord(): Too many elements");
    // The first format stayed under construction through the refused begin.
    const VertexFormat* format = FindVertexFormat(RefIndex(&Call("vertex_format_end", {})));
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->elementCount, 32);
    // 32 positions of two floats are 32 x 8 = 256 bytes; the refused 33rd and 34th adds left no
    // trace in the stride or the count.
    EXPECT_EQ(format->stride, 256u);
}

TEST_F(VertexBufferTest, TheBuilderWarnsOnOrderAndRefusesRepeatsAndPartVertices) {
    RValue* format = PositionColour();
    RValue* buffer = Keep(Call("vertex_create_buffer", {}));
    Call("vertex_begin", {buffer, format});
    {
        CaptureConsole console;
        // The format declares position first, so writing colour first warns, but the value is
        // still stored in the colour element. The position that follows adds no second warning,
        // since the captured text must match in full.
        EXPECT_EQ(Number(Call("vertex_colour", {buffer, Real(0xFF), Real(1)})), 0);
        Call("vertex_position", {buffer, Real(3), Real(4)});
        EXPECT_EQ(console.text,
                  "warning - vertex_colour - vertex buffer is being filled out of order, should be "
                  "filled in same order as format declaration\n");
    }
    // A vertex counts once its elements have been written, whatever their order.
    EXPECT_EQ(Record(buffer)->vertexCount, 1);
    // Starts a second vertex and leaves its colour open. The refusals below depend on this
    // half-written state and must not alter it, because the colour call after them completes the
    // vertex.
    Call("vertex_position", {buffer, Real(1), Real(2)});
    EXPECT_EQ(Raised("vertex_position", {buffer, Real(1), Real(2)}),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    EXPECT_EQ(Raised("vertex_texcoord", {buffer, Real(1), Real(2)}),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    EXPECT_EQ(Raised("vertex_position", {buffer, Real(1)}), "VERTEX BUILDER: Illegal argument count");
    EXPECT_EQ(Raised("vertex_end", {buffer}), "Must finish writing vertex before end.");
    Call("vertex_colour", {buffer, Real(0xFF), Real(1)});
    Call("vertex_end", {buffer});
    EXPECT_EQ(Number(Call("vertex_get_number", {buffer})), 2);
    // Position sits at offset 0 by declaration, although it was the second element written.
    const float* first = reinterpret_cast<const float*>(Record(buffer)->data);
    EXPECT_EQ(first[0], 3.0f);
    EXPECT_EQ(first[1], 4.0f);

    // Ending the builder closes the buffer for writing until the next vertex_begin.
    EXPECT_EQ(Raised("vertex_position", {buffer, Real(1), Real(2)}),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    EXPECT_EQ(Raised("vertex_begin", {Ref(kRefVertexBuffer, 9), format}), "Illegal vertex buffer specified");
    EXPECT_EQ(Raised("vertex_begin", {buffer, Ref(kRefVertexFormat, 5)}), "Illegal vertex format specified");
    EXPECT_EQ(Raised("vertex_end", {Ref(kRefVertexBuffer, 9)}), "Illegal vertex buffer specified.");
    // An end without a begin leaves no contents format.
    Call("vertex_end", {buffer});
    EXPECT_EQ(Raised("vertex_submit", {buffer, Real(4), Real(-1)}),
              "vertex_submit: Must finish with vertex_end() before submitting.");
}

TEST_F(VertexBufferTest, WritersFillElementsByTypeAndClampColourAlpha) {
    // The layout is 8 bytes of position, 8 of texcoord and 4 of colour, so vertex i starts at byte
    // 20 x i and its colour at 20 x i + 16.
    RValue* format =
        Format({"vertex_format_add_position", "vertex_format_add_texcoord", "vertex_format_add_colour"});
    RValue* buffer = Keep(Call("vertex_create_buffer", {}));
    Call("vertex_begin", {buffer, format});
    const struct {
        double alpha;
        uint32_t byte;
    } cases[] = {{1.5, 255}, {-0.1, 0}, {0.999, 254}, {0.5, 127}};
    for (const auto& c : cases) {
        // vertex_float2 names no usage, it fills the next open element of a two-float type. The
        // first call therefore lands in position and the second in texcoord.
        Call("vertex_float2", {buffer, Real(1), Real(2)});
        Call("vertex_float2", {buffer, Real(5), Real(6)});
        Call("vertex_colour", {buffer, Real(0x123456), Real(c.alpha)});
    }
    Call("vertex_end", {buffer});
    const uint8_t* data = Record(buffer)->data;
    for (size_t i = 0; i < std::size(cases); ++i) {
        float floats[4];
        uint32_t colour;
        std::memcpy(floats, data + 20 * i, sizeof floats);
        std::memcpy(&colour, data + 20 * i + 16, sizeof colour);
        EXPECT_EQ(floats[0], 1.0f);
        EXPECT_EQ(floats[2], 5.0f);
        // The alpha byte goes on top of the unchanged colour bits; the shift binds tighter than
        // the or, so alpha 1.5 gives 0xFF123456.
        EXPECT_EQ(colour, 0x123456u | cases[i].byte << 24) << cases[i].alpha;
    }
}

TEST_F(VertexBufferTest, SubmitDrawsTheRequestedRangeAsOneBatch) {
    RValue* buffer = Filled(PositionColour(), 50);
    const struct {
        double first, count;
        uint32_t drawn;
    } cases[] = {{10, 100, 40}, {0, -1, 50}, {60, 5, 0}, {49, 1, 1}};
    for (const auto& c : cases) {
        // The recorder keeps its lines until cleared; otherwise the draw of the previous case
        // would be counted again.
        device.ClearLines();
        EXPECT_EQ(Raised("vertex_submit_ext", {buffer, Real(2), Real(-1), Real(c.first), Real(c.count)}), "");
        const std::vector<std::string> draws = Draws();
        if (c.drawn == 0) {
            EXPECT_TRUE(draws.empty()) << c.first;
        } else {
            ASSERT_EQ(draws.size(), 1u) << c.first;
            EXPECT_EQ(DrawCount(draws[0]), c.drawn) << c.first;
        }
    }
    // A start past the end is accepted, but a negative one is an error.
    EXPECT_EQ(Raised("vertex_submit_ext", {buffer, Real(2), Real(-1), Real(-1), Real(1)}),
              "vertex_submit_ext: offset cannot be a negative number!");
    EXPECT_EQ(Raised("vertex_submit", {buffer, Real(7), Real(-1)}), "vertex_submit: Primitive type error.");
    EXPECT_EQ(Raised("vertex_submit", {Ref(kRefVertexBuffer, 20), Real(4), Real(-1)}),
              "vertex_submit: Illegal vertex buffer specified.");
    EXPECT_EQ(Raised("vertex_submit", {buffer, Real(4)}), "vertex_submit: Illegal argument count");
    EXPECT_EQ(Raised("vertex_submit", {buffer, Real(4), Real(12345)}),
              "vertex_submit: trying to use a texture that does not exist");

    // Without a colour element the built-in programs cannot draw it.
    RValue* bare = Keep(Call("vertex_create_buffer", {}));
    Call("vertex_begin", {bare, Format({"vertex_format_add_position"})});
    Call("vertex_position", {bare, Real(1), Real(1)});
    Call("vertex_end", {bare});
    EXPECT_EQ(Raised("vertex_submit", {bare, Real(1), Real(-1)}),
              "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need "
              "position and colour)");
}

// Submits a triangle list too long for one chunk, then a strip of similar length, which is refused
// because neighbouring triangles share vertices.
TEST_F(VertexBufferTest, LongListsAreDrawnInChunksOfWholePrimitives) {
    // 72-byte vertices: a chunk is 0x90000 / 72 = 8192 vertices, cut to 8190.
    Call("vertex_format_begin", {});
    Call("vertex_format_add_position_3d", {});
    Call("vertex_format_add_colour", {});
    Call("vertex_format_add_texcoord", {});
    for (int i = 0; i < 3; ++i)
        Call("vertex_format_add_custom", {Real(4), Real(4)});
    RValue* format = Keep(Call("vertex_format_end", {}));
    // 12 + 4 + 8 bytes for position, colour and texcoord plus three four-float elements of 16
    // bytes make 72. The chunk sizes below follow from this stride.
    ASSERT_EQ(FindVertexFormat(RefIndex(format))->stride, 72u);
    RValue* buffer = Keep(Call("vertex_create_buffer", {}));
    Call("vertex_begin", {buffer, format});
    // One zero value serves as the argument of the many calls in the loop.
    RValue* zero = Real(0);
    for (int i = 0; i < 20001; ++i) {
        Call("vertex_position_3d", {buffer, zero, zero, zero});
        Call("vertex_colour", {buffer, zero, Real(1)});
        Call("vertex_texcoord", {buffer, zero, zero});
        for (int k = 0; k < 3; ++k)
            Call("vertex_float4", {buffer, zero, zero, zero, zero});
    }
    Call("vertex_end", {buffer});
    // The counter keeps running, so the test compares the difference across the submit.
    const uint64_t allocs = GetBatchCounters().allocCalls;
    Call("vertex_submit", {buffer, Real(kPrimTriangleList), Real(-1)});
    // 8192 is no multiple of 3, so a chunk stops at 8190, or 2730 triangles. Two such chunks leave
    // 20001 - 16380 = 3621 vertices for the third allocation.
    EXPECT_EQ(GetBatchCounters().allocCalls - allocs, 3u); // 8190 + 8190 + 3621
    // The batcher may join chunks that fit its block; every draw holds whole
    // triangles and all of them are drawn.
    const std::vector<std::string> draws = Draws();
    ASSERT_FALSE(draws.empty());
    uint32_t total = 0;
    for (const std::string& draw : draws) {
        // A draw whose count is not a multiple of 3 would mean a triangle was split between draws.
        EXPECT_EQ(DrawCount(draw) % 3, 0u) << draw;
        total += DrawCount(draw);
    }
    EXPECT_EQ(total, 20001u);

    // A strip cannot be cut: 20000 vertices are not drawn at all.
    RValue* strip = Filled(PositionColour(), 20000);
    // Removes the draw lines of the triangle list, so that the final check sees those of the strip
    // alone.
    device.ClearLines();
    CaptureConsole console;
    Call("vertex_submit", {strip, Real(kPrimTriangleStrip), Real(-1)});
    // The refusal is printed to the console and not raised, so Call passes and the capture has to
    // be in place before the submit.
    EXPECT_EQ(console.text, "vertex_submit()::size exceeds maximum allowable size\n");
    EXPECT_TRUE(Draws().empty());
}

TEST_F(VertexBufferTest, FrozenBuffersDrawFromTheDeviceAndRefuseChanges) {
    RValue* format = PositionColour();
    RValue* buffer = Filled(format, 30);
    // This is the capacity a plain vertex_create_buffer starts with, not the bytes in use: 30
    // vertices take just 360.
    EXPECT_EQ(Number(Call("vertex_get_buffer_size", {buffer})), 32768);
    device.ClearLines();
    EXPECT_EQ(Number(Call("vertex_freeze", {buffer})), 0);
    // Freezing gives up the copy in memory, yet the reported size below stays the same.
    EXPECT_EQ(Record(buffer)->data, nullptr);
    EXPECT_EQ(Number(Call("vertex_get_buffer_size", {buffer})), 32768);
    bool uploaded = false;
    // Looks for an upload at offset 0 of 30 x 12 = 360 bytes, so the filled part is sent and not
    // the whole 32768-byte capacity.
    for (const std::string& line : device.Lines())
        uploaded |= line.rfind("UpdateBuffer", 0) == 0 && line.find(" 0 360") != std::string::npos;
    EXPECT_TRUE(uploaded);

    EXPECT_EQ(Raised("vertex_submit", {buffer, Real(kPrimTriangleFan), Real(-1)}),
              "vertex_submit: Primitive type error.");
    device.ClearLines();
    Call("vertex_submit_ext", {buffer, Real(kPrimTriangleList), Real(-1), Real(3), Real(6)});
    const std::vector<std::string> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    // Topology 4, six vertices, first vertex 0: the requested start of 3 does not appear in the
    // draw because it goes into the offset of the buffer binding, checked next.
    EXPECT_EQ(draws[0], "Draw 4 6 0");
    bool offset = false;
    for (const std::string& line : device.Lines())
        offset |= line.rfind("SetVertexBuffer", 0) == 0 && line.find(" 12 36") != std::string::npos;
    EXPECT_TRUE(offset); // stride 12, from byte 3 x 12

    // A frozen buffer refuses a second freeze, a new begin and further writes, with a different
    // message from each built-in.
    EXPECT_EQ(Raised("vertex_freeze", {buffer}), "vertex_freeze: Illegal vertex buffer specified.");
    EXPECT_EQ(Raised("vertex_begin", {buffer, format}), "Illegal vertex buffer specified");
    EXPECT_EQ(Raised("vertex_position", {buffer, Real(1), Real(1)}),
              "VERTEX BUILDER: Illegal vertex buffer specified.");
    // Freezing is also refused while a buffer is still being built, so vertex_end must come first.
    RValue* building = Keep(Call("vertex_create_buffer", {}));
    Call("vertex_begin", {building, format});
    EXPECT_EQ(Raised("vertex_freeze", {building}), "vertex_freeze: must end the vertex builder first");

    // After graphics shutdown released the device buffer, a submit makes it again.
    ReleaseFrozenVertexBuffers();
    // The release drops the device object but keeps the record, so the script's reference stays
    // usable.
    EXPECT_EQ(Record(buffer)->device, nullptr);
    Call("vertex_submit", {buffer, Real(kPrimTriangleList), Real(-1)});
    EXPECT_NE(Record(buffer)->device, nullptr);
}

TEST_F(VertexBufferTest, BufferSizesAndSlots) {
    // A small request is raised to 256 bytes, while 1000 is taken as given.
    EXPECT_EQ(Number(Call("vertex_get_buffer_size", {Keep(Call("vertex_create_buffer_ext", {Real(10)}))})),
              256);
    RValue* big = Keep(Call("vertex_create_buffer_ext", {Real(1000)}));
    EXPECT_EQ(Number(Call("vertex_get_buffer_size", {big})), 1000);
    EXPECT_EQ(Raised("vertex_create_buffer", {Real(1)}), "vertex_create_buffer: Illegal argument count");
    // Indices start at 0, and the 256-byte buffer above took that slot.
    EXPECT_EQ(RefIndex(big), 1);
    Call("vertex_delete_buffer", {Ref(kRefVertexBuffer, 0)});
    EXPECT_EQ(RefIndex(&Call("vertex_create_buffer", {})), 0); // the empty slot is reused
    // An index without a buffer raises nothing in these two queries: the number is 0 and the size
    // is -1.
    EXPECT_EQ(Number(Call("vertex_get_number", {Ref(kRefVertexBuffer, 40)})), 0);
    EXPECT_EQ(Number(Call("vertex_get_buffer_size", {Ref(kRefVertexBuffer, 40)})), -1);
    // The table grows past its first 32 slots.
    for (int i = 0; i < 40; ++i)
        Call("vertex_create_buffer_ext", {Real(0)});
    // Slots 0 and 1 are taken, so 40 more buffers need 42 slots and the table goes from 32 to 64.
    // g_VertexBufferCount is thus the size of the table, not the number of live buffers.
    EXPECT_EQ(g_VertexBufferCount, 64);
}

// Moves vertex bytes into binary buffers, by creating one and by copying into an existing one, and
// then goes through the refusals.
TEST_F(VertexBufferTest, BinaryBuffersAreMadeAndFilledFromVertexBuffers) {
    RValue* format = PositionColour(); // 12 bytes a vertex
    RValue* vertices = Filled(format, 3);
    RValue* whole =
        Keep(Call("buffer_create_from_vertex_buffer", {vertices, Real(BUFFER_KIND_FIXED), Real(1)}));
    IBuffer* made = GetBufferByIndex(static_cast<int32_t>(whole->v64));
    ASSERT_NE(made, nullptr);
    // Three vertices of 12 bytes. The new buffer is exactly that large, counts as fully used and
    // has its position at the start, ready for reading.
    EXPECT_EQ(made->GetSize(), 36);
    EXPECT_EQ(made->GetUsedSize(), 36);
    EXPECT_EQ(made->GetPosition(), 0);
    EXPECT_EQ(std::memcmp(made->GetData(), Record(vertices)->data, 36), 0);

    // The long form takes the vertices from the first, clipped to the end.
    RValue* tail = Keep(Call("buffer_create_from_vertex_buffer_ext",
                             {vertices, Real(BUFFER_KIND_GROW), Real(4), Real(1), Real(9)}));
    IBuffer* part = GetBufferByIndex(static_cast<int32_t>(tail->v64));
    ASSERT_NE(part, nullptr);
    // Starting at vertex 1, two of the nine requested vertices exist, so 2 x 12 = 24 bytes are
    // copied from source byte 12 onwards.
    EXPECT_EQ(part->GetSize(), 24);
    EXPECT_EQ(part->GetAlignment(), 4);
    EXPECT_EQ(std::memcmp(part->GetData(), Record(vertices)->data + 12, 24), 0);

    // Copies into a grow buffer grow it; a wrap buffer wraps round its end.
    RValue* grow = Keep(Call("buffer_create", {Real(0), Real(BUFFER_KIND_GROW), Real(1)}));
    Call("buffer_copy_from_vertex_buffer", {vertices, Real(2), Real(1), grow, Real(4)});
    // One 12-byte vertex written at offset 4 ends at byte 16, and the buffer, created with size 0,
    // grows to just that.
    EXPECT_EQ(GetBufferByIndex(static_cast<int32_t>(grow->v64))->GetSize(), 16);
    RValue* wrap = Keep(Call("buffer_create", {Real(8), Real(BUFFER_KIND_WRAP), Real(1)}));
    // Twelve bytes go to offset 4 of an 8-byte buffer: source bytes 0..3 fill 4..7, and bytes 4..7
    // wrap round to 0..3, which is the part compared below.
    Call("buffer_copy_from_vertex_buffer", {vertices, Real(0), Real(1), wrap, Real(4)});
    EXPECT_EQ(std::memcmp(GetBufferByIndex(static_cast<int32_t>(wrap->v64))->GetData(),
                          Record(vertices)->data + 4, 4),
              0);

    RValue* empty = Keep(Call("vertex_create_buffer", {}));
    const std::pair<std::vector<RValue*>, std::string> cases[] = {
        {{empty, Real(0), Real(1)},
         "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer."},
        {{vertices, Real(0), Real(0)}, "buffer_create_from_vertex_buffer: Illegal alignment size"},
        {{Ref(kRefVertexBuffer, 40), Real(0), Real(1)},
         "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."},
    };
    for (const auto& [args, message] : cases) {
        // Not every compiler lets a lambda capture a structured binding, so the lambda uses an
        // ordinary reference instead.
        const std::vector<RValue*>& given = args;
        EXPECT_EQ(RaisedBy([&] {
                      CallBuiltin(m_results.emplace_back(), "buffer_create_from_vertex_buffer",
                                  std::span<RValue* const>(given.data(), given.size()));
                  }),
                  message);
    }
    // With three vertices the last valid start is 2. The count is clipped when too large, but a
    // start at the end is an error.
    EXPECT_EQ(Raised("buffer_create_from_vertex_buffer_ext", {vertices, Real(0), Real(1), Real(3), Real(1)}),
              "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.");
    EXPECT_EQ(Raised("buffer_copy_from_vertex_buffer", {vertices, Real(0), Real(0), grow, Real(0)}),
              "buffer_copy_from_vertex_buffer: Specified number of verts invalid.");
    EXPECT_EQ(Raised("buffer_copy_from_vertex_buffer", {vertices, Real(0), Real(1), Real(30), Real(0)}),
              "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
    // This comes last because the vertices can no longer be copied once frozen, and the checks
    // above need them.
    Call("vertex_freeze", {vertices});
    EXPECT_EQ(Raised("buffer_copy_from_vertex_buffer", {vertices, Real(0), Real(1), grow, Real(0)}),
              "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.");
}

// Fills vertex buffers from a binary buffer of ten words holding 0 to 9, then updates them from
// binary data and from other vertex buffers.
TEST_F(VertexBufferTest, CopiesFromBinaryBuffersAndOtherVertexBuffers) {
    RValue* format = PositionColour();
    const int32_t bytes = CreateBuffer(40, BUFFER_KIND_FIXED, 1);
    IBuffer* source = GetBufferByIndex(bytes);
    for (int i = 0; i < 10; ++i) {
        const int32_t word = i;
        source->WriteRaw(&word, 4, 1);
    }
    RValue* binary = Real(bytes);
    RValue* copy = Keep(Call("vertex_create_buffer_from_buffer", {binary, format}));
    EXPECT_EQ(Number(Call("vertex_get_number", {copy})), 3); // 40 / 12, remainder kept
    // Three whole vertices use 36 bytes, but the size stays at 40 because the four spare bytes are
    // copied too.
    EXPECT_EQ(Number(Call("vertex_get_buffer_size", {copy})), 40);
    // The last two arguments are a byte offset and a vertex count. Two vertices need 24 bytes
    // while only 4 remain after offset 36, so word 9 is copied and the rest is zero-filled.
    RValue* part = Keep(Call("vertex_create_buffer_from_buffer_ext", {binary, format, Real(36), Real(2)}));
    EXPECT_EQ(Number(Call("vertex_get_number", {part})), 2);
    int32_t words[6];
    std::memcpy(words, Record(part)->data, sizeof words);
    EXPECT_EQ(words[0], 9); // bytes 36..39, the rest stays zero
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(Raised("vertex_create_buffer_from_buffer", {Real(30), format}),
              "vertex_create_buffer_from_buffer: specified buffer doesn't exists");
    EXPECT_EQ(
        Raised("vertex_create_buffer_from_buffer_ext", {binary, Ref(kRefVertexFormat, 3), Real(0), Real(1)}),
        "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist");

    // Updates: offsets must fall on element components.
    RValue* target = Filled(format, 4);
    // The components here are four bytes wide, so an offset of 2 falls inside one. The size of 6
    // below fails for the same reason.
    EXPECT_EQ(Raised("vertex_update_buffer_from_buffer", {target, Real(2), binary}),
              "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
    EXPECT_EQ(Raised("vertex_update_buffer_from_buffer", {target, Real(0), binary, Real(0), Real(6)}),
              "vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element");
    // -4 is a multiple of the component size, so it is the sign that is refused here.
    EXPECT_EQ(Raised("vertex_update_buffer_from_buffer", {target, Real(-4), binary}),
              "vertex_update_buffer_from_buffer: destination offset must be a positive number");
    EXPECT_EQ(Raised("vertex_update_buffer_from_buffer", {target, Real(0)}),
              "vertex_update_buffer_from_buffer: Illegal argument count");
    // Offset 48 is the end of the four vertices, so the 40 bytes are appended and the buffer
    // grows. That makes 88 bytes, or 7 whole vertices with 4 bytes over.
    EXPECT_EQ(Raised("vertex_update_buffer_from_buffer", {target, Real(48), binary}), "");
    EXPECT_EQ(Number(Call("vertex_get_number", {target})), 7); // (48 + 40) / 12

    // Vertex to vertex: same layout needed, the destination takes the source's format when it has none.
    RValue* fresh = Keep(Call("vertex_create_buffer_ext", {Real(0)}));
    // Offsets and count are in vertices here, not bytes: three vertices from source vertex 2 go to
    // destination vertex 1. The destination then counts 1 + 3 = 4, although its vertex 0 was not
    // written.
    EXPECT_EQ(Raised("vertex_update_buffer_from_vertex", {fresh, Real(1), target, Real(2), Real(3)}), "");
    EXPECT_EQ(Number(Call("vertex_get_number", {fresh})), 4);
    EXPECT_EQ(std::memcmp(Record(fresh)->data + 12, Record(target)->data + 24, 36), 0);
    // Colour first: the same elements at other offsets.
    RValue* other = Filled(Format({"vertex_format_add_colour", "vertex_format_add_position"}), 2);
    EXPECT_EQ(
        Raised("vertex_update_buffer_from_vertex", {other, Real(0), target}),
        "vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex "
        "format");
    EXPECT_EQ(Raised("vertex_update_buffer_from_vertex", {target, Real(0), target}),
              "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
    // A second equal format is accepted.
    RValue* twin = Filled(PositionColour(), 1);
    EXPECT_EQ(Raised("vertex_update_buffer_from_vertex", {twin, Real(0), target, Real(0), Real(1)}), "");
}

// Writes with the runtime checks off, where bad calls pass silently, then turns them on again to
// show that the same submit raises.
TEST_F(VertexBufferTest, ReleaseModeWritesInCallOrderWithoutChecks) {
    RValue* format = PositionColour();
    // A size of 0 is raised to the 256-byte minimum, far below the 100 x 12 = 1200 bytes written
    // here, so the buffer also has to grow without the checks.
    RValue* buffer = Keep(Call("vertex_create_buffer_ext", {Real(0)}));
    Call("vertex_begin", {buffer, format});
    SetRuntimeChecks(false);
    for (int i = 0; i < 100; ++i) {
        Call("vertex_position", {buffer, Real(i), Real(0)});
        Call("vertex_colour", {buffer, Real(0xFF), Real(1)});
    }
    // Nothing for a missing buffer, no message.
    EXPECT_EQ(Raised("vertex_position", {Ref(kRefVertexBuffer, 99), Real(0), Real(0)}), "");
    Call("vertex_end", {buffer});
    EXPECT_EQ(Number(Call("vertex_get_number", {buffer})), 100);
    float x;
    // The last vertex starts at byte 99 x 12 = 1188, and its x was set to its index. Reading 99
    // there shows that no write was lost or shifted while the buffer grew.
    std::memcpy(&x, Record(buffer)->data + 99 * 12, sizeof x);
    EXPECT_EQ(x, 99.0f);
    // Primitive type 9 is not valid, but its message depends on the runtime checks, as the
    // repeated call below shows.
    EXPECT_EQ(Raised("vertex_submit", {buffer, Real(9), Real(-1)}), "");
    SetRuntimeChecks(true);
    EXPECT_EQ(Raised("vertex_submit", {buffer, Real(9), Real(-1)}), "vertex_submit: Primitive type error.");
}

} // namespace
