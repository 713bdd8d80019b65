// The debug overlay without a window: console commands, the log text and
// its console line, the frame timing zones and the FPS window's rules, the
// input hold-back and the render back end's expansion of draw lists into
// the batcher.
#include "Debug/DebugOverlay.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "Base/DebugServices.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/Variable.h"
#include "Debug/DebugOverlayWindows.h"
#include "Debug/DebugPlot.h"
#include "FlexPanels/FlexPanelBuiltins.h"
#include "Graphics/EmbeddedTextures.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Libraries/Flex/FlexLayout.h"
#include "Run/ResourceBuiltins.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;
using misc_test::ConsoleCapture;

// A built-in that prints the kinds and texts of its arguments.
void F_Echo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        // The masked kind is printed as a plain number, so the expected texts below hold raw kind
        // values: 0 for a real, 1 for a string, 6 for an object and 13 for a bool.
        const uint32_t kind = args[i].kind & KIND_MASK;
        text += std::to_string(kind) + ":";
        if (kind == VALUE_STRING) text += RValueGetCString(&args[i]);
        // Bools are read from val like reals. The cast cuts towards zero, which is why -2.5 is
        // expected as "0:-2;" and not as -3.
        if (kind == VALUE_REAL || kind == VALUE_BOOL)
            text += std::to_string(static_cast<int64_t>(args[i].val));
        if (kind == VALUE_OBJECT) text += args[i].pObject == g_pGlobalObject ? "global" : "struct";
        // A reference shows the upper 32 bits of its payload; the cast to unsigned keeps the shift
        // from dragging a sign bit along.
        if (kind == VALUE_REF) text += std::to_string(static_cast<uint64_t>(args[i].v64) >> 32);
        text += ";";
    }
    SetStringValue(&result, text.c_str());
}

// Leaves by way of a runtime error, so a test can see what the console does with a call that fails
// partway.
void F_Fail(RValue&, CInstance*, CInstance*, int, RValue*) {
    RaiseRuntimeError("the overlay test failed on purpose");
}

// Set by the getter and cleared in SetUp. It shows that the printed value came through the getter
// and not from some other lookup.
bool g_variableRead = false;
bool GetTestVariable(CInstance*, int32_t, RValue* out) {
    g_variableRead = true;
    // The value and its kind are both written here; a getter that set one of them would leave the
    // other as the caller had it.
    out->val = 42.0;
    out->kind = VALUE_REAL;
    return true;
}

// Gives each test a runtime with its own set of built-ins: an echo, a failing function and one
// variable. Run sends a line through the same two steps, tokenising and running, and returns what
// the console printed.
class DebugOverlayCommandTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest(4);
        // The registry goes in before the first RegisterBuiltin call, so that the functions
        // registered below land in it; TearDown takes it out last.
        m_registry.Install();
        RegisterBuiltinRows(kScriptResourceBuiltins);
        // The count of -1 goes with a variable number of arguments: the cases below call this
        // function with none, one, two and three.
        RegisterBuiltinFunction("overlay_echo", F_Echo, -1);
        RegisterBuiltinFunction("overlay_fail", F_Fail, 0);
        ClearBuiltinVariables();
        RegisterBuiltinVariable("overlay_variable", GetTestVariable, nullptr);
        g_variableRead = false;
    }
    void TearDown() override {
        FreeBuiltinVariables();
        EndRuntimeTest();
        m_registry.Remove();
    }

    // Runs one console line; the console's output.
    static std::string Run(const char* line) {
        ConsoleCapture console;
        // The tokeniser takes a writable buffer, so the literal is copied, with its terminator
        // (the + 1). The buffer has to outlive the command, as the tokens are plain char pointers.
        std::vector<char> buffer(line, line + std::strlen(line) + 1);
        std::vector<char*> tokens;
        const int32_t count = DebugConsole_Tokenize(buffer.data(), &tokens);
        DebugOverlay_RunCommand(count, tokens.data());
        return console.Joined();
    }

    // Installed in SetUp and removed in TearDown, so the two calls must stay paired.
    EmptyBuiltinRegistry m_registry;
};

TEST_F(DebugOverlayCommandTest, ArgumentsAreConvertedFromTheirTokens) {
    struct Case {
        const char* line;
        const char* printed;
    };
    // Hexadecimal and binary words become reals: 0x10 is 16 and 0b101 is 5. The tokeniser leaves
    // quotes on a token, so it is the argument conversion that takes them off "two words"; an
    // unquoted word that is no number or known name becomes a string as well.
    const Case cases[] = {
        {"overlay_echo", "\n"},
        {"overlay_echo 0x10 0b101 -2.5", "0:16;0:5;0:-2;\n"},
        {"overlay_echo true false", "13:1;13:0;\n"},
        {"overlay_echo \"two words\" plain", "1:two words;1:plain;\n"},
        {"overlay_echo global", "6:global;\n"},
        {"overlay_echo \"\"", "1:;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Run(c.line), c.printed);
    }
}

TEST_F(DebugOverlayCommandTest, VariablesPrintTheirValueAndUnknownWordsSayTheyAreUnknown) {
    // The getter's 42.0 is printed without a fraction.
    EXPECT_EQ(Run("overlay_variable"), "42\n");
    EXPECT_TRUE(g_variableRead);
    EXPECT_EQ(Run("foo 1 2"), "ERROR : unknown command \"foo\"\n");
    // "global" names an argument, not a command.
    EXPECT_EQ(Run("global"), "ERROR : unknown command \"global\"\n");
}

TEST_F(DebugOverlayCommandTest, AnErrorOfTheCallIsPrintedAndTheGameGoesOn) {
    const std::string out = Run("overlay_fail");
    // rfind with position 0 can match at the start alone, so this is a "starts with" check; the
    // text after the prefix is looked at in the next line.
    EXPECT_EQ(out.rfind("ERROR : ", 0), 0u) << out;
    EXPECT_NE(out.find("the overlay test failed on purpose\n"), std::string::npos) << out;
    // The error must not stay pending once it has been printed, or it would leak into the next
    // command. The echo below shows that the console still runs calls.
    EXPECT_EQ(g_ExceptionPending, 0);
    EXPECT_EQ(Run("overlay_echo 1"), "0:1;\n");
}

TEST(DebugConsoleTest, TokensSplitAtWhiteSpaceOutsideQuotes) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    };
    // Quotes stay part of their token, white space inside them does not split, and a quote left
    // open runs to the end of the line. A line of blanks gives no tokens at all.
    const Case cases[] = {
        {"show \"two words\" end", {"show", "\"two words\"", "end"}},
        {"   ", {}},
        {"", {}},
        {"  a\tb  ", {"a", "b"}},
        {"x \"open quote", {"x", "\"open quote"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<char> buffer(c.line, c.line + std::strlen(c.line) + 1);
        std::vector<char*> tokens;
        // An ASSERT, because the loop below indexes the tokens by the expected size and would read
        // past the vector if fewer came back.
        ASSERT_EQ(DebugConsole_Tokenize(buffer.data(), &tokens), static_cast<int32_t>(c.tokens.size()));
        for (size_t i = 0; i < c.tokens.size(); ++i)
            EXPECT_EQ(tokens[i], c.tokens[i]);
    }
}

TEST(DebugConsoleTest, CandidatesStartingWithTheWordComeFirstThenShorterThenByBytes) {
    EmptyBuiltinRegistry registry;
    registry.Install();
    // "asprb" and "draw_sprite" hold the word further in and so follow the names that start with
    // it, though "asprb" is shorter than "sprite_add". The two names with an @ contain "spr" too
    // but are expected to be left out.
    for (const char* name : {"draw_sprite", "sprite_add", "spr", "@@spr_hidden", "x@sprite", "asprb", "spra"})
        RegisterBuiltinFunction(name, F_Echo, 0);
    const std::vector<const char*> found = DebugConsole_FindCandidates("spr");
    // Copied into strings so that the comparison goes by content; comparing the char pointers
    // would compare addresses.
    std::vector<std::string> names(found.begin(), found.end());
    EXPECT_EQ(names, (std::vector<std::string>{"spr", "spra", "sprite_add", "asprb", "draw_sprite"}));
    // The leading space counts as part of the word and is not trimmed, so nothing matches.
    EXPECT_TRUE(DebugConsole_FindCandidates(" spr").empty());
    registry.Remove();
}

TEST(DebugLogTest, TheLogDropsWholeLeadingLinesBeyondItsLimit) {
    DebugLog_Clear();
    // 60 characters and a break, then enough to reach 10,300 characters.
    std::string first(59, 'a');
    // The break takes index 59, just short of character 60, so it does not count as the place to
    // cut. The next break ends at index 160, and the text kept starts at 161.
    first += "\n";
    std::string second(99, 'b');
    second += "\r\n";
    DebugLog_Append(first.c_str());
    DebugLog_Append(second.c_str());
    // 10,300 less 60 and 101 leaves 10,139 characters without a break, all of which must survive.
    const std::string rest(10300 - first.size() - second.size(), 'c');
    DebugLog_Append(rest.c_str());
    // The cut lies after the first break beyond character 60: the second line's.
    EXPECT_EQ(DebugLog_Text(), rest);

    DebugLog_Clear();
    // One line of 20,000 characters has no break to cut at, so it stays whole although it is far
    // longer than the text that was cut above.
    const std::string one(20000, 'x');
    DebugLog_Append(one.c_str());
    EXPECT_EQ(DebugLog_Text().size(), 20000u);
    DebugLog_Clear();
    EXPECT_TRUE(DebugLog_Text().empty());
}

TEST(DebugTimingTest, ZonesPastTheTableAreIgnoredAndTheStackIsBounded) {
    DebugOverlay_BeginFrame();
    int32_t count = 0;
    DebugTiming_Zones(&count);
    ASSERT_EQ(count, 1); // "Total"
    // Together with "Total" this asks for nine zones more than the table holds. The ends of the
    // ignored zones must still pair up, or the depth below would not come back to 1, where "Total"
    // alone is open.
    for (int i = 1; i < kTimingZoneCount + 10; ++i) {
        DebugTiming_Begin(0xFF0000FFu, "Update");
        DebugTiming_End();
    }
    DebugTiming_Zones(&count);
    EXPECT_EQ(count, kTimingZoneCount);
    EXPECT_EQ(DebugTiming_StackDepth(), 1);
    // Ending the frame closes "Total", which BeginFrame opened.
    DebugOverlay_EndFrame();
    EXPECT_EQ(DebugTiming_StackDepth(), 0);
    DebugTiming_End(); // nothing open: nothing happens
    EXPECT_EQ(DebugTiming_StackDepth(), 0);

    // Nesting deeper than the stack: every close still pairs with its open.
    DebugOverlay_BeginFrame();
    for (int i = 0; i < 30; ++i)
        DebugTiming_Begin(0xFF00FF00u, "deep");
    // Thirty zones inside "Total" make 31 open ones, more than the stack stores. The depth reads
    // as full, yet the surplus has to be remembered: otherwise the thirty ends would pop "Total"
    // as well and the depth afterwards would be 0 instead of 1.
    EXPECT_EQ(DebugTiming_StackDepth(), kTimingZoneStackDepth);
    for (int i = 0; i < 30; ++i)
        DebugTiming_End();
    EXPECT_EQ(DebugTiming_StackDepth(), 1);
    const TimingZone* zones = DebugTiming_Zones(&count);
    // "Total" and the thirty nested zones: a full stack does not keep a zone out of the table. The
    // count also shows that the table started afresh with this frame.
    EXPECT_EQ(count, 31);
    EXPECT_STREQ(zones[0].label, "Total");
    DebugOverlay_EndFrame();
}

TEST(DebugTimingTest, TheYMaximumRisesToAPowerOfTenForFramesBelowAThirtieth) {
    // 0.0125 s is below a thirtieth and rises to 0.1, computed as a float, hence the cast. 0.05 s
    // is too long to count, a frame of 0 s changes nothing, and 0.002 s does not pull a maximum of
    // 0.1 down.
    EXPECT_DOUBLE_EQ(DebugTiming_RaiseYMaximum(0.0, 0.0125), static_cast<double>(0.1f));
    EXPECT_DOUBLE_EQ(DebugTiming_RaiseYMaximum(0.0, 0.05), 0.0);
    EXPECT_DOUBLE_EQ(DebugTiming_RaiseYMaximum(0.5, 0.0), 0.5);
    EXPECT_DOUBLE_EQ(DebugTiming_RaiseYMaximum(0.1, 0.002), 0.1);
}

TEST(DebugTimingTest, ASeriesOverwritesItsOldestPointOnceFull) {
    ScrollingSeries series(4);
    // Points 0 to 3 fill the four slots, then 4 replaces slot 0 and 5 replaces slot 1. The offset
    // of 2 is the slot of the oldest point left, x = 2, where reading in order has to begin.
    for (int i = 0; i < 6; ++i)
        series.AddPoint(static_cast<float>(i), static_cast<float>(i * 10));
    EXPECT_EQ(series.xs, (std::vector<float>{4, 5, 2, 3}));
    EXPECT_EQ(series.offset, 2);
}

// A plot line is cut at the plot's edges: segments wholly outside it (the
// part of a ring before the x range) draw nothing and no vertex of a line
// lies outside the plot's rectangle, so the renderer needs no scissor.
TEST(DebugPlotTest, LinesAreClippedToThePlotRectangle) {
    Debug_ResetState();
    // A picture the window lies on.
    GraphicsDevice().backbufferWidth = 640;
    GraphicsDevice().backbufferHeight = 480;
    g_DebugOverlayState = kOverlayOpenBit;
    // One open frame ends the UI frame a closed overlay leaves pending, so
    // the next one starts with the picture's size.
    DebugOverlay_BeginFrame();
    DebugOverlay_EndFrame();
    DebugOverlay_BeginFrame();
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
    ImGui::SetNextWindowSize(ImVec2(300.0f, 200.0f));
    ImGui::Begin("plot test");
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The indices of one segment, whatever line form the library draws.
    const int lineStart = list->IdxBuffer.Size;
    list->AddLine(ImVec2(20.0f, 20.0f), ImVec2(30.0f, 25.0f), 0xFFFFFFFFu, 1.0f);
    // Serves as the unit for the count below, so the test does not depend on how many indices the
    // library spends on a line.
    const int perSegment = list->IdxBuffer.Size - lineStart;
    {
        DebugPlot plot("##clip", ImVec2(200.0f, 100.0f), 0.0, 10.0, 0.0, 1.0, ImVec4(0, 0, 0, 1));
        const float left = plot.ScreenX(0.0);
        const float right = plot.ScreenX(10.0);
        // Screen y grows downwards, so the highest value of the range gives the top edge.
        const float top = plot.ScreenY(1.0);
        const float bottom = plot.ScreenY(0.0);
        // A ring starting at index 5: x -5, -2, 1, 4, 7, 11, 15, with the
        // point at x = 4 above the y range.
        const float xs[] = {1, 4, 7, 11, 15, -5, -2};
        const float ys[] = {0.5f, 2.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        const int vertexStart = list->VtxBuffer.Size;
        const int indexStart = list->IdxBuffer.Size;
        // Of the six segments, -2 to 1 enters at x = 0 and 7 to 11 leaves at x = 10. The two that
        // meet at x = 4 climb to 2.0 and are cut where they cross y = 1, at x = 2 and x = 6.
        plot.Line("line", 0xFFFFFFFFu, xs, ys, 7, 5);
        // -5..-2 and 11..15 are outside; the other four are cut.
        EXPECT_EQ(list->IdxBuffer.Size - indexStart, 4 * perSegment);
        // Without this check the loop below would pass on a line that drew no vertices.
        EXPECT_GT(list->VtxBuffer.Size, vertexStart);
        for (int i = vertexStart; i < list->VtxBuffer.Size; ++i) {
            // The bounds are tested on the vertices and not on the end points, so the thickness of
            // the line has to fit inside the rectangle too.
            const ImVec2 p = list->VtxBuffer[i].pos;
            SCOPED_TRACE(i);
            EXPECT_GE(p.x, left);
            EXPECT_LE(p.x, right);
            EXPECT_GE(p.y, top);
            EXPECT_LE(p.y, bottom);
        }
        plot.End();
    }
    ImGui::End();
    DebugOverlay_EndFrame();
    GraphicsDevice().backbufferWidth = 0;
    GraphicsDevice().backbufferHeight = 0;
    Debug_ResetState();
}

TEST(DebugOverlayStateTest, TheHoldBackAndTheFpsWindowFollowTheStateWords) {
    Debug_ResetState();
    DebugOverlay_BeginFrame();
    DebugOverlay_EndFrame();
    // The overlay is set up by its first frame even while closed; the queries below rely on that,
    // hence the ASSERT.
    ASSERT_TRUE(DebugOverlay_Created());
    // Closed: no input is held back even where a window would be.
    EXPECT_FALSE(DebugOverlay_WantsMouse());
    EXPECT_FALSE(DebugOverlay_WantsKeyboard());

    // Open with the FPS window: it shows nothing for five drawn frames.
    g_DebugOverlayState = kOverlayOpenBit | kOverlayFrameTimeBit;
    const int32_t before = DebugOverlay_FpsFramesToSkip();
    DebugOverlay_BeginFrame();
    DebugOverlay_EndFrame();
    // One frame takes one off the count, which stops at 0 if an earlier test has already used it
    // up.
    EXPECT_EQ(DebugOverlay_FpsFramesToSkip(), before > 0 ? before - 1 : 0);
    // The window bits survive a close: reopening brings the same windows.
    g_DebugOverlayState &= ~kOverlayOpenBit;
    DebugOverlay_BeginFrame();
    DebugOverlay_EndFrame();
    EXPECT_EQ(g_DebugOverlayState, kOverlayFrameTimeBit);
    Debug_ResetState();
}

} // namespace

namespace {

TEST(DebugEngineWindowsTest, TexturesAreDrawnAtThePowerOfTwoBelowTheContentWidth) {
    struct Case {
        int32_t available;
        int32_t width;
    };
    // The width is the power of two strictly below the space: 513 gives 512, but 512 itself gives
    // 256. A space of 1 has none below it and gives 0.
    for (const Case c : {Case{513, 512}, Case{512, 256}, Case{2, 1}, Case{1, 0}, Case{1025, 1024}}) {
        SCOPED_TRACE(c.available);
        EXPECT_EQ(DebugTexture_DrawWidth(c.available), c.width);
    }
}

TEST(DebugEngineWindowsTest, TheMemoryHistoryKeeps999FramesAndThenScrolls) {
    QXMemoryView view;
    // Samples 0 to 1004 are 1,005 frames, so the first six fall out and 6 is at the front. The
    // allocated bytes are i shifted by 20 bits and are kept in units of 2^20, hence 6.0; the
    // touched figure is kept as passed.
    for (int i = 0; i < 1005; ++i)
        view.Sample(int64_t{i} << 20, 0, i, 0);
    ASSERT_EQ(view.allocated.size(), 999u);
    EXPECT_EQ(view.allocated.front(), 6.0);
    EXPECT_EQ(view.allocated.back(), 1004.0);
    EXPECT_EQ(view.touched.size(), 999u);
    EXPECT_EQ(view.touched.front(), 6);
}

TEST(DebugEngineWindowsTest, TheMemoryAndTextureWindowsDrawWithoutAWindowOrTextures) {
    Debug_ResetState();
    g_DebugOverlayState = kOverlayOpenBit | kOverlayMemoryBit | kOverlayTextureBit;
    for (int frame = 0; frame < 3; ++frame) {
        DebugOverlay_BeginFrame();
        DebugOverlay_EndFrame();
    }
    // Unchanged bits mean that neither window closed itself for want of data.
    EXPECT_EQ(g_DebugOverlayState, kOverlayOpenBit | kOverlayMemoryBit | kOverlayTextureBit);
    EXPECT_GT(DebugOverlay_RenderCounters().vertices, 0);
    Debug_ResetState();
}

TEST(DebugEngineWindowsTest, MixedSamplesAreReadInsideTheBlockAndWidenThePlottedRange) {
    const int16_t s16[] = {16384, -32768, 0, 8192}; // two frames of two channels
    const float f32[] = {0.25f, -0.75f};            // two frames of one channel
    struct Case {
        const void* data;
        int32_t frames, channels, bytes, k, j;
        float sample;
    };
    // k is the frame and j the channel. Frame 1, channel 1 is entry 1 * 2 + 1 = 3, and 8192 /
    // 32768 gives 0.25. Requests outside the block, an unknown sample size and a null block read
    // as silence.
    const Case cases[] = {
        {s16, 2, 2, 2, 0, 0, 0.5f},     {s16, 2, 2, 2, 0, 1, -1.0f},
        {s16, 2, 2, 2, 1, 1, 0.25f},    {s16, 2, 2, 2, 2, 0, 0.0f}, // past the block
        {s16, 2, 2, 2, 0, 2, 0.0f},                                 // no such channel
        {f32, 2, 1, 4, 1, 0, -0.75f},   {f32, 2, 1, 3, 0, 0, 0.0f}, // a size neither 16-bit nor float
        {nullptr, 2, 1, 4, 0, 0, 0.0f},
    };
    // The lowest starts huge and the highest just above zero, so the samples -1.0 and 0.5 move
    // both of them.
    g_AudioPlotLowest = 3.4028235e38f;
    g_AudioPlotHighest = 1.1754944e-38f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k * 10 + c.j);
        EXPECT_EQ(DebugAudio_Sample(c.data, c.frames, c.channels, c.bytes, c.k, c.j), c.sample);
    }
    EXPECT_EQ(g_AudioPlotLowest, -1.0f);
    EXPECT_EQ(g_AudioPlotHighest, 0.5f);
}

TEST(DebugEngineWindowsTest, TheAudioWindowDrawsAnEmptyTableWithAudioOff) {
    Debug_ResetState();
    g_DebugOverlayState = kOverlayOpenBit | kOverlayAudioBit;
    for (int frame = 0; frame < 3; ++frame) {
        DebugOverlay_BeginFrame();
        DebugOverlay_EndFrame();
    }
    EXPECT_EQ(g_DebugOverlayState, kOverlayOpenBit | kOverlayAudioBit);
    EXPECT_GT(DebugOverlay_RenderCounters().vertices, 0);
    Debug_ResetState();
}

QXFlexPanelView* FindFlexPanelView() {
    // Walks the overlay's linked list of windows. The result is null if no window has the name or
    // if the one that has it is of another type; the caller borrows the pointer and does not free
    // it.
    for (QXDebugWindowBase* w = DebugOverlay_Windows(); w != nullptr; w = w->next)
        if (std::strcmp(w->name, "FlexPanel") == 0) return dynamic_cast<QXFlexPanelView*>(w);
    return nullptr;
}

void OverlayFrames(int count) {
    for (int frame = 0; frame < count; ++frame) {
        DebugOverlay_BeginFrame();
        DebugOverlay_EndFrame();
    }
}

TEST(DebugEngineWindowsTest, TheFlexPanelViewLaysOutItsSourceAndKeepsTheLayoutOnBadInput) {
    BeginRuntimeTest(4);
    Debug_ResetState();
    FlexPanel_ResetState();
    // The view reaches the flex panel code through these four function pointers, so they are set
    // before the first frame and emptied again at the end of the test.
    SetDebugFlexPanelServices(DebugFlexPanelServices{&FlexPanel_CreateNode, &FlexPanel_ApplyStruct,
                                                     &FlexPanel_LastStyleError, &FlexPanel_ResetCount});
    g_DebugOverlayState = kOverlayOpenBit | kOverlayFlexPanelBit;
    OverlayFrames(2);
    QXFlexPanelView* view = FindFlexPanelView();
    ASSERT_NE(view, nullptr);
    EXPECT_NE(std::strstr(view->source.get(), "\"height\" : 475,\r\n  \"padding\""), nullptr);
    ASSERT_NE(view->root, nullptr);
    EXPECT_EQ(view->status, "");
    EXPECT_FALSE(view->rebuild);
    // The default layout: one column holding four nodes, the last a row of four.
    ASSERT_EQ(view->root->ChildCount(), 1u);
    const flex::Node* column = view->root->Child(0);
    ASSERT_EQ(column->ChildCount(), 4u);
    EXPECT_EQ(column->Child(3)->ChildCount(), 4u);
    EXPECT_EQ(view->root->GetLayout().width, 250.0f);
    EXPECT_EQ(column->Child(0)->GetLayout().height, 60.0f);

    struct Case {
        const char* source;
        const char* status; // a part of it
    };
    // The first source breaks off in the middle of a value; the second is well formed but has an
    // entry that is no known style, and the message has to name it.
    for (const Case c : {Case{"{ \"width\" : ", ""}, Case{"{\"nodes\" : [ {\"colour\" : 3} ]}", "colour"}}) {
        SCOPED_TRACE(c.source);
        std::snprintf(view->source.get(), static_cast<size_t>(view->sourceSize), "%s", c.source);
        // The text was written straight into the view's buffer, past its editor, so the request to
        // lay it out again has to be made by hand.
        view->rebuild = true;
        OverlayFrames(1);
        EXPECT_FALSE(view->status.empty());
        EXPECT_NE(view->status.find(c.status), std::string::npos) << view->status;
        EXPECT_EQ(view->root->GetLayout().width, 250.0f); // the layout before is kept
    }

    // A run-state reset deletes every node: the view makes a new root.
    FlexPanel_ResetState();
    // The rebuild flag is left alone here: the reset by itself has to bring the new root. The good
    // source goes back first, as the buffer still holds the text with the unknown style.
    std::snprintf(view->source.get(), static_cast<size_t>(view->sourceSize), "%s", kFlexPanelDefaultLayout);
    OverlayFrames(1);
    ASSERT_NE(view->root, nullptr);
    EXPECT_EQ(view->root->ChildCount(), 1u);
    EXPECT_EQ(view->status, "");

    SetDebugFlexPanelServices(DebugFlexPanelServices{});
    Debug_ResetState();
    FlexPanel_ResetState();
    EndRuntimeTest();
}

// The vertices the last draw put into the open batch.
std::vector<TexturedVertex> BatchTail(uint32_t before) {
    // The batch counts vertices, so both ends of the range are in vertices. The start must come
    // from the same open batch: if the batch was emptied in between, the range would run
    // backwards.
    const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.block);
    return std::vector<TexturedVertex>(v + before, v + g_Batch.count);
}

TEST(DebugTextTest, TabsMoveToTheNextMultipleOf64AndCharactersWithoutGlyphsDrawNothing) {
    // Starting on a flushed batch leaves room for the few vertices drawn below, so they can be
    // found behind the count taken before.
    FlushBatch();
    const DebugFontGlyph& a = *GetDebugFontGlyph('a');
    const DebugFontGlyph& b = *GetDebugFontGlyph('b');
    // The text below is split before its last letter because a hexadecimal escape takes in all
    // hexadecimal digits that follow, and "b" is one of them.
    const uint32_t before = g_Batch.count;
    // \x01 and \xF0 have no glyph: their six vertices are given back.
    const int32_t width = DebugText_Draw(10.7f, 20.6f, 1.0f, 1.0f, 0xFF00FF00u,
                                         "a\x01\t\xF0"
                                         "b",
                                         100);
    const std::vector<TexturedVertex> v = BatchTail(before);
    // Two visible glyphs of six vertices. Vertex 0 of a glyph is its top left corner and vertex 4
    // its bottom right, which the checks below use for positions and texture coordinates.
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].x, 10.0f); // x and y truncated
    EXPECT_EQ(v[0].y, 20.0f);
    EXPECT_EQ(v[4].x, 10.0f + a.width);
    EXPECT_EQ(v[4].y, 20.0f + a.height);
    EXPECT_EQ(v[0].u, a.x / 256.0f);
    EXPECT_EQ(v[0].v, a.y / 128.0f);
    EXPECT_EQ(v[4].u, (a.x + a.width) / 256.0f);
    // Tab stops count from x = 0 of the picture and not from the start of the text, which would
    // put "b" at 74.
    EXPECT_EQ(v[6].x, 64.0f); // "b" at the next multiple of 64
    EXPECT_EQ(v[10].x, 64.0f + b.width);
    for (const TexturedVertex& each : v)
        EXPECT_EQ(each.colour, 0xFF00FF00u);
    // The width runs from the x passed in, before truncation, to the end of the last glyph. With a
    // "b" 8 wide it would be 72 - 10.7 = 61.3, returned as 61.
    EXPECT_EQ(width, static_cast<int32_t>(64.0f + b.width - 10.7f));

    // The maximum count, scales and spaces.
    const uint32_t second = g_Batch.count;
    const DebugFontGlyph& space = *GetDebugFontGlyph(' ');
    // The count of 2 takes in the space and the "a" and stops before the "b". The x scale applies
    // to both advances.
    EXPECT_EQ(DebugText_Draw(0.0f, 0.0f, 2.0f, 3.0f, 0xFFFFFFFFu, " ab", 2), 2 * (space.width + a.width));
    const std::vector<TexturedVertex> w = BatchTail(second);
    // The space moves the pen on but leaves no vertices, so the six belong to "a".
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0].x, 2.0f * space.width);
    EXPECT_EQ(w[4].y, 3.0f * a.height);
    EXPECT_EQ(DebugText_Draw(0.0f, 0.0f, 1.0f, 1.0f, 0xFFFFFFFFu, "ab", 0), 0);
    EXPECT_EQ(DebugText_Draw(0.0f, 0.0f, 1.0f, 1.0f, 0xFFFFFFFFu, nullptr, 5), 0);
    FlushBatch();
}

TEST(DebugTextTest, OutlinedTextIsDrawnFiveTimesAndItsWidthIsTheGlyphSum) {
    FlushBatch();
    const DebugFontGlyph& zero = *GetDebugFontGlyph('0');
    const DebugFontGlyph& at = *GetDebugFontGlyph('@');
    EXPECT_EQ(DebugText_Width("0@0", 100), 2 * zero.width + at.width);
    // The count limits the sum to the first two characters.
    EXPECT_EQ(DebugText_Width("0@0", 2), zero.width + at.width);
    EXPECT_EQ(DebugText_LineHeight(), at.height + 2);
    const uint32_t before = g_Batch.count;
    // The format yields the single character "0". The outline adds one pixel on either side, hence
    // the + 2 in the width.
    const int32_t width = DebugText_DrawOutlined(10.0f, 10.0f, 0xFF000000u, 0xFFFFFFFFu, "%d", 0);
    EXPECT_EQ(width, zero.width + 2);
    const std::vector<TexturedVertex> v = BatchTail(before);
    ASSERT_EQ(v.size(), 30u);
    // The four outline copies lie one pixel off diagonally and come first, so that the text
    // itself, drawn last at the given position, covers them.
    const float expected[5][2] = {{9, 9}, {11, 9}, {9, 11}, {11, 11}, {10, 10}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i * 6].x, expected[i][0]);
        EXPECT_EQ(v[i * 6].y, expected[i][1]);
        EXPECT_EQ(v[i * 6].colour, i < 4 ? 0xFF000000u : 0xFFFFFFFFu);
    }
    FlushBatch();
}

} // namespace
