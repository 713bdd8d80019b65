// The rollback built-ins, inputs, events and frame flow over a running room:
// a test frame host stands for the runner's frame (its update runs the
// players' step as C++ code), and the player object logs its rollback
// events with the struct each one carries.
#include "RollbackTestSupport.h"

#include "Core/Function.h"
#include "Core/ValueArray.h"
#include "Multiplayer/RollbackInput.h"
#include "Multiplayer/RollbackRuntime.h"
#include "Multiplayer/RollbackSession.h"
#include "Objects/CollisionTrees.h"
#include "Room/RoomMain.h"

#include <functional>

namespace rollback_test {
namespace {

// The frame as the runner's would run it: each update is one call of step.
class TestFrameHost final : public RollbackFrameHost {
public:
    // Empty until a test sets it; FrameUpdate then skips the call, so frames can run without any
    // simulation code.
    std::function<void()> step;
    // Holds what the runtime installed last. Frame() drives the runtime through this pointer, and
    // after rollback_leave_game it goes back to null within the next frame.
    void (*callback)(void*) = nullptr;
    bool active = false;
    int32_t updates = 0, draws = 0, collects = 0;
    // Stands for the program's parameters. Entry 0 is a plain name; a test appends "api_env=..."
    // behind it to change what rollback_api_server reads.
    std::vector<std::string> parameters{"runner"};

    void SetFrameCallback(void (*installed)(void*)) override { callback = installed; }
    void* GetFrameCallbackArg() override { return nullptr; }
    void SetFrameCallbackActive(bool on) override { active = on; }
    void SetCurrentGameFrame(int64_t) override {}
    void SetConfirmedGameFrame(int64_t) override {}
    void FrameBegin() override {}
    void FrameInput() override {}
    void FrameUpdate() override {
        ++updates;
        if (step) step();
    }
    void FrameDraw() override { ++draws; }
    void FrameCollect() override { ++collects; }
    // The room change stays in the room: the change is carried out.
    void FrameRoomChange() override {
        ++roomChanges;
        // Clearing the request here is the whole room change. The step raises the request by
        // writing RoomChangeRequest, and it must not still be standing once this call returns.
        RoomChangeRequest = kRoomChangeNone;
    }
    int32_t roomChanges = 0;
    int32_t ParameterCount() override { return static_cast<int32_t>(parameters.size()); }
    const char* ParameterString(int32_t n) override {
        // A negative or too large index answers null. The sign is tested before the cast to
        // size_t, where -1 would become a huge index.
        return n >= 0 && n < ParameterCount() ? parameters[static_cast<size_t>(n)].c_str() : nullptr;
    }
};

struct LoggedEvent {
    int32_t subtype;
    // Taken from the v64 member of rollback_event_id: 0 for the start event, 1001 for
    // synchronizing and 1014 for preferences in the tests below.
    int64_t id;
    std::string fields; // "name=value" pairs of the event struct, sorted
};
// Global because the event handler is a plain function pointer with no room for a context
// argument. SetUp empties it, so one test's events don't leak into the next.
std::vector<LoggedEvent> g_rollbackEvents;

// Turns a value into short text for comparison. A nested struct becomes just "struct" and is not
// walked, which is why a preferences event reads "preferences=struct".
std::string Describe(const RValue& value) {
    switch (value.kind & KIND_MASK) {
    case VALUE_REAL: {
        char text[32];
        // %g drops trailing zeros, so a real 3 prints as "3" and whole-number fields compare
        // without a decimal point.
        std::snprintf(text, sizeof text, "%g", value.val);
        return text;
    }
    case VALUE_BOOL:
        return value.val != 0.0 ? "true" : "false";
    case VALUE_STRING:
        // The quotes keep an empty string visible, as in player_user_id="", and tell the text
        // "true" from the boolean.
        return std::string("\"") + RValueGetCString(&value) + "\"";
    case VALUE_UNDEFINED:
        return "undefined";
    case VALUE_OBJECT:
        return "struct";
    default:
        return "kind " + std::to_string(value.kind & KIND_MASK);
    }
}

// Lists the members of a struct as text. Anything else, including a struct without a property map,
// falls back to Describe, so an undefined event parameter is logged as "undefined".
std::string Fields(const RValue& value) {
    if ((value.kind & KIND_MASK) != VALUE_OBJECT || value.pObject == nullptr ||
        value.pObject->m_propertyMap == nullptr)
        return Describe(value);
    std::vector<std::string> pairs;
    // Slots with a null or unset value are left out, so the text shows the members that really
    // carry something.
    for (const PropertyMap::Entry& entry : *value.pObject->m_propertyMap)
        if (entry.value != nullptr && (entry.value->kind & KIND_MASK) != VALUE_UNSET)
            pairs.push_back(std::string(GetVariableSlotName(entry.key)) + "=" + Describe(*entry.value));
    // Sorting makes the text independent of the map's own order. Expected strings therefore list
    // their fields alphabetically: first_start, late_join, num_players, player_id.
    std::sort(pairs.begin(), pairs.end());
    std::string text;
    for (const std::string& pair : pairs)
        text += (text.empty() ? "" : " ") + pair;
    return text;
}

// Finds a built-in variable by name in the table and lets its getter fill out. The caller owns the
// result and may pass the same value again, as the rollback_api_server checks do.
void ReadInto(const char* name, RValue* out) {
    for (const BuiltinVariableRow& row : kRollbackVariableRows)
        if (std::strcmp(row.name, name) == 0) {
            // The previous value is released and marked unset before the getter writes, so a
            // counted string from an earlier read is neither leaked nor seen as live.
            out->ReleaseIfCounted();
            out->kind = VALUE_UNSET;
            row.getter(nullptr, 0, out);
            return;
        }
    // A misspelt name fails the test but doesn't stop it; out keeps its earlier content.
    ADD_FAILURE() << "no variable " << name;
}
// The variables other than rollback_api_server hold no counted text.
RValue ReadVariable(const char* name) {
    RValue out;
    ReadInto(name, &out);
    return out;
}

// Serves as handler for both 77 and 78, so the subtype has to be taken from CurrentEventSubtype.
// The parameter is turned into text at once, while the event is running, rather than keeping a
// reference to its struct.
void LogRollbackEvent(CInstance*, CInstance*) {
    const RValue param = ReadVariable("rollback_event_param");
    const RValue id = ReadVariable("rollback_event_id");
    g_rollbackEvents.push_back({CurrentEventSubtype, id.v64, Fields(param)});
}

class RollbackRuntimeTest : public RollbackStateTest {
protected:
    void SetUp() override {
        RollbackStateTest::SetUp();
        m_code.Give(m_player, kEventTypeOther, 77, LogRollbackEvent);
        m_code.Give(m_player, kEventTypeOther, 78, LogRollbackEvent);
        PrepareObjectEvents();
        Run_Room->CreateLayer(0, "Instances");
        SetRollbackFrameHost(&m_host);
        g_rollbackEvents.clear();
        // A fixed seed makes whatever is drawn from std::rand repeat from run to run.
        std::srand(7);
    }
    // Undoes the global state a game leaves behind. The rollback state is reset while the host is
    // still installed; the host pointer is then cleared because m_host dies with the fixture.
    void TearDown() override {
        Rollback_ResetState();
        SetRollbackFrameHost(nullptr);
        GetCollisionTreeSettings().Reset();
        RandomSeedReadOnly = 0;
        g_RollbackManagedChecks = false;
        RollbackStateTest::TearDown();
    }

    // Looks a built-in up by its script name, so the tests go through the same table that binds
    // names to routines.
    static BuiltinRoutine Routine(const char* name) {
        for (const BuiltinRow& row : kRollbackBuiltins)
            if (std::strcmp(row.name, name) == 0) return row.routine;
        ADD_FAILURE() << "no built-in " << name;
        return nullptr;
    }
    // Runs a built-in as a script call would, taking over the arguments. The caller owns the
    // returned value and needs a holder when it may be counted.
    static RValue Call(const char* name, std::vector<RValue> args = {}, CInstance* self = nullptr) {
        RValue result;
        // A routine that writes no result is seen to return undefined instead of leftover data.
        result.kind = VALUE_UNDEFINED;
        // Releasing from a destructor covers an exception thrown by the routine as well as a
        // normal return, which matters because Raised calls built-ins that are expected to fail.
        struct Release {
            std::vector<RValue>& values;
            ~Release() {
                for (RValue& value : values)
                    value.ReleaseIfCounted();
            }
        } release{args};
        // The same instance is passed as self and other. The default null is enough for built-ins
        // that don't look at their caller.
        Routine(name)(result, self, self, static_cast<int>(args.size()), args.data());
        return result;
    }
    // Returns the error text of a failing call, or an empty string when nothing was raised; the
    // second game in the leave test relies on that empty answer.
    static std::string Raised(const char* name, std::vector<RValue> args = {}, CInstance* self = nullptr) {
        return RaisedBy([&] { Call(name, std::move(args), self); });
    }
    static RValue Real(double value) { return MakeRealValue(value); }
    // Differs from Real in its kind, not in its number. The input definition test needs this to
    // show that a boolean key code is refused.
    static RValue Bool(bool value) {
        RValue out;
        out.kind = VALUE_BOOL;
        out.val = value ? 1.0 : 0.0;
        return out;
    }
    static RValue StructOf(std::initializer_list<std::pair<const char*, RValue>> fields) {
        RValue out;
        CreateStructValue(&out);
        for (const auto& [name, value] : fields)
            out.pObject->AddValue(name, &value, 0);
        return out;
    }
    // Grows the array by writing one index after another. An empty list writes nothing, so out
    // would stay as constructed and not become an array.
    static RValue ArrayOf(std::initializer_list<double> items) {
        RValue out;
        int index = 0;
        for (const double item : items) {
            const RValue value = MakeRealValue(item);
            *GetArrayElementForWrite(&out, index++) = value;
        }
        return out;
    }
    // One frame of the runner while the callback is installed.
    void Frame() {
        // ASSERT leaves just this helper, not the calling test: without a callback the frame is
        // skipped and the test goes on, marked as failed.
        ASSERT_NE(m_host.callback, nullptr);
        m_host.callback(nullptr);
    }
    // Walks the active list for instances of object 0, the one passed to rollback_define_player.
    // An instance flagged destroyed can still be linked in the list, so the flag is checked too.
    std::vector<CInstance*> Players() const {
        std::vector<CInstance*> players;
        for (CInstance* i = Room_GetFirstActive(); i != nullptr; i = i->m_pNextActive)
            if (i->object_index == 0 && (i->m_flags & INSTANCE_FLAG_DESTROYED) == 0) players.push_back(i);
        return players;
    }
    // Gives one line per event as "subtype/id fields", for example "78/1014 player_id=0
    // preferences=struct".
    std::vector<std::string> EventList() const {
        std::vector<std::string> list;
        for (const LoggedEvent& e : g_rollbackEvents)
            list.push_back(std::to_string(e.subtype) + "/" + std::to_string(e.id) + " " + e.fields);
        return list;
    }

    TestFrameHost m_host;
};

TEST_F(RollbackRuntimeTest, DefaultsBeforeAGame) {
    // Frames count from 0, so -1 means that no frame has been confirmed yet.
    EXPECT_EQ(ReadVariable("rollback_confirmed_frame").v64, -1);
    EXPECT_EQ(ReadVariable("rollback_current_frame").v64, 0);
    EXPECT_EQ(ReadVariable("rollback_event_id").v64, 0);
    EXPECT_EQ(ReadVariable("rollback_game_running").val, 0.0);
    EXPECT_EQ(ReadVariable("rollback_event_param").kind, VALUE_UNDEFINED);
    EXPECT_EQ(Call("rollback_sync_on_frame").val, 0.0);
    // The server address is counted text, so it needs a holder that releases it; ReadVariable
    // would not.
    RValueHolder server;
    ReadInto("rollback_api_server", &server);
    // rfind with start position 0 can match at the front alone, which makes this a "starts with"
    // check.
    EXPECT_EQ(std::string(RValueGetCString(&server)).rfind("https://", 0), 0u);
    m_host.parameters.push_back("api_env=games.example.test");
    ReadInto("rollback_api_server", &server);
    EXPECT_STREQ(RValueGetCString(&server), "https://games.example.test");
    EXPECT_EQ(Raised("rollback_get_input", {Real(0)}),
              "Do not read player input before the game has started. Call to rollback_get_input().");
    EXPECT_EQ(Raised("rollback_get_info", {Real(0)}),
              "Do not read player info before the game has started. Call to rollback_get_info().");
    EXPECT_EQ(Raised("rollback_get_player_prefs"),
              "rollback_use_player_prefs must be called before rollback_get_player_prefs.");
}

TEST_F(RollbackRuntimeTest, InputDefinitionsAndPacking) {
    CaptureConsole console;
    RValue definition = StructOf({{"jump", Real(32)}, {"fire", ArrayOf({90, 88})}});
    Call("rollback_define_input", {definition});
    const auto& entries = GetInputDefinition();
    // Two labels give three entries because fire has two keys. The entries come out ordered by
    // code: 32, 88, 90, although the array named 90 first.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].code, 32);
    EXPECT_EQ(entries[1].code, 88);
    EXPECT_EQ(entries[2].code, 90);
    EXPECT_EQ(entries[1].label, "fire");
    // Three keys of one bit each take three bits, rounded up to one byte.
    EXPECT_EQ(GetRollbackInputSize(), 1);
    EXPECT_NE(console.text.find("Pushing 'jump' with keycode '32' to input definition, size "),
              std::string::npos);

    EXPECT_EQ(Raised("rollback_define_input", {StructOf({{"a", Real(65)}, {"b", Real(65)}})}),
              "Input definition contains constant 65 twice which is not allowed.");
    EXPECT_EQ(Raised("rollback_define_input", {StructOf({})}), "Empty input definition.");
    EXPECT_EQ(Raised("rollback_define_input", {StructOf({{"bad", Bool(true)}})}),
              "Input definition with label bad is not a real value or array of reals.");
    // More than the 30 bytes a player's input holds is refused.
    RValue many;
    // The 241 codes run from 6 to 246 with no repeat, so the duplicate check can't be what refuses
    // them. At one bit a key they need 241 bits, one more than the 240 in 30 bytes.
    for (int i = 0; i < 241; ++i)
        *GetArrayElementForWrite(&many, i) = MakeRealValue(i + 6);
    EXPECT_NE(Raised("rollback_define_input", {StructOf({{"keys", many}})}), "");
    many.ReleaseIfCounted();

    // Codes differ in width, so the size of a player's input follows from the sum of the bits and
    // not from the number of entries.
    const struct {
        int32_t code, width;
    } widths[] = {{1, 1}, {32769, 1}, {32775, 8}, {32785, 9}, {40960, 32}, {40962, 14}, {40964, 1}, {65, 1}};
    for (const auto& w : widths)
        EXPECT_EQ(InputBitWidth(w.code), w.width) << w.code;

    // Fields: most significant bit first, least significant bit of a byte first.
    const struct {
        int32_t position, width;
        uint32_t value;
        std::vector<uint8_t> bytes;
    } fields[] = {
        {0, 1, 1, {0x01, 0x00}},
        {3, 1, 1, {0x08, 0x00}},
        {0, 9, 250, {0xBE, 0x00}},
        {4, 8, 0x81, {0x10, 0x08}},
        {2, 14, 16383 - 5, {0xFC, 0x5F, 0x00}},
    };
    for (const auto& f : fields) {
        // The buffer is as long as the expected bytes, some of which lie past the field, so a
        // write that runs too far shows up in the comparison.
        std::vector<uint8_t> bytes(f.bytes.size(), 0);
        WriteInputBits(bytes.data(), f.position, f.width, f.value);
        EXPECT_EQ(bytes, f.bytes) << f.position << " " << f.width;
        EXPECT_EQ(ReadInputBits(bytes.data(), f.position, f.width), f.value);
    }
    for (RValue* value : {&definition})
        value->ReleaseIfCounted();
}

TEST_F(RollbackRuntimeTest, DefaultDefinitionBitOrder) {
    BuildDefaultInputDefinition();
    std::vector<std::string> labels;
    for (const InputDefinitionEntry& entry : GetInputDefinition())
        labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"space", "left", "up", "right", "down", "a", "c", "d", "s",
                                                "w", "x", "z"}));
    // Twelve one-bit entries take 12 bits, which round up to two bytes.
    EXPECT_EQ(GetRollbackInputSize(), 2);
}

TEST_F(RollbackRuntimeTest, CreateGameModesAndRefusals) {
    CaptureConsole console;
    EXPECT_EQ(Raised("rollback_create_game", {Real(5)}),
              "rollback_create_game, number of players set to 5 but must be in the range 1 to 4.");
    // Even the refused create call above has closed the phase in which inputs may be defined.
    // Rollback_ResetState opens it again.
    EXPECT_EQ(Raised("rollback_define_input", {StructOf({{"a", Real(65)}})}),
              "rollback_define_input must be called before rollback_create_game and rollback_join_game.");
    Rollback_ResetState();
    EXPECT_EQ(Raised("rollback_create_game", {Real(2), Bool(false)}),
              "Multiplayer rollback is only supported in the zandrel target.");
    Rollback_ResetState();
    // Joining is answered with 0 and a console warning, where an unsupported create raises an
    // error.
    EXPECT_EQ(Call("rollback_join_game").val, 0.0);
    EXPECT_EQ(GetRollbackSession(), nullptr);
    EXPECT_NE(console.text.find("Warning: You can only join multiplayer games in the zandrel target.\n"),
              std::string::npos);
    EXPECT_NE(Raised("rollback_use_manual_start"), "");
    Rollback_ResetState();

    // One player with the second argument false selects single player mode. Left out, as in later
    // tests, one player still gets the sync test.
    Call("rollback_create_game", {Real(1), Bool(false)});
    EXPECT_NE(console.text.find("Starting in single player mode.\n"), std::string::npos);
    ASSERT_NE(GetRollbackSession(), nullptr);
    EXPECT_NE(m_host.callback, nullptr);
    EXPECT_FALSE(m_host.active); // single player destroys at once
    EXPECT_TRUE(g_RollbackManagedChecks);
    EXPECT_EQ(RandomSeedReadOnly, 1);
}

TEST_F(RollbackRuntimeTest, TwoPlayerSyncTestGame) {
    CaptureConsole console;
    Call("rollback_define_player", {Real(0)});
    Call("rollback_define_input", {StructOf({{"jump", Real(32)}, {"fire", ArrayOf({90, 88})}})});
    Call("rollback_create_game", {Real(2)});
    EXPECT_NE(console.text.find("Starting in local synctest mode, all events will fire twice.\n"),
              std::string::npos);
    EXPECT_TRUE(m_host.active);
    // The players' step: each moves by its input; deterministic.
    int32_t steps = 0;
    // Moves by a constant from saved state alone, so simulating a frame twice gives the same
    // position and the checksums agree.
    m_host.step = [&] {
        ++steps;
        for (CInstance* player : Players())
            player->x += 1.0f;
    };

    // Before the first frame the game does not run.
    EXPECT_EQ(ReadVariable("rollback_game_running").val, 0.0);
    // Checksum mismatches are printed to stderr, so the capture has to span all six frames.
    testing::internal::CaptureStderr();
    Frame();
    EXPECT_EQ(ReadVariable("rollback_game_running").val, 1.0);
    EXPECT_NE(console.text.find("Game is running! You are player 0.\n"), std::string::npos);
    EXPECT_NE(console.text.find("Creating 2 player objects in room.\n"), std::string::npos);
    // The running event raises no rollback event; the start event comes
    // before the player objects exist, so no player logs it.
    EXPECT_TRUE(g_rollbackEvents.empty()) << EventList()[0];
    // These pointers are used again after the later frames, so the test also relies on loading a
    // state to restore the instances in place.
    const std::vector<CInstance*> players = Players();
    ASSERT_EQ(players.size(), 2u);
    for (int32_t i = 0; i < 2; ++i) {
        VVObjectBase* object = AsObject(players[static_cast<size_t>(i)]);
        EXPECT_EQ(object->FindSlot(FindVariableSlot("player_id"))->val, i);
        EXPECT_EQ(object->FindSlot(FindVariableSlot("player_local"))->val, i == 0 ? 1.0 : 0.0);
        EXPECT_STREQ(RValueGetCString(object->FindSlot(FindVariableSlot("player_type"))),
                     i == 0 ? "User" : "Guest");
    }
    for (int32_t frame = 0; frame < 5; ++frame)
        Frame();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Checksum"), std::string::npos) << err;
    EXPECT_EQ(ReadVariable("rollback_current_frame").v64, 6);
    EXPECT_EQ(ReadVariable("rollback_confirmed_frame").v64, 5);
    // Frame 0 to 1 once, every later frame twice.
    EXPECT_EQ(steps, 1 + 2 * 5);
    // Eleven steps ran, yet x is 6: the saved state is loaded before a frame is repeated, which
    // takes back the first run's move.
    EXPECT_EQ(players[0]->x, 6.0f);
    // Drawing happens once per runner frame, not once per simulated step.
    EXPECT_EQ(m_host.draws, 6);

    RValueHolder info;
    info = Call("rollback_get_info", {Real(0)});
    EXPECT_NE(Fields(info).find(" player_avatar_url=\"\" player_name=\"player 0\" player_type=\"User\" "
                                "player_user_id=\"\""),
              std::string::npos)
        << Fields(info);
    info = Call("rollback_get_info", {Real(1)});
    EXPECT_NE(Fields(info).find("player_name=\"player 1\" player_type=\"Guest\""), std::string::npos);
    // Player ids start at 0, so with two players 2 is the first one out of range.
    EXPECT_EQ(Raised("rollback_get_info", {Real(2)}), "Info player_id 2 is out of range.");
    EXPECT_EQ(Raised("rollback_get_input", {Real(4)}), "Input player_id 4 is out of range.");
    // Without an argument the id is read from the calling instance's player_id. This instance
    // belongs to object 1 and has none.
    EXPECT_EQ(Raised("rollback_get_input", {}, Make(1)),
              "Could not find player_id on this instance, you need to pass it in to rollback_get_input().");
    // Player 1's random bytes come through the packing: every label and its
    // flags are there.
    RValueHolder input;
    // Player 1 is not local, so its input is random. The check is limited to the names of the
    // fields because their values aren't fixed by the test.
    input = Call("rollback_get_input", {}, players[1]);
    const std::string fields = Fields(input);
    for (const char* label :
         {"jump=", "jump_pressed=", "jump_released=", "fire=", "fire_pressed=", "fire_released="})
        EXPECT_NE(fields.find(label), std::string::npos) << fields;
    RValueHolder synced;
    synced = Call("rollback_sync_on_frame");
    EXPECT_EQ(synced.val, 1.0);
}

TEST_F(RollbackRuntimeTest, StepReadingAnUnsavedCounterFailsTheSyncTest) {
    CaptureConsole console;
    Call("rollback_define_player", {Real(0)});
    Call("rollback_create_game", {Real(1)});
    // Lives in the test and not in the game state, so loading a saved frame doesn't set it back.
    int32_t unsaved = 0;
    m_host.step = [&] {
        for (CInstance* player : Players())
            player->x = static_cast<float>(++unsaved);
    };
    testing::internal::CaptureStderr();
    // Frame 1 gives x = 1 and is not compared. Frame 2 first gives x = 2, then 3 when it is
    // simulated again, so frame 2 is the first to be reported.
    for (int32_t frame = 0; frame < 3; ++frame)
        Frame();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
    // Both states were dumped with their summaries, then the difference.
    EXPECT_NE(console.text.find("** state summary **\n"), std::string::npos);
    EXPECT_NE(console.text.find("- obj_player, x: "), std::string::npos);
    EXPECT_NE(console.text.find("--------------------------\n"), std::string::npos);
}

TEST_F(RollbackRuntimeTest, PreferencesReachEveryPlayerAsEvents) {
    CaptureConsole console;
    Call("rollback_define_player", {Real(0)});
    // A player object that logs needs to exist before the create call.
    CInstance* watcher = Make(0);
    // Must come before the create call, which hands the preferences out while it runs; both events
    // are already logged when it returns.
    Call("rollback_use_player_prefs", {StructOf({{"colour", Real(3)}})});
    Call("rollback_create_game", {Real(2)});
    ASSERT_EQ(g_rollbackEvents.size(), 2u);
    EXPECT_EQ(EventList()[0], "78/1014 player_id=0 preferences=struct");
    EXPECT_EQ(EventList()[1], "78/1014 player_id=1 preferences=struct");
    EXPECT_NE(console.text.find("Preferences set for player 1.\n"), std::string::npos);
    RValueHolder prefs;
    prefs = Call("rollback_get_player_prefs", {Real(1)});
    EXPECT_EQ(Fields(prefs), "colour=3");
    // An id without a player answers undefined here, whereas rollback_get_info raises an error.
    prefs = Call("rollback_get_player_prefs", {Real(3)});
    EXPECT_EQ(prefs.kind, VALUE_UNDEFINED);
    // The game waits for its start while preferences are used.
    g_rollbackEvents.clear();
    Frame();
    EXPECT_EQ(ReadVariable("rollback_game_running").val, 0.0);
    Call("rollback_start_game");
    Frame();
    EXPECT_EQ(ReadVariable("rollback_game_running").val, 1.0);
    ASSERT_FALSE(g_rollbackEvents.empty());
    // The watcher made before the game logs this one, since the start event is raised before the
    // game's own player objects exist.
    EXPECT_EQ(EventList()[0], "77/0 first_start=true late_join=false num_players=2 player_id=0");
    (void)watcher;

    // Preferences whose encoding passes 800 bytes are refused.
    Rollback_ResetState();
    RValue big;
    // One hundred numbers already encode to 1213 bytes, over 12 bytes a number, so the limit
    // concerns the encoded size and not the count of items.
    for (int i = 0; i < 100; ++i)
        *GetArrayElementForWrite(&big, i) = MakeRealValue(i);
    EXPECT_EQ(Raised("rollback_use_player_prefs", {big}),
              "rollback_use_player_prefs: the preferences take 1213 bytes, more than the 800 a player's "
              "preferences hold.");
    big.ReleaseIfCounted();
}

TEST_F(RollbackRuntimeTest, LeaveResetsAndASecondGameStartsClean) {
    CaptureConsole console;
    Call("rollback_define_player", {Real(0)});
    Call("rollback_create_game", {Real(1), Bool(false)});
    Frame();
    Frame();
    EXPECT_EQ(Players().size(), 1u);
    EXPECT_EQ(ReadVariable("rollback_current_frame").v64, 2);
    // Leaving takes effect in two stages: the managed checks and the running flag go off at once,
    // while the session, callback and frame counter are cleared by the next frame.
    Call("rollback_leave_game");
    EXPECT_FALSE(g_RollbackManagedChecks);
    EXPECT_EQ(ReadVariable("rollback_game_running").val, 0.0);
    const int32_t draws = m_host.draws;
    // Emptied so that the text of the reset frame can be compared whole.
    console.text.clear();
    Frame();
    EXPECT_EQ(console.text, "Resetting the game state\n");
    EXPECT_EQ(m_host.draws, draws); // nothing drawn in the reset frame
    // The callback has removed itself while running, so another Frame() is possible only after a
    // new create call.
    EXPECT_EQ(m_host.callback, nullptr);
    EXPECT_EQ(GetRollbackSession(), nullptr);
    EXPECT_EQ(ReadVariable("rollback_current_frame").v64, 0);
    EXPECT_EQ(ReadVariable("rollback_event_param").kind, VALUE_UNDEFINED);

    // The second game may define again and runs from its own first frame.
    EXPECT_EQ(Raised("rollback_define_input", {StructOf({{"go", Real(71)}})}), "");
    Call("rollback_create_game", {Real(1), Bool(false)});
    g_rollbackEvents.clear();
    Frame();
    EXPECT_EQ(ReadVariable("rollback_game_running").val, 1.0);
    EXPECT_EQ(ReadVariable("rollback_current_frame").v64, 1);
    ASSERT_FALSE(g_rollbackEvents.empty());
    EXPECT_EQ(EventList()[0], "77/0 first_start=true late_join=false num_players=1 player_id=0");
}

TEST_F(RollbackRuntimeTest, RoomChangeInTheSimulationIsSynchronised) {
    CaptureConsole console;
    Call("rollback_define_player", {Real(0)});
    Call("rollback_create_game", {Real(1)});
    // Two frames bring the game to frame 2, the number the synchronisation message below has to
    // name.
    Frame();
    Frame();
    g_rollbackEvents.clear();
    // Not part of the saved state, so the request is made once. A repeated simulation of this
    // frame would not ask for the room again and would differ from the first.
    bool change = true;
    m_host.step = [&] {
        if (change) RoomChangeRequest = 0;
        change = false;
    };
    console.text.clear();
    Frame();
    EXPECT_NE(console.text.find("Success sync_on_frame: 2, change room to 0.\n"), std::string::npos)
        << console.text;
    EXPECT_EQ(m_host.roomChanges, 1);
    EXPECT_EQ(ReadVariable("rollback_current_frame").v64, 3);
    // Fresh player objects and the start event again, not the first one.
    EXPECT_NE(console.text.find("Creating 1 player objects in room.\n"), std::string::npos);
    ASSERT_FALSE(g_rollbackEvents.empty());
    // The last event is checked because others may come before it in the same frame.
    EXPECT_EQ(EventList().back(), "77/0 first_start=false late_join=false num_players=1 player_id=0");
    // The frames around the change are not compared, so nothing differs.
    EXPECT_EQ(console.text.find("state summary"), std::string::npos);
}

TEST_F(RollbackRuntimeTest, ManagedChangesBeforeTheStartAndSeedReadOnly) {
    Call("rollback_define_player", {Real(0)});
    Call("rollback_use_manual_start");
    Call("rollback_create_game", {Real(1), Bool(false)});
    // Made while the manual start still holds the game back, so the step below meets a managed
    // object before the start.
    CInstance* managed = Make(0);
    std::string raised;
    m_host.step = [&] {
        // The error is caught inside the step and kept as text, so the frame runs to its end and
        // the seed can be checked there too.
        raised = RaisedBy([&] {
            const RValue value = MakeRealValue(4);
            SetObjectVariable(AsObject(managed), FindOrAddVariableSlot("hp"), kArrayNoIndex, &value);
        });
        EXPECT_EQ(RandomSeedReadOnly, 1);
    };
    Frame();
    EXPECT_NE(raised.find("Managed object can't be changed before the game has started"), std::string::npos)
        << raised;
    // Between frames the presentation stream is loaded and the seed writable.
    EXPECT_EQ(RandomSeedReadOnly, 0);
}

TEST_F(RollbackRuntimeTest, SessionEventsWithoutATotalOrText) {
    CaptureConsole console;
    Make(0);
    Rollback::SessionEvent event;
    event.type = Rollback::kEventSynchronizing;
    event.u.synchronizing = {1, 1, 0};
    // The listener is called directly, with no session running; the object made above is there to
    // log the event.
    GetRollbackListener()->OnSessionEvent(event);
    // With a total of 0 there is no fraction to compute, and the progress must read 0%.
    EXPECT_NE(console.text.find("Synchronizing with player 1, progress: 0%\n"), std::string::npos);
    ASSERT_EQ(g_rollbackEvents.size(), 1u);
    EXPECT_EQ(EventList()[0], "78/1001 count=1 player_id=1 total=0");

    Rollback::SessionEvent chat;
    chat.type = Rollback::kEventChat;
    chat.u.chat.from = 0;
    chat.u.chat.to = -1;
    // Fills the field to its last byte and leaves no terminator. The message must still show
    // exactly 128 characters, so reading has to stop at the field's end.
    std::memset(chat.u.chat.text, 'y', sizeof chat.u.chat.text);
    GetRollbackListener()->OnSessionEvent(chat);
    EXPECT_NE(console.text.find("Received chat message from player 0 to everyone: \"" +
                                std::string(128, 'y') + "\""),
              std::string::npos);
}

} // namespace
} // namespace rollback_test
