// Runtime error reports: the header of each place an error can happen, the
// report's dialog, log, last error and game ending under the options, and
// the error dialog's text.
#include "Core/ErrorReport.h"
#include "../Platform/ConsoleListenerSupport.h"
#include "Core/Exception.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Core/RuntimeOptions.h"
#include "Core/VVObject.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "SourceLinesSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs while globals are initialized, before any test. The comma operator drops the call's result
// and gives the variable its value.
const bool g_markedMain = (MarkMainThread(), true);

// A test double of the areas above the script runtime.
class FakeContext final : public IErrorReportContext {
public:
    // Reports whatever the test put in the fields below, so a case chooses the place of the error
    // by setting four numbers.
    void GetEvent(int32_t* type, int32_t* subtype, int32_t* object, int32_t* actionIndex) override {
        *type = eventType;
        *subtype = eventSubtype;
        *object = eventObject;
        *actionIndex = action;
    }
    const char* GetEventName(int32_t type, int32_t subtype) override {
        // Only type 3 with subtype 0 is named "Step Event", so a header with that name shows that
        // both numbers were passed on.
        return type == 3 && subtype == 0 ? "Step Event" : "Other Event";
    }
    const char* GetObjectName(int32_t index) override { return index == 4 ? "obj_player" : "<undefined>"; }
    const char* GetTimeLineName(int32_t index) override { return index == 1 ? "tl_intro" : ""; }
    const char* GetRoomName() override { return "rm_start"; }
    void ClearInput() override { ++inputClears; }

    int32_t eventType = -1;
    int32_t eventSubtype = -1;
    int32_t eventObject = -1;
    // Counted from 0, while the header counts from 1: 2 is printed as "action number 3".
    int32_t action = 0;
    int32_t inputClears = 0;
};

std::vector<std::string> g_logged;
// Adds one entry per console write, so comparing the whole vector also checks how many writes
// there were.
void Listen(const char* text) {
    g_logged.emplace_back(text);
}

std::string Property(const VVQXLException& exception, const char* name) {
    const RValue* value = exception.value.pObject->FindProperty(name);
    // A missing property and one without text both read as "", so a comparison fails cleanly and
    // never builds a string from null.
    const char* text = value != nullptr ? RValueGetCString(value) : nullptr;
    return text != nullptr ? text : "";
}

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The report code keeps a pointer to a member of this fixture, so TearDown has to take it
        // out before the fixture is destroyed.
        SetErrorReportContext(&m_context);
        ErrorReport_ResetState();
        Run_ResetState();
        g_logged.clear();
        SetConsoleListener(ConsoleListenerOf<&Listen>());
    }
    void TearDown() override {
        SetConsoleListener(nullptr);
        SetErrorReportContext(nullptr);
        ErrorReport_ResetState();
        Run_ResetState();
        // These options are globals shared by all tests, so they go back to their defaults even
        // after a test that failed.
        g_Headless = false;
        g_ShowErrorDialogs = true;
        g_OptionErrorEndsGame = false;
        g_pShaderCompileName = nullptr;
        g_ShaderCompileFragment = false;
    }
    // The exception the error raises.
    VVQXLException Raise(const char* message) {
        try {
            // With false as the last argument the error is thrown to the caller; with true, as in
            // the report tests, it is reported and the call returns.
            BuildAndRaiseError(message, true, false);
        } catch (const VVQXLException& exception) {
            return exception;
        }
        // Reached only if the call returned normally. The test is marked failed, and an empty
        // exception is returned because the function must return one.
        ADD_FAILURE() << "nothing thrown";
        return VVQXLException();
    }
    int32_t ErrorLines() const {
        int32_t count = 0;
        // Searching backwards from position 0 can match only at the start, so this counts lines
        // that begin with the prefix.
        for (const std::string& line : g_logged)
            count += line.rfind("ERROR!!! :: ", 0) == 0 ? 1 : 0;
        return count;
    }

    FakeContext m_context;
};

TEST_F(ErrorReportTest, TheHeaderNamesThePlaceOfTheError) {
    struct Case {
        const char* label;
        int32_t type, subtype, object, action;
        const char* frame;    // the innermost trace frame, null for none
        const char* function; // the interpreter's function with line information, null for none
        const char* shader;
        bool fragment;
        const char* longMessage;
    };
    // The action number has two sources. For an interpreted event function it comes from the end
    // of the name: "_2" gives 2 although the context says action 0. A script or a compiled event
    // function uses the context's action plus one, so 2 gives 3 and 0 gives 1. For type 100000 the
    // subtype is the time step and the object is the timeline's index.
    const Case cases[] = {
        {"third action of a Step event", 3, 0, 4, 2, nullptr, nullptr, nullptr, false,
         "ERROR in action number 3\nof Step Event for object obj_player:\nboom\n"},
        {"event function with line information", 3, 0, 4, 0, nullptr, "qxl_Object_obj_player_Step_2", nullptr,
         false,
         "ERROR in action number 2\nof Step Event for object obj_player:\nboom\n"
         " at qxl_Object_obj_player_Step_2 (line 4) - \n"},
        {"a script with line information", 3, 0, 4, 2, nullptr, "qxl_Script_scr_move", nullptr, false,
         "ERROR in action number 3\nof Step Event for object obj_player:\nboom\n"
         " at qxl_Script_scr_move (line 4) - \n"},
        {"compiled event function", 3, 0, 4, 0, "qxl_Object_obj_player_Step_2", nullptr, nullptr, false,
         "ERROR in action number 1\nof Step Event for object obj_player:\nboom\n"},
        {"room creation code after a Step event", -2, 0, 4, 2, nullptr, nullptr, nullptr, false,
         "FATAL ERROR in Room Creation Code for room rm_start\n\n\nboom\n\n"},
        {"timeline moment", 100000, 30, 1, 0, nullptr, nullptr, nullptr, false,
         "ERROR in action number 1\nat time step30 of time line tl_intro:\nboom\n"},
        {"vertex shader", -1, -1, -1, 0, nullptr, nullptr, "sh_glow", false,
         "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n\n"},
        {"fragment shader", -1, -1, -1, 0, nullptr, nullptr, "sh_glow", true,
         "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n\n"},
        {"no event", -1, -1, -1, 0, nullptr, nullptr, nullptr, false, "boom\n"},
    };
    for (const Case& c : cases) {
        m_context.eventType = c.type;
        m_context.eventSubtype = c.subtype;
        m_context.eventObject = c.object;
        m_context.action = c.action;
        g_pShaderCompileName = c.shader;
        g_ShaderCompileFragment = c.fragment;
        ScriptTraceFrame frame{};
        if (c.frame != nullptr) PushScriptTraceFrame(&frame, c.frame, 7);
        // An interpreter run whose line table puts the position on line 4.
        VMExec exec{};
        // Its address makes pLineTable non-null; the line number 4 comes from the function given
        // to TestSourceLines below.
        int32_t lineTable = 0;
        exec.pFunctionName = c.function;
        exec.pLineTable = reinterpret_cast<VMBuffer*>(&lineTable);
        if (c.function != nullptr) g_pCurrentExec = &exec;
        // The lambda runs at once and limits the life of TestSourceLines to the raise itself.
        const VVQXLException exception = [this] {
            const TestSourceLines lines([](int32_t) { return 4; });
            return Raise("boom");
        }();
        // exec ends with this round of the loop, so the global must not keep its address.
        g_pCurrentExec = nullptr;
        // Popped under the same condition as the push, so the trace is empty again before the next
        // case.
        if (c.frame != nullptr) PopScriptTraceFrame(&frame);
        EXPECT_EQ(Property(exception, "longMessage"), c.longMessage) << c.label;
        EXPECT_EQ(Property(exception, "message"), "boom") << c.label;
        // The innermost trace frame is preferred, then the interpreter's function, then "unknown".
        const char* script = c.frame != nullptr ? c.frame : c.function != nullptr ? c.function : "unknown";
        EXPECT_EQ(Property(exception, "script"), script) << c.label;
    }
    // Raising is not reporting.
    EXPECT_EQ(ErrorLines(), 0);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

TEST_F(ErrorReportTest, TheErrorTextIsCutAtItsBuffer) {
    m_context.eventType = 3;
    m_context.eventSubtype = 0;
    m_context.eventObject = 4;
    const std::string message(40000, 'x');
    const std::string longMessage = Property(Raise(message.c_str()), "longMessage");
    // The header takes 62 characters, so at most 32705 of the 40000 x's can remain. The cut comes
    // off the end and leaves the header whole.
    EXPECT_EQ(longMessage.size(), 32767u);
    EXPECT_EQ(longMessage.rfind("ERROR in action number 1\n", 0), 0u);
}

TEST_F(ErrorReportTest, TheReportFollowsTheOptions) {
    struct Case {
        const char* label;
        bool headless, dialogs, bit21, abort;
        bool dialogShown, canIgnore, ends;
    };
    // Without a display the dialog answers OK when it offers no choice and
    // Ignore otherwise.
    const Case cases[] = {
        {"fatal", false, true, false, true, true, false, true},
        {"non-fatal", false, true, false, false, true, true, false},
        {"non-fatal with bit 21", false, true, true, false, true, false, true},
        {"fatal with -noerrors", false, false, false, true, false, false, true},
        {"non-fatal with -noerrors", false, false, false, false, false, false, false},
        {"fatal with -headless", true, true, false, true, false, false, true},
    };
    for (const Case& c : cases) {
        // Needed in each round: a fatal case would silence the reports after it, and the dialog
        // text of one case would look like a dialog in the next.
        ErrorReport_ResetState();
        Run_ResetState();
        g_logged.clear();
        m_context.inputClears = 0;
        g_Headless = c.headless;
        g_ShowErrorDialogs = c.dialogs;
        g_OptionErrorEndsGame = c.bit21;
        m_context.eventType = 3;
        m_context.eventSubtype = 0;
        m_context.eventObject = 4;
        // Nothing catches here, because with true as the last argument the error is reported and
        // the call returns, even for a fatal one.
        BuildAndRaiseError("boom", c.abort, true);
        const std::string text = "ERROR in action number 1\nof Step Event for object obj_player:\nboom\n";
        EXPECT_EQ(!g_ErrorDialog.text.empty(), c.dialogShown) << c.label;
        if (c.dialogShown) {
            EXPECT_EQ(g_ErrorDialog.canIgnore, c.canIgnore) << c.label;
            EXPECT_EQ(g_ErrorDialog.text, FormatErrorDialogText(text.c_str())) << c.label;
        }
        // Exactly one entry is expected. The text already ends in a line break and the log adds
        // another.
        EXPECT_EQ(g_logged, std::vector<std::string>{"ERROR!!! :: " + text + "\n"}) << c.label;
        EXPECT_EQ(GetLastErrorText(), text) << c.label;
        EXPECT_EQ(g_ErrorOccurred, 1) << c.label;
        EXPECT_EQ(m_context.inputClears, 1) << c.label;
        // The ending flag, the room change request and the posted quit have to agree, since each
        // is a separate sign that the game stops.
        EXPECT_EQ(g_ErrorEnding != 0, c.ends) << c.label;
        EXPECT_EQ(RoomChangeRequest, c.ends ? kRoomChangeFatalEnd : kRoomChangeNone) << c.label;
        EXPECT_EQ(Run_QuitPosted(), c.ends) << c.label;
    }
}

TEST_F(ErrorReportTest, OnlyTheFirstOfTwoFatalErrorsIsReported) {
    g_Headless = true;
    ShowUncaughtError("first", true);
    ShowUncaughtError("second", true);
    // The limit holds for both ways to report, so this one is dropped like "second", and the last
    // error text stays "first".
    BuildAndRaiseError("third", true, true);
    EXPECT_EQ(g_logged, std::vector<std::string>{"ERROR!!! :: first\n"});
    EXPECT_STREQ(GetLastErrorText(), "first");
    // A new run reports again.
    ErrorReport_ResetState();
    ShowUncaughtError("again", false);
    // The reset leaves g_logged alone, so the count is the "first" line plus the "again" line.
    EXPECT_EQ(ErrorLines(), 2);
}

TEST_F(ErrorReportTest, NothingIsLoggedWhileTheUnhandledExceptionHandlerRuns) {
    g_Headless = true;
    // Silences only the log: the last error text and the error flag must still be updated.
    g_InUnhandledExceptionHandler = 1;
    ShowUncaughtError("quiet", false);
    // Put back by hand before the checks, because TearDown doesn't set this one itself.
    g_InUnhandledExceptionHandler = 0;
    EXPECT_EQ(ErrorLines(), 0);
    EXPECT_STREQ(GetLastErrorText(), "quiet");
    EXPECT_EQ(g_ErrorOccurred, 1);
}

TEST_F(ErrorReportTest, TheDialogTextHasOneLineEndPerLine) {
    // Expected in front of every body, even that of an empty text.
    const std::string rule = "\r\n" + std::string(43, '_') + "\r\n";
    struct Case {
        const char* text;
        const char* body;
    };
    // Two different line-break characters in a row make one line end, two equal ones make two:
    // "\n\r" gives one, "\r\r" and "\n\n" give two. The tab after one character becomes seven
    // spaces.
    const Case cases[] = {
        {"a\tb\r\nc", "a       b\r\nc"},
        {"a\n\rb", "a\r\nb"},
        {"a\r\rb", "a\r\n\r\nb"},
        {"a\n\nb\n", "a\r\n\r\nb\r\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatErrorDialogText(c.text), rule + c.body) << c.text;
}

} // namespace
