// Audio groups: creation in id order taking in registered assets, the group
// queries, binding data by index, loading on the loading thread with the
// loaded events, unloading with the data handed back once, group 0's rules
// and the gains.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"

namespace {

// The hook is a plain function with no user pointer, so the captured text has to live in a global.
// It grows until a test or SetUp clears it.
std::string g_logged;
// Formats the message like printf, cutting it at 2047 characters, and keeps just level 5, the
// level on which the group messages arrive. That filter lets the tests compare the whole log text
// exactly.
void CaptureLog(int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (level == 5) {
        g_logged += text;
    }
}

// A data block: a 32-bit byte count, then a one-frame WAV image.
std::vector<uint8_t> WavBlock() {
    using namespace audiotest;
    const std::vector<uint8_t> image =
        WavImage({{"fmt ", FmtChunk(1, 1, 22050, 16)}, {"data", S16Bytes({5, 6})}});
    std::vector<uint8_t> block;
    // The count covers the image alone and not its own four bytes. The library is given a pointer
    // to this count, so the vector must stay alive and unchanged as long as the block is bound.
    PutU32(block, static_cast<uint32_t>(image.size()));
    block.insert(block.end(), image.begin(), image.end());
    return block;
}

// Adds log capture and small wrappers to the shared fixture. The wrappers expect VVAL_OK
// themselves and start their results at -1, which is no valid id, state or progress, so a failing
// call is visible at the caller too.
class AudioGroupsTest : public audiotest::AudioLibraryTest {
protected:
    // The base set-up runs before the hook goes in and the log is cleared last, so a test begins
    // with an empty log.
    void SetUp() override {
        AudioLibraryTest::SetUp();
        const VVALLoggingHook hook = {CaptureLog};
        ASSERT_EQ(VVAL_SetLoggingHook(&hook), VVAL_OK);
        g_logged.clear();
    }
    void TearDown() override {
        AudioLibraryTest::TearDown();
        const void* data = nullptr;
        // Pops until the queue reports something other than VVAL_OK. File pointers a test left in
        // it would otherwise be handed to the next test, long after their vectors are gone.
        while (VVAL_GroupPopFreedData(&data) == VVAL_OK) {
        }
        VVAL_SetLoggingHook(nullptr);
    }
    // Group and index together are the key by which VVAL_GroupSetAssetData later finds the sound.
    // The group need not exist yet at this point.
    static int32_t AddSound(const char* name, int32_t group, int32_t index) {
        const VVALAssetDescriptor d = {name, nullptr, 101, 1.0f, group, index, 1.0f};
        int32_t id = -1;
        EXPECT_EQ(VVAL_AddAsset(&d, &id), VVAL_OK);
        return id;
    }
    static int32_t CreateGroup(const char* name) {
        int32_t id = -1;
        EXPECT_EQ(VVAL_GroupCreate(name, &id), VVAL_OK);
        return id;
    }
    // The states the tests rely on are 0 for unloaded, 1 for loading, 2 for loaded and 3 for
    // unloading.
    static int32_t StateOf(int32_t group) {
        int32_t state = -1;
        EXPECT_EQ(VVAL_GroupIsLoaded(group, &state), VVAL_OK);
        return state;
    }
    // Progress is 100 for a loaded group and 0 while it loads or unloads. An unknown group also
    // gives VVAL_OK and 0, unlike the state query, which reports an unknown id.
    static double Progress(int32_t group) {
        double progress = -1;
        EXPECT_EQ(VVAL_GroupGetLoadProgress(group, &progress), VVAL_OK);
        return progress;
    }
    // Ticks until the group has left the loading state (the loading thread
    // prepares the assets on its own time).
    static void TickUntilLoaded(int32_t group) {
        // Gives up after 5000 rounds, at least about five seconds of sleeping, and returns even if
        // the group is still loading, so callers check the state themselves. Expecting progress 0
        // right after seeing state 1 relies on the group becoming loaded inside VVAL_Tick and not
        // on the loading thread at any moment.
        for (int i = 0; i < 5000 && StateOf(group) == 1; ++i) {
            EXPECT_EQ(Progress(group), 0.0);
            VVAL_Tick();
            if (StateOf(group) == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
};

TEST_F(AudioGroupsTest, GroupsAreNumberedInOrderAndTakeInTheirAssets) {
    // Registered for group 1 before that group exists. Creating the group has to collect it, or
    // the count of 2 below would be 1.
    const int32_t before = AddSound("early", 1, 0);
    EXPECT_EQ(CreateGroup("main"), 0);
    EXPECT_EQ(CreateGroup("sfx"), 1);
    EXPECT_EQ(CreateGroup("music"), 2);
    const int32_t after = AddSound("late", 1, 1);
    // Belongs to group 2 and must not turn up in the count or ids of group 1.
    AddSound("elsewhere", 2, 0);

    int32_t count = 0;
    EXPECT_EQ(VVAL_GroupGetCount(&count), VVAL_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(VVAL_GroupGetNumAssets(1, &count), VVAL_OK);
    EXPECT_EQ(count, 2);
    int32_t ids[2] = {-1, -1};
    EXPECT_EQ(VVAL_GroupGetAssetIds(1, ids), VVAL_OK);
    EXPECT_EQ(ids[0], before);
    EXPECT_EQ(ids[1], after);

    const char* name = nullptr;
    EXPECT_EQ(VVAL_GroupGetName(2, &name), VVAL_OK);
    EXPECT_STREQ(name, "music");
    // The name query accepts an unknown group and returns VVAL_OK, while the asset count and the
    // state query report it as an unknown id.
    EXPECT_EQ(VVAL_GroupGetName(9, &name), VVAL_OK);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(VVAL_GroupGetNumAssets(9, &count), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio group\n");
    EXPECT_EQ(VVAL_GroupCreate(nullptr, &count), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_GroupIsLoaded(9, &count), VVAL_UNKNOWN_ID);
}

TEST_F(AudioGroupsTest, AssetIdsComeInIdOrder) {
    CreateGroup("main");
    CreateGroup("g");
    std::vector<int32_t> expected;
    for (int32_t id = 0; id < 13; ++id) {
        // The loop counter stands in for the id that AddSound returns, which holds because ids
        // count up from 0 in a fresh fixture. The group gets 3, 7 and 12, with gaps between them.
        const bool inGroup = id == 3 || id == 7 || id == 12;
        AddSound("s", inGroup ? 1 : 0, id);
        if (inGroup) {
            expected.push_back(id);
        }
    }
    std::vector<int32_t> ids(3, -1);
    EXPECT_EQ(VVAL_GroupGetAssetIds(1, ids.data()), VVAL_OK);
    EXPECT_EQ(ids, expected);
    // An unknown group is no error for this query; it succeeds and writes nothing, so the caller's
    // array keeps its old content.
    int32_t untouched = -5;
    EXPECT_EQ(VVAL_GroupGetAssetIds(7, &untouched), VVAL_OK);
    EXPECT_EQ(untouched, -5);
}

TEST_F(AudioGroupsTest, DataIsBoundByIndexAndPreparedWhenTheGroupHasLoaded) {
    CreateGroup("main");
    const int32_t group = CreateGroup("sfx");
    const int32_t first = AddSound("a", group, 0);
    const int32_t second = AddSound("b", group, 1);
    const std::vector<uint8_t> block = WavBlock();
    const std::vector<uint8_t> file(16, 0);

    // The second argument is the index within the group, not the asset id. Indices 0 and 1 are
    // registered, so 5 is refused and no asset receives the block.
    EXPECT_EQ(VVAL_GroupSetAssetData(group, 5, block.data()), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(),
                 "An audio asset from the given audio group with the given index could not be found\n");
    EXPECT_EQ(FindAsset(first)->dataBlock, nullptr);
    EXPECT_EQ(VVAL_GroupSetAssetData(group, 0, block.data()), VVAL_OK);
    // Two sounds may be bound to the same block; each still gets a buffer of its own choosing from
    // the load, checked below as non-zero.
    EXPECT_EQ(VVAL_GroupSetAssetData(group, 1, block.data()), VVAL_OK);
    EXPECT_EQ(FindAsset(first)->buffer, 0); // bound, not prepared

    EXPECT_EQ(VVAL_GroupLoad(group, file.data()), VVAL_OK);
    EXPECT_EQ(StateOf(group), 1);
    // A second load during the first is refused and not queued. The exact log comparison below
    // also shows that the refused call adds no message.
    EXPECT_EQ(VVAL_GroupLoad(group, file.data()), VVAL_NOT_ALLOWED);
    EXPECT_STREQ(VVAL_GetLastError(), "Failed to load audio group\n");
    TickUntilLoaded(group);
    ASSERT_EQ(StateOf(group), 2);
    EXPECT_EQ(Progress(group), 100.0);
    EXPECT_GT(FindAsset(first)->buffer, 0);
    EXPECT_GT(FindAsset(second)->buffer, 0);
    EXPECT_EQ(g_logged, "Audio group 1 -> Loading...\nAudio group 1 -> Loaded\n");

    // A sound registered into a loaded group is prepared at once.
    const VVALAssetDescriptor d = {"c", nullptr, 101, 1.0f, group, 2, 1.0f};
    int32_t third = -1;
    ASSERT_EQ(VVAL_AddAsset(&d, &third), VVAL_OK);
    EXPECT_EQ(VVAL_GroupSetAssetData(group, 2, block.data()), VVAL_OK);
    EXPECT_EQ(FindAsset(third)->buffer, 0);
}

TEST_F(AudioGroupsTest, LoadedEventsComeOncePerLoadInOrder) {
    CreateGroup("main");
    const int32_t a = CreateGroup("a");
    const int32_t b = CreateGroup("b");
    const int32_t empty = CreateGroup("empty");
    AddSound("x", a, 0);
    AddSound("y", b, 0);
    const std::vector<uint8_t> file(16, 0);

    int32_t popped = 77;
    EXPECT_EQ(VVAL_GroupPopLoadedEvent(&popped), VVAL_EMPTY);
    EXPECT_EQ(popped, 77);
    // A group without assets cannot be loaded. For loading, an unknown group gives the same
    // VVAL_NOT_ALLOWED and not VVAL_UNKNOWN_ID.
    EXPECT_EQ(VVAL_GroupLoad(empty, file.data()), VVAL_NOT_ALLOWED);
    EXPECT_EQ(VVAL_GroupLoad(9, file.data()), VVAL_NOT_ALLOWED);

    // Loads b before a although a has the lower id, so the events popped below prove load order
    // and not id order. Neither sound has data bound, yet both loads finish and report their
    // event.
    EXPECT_EQ(VVAL_GroupLoad(b, file.data()), VVAL_OK);
    TickUntilLoaded(b);
    EXPECT_EQ(VVAL_GroupLoad(a, file.data()), VVAL_OK);
    TickUntilLoaded(a);
    EXPECT_EQ(VVAL_GroupPopLoadedEvent(&popped), VVAL_OK);
    EXPECT_EQ(popped, b);
    EXPECT_EQ(VVAL_GroupPopLoadedEvent(&popped), VVAL_OK);
    EXPECT_EQ(popped, a);
    EXPECT_EQ(VVAL_GroupPopLoadedEvent(&popped), VVAL_EMPTY);
    EXPECT_EQ(VVAL_GroupLoad(a, file.data()), VVAL_NOT_ALLOWED); // loaded
}

TEST_F(AudioGroupsTest, UnloadingHandsTheDataBackOnceAndAllowsANewLoad) {
    CreateGroup("main");
    const int32_t group = CreateGroup("sfx");
    const int32_t sound = AddSound("a", group, 0);
    const std::vector<uint8_t> block = WavBlock();
    const std::vector<uint8_t> file(16, 0);
    ASSERT_EQ(VVAL_GroupSetAssetData(group, 0, block.data()), VVAL_OK);

    EXPECT_EQ(VVAL_GroupUnload(group), VVAL_NOT_ALLOWED); // not loaded
    EXPECT_STREQ(VVAL_GetLastError(), "Failed to unload audio group\n");
    ASSERT_EQ(VVAL_GroupLoad(group, file.data()), VVAL_OK);
    TickUntilLoaded(group);
    // Remembers the buffer id now, so that vvalIsBuffer can show after the unload that this very
    // buffer is gone.
    const int32_t buffer = FindAsset(sound)->buffer;
    ASSERT_GT(buffer, 0);

    g_logged.clear();
    // Unloading takes two steps. The call just moves the group to state 3; the next tick deletes
    // the buffers, sets state 0 and queues the file pointer. Until then the pointer is not handed
    // back, so the caller must keep the file memory.
    EXPECT_EQ(VVAL_GroupUnload(group), VVAL_OK);
    EXPECT_EQ(StateOf(group), 3);
    EXPECT_EQ(Progress(group), 0.0);
    const void* data = nullptr;
    EXPECT_EQ(VVAL_GroupPopFreedData(&data), VVAL_EMPTY);
    VVAL_Tick();
    EXPECT_EQ(StateOf(group), 0);
    EXPECT_FALSE(vvalIsBuffer(buffer));
    EXPECT_EQ(VVAL_GroupPopFreedData(&data), VVAL_OK);
    EXPECT_EQ(data, file.data());
    // Another tick must not queue the same pointer again, since a caller that frees what it pops
    // would free it twice.
    VVAL_Tick();
    EXPECT_EQ(VVAL_GroupPopFreedData(&data), VVAL_EMPTY);
    EXPECT_EQ(g_logged, "Audio group 1 -> Unloading...\nAudio group 1 -> Unloaded\n");

    // Loaded again after it went back to unloaded: a new thread prepares it.
    ASSERT_EQ(VVAL_GroupLoad(group, file.data()), VVAL_OK);
    TickUntilLoaded(group);
    EXPECT_EQ(StateOf(group), 2);
    EXPECT_GT(FindAsset(sound)->buffer, 0);
}

TEST_F(AudioGroupsTest, GroupZeroCountsAsLoadedAndCannotBeUnloaded) {
    VVAL_Quit();
    // The game file's chunks register before the library starts.
    CreateGroup("audiogroup_default");
    const int32_t sound = AddSound("a", 0, 0);
    const std::vector<uint8_t> block = WavBlock();
    // The data is bound while the library is stopped. Starting it prepares group 0 without a
    // VVAL_GroupLoad, which is also why no loaded event is queued for it.
    ASSERT_EQ(VVAL_GroupSetAssetData(0, 0, block.data()), VVAL_OK);
    StartLibrary(0x10011);
    EXPECT_EQ(StateOf(0), 2);
    EXPECT_GT(FindAsset(sound)->buffer, 0);
    EXPECT_EQ(Progress(0), 100.0);
    EXPECT_EQ(Progress(5), 0.0);
    EXPECT_EQ(VVAL_GroupUnload(0), VVAL_NOT_ALLOWED);
    int32_t popped = -1;
    EXPECT_EQ(VVAL_GroupPopLoadedEvent(&popped), VVAL_EMPTY);
}

TEST_F(AudioGroupsTest, GainsAreClampedAndRamp) {
    using audiotest::g_nowNs;
    const int32_t group = CreateGroup("main");
    float gain = -1;
    const struct {
        float given;
        float stored;
    } cases[] = {{0.25f, 0.25f}, {-2.0f, 0.0f}, {2.0f, 2.0f}};
    for (const auto& c : cases) {
        // A negative time sets the gain at once, with no tick needed. The last case shows that
        // gains above 1 are kept, and it leaves 2.0 as the start of the ramp below.
        EXPECT_EQ(VVAL_GroupSetGain(group, c.given, -10), VVAL_OK);
        EXPECT_EQ(VVAL_GroupGetGain(group, &gain), VVAL_OK);
        EXPECT_EQ(gain, c.stored) << c.given;
    }
    // Ramps from 2.0 to 0 over 1000 ms. The clock moves on by 500,000,000 ns, which is 500 ms or
    // half the way, so the gain is 2.0 - 2.0 * 0.5 = 1.0 once a tick has advanced it.
    EXPECT_EQ(VVAL_GroupSetGain(group, 0.0f, 1000), VVAL_OK);
    g_nowNs += 500'000'000;
    VVAL_Tick();
    EXPECT_EQ(VVAL_GroupGetGain(group, &gain), VVAL_OK);
    EXPECT_NEAR(gain, 1.0f, 1e-4);
    EXPECT_NEAR(GroupGain(group), 1.0f, 1e-4);
    // An unknown group yields 1, which changes nothing when multiplied in, while the public calls
    // report the id as unknown.
    EXPECT_EQ(GroupGain(42), 1.0f);
    EXPECT_EQ(VVAL_GroupSetGain(42, 1.0f, 0), VVAL_UNKNOWN_ID);
    EXPECT_EQ(VVAL_GroupGetGain(42, &gain), VVAL_UNKNOWN_ID);
}

} // namespace
