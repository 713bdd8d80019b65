// The session library on its own: checksums, the saved-state ring, the log
// switches, the result codes of both back ends and the sync test over a toy
// simulation whose listener saves and loads a few counters.
#include "Multiplayer/RollbackSession.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace Rollback;

// Whether the text matches the pattern whole: '%' stands for one decimal
// digit, '#' for one or more, '@' for one hexadecimal digit and any other
// character for itself.
bool MatchesPattern(std::string_view text, std::string_view pattern) {
    // Index of the next unread character; it only moves forward, as there is no backtracking.
    size_t at = 0;
    // The bounds check comes first so that text shorter than the pattern fails quietly. The cast
    // is needed because the ctype functions don't accept negative char values.
    const auto digit = [&](auto is) { return at < text.size() && is(static_cast<unsigned char>(text[at])); };
    for (const char p : pattern) {
        if (p == '%' || p == '#' || p == '@') {
            const auto is = [p](unsigned char c) {
                return p == '@' ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
            };
            if (!digit(is)) return false;
            ++at;
            // '#' takes the whole run of digits and gives none back, so a pattern with '%' right
            // after '#' could never match. In "#.%%%" the dot ends the run: "12.345" splits into
            // 12 and 345.
            while (p == '#' && digit(is))
                ++at;
        } else if (at < text.size() && text[at] == p) {
            ++at;
        } else {
            return false;
        }
    }
    // Text left over after the pattern is a mismatch, as with the '!' in the table below.
    return at == text.size();
}

// Checks the helper itself, because the log tests trust it to tell a well-formed line from a
// broken one.
TEST(RollbackLogPatternTest, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"12.345 : hello", "#.%%% : hello", true},
        {"0.001 : x", "#.%%% : x", true},
        {"12.34 : hello", "#.%%% : hello", false},
        {".345 : hello", "#.%%% : hello", false},
        {"12.345 : hello!", "#.%%% : hello", false},
        {"ab09", "@@@@", true},
        {"ab0g", "@@@@", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesPattern(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
}

TEST(RollbackFletcherTest, Table) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t expected;
    };
    // Both sums start at 0xFFFF, which is the answer for no bytes. Words are little-endian and
    // signed: FF FF is -1 and lowers both halves to 0xFFFE. For "abc" the word 0x6261 leaves both
    // sums at 0x6261; the odd byte 0x63 then makes the low half 0x62C4 and the high half 0x6261 +
    // 0x62C4 = 0xC525.
    const Case cases[] = {
        {{}, 0xFFFFFFFFu},           {{0x00, 0x00}, 0xFFFFFFFFu}, {{0x01}, 0x00000001u},
        {{0x01, 0x00}, 0x00010001u}, {{0xFF, 0xFF}, 0xFFFEFFFEu}, {{'a', 'b', 'c'}, 0xC52562C4u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fletcher32(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.expected)
            << c.bytes.size() << " bytes";
}

TEST(RollbackFletcherTest, LongInputsFoldWithoutOverflowFaults) {
    // Words of -32768 in long blocks drive both sums far negative; the sums
    // wrap as 32-bit values and the result stays the same run to run.
    std::vector<uint8_t> bytes(4001, 0);
    for (size_t i = 1; i < bytes.size(); i += 2)
        bytes[i] = 0x80;
    const uint32_t first = Fletcher32(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(first, Fletcher32(bytes.data(), static_cast<int32_t>(bytes.size())));
    // Changing one bit in the low byte of a single word must change the result.
    bytes[10] ^= 1;
    EXPECT_NE(first, Fletcher32(bytes.data(), static_cast<int32_t>(bytes.size())));
}

// A toy game: the listener's state is the saved counter (and the inputs of
// the frame); `unsaved` is read by the simulation but not in the state.
class ToyListener : public SessionListener {
public:
    // Has to be set by a test before it simulates, because SimulateFrame calls back into the
    // session.
    Session* session = nullptr;
    int32_t inputSize = 1;
    // Together with inputSize this gives the length of the block requested from SyncInput, so both
    // must match what the session was started with.
    int32_t players = 1;
    int32_t counter = 0;
    // Keeps its value when a saved frame is loaded, which is what makes a repeated simulation
    // differ once readUnsaved is on.
    int32_t unsaved = 0;
    bool readUnsaved = false;
    int32_t simulations = 0;
    std::vector<std::vector<uint8_t>> inputsSeen;
    std::vector<int32_t> events;
    std::vector<SessionEvent> eventRecords;
    // Counts the blocks handed back through FreeBlock; a saved frame has two, one for the state
    // and one for the ids.
    int32_t freed = 0;
    std::vector<std::string> logged;
    int32_t diffs = 0;

    // Hands out two blocks from AllocateBlock, which the session gives back through FreeBlock. The
    // counter is the entire state, so it alone decides the checksum.
    bool SaveGameState(uint8_t** state, int32_t* size, uint8_t** ids, int32_t* idsSize) override {
        *size = 4;
        *state = AllocateBlock(4);
        std::memcpy(*state, &counter, 4);
        *idsSize = 4;
        *ids = AllocateBlock(4);
        return true;
    }
    bool CompressGameState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    // Restores the counter and nothing else; the ids block is not needed here.
    bool LoadGameState(const uint8_t* state, int32_t, const uint8_t*, int32_t) override {
        std::memcpy(&counter, state, 4);
        return true;
    }
    bool DecompressGameState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    bool LogGameState(const char* name, const uint8_t*, int32_t) override {
        logged.emplace_back(name);
        return false;
    }
    bool DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
        ++diffs;
        return true;
    }
    // The trailing parentheses zero the memory, so the ids block, which nobody fills, has defined
    // content.
    uint8_t* AllocateBlock(int32_t size) override { return new uint8_t[static_cast<size_t>(size)](); }
    void FreeBlock(uint8_t* block) override {
        ++freed;
        delete[] block;
    }
    // Entered from two sides: a test calls it for a new frame, and in a sync test AdvanceFrame
    // calls it again to repeat that frame from its loaded state. Calls therefore nest inside one
    // another.
    bool SimulateFrame() override {
        // One step of the game: input, then the counter moves.
        std::vector<uint8_t> block(static_cast<size_t>(players * inputSize));
        // Starts at -1 so that the 0 expected below proves SyncInput wrote it.
        int32_t flags = -1;
        if (session->SyncInput(block.data(), static_cast<int32_t>(block.size()), &flags) != 0) return false;
        EXPECT_EQ(flags, 0);
        // Recorded before AdvanceFrame, whose nested call adds its own block. The first and the
        // second run of a frame thus stand next to each other in the list.
        inputsSeen.push_back(block);
        ++simulations;
        // The counter normally moves by 1. With readUnsaved it moves by 1 plus a number that grows
        // with each run, so two runs of one frame disagree.
        counter += 1 + (readUnsaved ? unsaved++ : 0);
        // Comes last, since advancing saves the new state and may start the repeated run; a change
        // to the counter after it would miss the save.
        session->AdvanceFrame();
        return true;
    }
    bool OnSessionEvent(const SessionEvent& event) override {
        events.push_back(event.type);
        eventRecords.push_back(event);
        return true;
    }
    bool ArePlayersReady() override { return true; }
};

// Until a start call succeeds the session has no back end. The operations then answer 1, and the
// confirmed frame reads -1 as it does before a first frame.
TEST(RollbackSessionTest, WithoutBackendEveryOperationAnswersOne) {
    Session session;
    uint8_t bytes[4] = {};
    int32_t handle = 0, flags = 0;
    EXPECT_EQ(session.Poll(), 1);
    EXPECT_EQ(session.AddPlayer({0, 1}, &handle), 1);
    EXPECT_EQ(session.AddLocalInput(0, bytes, 1), 1);
    EXPECT_EQ(session.SyncInput(bytes, 1, &flags), 1);
    EXPECT_EQ(session.AdvanceFrame(), 1);
    EXPECT_EQ(session.SetFrameDelay(2), 1);
    EXPECT_EQ(session.SetRandomInput(true), 1);
    EXPECT_EQ(session.SyncOnFrame(false), 1);
    EXPECT_EQ(session.SetPlayerPreferences(bytes, 1, 0), 1);
    EXPECT_EQ(session.SetLocalPreferences(bytes, 1), 1);
    EXPECT_EQ(session.SetExtraLatency(10), 1);
    EXPECT_EQ(session.GetConfirmedFrame(), -1);
}

TEST(RollbackSessionTest, SinglePlayerResults) {
    ToyListener listener;
    Session session;
    listener.session = &session;
    ASSERT_EQ(session.StartSinglePlayer(&listener, false, false), 0);
    int32_t handle = -1;
    // The second member is the player's number, counted from 1, while the handle given back counts
    // from 0. Number 2 does not exist in a game for one.
    EXPECT_EQ(session.AddPlayer({1, 2}, &handle), kResultPlayerOutOfRange);
    EXPECT_EQ(session.AddPlayer({0, 1}, &handle), 0);
    EXPECT_EQ(handle, 0);
    const uint8_t a[2] = {0x01, 0x10};
    const uint8_t b[2] = {0x02, 0x00};
    // Input is refused until the first Poll has reported the game as running.
    EXPECT_EQ(session.AddLocalInput(0, a, 2), kResultNotRunning);
    EXPECT_EQ(session.SetFrameDelay(3), kResultUnsupported);
    EXPECT_EQ(session.SetExtraLatency(3), kResultUnsupported);
    EXPECT_EQ(session.SetRandomInput(false), kResultUnsupported);
    EXPECT_EQ(session.GetConfirmedFrame(), -1);

    EXPECT_EQ(session.Poll(), 0);
    EXPECT_EQ(listener.events, std::vector<int32_t>{kEventRunning});
    // A second Poll must not report the running event again.
    EXPECT_EQ(session.Poll(), 0);
    EXPECT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(session.AddLocalInput(0, a, 2), 0);
    // Input added twice for the same frame is combined and not replaced: 0x01 with 0x02 gives
    // 0x03, and 0x10 with 0x00 stays 0x10.
    EXPECT_EQ(session.AddLocalInput(0, b, 2), 0);
    // More than the 30 input bytes a frame holds is refused.
    uint8_t large[31] = {};
    EXPECT_EQ(session.AddLocalInput(0, large, 31), kResultInvalidRequest);
    uint8_t out[2] = {};
    int32_t flags = -1;
    EXPECT_EQ(session.SyncInput(out, 2, &flags), 0);
    EXPECT_EQ(out[0], 0x03);
    EXPECT_EQ(out[1], 0x10);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(session.SyncInput(large, 31, &flags), kResultInvalidRequest);
    for (int32_t frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(session.AdvanceFrame(), 0);
        // The confirmed frame is the one just completed, so the first advance yields 0.
        EXPECT_EQ(session.GetConfirmedFrame(), frame);
    }
    // Advancing clears the collected input; a frame for which nothing was added reads zeros.
    EXPECT_EQ(session.SyncInput(out, 2, &flags), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(session.SyncOnFrame(true), 0);
}

TEST(RollbackSessionTest, SinglePlayerPreferencesAndManualStart) {
    ToyListener listener;
    Session session;
    session.StartSinglePlayer(&listener, true, true);
    Backend* backend = session.GetBackend();
    // The start can't be allowed before the local player's preferences have arrived.
    EXPECT_EQ(backend->AllowStart(), kResultInvalidRequest);
    // One byte over the limit, so the same buffer tests both the refused 801 and the accepted 800.
    std::vector<uint8_t> blob(801, 7);
    EXPECT_EQ(session.SetLocalPreferences(blob.data(), 801), kResultDataTooLarge);
    session.Poll();
    EXPECT_TRUE(listener.events.empty()); // waits for the start
    EXPECT_EQ(session.SetLocalPreferences(blob.data(), 800), 0);
    ASSERT_EQ(listener.eventRecords.size(), 1u);
    EXPECT_EQ(listener.eventRecords[0].type, kEventPreferences);
    EXPECT_EQ(listener.eventRecords[0].u.preferences.size, 800);
    // The last byte shows that a block of full size is carried whole.
    EXPECT_EQ(listener.eventRecords[0].u.preferences.data[799], 7);
    EXPECT_EQ(backend->AllowStart(), 0);
    session.Poll();
    EXPECT_EQ(listener.events.back(), kEventRunning);
    // Preferences are closed once the game runs, even for a block of allowed size.
    EXPECT_EQ(session.SetLocalPreferences(blob.data(), 10), kResultInvalidRequest);

    // A chat text longer than its field is cut and stays terminated.
    const std::string text(300, 'x');
    // The 300 characters exceed the field, and one of its bytes is kept for the terminator, hence
    // the expected length of kChatTextBytes - 1.
    EXPECT_EQ(backend->Chat(text.c_str(), -1), 0);
    const SessionEvent& chat = listener.eventRecords.back();
    EXPECT_EQ(chat.type, kEventChat);
    EXPECT_EQ(chat.u.chat.to, -1);
    EXPECT_EQ(std::strlen(chat.u.chat.text), static_cast<size_t>(kChatTextBytes - 1));
}

TEST(RollbackSessionTest, SyncTestResultsAndConfirmedFrames) {
    ToyListener listener;
    Session session;
    listener.session = &session;
    listener.players = 2;
    // Five players and, on the next line, 31 input bytes are each one more than allowed. A refused
    // start leaves the session without a back end, so a valid one can follow.
    EXPECT_EQ(session.StartSyncTest(&listener, "", 5, 1, false, false), kResultInvalidRequest);
    EXPECT_EQ(session.StartSyncTest(&listener, "", 2, 31, false, false), kResultInvalidRequest);
    EXPECT_EQ(session.GetBackend(), nullptr);
    ASSERT_EQ(session.StartSyncTest(&listener, "", 2, 1, false, false), 0);
    int32_t handle = -1;
    // With two players the valid numbers are 1 and 2, so 0 and 3 fall just outside either end.
    EXPECT_EQ(session.AddPlayer({0, 0}, &handle), kResultPlayerOutOfRange);
    EXPECT_EQ(session.AddPlayer({1, 3}, &handle), kResultPlayerOutOfRange);
    EXPECT_EQ(session.AddPlayer({1, 2}, &handle), 0);
    EXPECT_EQ(handle, 1);
    const uint8_t pressed = 0x05;
    EXPECT_EQ(session.AddLocalInput(0, &pressed, 1), kResultNotRunning);
    EXPECT_EQ(session.SetFrameDelay(1), kResultUnsupported);
    session.Poll();
    EXPECT_EQ(listener.events, std::vector<int32_t>{kEventRunning});

    for (int32_t frame = 0; frame < 3; ++frame) {
        // Added again before each frame because input counts for one frame only.
        EXPECT_EQ(session.AddLocalInput(0, &pressed, 1), 0);
        listener.SimulateFrame();
    }
    EXPECT_EQ(session.GetConfirmedFrame(), 2);
    // Frame 0 to 1 is not compared; 1 to 2 and 2 to 3 are simulated again.
    EXPECT_EQ(listener.simulations, 5);
    // Five simulations but a counter of 3: the state is loaded before a repeat, so the second run
    // replaces the first and adds nothing on top.
    EXPECT_EQ(listener.counter, 3);
    EXPECT_TRUE(listener.logged.empty());
    // The second simulation sees exactly the bytes of the first; the local
    // player's bytes are what was added.
    ASSERT_EQ(listener.inputsSeen.size(), 5u);
    // Frame 0 runs once and fills entry 0. Entries 1 and 2 are the two runs of the next frame,
    // entries 3 and 4 those of the one after.
    EXPECT_EQ(listener.inputsSeen[1], listener.inputsSeen[2]);
    EXPECT_EQ(listener.inputsSeen[3], listener.inputsSeen[4]);
    for (const auto& block : listener.inputsSeen)
        EXPECT_EQ(block[0], pressed);
}

TEST(RollbackSessionTest, ConfirmedFrameDuringTheSecondSimulation) {
    struct Probe : ToyListener {
        std::vector<int32_t> confirmed;
        bool SimulateFrame() override {
            // Read before the base class runs, so the value belongs to the frame about to be
            // simulated. The nested second runs pass through this override as well.
            confirmed.push_back(session->GetConfirmedFrame());
            return ToyListener::SimulateFrame();
        }
    } listener;
    Session session;
    listener.session = &session;
    session.StartSyncTest(&listener, "", 1, 1, false, false);
    session.Poll();
    for (int32_t frame = 0; frame < 3; ++frame)
        listener.SimulateFrame();
    // Calls from the test see 0, 0, 1; the second simulations inside the
    // advance to 2 and 3 see the restored frame 1 and 2.
    EXPECT_EQ(listener.confirmed, (std::vector<int32_t>{0, 0, 1, 1, 2}));
    EXPECT_EQ(session.GetConfirmedFrame(), 2);
}

TEST(RollbackSessionTest, SyncTestRandomInputForOtherPlayers) {
    ToyListener listener;
    Session session;
    listener.session = &session;
    listener.players = 3;
    listener.inputSize = 2;
    session.StartSyncTest(&listener, "", 3, 2, false, false);
    session.Poll();
    // Seeds std::rand so that the random input, and with it the check for any non-zero byte, comes
    // out the same on every run.
    std::srand(1);
    for (int32_t frame = 0; frame < 12; ++frame)
        listener.SimulateFrame();
    bool anyOther = false;
    // A block holds three players of two bytes: 0 and 1 belong to the local player, 2 to 5 to the
    // others.
    for (const auto& block : listener.inputsSeen) {
        EXPECT_EQ(block[0] | block[1], 0); // the local player added nothing
        anyOther = anyOther || (block[2] | block[3] | block[4] | block[5]) != 0;
    }
    EXPECT_TRUE(anyOther);
    EXPECT_TRUE(listener.logged.empty()); // the second simulation saw the same bytes

    EXPECT_EQ(session.SetRandomInput(false), 0);
    // Dropping the earlier blocks leaves just the frames simulated with random input off, which
    // must be all zero.
    listener.inputsSeen.clear();
    for (int32_t frame = 0; frame < 4; ++frame)
        listener.SimulateFrame();
    for (const auto& block : listener.inputsSeen)
        EXPECT_EQ(block, std::vector<uint8_t>(6, 0));
}

TEST(RollbackSessionTest, UnsavedCounterFailsTheChecksum) {
    ToyListener listener;
    Session session;
    listener.session = &session;
    listener.readUnsaved = true;
    session.StartSyncTest(&listener, "", 1, 1, false, false);
    session.Poll();
    testing::internal::CaptureStderr();
    // The first frame gives counter 1. The second adds 1 + 1 and reaches 3; repeated from 1 with
    // unsaved now 2, it reaches 4, so the checksum of frame 2 differs. Frame 3 fails the same way.
    for (int32_t frame = 0; frame < 3; ++frame)
        listener.SimulateFrame();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
    EXPECT_NE(err.find("Checksum for frame 3 does not match saved ("), std::string::npos) << err;
    // The frame numbers themselves agree; only the state differs.
    EXPECT_EQ(err.find("Frame number"), std::string::npos);
    // A mismatch logs the state of the first run, then that of the repeated one, and asks for one
    // diff. Two failing frames give four names and two diffs.
    EXPECT_EQ(listener.logged, (std::vector<std::string>{"state-original.log", "state-rollback.log",
                                                         "state-original.log", "state-rollback.log"}));
    EXPECT_EQ(listener.diffs, 2);
}

TEST(RollbackSessionTest, SyncOnFrameSkipsTheFramesAroundIt) {
    ToyListener listener;
    Session session;
    listener.session = &session;
    listener.readUnsaved = true;
    session.StartSyncTest(&listener, "", 1, 1, false, false);
    session.Poll();
    testing::internal::CaptureStderr();
    listener.SimulateFrame(); // 0 -> 1 (never compared)
    // Called at frame 1, it lifts the comparison for the advances to 2 and 3, although this
    // listener would fail both.
    session.SyncOnFrame(true);
    listener.SimulateFrame(); // 1 -> 2
    listener.SimulateFrame(); // 2 -> 3
    const std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(quiet.empty()) << quiet;
    // Three calls, three simulations: the skipped frames are not repeated at all, rather than
    // repeated without a comparison.
    EXPECT_EQ(listener.simulations, 3);
    // A fresh capture separates the output of the compared frame from the quiet ones before it.
    testing::internal::CaptureStderr();
    listener.SimulateFrame(); // 3 -> 4 compared
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Checksum for frame 4 "), std::string::npos) << err;
}

TEST(RollbackSessionTest, SyncTestPreferencesPerPlayer) {
    ToyListener listener;
    Session session;
    // This test never simulates a frame, so the listener needs no session pointer.
    session.StartSyncTest(&listener, "", 2, 1, false, true);
    const uint8_t blob[3] = {1, 2, 3};
    // Refused as long as the local player has given no preferences.
    EXPECT_EQ(session.GetBackend()->AllowStart(), kResultInvalidRequest);
    EXPECT_EQ(session.SetPlayerPreferences(blob, 3, 1), 0);
    ASSERT_EQ(listener.eventRecords.size(), 1u);
    EXPECT_EQ(listener.eventRecords[0].u.preferences.player, 1);
    // Local preferences are those of player 0, as the event on the next line shows.
    EXPECT_EQ(session.SetLocalPreferences(blob, 3), 0);
    EXPECT_EQ(listener.eventRecords[1].u.preferences.player, 0);
    EXPECT_EQ(session.GetBackend()->AllowStart(), 0);
    session.Poll();
    EXPECT_EQ(session.SetLocalPreferences(blob, 3), kResultInvalidRequest);

    Session off;
    // Started without preferences, the session refuses them even before it runs.
    off.StartSyncTest(&listener, "", 2, 1, false, false);
    EXPECT_EQ(off.SetLocalPreferences(blob, 3), kResultInvalidRequest);
    Session large;
    large.StartSyncTest(&listener, "", 2, 1, false, true);
    std::vector<uint8_t> big(801);
    EXPECT_EQ(large.SetPlayerPreferences(big.data(), 801, 0), kResultDataTooLarge);
}

TEST(RollbackSyncTest, RingReusesEntriesAndFreesOldStates) {
    ToyListener listener;
    // Held by pointer so that the test can destroy it at a chosen moment and count the blocks
    // freed then.
    auto sync = std::make_unique<Sync>();
    sync->Init({&listener, 8, 2, 3});
    ASSERT_NE(sync->InputQueues(), nullptr);
    EXPECT_EQ(sync->InputQueues()[1].playerId, 1);
    EXPECT_EQ(sync->InputQueues()[1].initialised, 1);
    // The last slot of the queue has its size set as well, so initialisation reaches the whole
    // array.
    EXPECT_EQ(sync->InputQueues()[1].inputs[127].size, 3);
    EXPECT_EQ(sync->GetLastSavedFrameNumber(), -1);
    // Saves frame 0. The loop then saves frames 1 to 22, which makes 23 saves in a ring of 22
    // entries.
    sync->SaveCurrentFrame();
    for (int32_t frame = 1; frame <= 22; ++frame) {
        // Must be set before IncrementFrame, which saves the state of the frame it moves to. Frame
        // 5 thus holds 50 and frame 22 holds 220.
        listener.counter = frame * 10;
        sync->IncrementFrame();
    }
    // Frame 22 took the entry of frame 0, whose two blocks went back first.
    EXPECT_EQ(listener.freed, 2);
    EXPECT_EQ(sync->Entry(0).frame, 22);
    EXPECT_EQ(sync->GetLastSavedFrame().frame, 22);
    // The checksum covers the four state bytes, so it can be recomputed here from 22 * 10.
    const int32_t counter = 220;
    EXPECT_EQ(sync->GetLastSavedFrame().checksum, Fletcher32(reinterpret_cast<const uint8_t*>(&counter), 4));
    sync->LoadFrame(5);
    EXPECT_EQ(listener.counter, 50);
    EXPECT_EQ(sync->GetFrameCount(), 5);
    // Loading also moves the ring back, so frame 5 now counts as the last one saved.
    EXPECT_EQ(sync->GetLastSavedFrameNumber(), 5);
    // Frame 0 is no longer in the ring, and asking for it ends the process. The check runs in a
    // child process, so sync stays usable here.
    EXPECT_EXIT(sync->LoadFrame(0), testing::ExitedWithCode(1), "state->frame == frame");
    sync.reset();
    // The 22 entries still in the ring give back two blocks each on destruction, on top of the two
    // freed when frame 0 was replaced.
    EXPECT_EQ(listener.freed, 2 + 2 * 22);
}

TEST(RollbackSyncTest, AssertionStops) {
    Sync sync;
    ToyListener listener;
    sync.Init({&listener, 8, 0, 0});
    // An entry with the right frame (the ring starts at frame 0) but no state.
    EXPECT_EXIT(sync.LoadFrame(0), testing::ExitedWithCode(1), "state->state && state->state_size");
    GameInput input;
    // A size of 0 is refused; the next check refuses 31, one byte above the limit.
    EXPECT_EXIT(input.Init(nullptr, 0), testing::ExitedWithCode(1),
                "Assertion: new_size @ .*\\(pid:[0-9]+\\)");
    EXPECT_EXIT(input.Init(nullptr, 31), testing::ExitedWithCode(1),
                "new_size <= GAMEINPUT_MAX_BYTES \\* GAMEINPUT_MAX_PLAYERS");
    const uint8_t bytes[2] = {9, 8};
    input.Init(bytes, 2);
    // Init fills in the bytes and the size but gives no frame number, so it stays at -1. Bytes
    // beyond the given size are zero.
    EXPECT_EQ(input.frame, -1);
    EXPECT_EQ(input.size, 2);
    EXPECT_EQ(input.bits[1], 8);
    EXPECT_EQ(input.bits[2], 0);
}

// Runs with the working directory in a fresh folder and the log's
// variables set as the case says.
class RollbackLogTest : public testing::Test {
protected:
    void SetUp() override {
        m_old = std::filesystem::current_path();
        // The process id in the name keeps test processes running side by side out of each other's
        // folder. Remains of an earlier run with the same id are removed first.
        m_dir = std::filesystem::temp_directory_path() / ("rollback-log-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        // The log is written to the working directory, so moving there keeps its file away from
        // the rest and lets LogFile find it.
        std::filesystem::current_path(m_dir);
        // The log remembers its switches after the first line. Without this reset a test would run
        // with those of an earlier one.
        ResetRollbackLogForTest();
    }
    void TearDown() override {
        ResetRollbackLogForTest();
        unsetenv("ggpo_log");
        unsetenv("ggpo_log_file");
        // The working directory is moved back before the folder is deleted, and later tests get
        // the directory they started with.
        std::filesystem::current_path(m_old);
        std::filesystem::remove_all(m_dir);
    }
    // A null value removes the variable, which is a different case from setting it to an empty
    // string.
    static void Set(const char* name, const char* value) {
        if (value == nullptr)
            unsetenv(name);
        else
            setenv(name, value, 1);
    }
    // Reads the whole log as text; a file that doesn't exist gives an empty string, so tests of
    // its absence use LogFileExists.
    std::string LogFile() const {
        std::ifstream in(m_dir / ("log-" + std::to_string(getpid()) + ".log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool LogFileExists() const {
        return std::filesystem::exists(m_dir / ("log-" + std::to_string(getpid()) + ".log"));
    }
    std::filesystem::path m_old, m_dir;
};

TEST_F(RollbackLogTest, EnvironmentFlagValues) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"TRUE", true}, {"true", true},   {"1", true},    {"7", true},
                 {"0", false},   {"false", false}, {"yes", false}, {"", false}};
    for (const auto& c : cases) {
        Set("ggpo_log", c.value);
        EXPECT_EQ(ReadEnvironmentFlag("ggpo_log"), c.on) << c.value;
    }
    Set("ggpo_log", nullptr);
    EXPECT_FALSE(ReadEnvironmentFlag("ggpo_log"));
}

TEST_F(RollbackLogTest, FileNeedsBothSwitches) {
    Set("ggpo_log", nullptr);
    // The file switch alone has no effect: with ggpo_log unset nothing reaches standard output or
    // the file.
    Set("ggpo_log_file", "1");
    testing::internal::CaptureStdout();
    RollbackLog("line %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(LogFileExists());
    // The switches are read once: setting them later changes nothing.
    Set("ggpo_log", "1");
    RollbackLog("line %d\n", 2);
    EXPECT_FALSE(LogFileExists());
}

TEST_F(RollbackLogTest, OneLinePerSavedFrameInTheFile) {
    Set("ggpo_log", "1");
    Set("ggpo_log_file", "1");
    ToyListener listener;
    {
        Sync sync;
        sync.Init({&listener, 8, 0, 0});
        // Saves frame 0, and the two increments save frames 1 and 2, which accounts for the three
        // lines expected.
        sync.SaveCurrentFrame();
        sync.IncrementFrame();
        sync.IncrementFrame();
    }
    const std::string text = LogFile();
    // The time varies between runs, so its digits are matched by kind. The size is fixed at the
    // four bytes of ToyListener's state.
    const char* line = "#.%%% : === Saved frame info # (size: 4  checksum: @@@@@@@@).";
    std::istringstream lines(text);
    std::string one;
    int32_t count = 0;
    while (std::getline(lines, one)) {
        EXPECT_TRUE(MatchesPattern(one, line)) << one;
        ++count;
    }
    EXPECT_EQ(count, 3);
    // The space after the 2 keeps a longer frame number that starts with 2 from matching.
    EXPECT_NE(text.find("Saved frame info 2 "), std::string::npos);
}

TEST_F(RollbackLogTest, StandardOutputWithoutTheFileSwitch) {
    Set("ggpo_log", "true");
    // With the file switch off the same line goes to standard output, time stamp included, and no
    // file is created.
    Set("ggpo_log_file", "0");
    testing::internal::CaptureStdout();
    RollbackLog("hello %s\n", "log");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(MatchesPattern(out, "#.%%% : hello log\n")) << out;
    EXPECT_FALSE(LogFileExists());
}

} // namespace
