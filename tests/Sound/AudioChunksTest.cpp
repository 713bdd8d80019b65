// The sound chunks of builder-made game files, loaded through the real
// loader: sound ids equal entry numbers (empty entries register "unused"),
// streamed sounds get their bundle path, groups take their entry numbers,
// group 0's data is bound and prepared; malformed chunks fail the load; and
// audio group files load through Audio_GroupLoad with their messages.
#include "../Libraries/Audio/AudioTestSupport.h"
#include "../Run/GameFileTestSupport.h"

#include "Sound/AudioChunks.h"
#include "Sound/AudioInterface.h"
#include "Storage/GameBundle.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using gamefile_test::Get32;
using gamefile_test::MalformedEdit;
using gamefile_test::Put32;

// A WAV image of two 16-bit mono frames.
void WriteWav(const std::filesystem::path& path) {
    using namespace audiotest;
    const std::vector<uint8_t> image =
        WavImage({{"fmt ", FmtChunk(1, 1, 22050, 16)}, {"data", S16Bytes({5, 6})}});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// Entry numbers count the null, so the sounds are 0 snd_hit, 1 snd_music, 2 snd_kept, 3 empty, 4
// snd_jump and 5 snd_land. Sounds that name no group belong to group 0, whose data lies in the
// game file; group 1's data goes to a side file. Changing the order here shifts the ids used in
// the tests.
const char* const kSounds = R"({"version": 15,
  "audio_groups": ["audiogroup_default", "sfx", null],
  "sounds": [
    {"name": "snd_hit", "data": "a.wav", "gain": 0.5, "duration": 0.25},
    {"name": "snd_music", "kind": 100, "file": "music.ogg"},
    {"name": "snd_kept", "kind": 101, "file": "ignored.ogg", "data": "a.wav"},
    null,
    {"name": "snd_jump", "group": 1, "data": "a.wav"},
    {"name": "snd_land", "group": 1, "data": "a.wav"}
  ]})";

// Gives each test a folder that serves both as the builder's source folder and as the game bundle,
// so that files written by the build are found again by the loader. The audio library is not
// started here; tests that need it call StartAudio after the load.
class AudioChunksTest : public gamefile_test::GameFileFixture {
protected:
    void SetUp() override {
        GameFileFixture::SetUp();
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        m_dir = std::filesystem::temp_directory_path() /
                ("audio_chunks_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        WriteWav(m_dir / "a.wav");
        SetGameBundleDirectory(m_dir.c_str());
        audiotest::g_deviceFormat = 0x10011;
        // Must be in place before StartAudio, since VVAL_Init is what opens a device.
        VVAL_SetDeviceFactory(audiotest::MakeManualDevice);
    }
    void TearDown() override {
        // The library is shut down first, so that nothing uses the group files' memory when it is
        // freed on the next line. The remaining lines undo the global settings, and the base
        // fixture goes last because it was set up first.
        VVAL_Quit();
        FreeReleasedAudioGroupFiles();
        Audio_SetInitialised(false);
        VVAL_SetDeviceFactory(nullptr);
        SetGameBundleDirectory("");
        std::filesystem::remove_all(m_dir);
        GameFileFixture::TearDown();
    }
    // Builds the manifest with the test folder as its folder, writes the
    // group files there and loads the game file.
    bool BuildHere(const std::string& manifest, const std::function<void(std::vector<uint8_t>&)>& edit = {}) {
        datawin::BuildOutput built = datawin::BuildWithSideFiles(manifest, m_dir.string());
        for (const auto& [name, bytes] : built.sideFiles)
            std::ofstream(m_dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        // An edit changes the game file only; the group files are already on disk as built.
        if (edit) edit(built.file);
        return Load(std::move(built.file));
    }
    // The initialised flag is set only after VVAL_Init succeeds. A failed ASSERT leaves just this
    // function, not the calling test.
    void StartAudio() {
        ASSERT_EQ(VVAL_Init(), VVAL_OK);
        Audio_SetInitialised(true);
    }
    static std::string NameOf(int32_t id) {
        const char* name = nullptr;
        EXPECT_EQ(VVAL_AudioGetName(id, &name), VVAL_OK);
        return name != nullptr ? name : "(none)";
    }
    // Starts at -1, so a call that writes nothing can't pass for a real state. The tests below see
    // 0 for not loaded, 1 while loading and 2 when loaded.
    static int32_t GroupState(int32_t group) {
        int32_t state = -1;
        EXPECT_EQ(VVAL_GroupIsLoaded(group, &state), VVAL_OK);
        return state;
    }
    std::filesystem::path m_dir;
};

TEST_F(AudioChunksTest, SoundsAndGroupsTakeTheirEntryNumbers) {
    ASSERT_TRUE(BuildHere(kSounds)) << m_out;
    int32_t count = 0;
    EXPECT_EQ(VVAL_AudioGetCount(&count), VVAL_OK);
    EXPECT_EQ(count, 6);
    // The null entry keeps its place as "unused", which is why snd_jump is 4 and not 3.
    const char* names[] = {"snd_hit", "snd_music", "snd_kept", "unused", "snd_jump", "snd_land"};
    for (int32_t id = 0; id < 6; ++id)
        EXPECT_EQ(NameOf(id), names[id]) << id;

    const char* path = nullptr;
    EXPECT_EQ(VVAL_AudioGetStreamPath(1, &path), VVAL_OK);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), (m_dir / "music.ogg").string()); // not tested for existence
    // The path still holds the music file from the call before, so a null here shows that the call
    // wrote it.
    EXPECT_EQ(VVAL_AudioGetStreamPath(2, &path), VVAL_OK);
    EXPECT_EQ(path, nullptr); // kind 101: the file name is not read

    float value = 0;
    EXPECT_EQ(VVAL_AudioGetGain(0, &value), VVAL_OK);
    // 0.5 and 0.25 are exact in binary, so comparing the floats for equality is sound.
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(VVAL_AudioGetDuration(0, &value), VVAL_OK);
    EXPECT_EQ(value, 0.25f);
    int32_t group = -1;
    EXPECT_EQ(VVAL_AudioGetGroupId(3, &group), VVAL_OK);
    EXPECT_EQ(group, -1);
    EXPECT_EQ(VVAL_AudioGetGroupId(5, &group), VVAL_OK);
    EXPECT_EQ(group, 1);

    EXPECT_EQ(VVAL_GroupGetCount(&count), VVAL_OK);
    EXPECT_EQ(count, 3);
    const char* name = nullptr;
    EXPECT_EQ(VVAL_GroupGetName(1, &name), VVAL_OK);
    EXPECT_STREQ(name, "sfx");
    EXPECT_EQ(VVAL_GroupGetName(2, &name), VVAL_OK);
    EXPECT_STREQ(name, "unused");
    // Group 1 holds snd_jump and snd_land.
    EXPECT_EQ(VVAL_GroupGetNumAssets(1, &count), VVAL_OK);
    EXPECT_EQ(count, 2);

    // Group 0's data is bound at load and prepared when the library starts.
    StartAudio();
    // Sounds 0 and 2 both use a.wav from group 0. Sound 4 belongs to group 1, so it has no data
    // until that group's file is loaded.
    EXPECT_GT(FindAsset(0)->buffer, 0);
    EXPECT_GT(FindAsset(2)->buffer, 0);
    EXPECT_EQ(FindAsset(4)->dataBlock, nullptr);
}

TEST_F(AudioChunksTest, NoAudioRegistersNothing) {
    Audio_SetNoAudio(true);
    const bool loaded = BuildHere(kSounds);
    // The flag is global and is put back before the ASSERT, which would otherwise leave the test
    // with audio still switched off.
    Audio_SetNoAudio(false);
    ASSERT_TRUE(loaded) << m_out;
    int32_t count = -1;
    EXPECT_EQ(VVAL_AudioGetCount(&count), VVAL_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VVAL_GroupGetCount(&count), VVAL_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(AudioChunksTest, MalformedChunksFailTheLoad) {
    // Each row gives a label, an edit and the error text to expect. The chunk body starts with the
    // count, and the offset of the first record follows at body + 4; the record's own first field
    // is the offset of its name.
    const MalformedEdit sounds[] = {
        {"count past the chunk", [](std::vector<uint8_t>& b, size_t body) { Put32(b, body, 1000); },
         "count past the chunk"},
        {"record outside the data",
         [](std::vector<uint8_t>& b, size_t body) {
             // The record starts inside the file but only 8 bytes remain, too few for a whole one.
             // This tests that the record's end is checked as well as its start.
             Put32(b, body + 4, static_cast<uint32_t>(b.size()) - 8);
         },
         "record outside the data"},
        {"name outside the data",
         [](std::vector<uint8_t>& b, size_t body) { Put32(b, Get32(b, body + 4), 0x7FFFFFF0); },
         "name outside the data"},
    };
    ExpectEachEditMalformed(R"({"version": 15, "sounds": [{"name": "a"}]})", "SOND", sounds,
                            [] { VVAL_Quit(); });
    // The body has the same shape as above, but each offset leads to a block that starts with its
    // 32-bit length.
    const MalformedEdit data[] = {
        {"block outside the file",
         [](std::vector<uint8_t>& b, size_t body) {
             // With 2 bytes left, not even the block's length field fits.
             Put32(b, body + 4, static_cast<uint32_t>(b.size()) - 2);
         },
         "data outside the file"},
        {"length past the file",
         [](std::vector<uint8_t>& b, size_t body) { Put32(b, Get32(b, body + 4), 0x40000000); },
         "data outside the file"},
    };
    // This manifest doesn't go through BuildHere, which would supply the folder, so the sound is
    // named by its full path.
    const std::string manifest =
        R"({"version": 15, "sounds": [{"name": "a", "data": ")" + (m_dir / "a.wav").string() + R"("}]})";
    ExpectEachEditMalformed(manifest, "AUDO", data, [] { VVAL_Quit(); });
}

TEST_F(AudioChunksTest, GroupFilesLoadWithTheirMessages) {
    ASSERT_TRUE(BuildHere(kSounds)) << m_out;
    StartAudio();
    testing::internal::CaptureStdout();
    // One capture spans the four refusals, and the expected output has a single line: 0, 3 and -1
    // are turned down without a message, and only group 2 gets as far as looking for its file.
    EXPECT_FALSE(Audio_GroupLoad(0)); // in the game file
    EXPECT_FALSE(Audio_GroupLoad(3)); // the group count
    EXPECT_FALSE(Audio_GroupLoad(-1));
    EXPECT_FALSE(Audio_GroupLoad(2)); // listed as empty: no file was written
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load audiogroup2.dat\n");

    testing::internal::CaptureStdout();
    // True means that loading has begun, not that it is done; the state is still 1 afterwards.
    EXPECT_TRUE(Audio_GroupLoad(1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Audio group 1 -> Loading...\n");
    EXPECT_EQ(GroupState(1), 1);
    // Loading moves on through VVAL_Tick, so the test has to keep ticking. It gives up after 5000
    // rounds of at least a millisecond each, and the ASSERT below tells a finished load from one
    // that ran out of time.
    for (int i = 0; i < 5000 && GroupState(1) == 1; ++i) {
        VVAL_Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(GroupState(1), 2);
    EXPECT_GT(FindAsset(4)->buffer, 0);
    EXPECT_GT(FindAsset(5)->buffer, 0);
    EXPECT_FALSE(Audio_GroupLoad(1)); // already loaded, said on the console
}

TEST_F(AudioChunksTest, AGroupFileThatIsNotOneGivesTheFormatError) {
    ASSERT_TRUE(BuildHere(kSounds)) << m_out;
    StartAudio();
    struct Case {
        const char* what;
        void (*edit)(std::vector<uint8_t>& file);
        const char* expected;
    };
    // The edits count on the group file's layout: chunk id at 8, chunk length at 12, block count
    // at 16 and first block offset at 20. The message prints the id as a little-endian number, so
    // the bytes of STRG, 53 54 52 47, appear as 47525453.
    const Case cases[] = {
        {"another chunk first", [](std::vector<uint8_t>& f) { std::memcpy(&f[8], "STRG", 4); },
         "Format error loading audiogroup1.dat, id=47525453, size="},
        {"chunk length 0", [](std::vector<uint8_t>& f) { Put32(f, 12, 0); },
         "Format error loading audiogroup1.dat, id=4f445541, size=00000000\n"},
        {"block past the end", [](std::vector<uint8_t>& f) { Put32(f, 20, static_cast<uint32_t>(f.size())); },
         "Format error loading audiogroup1.dat, id=4f445541, size="},
        {"count past the end", [](std::vector<uint8_t>& f) { Put32(f, 16, 0x10000000); },
         "Format error loading audiogroup1.dat, id=4f445541, size="},
    };
    const std::filesystem::path path = m_dir / "audiogroup1.dat";
    std::ifstream in(path, std::ios::binary);
    // The good file is read once, because every case overwrites it on disk. The extra parentheses
    // around the first iterator keep the line from being parsed as a function declaration.
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.edit(bad);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(Audio_GroupLoad(1)); // the file was read
        const std::string out = testing::internal::GetCapturedStdout();
        // A match at position 0 makes this a prefix test. Three of the cases leave the size open,
        // as it depends on the built file.
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
        // The group must be back at 0 with no data bound, so that the next case can try to load it
        // again.
        EXPECT_EQ(GroupState(1), 0);
        EXPECT_EQ(FindAsset(4)->dataBlock, nullptr);
    }
}

TEST_F(AudioChunksTest, BeforeTheLibraryStartsTheGuardWarns) {
    ASSERT_TRUE(BuildHere(kSounds)) << m_out;
    // StartAudio is left out on purpose. Both streams are captured and joined, so the test doesn't
    // depend on which of them the warning goes to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Audio_GroupLoad(1));
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Warning: Prevented call into an uninitialised vval from Audio_GroupLoad"),
              std::string::npos)
        << out;
}

} // namespace
