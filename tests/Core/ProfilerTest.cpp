// The frame profiler on a fake clock: the call tree, the frame and step
// totals, the sample block, the text report, the open-scope bound and the
// switching on and off.
#include "Core/Profiler.h"
#include "../Platform/TimeSourceSupport.h"

#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int64_t g_now = 0;
int64_t FakeClock() {
    return g_now;
}
// A clock that moves 3 microseconds on every read.
int64_t ThreeMicrosPerRead() {
    return g_now += 3;
}

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 0;
        Timing_SetSource(TimeSourceOf<&FakeClock>());
        Timing_Init();
        g_now = 1000;
    }
    void TearDown() override {
        Profiler_ResetState();
        Timing_SetSource(nullptr);
        Timing_Init();
        if (!m_path.empty()) std::remove(m_path.c_str());
    }

    // Starts the profiler with a dump file in the temporary folder.
    void InitWithDump(int32_t interval) {
        m_path = "/tmp/profiler_test_" + std::to_string(getpid()) + ".txt";
        g_Profiler.Init(m_path.c_str(), interval, "/games/data.win");
    }

    std::string ReadDump() const {
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // One zone for `micros` of fake time.
    static void Zone(int32_t id, int64_t micros) {
        g_Profiler.Push(kProfileZone, id);
        g_now += micros;
        g_Profiler.Pop();
    }

    std::string m_path;
};

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
float F32At(const std::vector<uint8_t>& bytes, size_t at) {
    float value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

TEST_F(ProfilerTest, ScopesBuildTheTreeUnderTheirParents) {
    InitWithDump(0);
    g_Profiler.BeginFrame();
    ASSERT_TRUE(g_ProfilerOn);
    // Step twice under the root, once under Draw: two Step nodes.
    Zone(kZoneHandleStep, 10);
    Zone(kZoneHandleStep, 20);
    g_Profiler.Push(kProfileZone, kZoneDrawRoom);
    g_now += 5;
    Zone(kZoneHandleStep, 7);
    g_Profiler.Pop();
    g_Profiler.EndFrame();

    const std::vector<CProfiler::Node>& nodes = g_Profiler.Nodes();
    ASSERT_EQ(nodes.size(), 4u);
    const uint32_t step = (6u << 28) | kZoneHandleStep;
    const uint32_t draw = (6u << 28) | kZoneDrawRoom;
    EXPECT_EQ(nodes[1].key, step);
    EXPECT_EQ(nodes[1].calls, 2u);
    EXPECT_EQ(nodes[1].time, 30u);
    EXPECT_EQ(nodes[1].nextSibling, 2);
    EXPECT_EQ(nodes[2].key, draw);
    EXPECT_EQ(nodes[2].time, 12u);
    EXPECT_EQ(nodes[2].firstChild, 3);
    EXPECT_EQ(nodes[3].key, step);
    EXPECT_EQ(nodes[3].calls, 1u);
    EXPECT_EQ(nodes[0].firstChild, 1);

    // The report sums the two Step nodes into one line, largest time first.
    g_Profiler.DumpToFile();
    const std::string dump = ReadDump();
    EXPECT_EQ(dump.find("/games/data.win (Linux)\n\n"), 0u) << dump;
    char frame[64];
    std::snprintf(frame, sizeof frame, "%-30s %d\n", "Frame Count:", 1);
    EXPECT_NE(dump.find(frame), std::string::npos) << dump;
    char header[128];
    std::snprintf(header, sizeof header, "\n%-50s %-12s %-12s %s\n", "CALL", "MS/FRAME", "MS/CALL",
                  "CALLS/FRAME");
    EXPECT_NE(dump.find(header), std::string::npos) << dump;
    char stepLine[128];
    std::snprintf(stepLine, sizeof stepLine, "%-50s %-12.3f %-12.3f %.3f\n", "[HandleStep]", 0.037, 0.037 / 3,
                  3.0);
    char drawLine[128];
    std::snprintf(drawLine, sizeof drawLine, "%-50s %-12.3f %-12.3f %.3f\n", "[DrawRoom]", 0.012, 0.012, 1.0);
    const size_t stepAt = dump.find(stepLine);
    const size_t drawAt = dump.find(drawLine);
    ASSERT_NE(stepAt, std::string::npos) << dump;
    ASSERT_NE(drawAt, std::string::npos) << dump;
    EXPECT_LT(stepAt, drawAt);
}

TEST_F(ProfilerTest, TheTimeInsidePushIsLeftOutOfEveryScope) {
    // A clock that moves 3 microseconds on every read: Push reads it twice,
    // so each Push costs 3 of overhead, which no scope and no frame counts.
    g_Profiler.Init(nullptr, 0, "game");
    g_Profiler.SetEnabled(true);
    Timing_SetSource(TimeSourceOf<&ThreeMicrosPerRead>());
    g_Profiler.BeginFrame();
    g_Profiler.Push(kProfileZone, kZoneDrawRoom);   // reads at +3, +6
    g_Profiler.Push(kProfileZone, kZoneSpriteDraw); // +9, +12
    g_Profiler.Pop();                               // +15
    g_Profiler.Pop();                               // +18
    const std::vector<CProfiler::Node>& nodes = g_Profiler.Nodes();
    ASSERT_EQ(nodes.size(), 3u);
    // Sprite: opened at 9 - 3 = 6, closed at 15 - 6 = 9.
    EXPECT_EQ(nodes[2].time, 3u);
    // Draw: opened at 3 - 0, closed at 18 - 6 = 12.
    EXPECT_EQ(nodes[1].time, 9u);
}

TEST_F(ProfilerTest, TheSampleBlockAndItsReset) {
    g_Profiler.Init(nullptr, 0, "game");
    std::vector<uint8_t> out;
    // Nothing measured yet, and inside a frame: only s32 0, nothing reset.
    g_Profiler.WriteSamples(out);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0));
    g_Profiler.SetEnabled(true);
    g_Profiler.BeginFrame();
    Zone(kZoneHandleAlarm, 1500);
    out.clear();
    g_Profiler.WriteSamples(out);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0));
    g_Profiler.EndFrame();
    g_now += 500;
    g_Profiler.BeginFrame();
    g_Profiler.BeginFrameZone();
    g_now += 250;
    g_Profiler.EndFrameZone();
    g_Profiler.EndFrame();

    out.clear();
    g_Profiler.WriteSamples(out);
    // frames, 3 x f32, node count, 3 nodes of 20 bytes, u32 0.
    ASSERT_EQ(out.size(), 4u + 12u + 4u + 3u * 20u + 4u);
    EXPECT_EQ(U32At(out, 0), 2u);
    EXPECT_FLOAT_EQ(F32At(out, 4), 1.75f); // 1,500 + 250 microseconds
    EXPECT_FLOAT_EQ(F32At(out, 8), 0.25f); // the step
    EXPECT_FLOAT_EQ(F32At(out, 12), 2.0f); // the gap between the frame starts
    EXPECT_EQ(U32At(out, 16), 3u);
    // The root, then Alarm (600,008), then DoAStep (600,021).
    const size_t alarm = 20 + 20;
    EXPECT_EQ(U32At(out, alarm), 600008u);
    EXPECT_EQ(U32At(out, alarm + 4), 1u);
    EXPECT_EQ(U32At(out, alarm + 8), 1500u);
    EXPECT_EQ(U32At(out, alarm + 12), 0xFFFFFFFFu);
    EXPECT_EQ(U32At(out, alarm + 16), 2u);
    EXPECT_EQ(U32At(out, alarm + 20), 600021u);
    EXPECT_EQ(U32At(out, out.size() - 4), 0u);

    // Reset: a frame with no scope is the count 1 and no node records.
    EXPECT_EQ(g_Profiler.FrameCount(), 0);
    ASSERT_EQ(g_Profiler.Nodes().size(), 1u);
    g_Profiler.BeginFrame();
    g_Profiler.EndFrame();
    out.clear();
    g_Profiler.WriteSamples(out);
    ASSERT_EQ(out.size(), 4u + 12u + 4u + 4u);
    EXPECT_EQ(U32At(out, 16), 1u);
}

TEST_F(ProfilerTest, AReportWithoutFramesPrintsZeroAverages) {
    InitWithDump(0);
    g_Profiler.DumpAtExit();
    const std::string dump = ReadDump();
    char lines[256];
    std::snprintf(lines, sizeof lines, "%-30s %d\n%-30s %d\n%-30s %.2f\n%-30s %.2f\n\n", "Frame Count:", 0,
                  "Frame total ms:", 0, "Average frame time(ms):", 0.0, "Average step time(ms):", 0.0);
    EXPECT_EQ(dump.substr(std::strlen("/games/data.win (Linux)\n\n")).find(lines), 0u) << dump;
}

TEST_F(ProfilerTest, AnUnopenableDumpFileIsReportedAndChangesNothing) {
    g_Profiler.Init("/nonexistent-folder/profile.txt", 0, "game");
    g_Profiler.DumpToFile();
    EXPECT_TRUE(g_Profiler.Initialised());
    EXPECT_TRUE(g_Profiler.Enabled());
}

TEST_F(ProfilerTest, TheIntervalRewritesTheReport) {
    InitWithDump(1);
    g_Profiler.BeginFrame();
    g_Profiler.EndFrame(); // sets the last dump time
    EXPECT_TRUE(ReadDump().empty());
    g_now += 1000001;
    g_Profiler.BeginFrame();
    g_Profiler.EndFrame();
    char frames[64];
    std::snprintf(frames, sizeof frames, "%-30s %d\n", "Frame Count:", 2);
    EXPECT_NE(ReadDump().find(frames), std::string::npos) << ReadDump();
}

TEST_F(ProfilerTest, TheOpenScopeStackIsBounded) {
    g_Profiler.Init(nullptr, 0, "game");
    g_Profiler.SetEnabled(true);
    g_Profiler.BeginFrame();
    const int32_t pushes = kProfilerMaxOpenScopes + 100;
    for (int32_t i = 0; i < pushes; ++i)
        g_Profiler.Push(kProfileCode, i % 2);
    EXPECT_EQ(g_Profiler.OpenScopes(), kProfilerMaxOpenScopes);
    EXPECT_EQ(g_Profiler.Nodes().size(), static_cast<size_t>(kProfilerMaxOpenScopes) + 1);
    // The refused pushes' pops are refused too: the first real pop closes
    // the deepest scope that was opened.
    for (int32_t i = 0; i < 100; ++i)
        g_Profiler.Pop();
    EXPECT_EQ(g_Profiler.OpenScopes(), kProfilerMaxOpenScopes);
    for (int32_t i = 0; i < kProfilerMaxOpenScopes; ++i)
        g_Profiler.Pop();
    EXPECT_EQ(g_Profiler.OpenScopes(), 0);
    g_Profiler.Pop(); // one too many: nothing to close
    for (size_t i = 1; i < g_Profiler.Nodes().size(); ++i)
        EXPECT_EQ(g_Profiler.Nodes()[i].calls, 1u) << i;
}

TEST_F(ProfilerTest, SwitchingOffStopsAtOnceAndTheNextFrameDropsOpenScopes) {
    g_Profiler.Init(nullptr, 0, "game");
    // Off: frames are not measured.
    g_Profiler.BeginFrame();
    EXPECT_FALSE(g_ProfilerOn);
    g_Profiler.EndFrame();
    EXPECT_EQ(g_Profiler.FrameCount(), 0);

    g_Profiler.SetEnabled(true);
    g_Profiler.BeginFrame();
    {
        const ProfilerZone open(kZoneDrawRoom);
        g_Profiler.SetEnabled(false);
        EXPECT_FALSE(g_ProfilerOn);
    } // the guard skips its Pop
    EXPECT_EQ(g_Profiler.OpenScopes(), 1);
    g_Profiler.EndFrame();
    EXPECT_EQ(g_Profiler.FrameCount(), 0);
    g_Profiler.SetEnabled(true);
    g_Profiler.BeginFrame();
    EXPECT_EQ(g_Profiler.OpenScopes(), 0);

    // The debugger's pause stops measuring in the same way.
    g_Profiler.SetDebuggerPaused(true);
    EXPECT_FALSE(g_ProfilerOn);
    g_Profiler.BeginFrame();
    EXPECT_FALSE(g_ProfilerOn);
    g_Profiler.SetDebuggerPaused(false);
    g_Profiler.BeginFrame();
    EXPECT_TRUE(g_ProfilerOn);
}

TEST_F(ProfilerTest, UnknownKindsAndIdsAreNamedAsUnknown) {
    InitWithDump(0);
    g_Profiler.BeginFrame();
    Zone(99, 4);                                 // a zone outside the table
    g_Profiler.Push(kProfileBuiltin, 0x0FFFFFF); // past the built-ins
    g_now += 3;
    g_Profiler.Pop();
    g_Profiler.Push(kProfileCode, 123456); // no such code object
    g_now += 2;
    g_Profiler.Pop();
    g_Profiler.EndFrame();
    g_Profiler.DumpToFile();
    const std::string dump = ReadDump();
    size_t count = 0;
    for (size_t at = dump.find("\n<?> "); at != std::string::npos; at = dump.find("\n<?> ", at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << dump;
}

} // namespace
