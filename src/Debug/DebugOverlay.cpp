// The overlay's core: the UI context, the tool-window list and its protocol,
// the menu bar, the frame begin and end, and console commands.
#include "Debug/DebugOverlay.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Base/DebugServices.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/RValue.h"
#include "Core/ScriptMain.h"
#include "Core/Text.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Debug/DebugOverlayWindows.h"
#include "Debug/DebugRef.h"
#include "Debug/DebugView.h"
#include "Events/References.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"

namespace {

// The runner's own version, shown on the menu bar.
constexpr int32_t kRunnerVersion[4] = {1, 0, 0, 0};

// What BeginFrame, EndFrame and the input queries share. The context and the window list are made
// once, on the first BeginFrame; the two frame flags track different spans, because a UI frame can
// stay open over several overlay frames while the overlay is closed.
struct OverlayCore {
    bool contextCreated = false;
    // True from ImGui::NewFrame until the ImGui::Render that closes it. EndFrame renders only
    // while the overlay is open, so this can stay true for many frames.
    bool uiFramePending = false;
    bool frameBegun = false;
    QXDebugWindowBase* windows = nullptr;
};
OverlayCore g_core;

// Hands every console line to the log window, from any thread that prints.
class LogWindowFeed final : public IConsoleListener {
public:
    void Line(const char* text) override { DebugLog_Append(text); }
};
// constinit rules out a run-time constructor, so the listener does not depend on the order in
// which static objects are set up.
constinit LogWindowFeed g_logFeed;

// The open bit shares its word with the windows' own bits, so closing the overlay can leave the
// choice of open windows as it was.
bool OverlayOpen() {
    return (g_DebugOverlayState & kOverlayOpenBit) != 0;
}

// The context has to exist before the style and the back ends, which write into it. The listener
// goes in last, so console lines reach the log window through it from here on.
void CreateContext() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    DebugOverlay_InitBackends();
    g_core.contextCreated = true;
    SetConsoleListener(&g_logFeed);
}

void CreateWindows() {
    // The fixed order of the "Debug" menu.
    QXDebugWindowBase* list[] = {new QXFPSWindow(),       new QXLogWindow(),   new QXAudioWindow(),
                                 new QXMemoryView(),      new QXTextureView(), new QXFlexPanelView(),
                                 new QXDebugViewControl()};
    // Points at the pointer to fill next: first the list head, then each window's next. Windows
    // are thus appended in array order with no special case for the first.
    QXDebugWindowBase** link = &g_core.windows;
    for (QXDebugWindowBase* window : list) {
        *link = window;
        link = &window->next;
    }
}

// Each End call is made only when its Begin returned true, as the UI library demands for menus and
// the main menu bar.
void DrawMenuBar() {
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("Debug")) {
        // The menu item toggles the window's open flag directly. EndFrame draws the menu before
        // the windows, so a window ticked here appears in the same frame, and SyncToFlags then
        // stores the choice.
        for (QXDebugWindowBase* w = g_core.windows; w != nullptr; w = w->next)
            ImGui::MenuItem(w->name, nullptr, &w->open);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views")) {
        DebugView_DrawMenu();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System")) {
        if (ImGui::BeginMenu("Scale")) {
            static constexpr float kScales[] = {0.5f, 1.0f, 2.0f, 3.0f, 4.0f};
            static constexpr const char* kScaleNames[] = {"x0.5", "x1", "x2", "x3", "x4"};
            for (int i = 0; i < 5; ++i) {
                // The first entry is ticked for every scale up to 0.5, so 0.25 shows as x0.5; the
                // others need an exact match, so 1.5 ticks nothing.
                const bool checked = i == 0 ? g_DebugOverlayScale <= 0.5f : g_DebugOverlayScale == kScales[i];
                if (ImGui::MenuItem(kScaleNames[i], nullptr, checked)) g_DebugOverlayScale = kScales[i];
            }
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Alpha")) {
            static constexpr float kAlphas[] = {0.5f, 0.8f, 1.0f};
            static constexpr const char* kAlphaNames[] = {"0.5", "0.8", "1.0"};
            for (int i = 0; i < 3; ++i) {
                const bool checked =
                    i == 0 ? g_DebugOverlayOpacity <= 0.5f : g_DebugOverlayOpacity == kAlphas[i];
                if (ImGui::MenuItem(kAlphaNames[i], nullptr, checked)) g_DebugOverlayOpacity = kAlphas[i];
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 400.0f);
    ImGui::Text("Quillorix v%d.%d.%d.%d", kRunnerVersion[0], kRunnerVersion[1], kRunnerVersion[2],
                kRunnerVersion[3]);
    ImGui::EndMainMenuBar();
}

// Prints "%s\n" with the text form of a value.
void PrintValue(const RValue& value) {
    CFormatBuffer text;
    text.Append(&value);
    DebugConsole->Output("%s\n", text.Text() != nullptr ? text.Text() : "");
}

// Releases what the value held before its fields are overwritten, so the caller must pass an
// initialised value.
void SetGlobalStruct(RValue& value) {
    value.ReleaseIfCounted();
    value.pObject = g_pGlobalObject;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
}

// One argument of a console command from its token.
void ConvertToken(const char* token, RValue& out) {
    // The order of the tests decides what a token means: quoted text, global, an asset name, a
    // bool, a number, then plain text. An asset's name therefore wins over a number or bool
    // spelled alike, and quotes force text: "42" with quotes is a string, without them a real.
    if (token == nullptr) {
        SetUndefined(out);
        return;
    }
    if (token[0] == '"') {
        // The tokenizer leaves the quotes in the token, so the first is stepped over and the last
        // popped: "abc" becomes abc.
        std::string text(token + 1);
        if (!text.empty()) text.pop_back();
        SetStringValue(&out, text.c_str());
        return;
    }
    if (std::strcmp(token, "global") == 0) {
        SetGlobalStruct(out);
        return;
    }
    // Starts at -1 so that a lookup that sets no kind falls through to the later tests.
    int32_t kind = -1;
    const int32_t index = FindAssetByName(token, &kind);
    if (index >= 0 && kind >= 0) {
        SetReference(out, AssetRefType(kind), index);
        return;
    }
    if (std::strcmp(token, "true") == 0 || std::strcmp(token, "false") == 0) {
        // SetUndefined comes first because it sets the kind; the bool's number and kind are then
        // written over it.
        SetUndefined(out);
        out.val = token[0] == 't' ? 1.0 : 0.0;
        out.kind = VALUE_BOOL;
        return;
    }
    double number = 0.0;
    if (ParseRealString(token, &number)) {
        SetReal(out, number);
        return;
    }
    SetStringValue(&out, token);
}

void PrintException(const VVQXLException& exception) {
    // Each piece ends in a line break, and the last one is cut at the end because the output
    // format adds its own. Message boom with one stack line a builds "ERROR : boom", break, "a",
    // break, and prints as two lines.
    std::string text = "ERROR : ";
    const RValue& thrown = exception.value;
    if ((thrown.kind & KIND_MASK) == VALUE_OBJECT && thrown.pObject != nullptr) {
        const RValue* message = thrown.pObject->FindProperty("message");
        if (message != nullptr && (message->kind & KIND_MASK) == VALUE_STRING) {
            const char* m = RValueGetCString(message);
            text += m != nullptr ? m : "";
        }
        text += "\n";
        const RValue* stack = thrown.pObject->FindProperty("stacktrace");
        if (stack != nullptr && (stack->kind & KIND_MASK) == VALUE_ARRAY && stack->pArray != nullptr) {
            for (int32_t i = 0; i < stack->pArray->length; ++i) {
                const RValue& entry = stack->pArray->items[i];
                if ((entry.kind & KIND_MASK) == VALUE_STRING) {
                    const char* line = RValueGetCString(&entry);
                    text += line != nullptr ? line : "";
                } else {
                    CFormatBuffer formatted;
                    formatted.Append(&entry);
                    text += formatted.Text() != nullptr ? formatted.Text() : "";
                }
                text += "\n";
            }
        }
    } else {
        text += "\n";
    }
    // One output: the message and its stack.
    DebugConsole->Output("%s\n", text.substr(0, text.empty() ? 0 : text.size() - 1).c_str());
}

class DebugOverlayBackend final : public IDebugOverlay {
public:
    void BeginFrame() override { DebugOverlay_BeginFrame(); }
    void EndFrame() override { DebugOverlay_EndFrame(); }
    void BeginZone(uint32_t colour, const char* label) override { DebugTiming_Begin(colour, label); }
    void EndZone() override { DebugTiming_End(); }
    bool WantsKeyboard() override { return DebugOverlay_WantsKeyboard(); }
    bool WantsMouse() override { return DebugOverlay_WantsMouse(); }
    // ImGui::GetIO needs a context, and that is made only by the first BeginFrame; characters
    // typed earlier are dropped.
    void CharInput(int32_t character) override {
        if (!g_core.contextCreated) return;
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(character));
    }
    void RunQueuedCalls() override { DebugRef_RunQueuedCalls(); }
};
DebugOverlayBackend g_backend;

} // namespace

// ---------------------------------------------------------------------------
// The window protocol.

QXDebugWindowBase::QXDebugWindowBase(const char* windowName, uint32_t bit) : name(windowName), flagBit(bit) {}

// A window without a flag bit keeps its own open flag. The overlay's open bit is masked out, so it
// alone can never open a window.
void QXDebugWindowBase::SyncFromFlags() {
    if (flagBit != 0) open = (flagBit & g_DebugOverlayState & ~kOverlayOpenBit) != 0;
}

// Both settings apply to the next ImGui::Begin, so this must run just before Draw. The collapsed
// state is forced each frame from the flag word, which lets code outside the UI change it.
void QXDebugWindowBase::BeginWindow() {
    ImGui::SetNextWindowCollapsed((flagBit & g_DebugOverlayOpenWindows & ~kOverlayOpenBit) != 0);
    ImGui::SetNextWindowBgAlpha(g_DebugOverlayOpacity);
}

// A set bit in this word means collapsed, despite the word's name. IsWindowCollapsed asks about
// the current window, so the call belongs between that window's Begin and End.
void QXDebugWindowBase::StoreCollapsed() {
    if (ImGui::IsWindowCollapsed())
        g_DebugOverlayOpenWindows |= flagBit;
    else
        g_DebugOverlayOpenWindows &= ~flagBit;
}

void QXDebugWindowBase::SyncToFlags() {
    if (flagBit == 0) return;
    if (open)
        g_DebugOverlayState |= flagBit;
    else
        g_DebugOverlayState &= ~flagBit;
}

QXDebugWindowBase* DebugOverlay_Windows() {
    return g_core.windows;
}

bool DebugOverlay_FrameBegun() {
    return g_core.frameBegun;
}

// The window list is made after the context, so a list that exists implies both.
bool DebugOverlay_Created() {
    return g_core.windows != nullptr;
}

// ---------------------------------------------------------------------------
// Frame.

void DebugOverlay_BeginFrame() {
    // Must precede the "Total" zone below: EndFrame reads zone 0 as the whole frame.
    DebugTiming_ResetFrame(Timing_Time());
    g_core.frameBegun = true;
    if (g_core.windows == nullptr) {
        if (!g_core.contextCreated) CreateContext();
        CreateWindows();
    }
    // While an earlier UI frame is still unrendered, a second NewFrame would break the library's
    // rule of one Render or EndFrame per NewFrame, so input and glyph requests wait too.
    if (g_core.contextCreated && !g_core.uiFramePending) {
        // Glyph requests come first because the font atlas is locked once NewFrame has run.
        // NewFrame also reads the display size and time step that FeedInput sets, and needs a
        // built atlas.
        DebugOverlay_ApplyGlyphRequests();
        DebugOverlay_FeedInput();
        if (!DebugOverlay_HasFontTexture()) DebugOverlay_CreateFontTexture();
        ImGui::NewFrame();
        g_core.uiFramePending = true;
    }
    DebugTiming_Begin(0xFF000080u, "Total");
}

void DebugOverlay_EndFrame() {
    // An end without a begin opens the frame itself, so there is a "Total" zone to close.
    if (!g_core.frameBegun) DebugOverlay_BeginFrame();
    DebugTiming_End();
    int32_t count = 0;
    const TimingZone* zones = DebugTiming_Zones(&count);
    // Zone times are in microseconds: a "Total" of 20,000 gives 50 frames per second. The test
    // keeps a zero-length zone out of the division.
    if (count > 0 && zones[0].end > zones[0].start)
        DebugTiming_SetFramesPerSecond(1000000.0 / static_cast<double>(zones[0].end - zones[0].start));

    if (g_core.contextCreated && OverlayOpen()) {
        // Render copies this scale into the draw data. A scale picked in this frame's menu is used
        // from the next one, when FeedInput also derives the display size from it, so the two
        // agree.
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(g_DebugOverlayScale, g_DebugOverlayScale);
        for (QXDebugWindowBase* w = g_core.windows; w != nullptr; w = w->next)
            w->SyncFromFlags();
        DrawMenuBar();
        for (QXDebugWindowBase* w = g_core.windows; w != nullptr; w = w->next) {
            if (!w->open) continue;
            w->BeginWindow();
            w->Draw();
            w->EndWindow();
        }
        ImGui::Render();
        DebugOverlay_RenderDrawData(ImGui::GetDrawData());
        g_core.uiFramePending = false;
        for (QXDebugWindowBase* w = g_core.windows; w != nullptr; w = w->next)
            w->SyncToFlags();
    }
    // Outside the open test above: the texture-group text has its own bit and is drawn even while
    // the overlay is closed.
    Overlay_Begin2D();
    if ((g_DebugOverlayState & kOverlayTextureGroupInfoBit) != 0) DebugOverlay_DrawTextureGroupInfo();
    Overlay_End2D();
    g_core.frameBegun = false;
}

// The context test must come first, since GetIO needs one. The open test matters because the
// library refreshes its capture flags in NewFrame, so they would go stale while the overlay is
// closed.
bool DebugOverlay_WantsKeyboard() {
    return g_core.contextCreated && OverlayOpen() && ImGui::GetIO().WantCaptureKeyboard;
}

bool DebugOverlay_WantsMouse() {
    return g_core.contextCreated && OverlayOpen() && ImGui::GetIO().WantCaptureMouse;
}

void InstallDebugOverlay() {
    SetDebugOverlay(&g_backend);
}

// ---------------------------------------------------------------------------
// Console commands.

void DebugOverlay_RunCommand(int32_t count, char** tokens) {
    if (count < 1 || tokens == nullptr || tokens[0] == nullptr) return;
    const char* word = tokens[0];
    int32_t id = -1;
    // Built-ins are looked up before scripts and scripts before variables, so the earlier kind
    // wins when names clash.
    if (!FindFunctionId(word, &id)) {
        const int32_t script = Script_FindId(word);
        id = script >= 0 ? script : -1;
    }
    if (id < 0) {
        for (int32_t i = 0; i < g_BuiltinVariableCount; ++i) {
            const char* name = g_BuiltinVariables[i].name;
            if (name == nullptr || std::strcmp(name, word) != 0) continue;
            RValue value;
            SetUndefined(value);
            try {
                GetBuiltinVariable(AsInstance(g_pGlobalObject), i, 0, &value);
                PrintValue(value);
            } catch (const VVQXLException& exception) {
                PrintException(exception);
            }
            value.ReleaseIfCounted();
            return;
        }
        DebugConsole->Output("ERROR : unknown command \"%s\"\n", word);
        return;
    }
    int32_t executeId = -1;
    BuiltinRoutine execute = nullptr;
    // Built-ins and scripts both run through script_execute, which takes the id as its first
    // argument. The id takes the command word's slot, so the token count is also the argument
    // count: foo 3 true passes {id, 3, true}.
    if (FindFunctionId("script_execute", &executeId))
        GetBuiltinFunctionEntry(executeId, nullptr, &execute, nullptr);
    if (execute == nullptr) return;

    std::vector<RValue> args(static_cast<size_t>(count));
    // Gives each slot a defined value before ConvertToken, which may release the old one.
    for (RValue& arg : args)
        SetUndefined(arg);
    SetReal(args[0], static_cast<double>(id));
    for (int32_t i = 1; i < count; ++i)
        ConvertToken(tokens[i], args[static_cast<size_t>(i)]);
    RValue result;
    SetUndefined(result);
    auto* global = AsInstance(g_pGlobalObject);
    try {
        execute(result, global, global, count, args.data());
        PrintValue(result);
    } catch (const VVQXLException& exception) {
        PrintException(exception);
    } catch (...) {
        DebugConsole->Output("ERROR : unhandled exception\n");
    }
    // Reached after an exception as well, since both handlers above fall through to it.
    result.ReleaseIfCounted();
    for (RValue& arg : args)
        arg.ReleaseIfCounted();
}
