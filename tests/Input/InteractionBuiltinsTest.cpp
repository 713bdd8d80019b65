// The keyboard, mouse and interaction built-ins called by name: the no-key
// and any-key queries, the mouse button rule on device 0, simulated keys fed
// to the runner's own intake, the key map, show_error's text taken as it is,
// the modal queries answered by the scripted dialogs, and draw_highscore's
// rows.
#include "Input/InteractionBuiltins.h"
#include "../Core/RuntimeTestSupport.h"

#include "Graphics/HighscoreDrawBuiltins.h"
#include "Graphics/TextDrawing.h"
#include "Graphics/TextDrawingNull.h"
#include "Input/InputState.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Input/SdlInput.h"
#include "Storage/HighScores.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace runtime_test;

// Remembers what was drawn; every text is 7 pixels wide per character.
// Records the plain draws; the other forms draw nothing.
class RecordingText final : public NullTextDrawing {
public:
    struct Drawn {
        float x, y;
        std::string text;
    };
    void DrawText(float x, float y, const char* text, int32_t, int32_t) override {
        // The text is copied, so a row stays readable even if the caller reuses its buffer for the
        // next one.
        drawn.push_back({x, y, text});
    }
    // A fixed width per character makes right-aligned positions exact: four characters are always
    // 28 pixels.
    float MeasureTextWidth(const char* text) override { return 7.0f * static_cast<float>(std::strlen(text)); }
    std::vector<Drawn> drawn;
};

class InteractionBuiltinsTest : public testing::Test, protected TestValues {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    // The registry is installed before the rows are registered so that they land in it. The
    // closing step starts each test from a state with no edges.
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        RegisterBuiltinRows(kInteractionBuiltins);
        RegisterBuiltinRows(kDrawHighscoreBuiltins);
        ResetInputArea();
        ResetKeyCodeState();
        Step();
    }
    // The global pointers go first: a test's RecordingText is a local that is already gone, and
    // the dialogs end with the fixture. Counted values are released before the runtime is ended.
    void TearDown() override {
        SetDialogs(nullptr);
        SetTextDrawing(nullptr);
        ResetInputArea();
        m_registry.Remove();
        m_values.clear();
        m_result.ReleaseIfCounted();
        EndRuntimeTest();
    }

    // There is no SDL pump here, unlike the input state's tests: simulated keys and direct mouse
    // events are put into the intake without the queue.
    static void Step() { IO_StartStep(); }

    RValue& Call(const char* name, const std::vector<RValue*>& args) {
        // All calls share one result slot, so each call releases the previous result. A reference
        // from an earlier call must be used up before the next one.
        m_result.ReleaseIfCounted();
        m_result = RValue{};
        return CallBuiltin(m_result, name, std::span<RValue* const>(args.data(), args.size()));
    }
    // For queries with one numeric argument. The yes-or-no built-ins are expected to answer with a
    // real 1 or 0, so the kind is checked as well.
    double Number(const char* name, double argument) {
        const RValue& result = Call(name, {Real(argument)});
        EXPECT_EQ(result.kind, VALUE_REAL) << name;
        return result.val;
    }

    // Scripted dialogs answering with the lines given.
    void Answers(const std::string& lines) {
        // mkstemp writes the chosen name over the X characters, so the path has to be a writable
        // array.
        char path[] = "/tmp/dialog-answers-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        close(fd);
        std::string error;
        m_dialogs.reset(MakeScriptedDialogs(path, &error));
        // Removed before the result is checked, so the file does not stay behind when the dialogs
        // could not be made.
        unlink(path);
        ASSERT_NE(m_dialogs, nullptr) << error;
        SetDialogs(m_dialogs.get());
    }

    EmptyBuiltinRegistry m_registry;
    // Owned by the fixture because SetDialogs is given only a raw pointer, which must stay valid
    // for the whole test.
    std::unique_ptr<IDialogs> m_dialogs;
    RValue m_result;
};

TEST_F(InteractionBuiltinsTest, KeyZeroIsNoKeyAndOneIsAnyKey) {
    struct Case {
        double key;
        double nothingHeld, aHeld;
    };
    // The columns are the answers with nothing held and with A held. Code 0 is true only when no
    // key is down and code 1 when at least one is; 256 and -3 are outside the table and stay 0.
    const Case cases[] = {
        {0, 1, 0}, {1, 0, 1}, {65, 0, 1}, {66, 0, 0}, {256, 0, 0}, {-3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ResetInputArea();
        Step();
        EXPECT_EQ(Number("keyboard_check", c.key), c.nothingHeld);
        EXPECT_EQ(Number("keyboard_check_pressed", c.key), c.nothingHeld);
        Call("keyboard_key_press", {Real(65)});
        Step();
        EXPECT_EQ(Number("keyboard_check", c.key), c.aHeld);
        EXPECT_EQ(Number("keyboard_check_pressed", c.key), c.aHeld);
        Call("keyboard_key_release", {Real(65)});
        Step();
        EXPECT_EQ(Number("keyboard_check", c.key), c.nothingHeld);
        // On release the check returns to its idle answer, while the released query follows the A
        // column: for code 0 it is 0, because a key was released.
        EXPECT_EQ(Number("keyboard_check_released", c.key), c.aHeld);
    }
}

TEST_F(InteractionBuiltinsTest, SimulatedKeysOutsideOneTo254AreIgnoredAndHeldOnesGoAtShutdown) {
    // Asking for any key catches a press that was stored under a different code. 255 is the first
    // value above the accepted range.
    for (const double key : {0.0, 255.0, -1.0}) {
        Call("keyboard_key_press", {Real(key)});
        Step();
        EXPECT_EQ(Number("keyboard_check", 1), 0) << key;
    }
    Call("keyboard_key_press", {Real(90)});
    Step();
    EXPECT_EQ(Number("keyboard_check", 90), 1);
    EXPECT_EQ(Number("keyboard_check_direct", 90), 0) << "the desktop's keyboard never sees it";
    // Shutdown releases the simulated key as if it had been let go, so the next step reports a
    // released edge and not just an empty state.
    IO_End();
    Step();
    EXPECT_EQ(Number("keyboard_check", 90), 0);
    EXPECT_EQ(Number("keyboard_check_released", 90), 1);
}

// The keyboard as its events report it now, before any step takes them.
TEST_F(InteractionBuiltinsTest, DirectChecksReadTheKeyboardItself) {
    EXPECT_EQ(Number("keyboard_check_direct", 1), 0);
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = SDL_SCANCODE_A;
    event.key.keysym.sym = SDLK_a;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    Call("keyboard_clear", {Real(65)}); // pumps the messages, then clears the key in the state
    // The two sources now disagree on purpose: the keyboard still has A down, while the step's
    // state was cleared.
    EXPECT_EQ(Number("keyboard_check_direct", 65), 1);
    EXPECT_EQ(Number("keyboard_check_direct", 1), 1);
    EXPECT_EQ(Number("keyboard_check", 65), 0);
    // The same event is turned into the key-up, so scancode and symbol match the press.
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    Step();
    EXPECT_EQ(Number("keyboard_check_direct", 1), 0);
}

// Mirrors the keyboard's special codes with other numbers: 0 asks for no button and -1 for any
// button.
TEST_F(InteractionBuiltinsTest, MouseButtonZeroIsOneWithNothingHeld) {
    EXPECT_EQ(Number("mouse_check_button", 0), 1);
    EXPECT_EQ(Number("mouse_check_button", -1), 0);
    IO_MouseDownEvent(2, 5, 5);
    Step();
    EXPECT_EQ(Number("mouse_check_button", 0), 0);
    EXPECT_EQ(Number("mouse_check_button", -1), 1);
    EXPECT_EQ(Number("mouse_check_button", 2), 1);
    EXPECT_EQ(Number("mouse_check_button_pressed", -1), 1);
    // Buttons end at 5, so 6 answers 0 even while another button is held.
    EXPECT_EQ(Number("mouse_check_button", 6), 0);
    // Clearing -1 drops all held buttons at once, and the query below sees it without a step.
    Call("mouse_clear", {Real(-1)});
    EXPECT_EQ(Number("mouse_check_button", 0), 1);
}

TEST_F(InteractionBuiltinsTest, TheKeyMapTranslatesIntakeKeys) {
    Call("keyboard_set_map", {Real(65), Real(66)});
    EXPECT_EQ(Number("keyboard_get_map", 65), 66);
    // A code outside the map comes back unchanged.
    EXPECT_EQ(Number("keyboard_get_map", 300), 300);
    // The press of 65 is translated on its way in, so only 66 becomes held.
    Call("keyboard_key_press", {Real(65)});
    Step();
    EXPECT_EQ(Number("keyboard_check", 66), 1);
    EXPECT_EQ(Number("keyboard_check", 65), 0);
    Call("keyboard_unset_map", {});
    EXPECT_EQ(Number("keyboard_get_map", 65), 65);
    // Key 66 was never released; io_clear drops it from the state at once, so the no-key query
    // answers 1.
    Call("io_clear", {});
    EXPECT_EQ(Number("keyboard_check", 0), 1);
}

TEST_F(InteractionBuiltinsTest, ShowErrorRaisesItsTextAsItIs) {
    // Used as a format, the %s and %n would read arguments that do not exist. The search allows
    // for other wording around the text.
    const std::string raised = RaisedBy([&] { Call("show_error", {Str("100% sure %s %n"), Real(1)}); });
    EXPECT_NE(raised.find("100% sure %s %n"), std::string::npos) << raised;
}

TEST_F(InteractionBuiltinsTest, ModalQueriesTakeTheScriptedAnswers) {
    // Each query takes one line. 12abc gives 12 from its leading digits, abc gives 0 and not the
    // default of 3, and cancel gives undefined.
    Answers("12abc\nabc\ncancel\nhello\nyes\nno\n/tmp/picked.txt\n");
    EXPECT_EQ(Call("get_integer", {Str("How many?"), Real(3)}).val, 12);
    EXPECT_EQ(Call("get_integer", {Str("How many?"), Real(3)}).val, 0);
    EXPECT_EQ(Call("get_integer", {Str("How many?"), Real(3)}).kind, VALUE_UNDEFINED) << "cancelled";
    // This refers to the shared result slot, so it is checked before the next call replaces it.
    const RValue& text = Call("get_string", {Str("Name?"), Str("")});
    ASSERT_EQ(text.kind, VALUE_STRING);
    EXPECT_STREQ(text.pString->text, "hello");
    EXPECT_EQ(Number("show_question", 0), 1);
    EXPECT_EQ(Number("show_question", 0), 0);
    const RValue& path = Call("get_open_filename", {Str("Text|*.txt"), Str("")});
    ASSERT_EQ(path.kind, VALUE_STRING);
    EXPECT_STREQ(path.pString->text, "/tmp/picked.txt");
    // The lines have run out: cancelled at once.
    const RValue& none = Call("get_save_filename", {Str(""), Str("")});
    // A cancelled file query gives an empty string, where a cancelled get_integer gives undefined.
    ASSERT_EQ(none.kind, VALUE_STRING);
    EXPECT_STREQ(none.pString->text, "");
}

TEST_F(InteractionBuiltinsTest, DrawHighscoreRowsAreATenthApartWithScoresEndingAtX2) {
    RecordingText text;
    SetTextDrawing(&text);
    ClearHighscores();
    AddHighscore("ann", 1234);
    // A tenth of the height 95 is 9.5, and the rows land at whole multiples of 9, so the fraction
    // is dropped before multiplying.
    Call("draw_highscore", {Real(0), Real(0), Real(200), Real(95)});
    // All ten places are drawn, a name and a score each, although only one has been entered.
    ASSERT_EQ(text.drawn.size(), 20u);
    for (int32_t place = 0; place < 10; ++place) {
        SCOPED_TRACE(place);
        // Draws come in pairs, the name at an even index and its score right after it.
        const auto& name = text.drawn[static_cast<size_t>(place) * 2];
        const auto& score = text.drawn[static_cast<size_t>(place) * 2 + 1];
        EXPECT_EQ(name.x, 0.0f);
        EXPECT_EQ(name.y, static_cast<float>(place * 9));
        EXPECT_EQ(score.y, name.y);
        // The score starts its own width left of x2: 1234 is 28 pixels wide, so it begins at 172.
        EXPECT_EQ(score.x, 200.0f - 7.0f * static_cast<float>(score.text.size()));
    }
    EXPECT_EQ(text.drawn[0].text, "ann");
    EXPECT_EQ(text.drawn[1].text, "1234");
    // The highscore table is shared state that TearDown does not reset, so the test empties it
    // itself.
    ClearHighscores();
}

} // namespace
