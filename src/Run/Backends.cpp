#include "Run/Backends.h"

#include <cstring>
#include <memory>
#include <string>

#include "Base/DebugServices.h"
#include "Base/JobManager.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/Internal/MessagePump.h"
#include "Core/Internal/VMCall.h"
#include "Data/DSGridBuiltins.h"
#include "Debug/DebugLink.h"
#include "Debug/DebugOverlay.h"
#include "Events/DataStructureReferences.h"
#include "Events/References.h"
#include "Extensions/Extensions.h"
#include "FlexPanels/FlexPanelBuiltins.h"
#include "Graphics/CameraServices.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/LayerEffects.h"
#include "Graphics/SpriteServices.h"
#include "Graphics/Surfaces.h"
#include "Graphics/TextDrawing.h"
#include "Graphics/TextureLoadManager.h"
#include "Graphics/TextureLoader.h"
#include "Graphics/TextureServices.h"
#include "Input/Gestures.h"
#include "Input/InputPlayback.h"
#include "Input/InputState.h"
#include "Motion/MotionPlanningMain.h"
#include "Motion/PathMain.h"
#include "Motion/TimeLineMain.h"
#include "Multiplayer/RollbackRuntime.h"
#include "Net/Networking.h"
#include "Objects/CollisionPrecise.h"
#include "Objects/CollisionTrees.h"
#include "Objects/GestureModule.h"
#include "Objects/MotionPlanning.h"
#include "Objects/Path.h"
#include "Objects/Physics.h"
#include "Objects/SkeletonRigDraw.h"
#include "Objects/TimeLine.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticleServices.h"
#include "Physics/PhysicsWorld.h"
#include "Platform/Console.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Graphics/GpuDevice.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/Input/GamepadSource.h"
#include "Platform/Input/Joystick.h"
#include "Platform/MessageBox.h"
#include "Platform/Window/PlatformWindow.h"
#include "Platform/Window/WindowServicesSdl.h"
#include "Platform/WindowServices.h"
#include "Room/CameraManager.h"
#include "Room/Effects/EffectsManager.h"
#include "Room/LayerRoom.h"
#include "Room/Particles.h"
#include "Room/ResourceCounts.h"
#include "Room/RoomDraw.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomDrawing.h"
#include "Room/RoomInstances.h"
#include "Room/RoomServices.h"
#include "Run/AssetLookup.h"
#include "Run/AssetTables.h"
#include "Run/CommandLine.h"
#include "Run/Frame.h"
#include "Run/GameBuiltins.h"
#include "Run/GameFile.h"
#include "Run/SavedGame.h"
#include "Run/SpriteLoading.h"
#include "Run/Start.h"
#include "Run/Step.h"
#include "Sequences/SequencePlayback.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioServices.h"
#include "Sprites/Sequences.h"
#include "Sprites/Skeleton/SkeletonRigServices.h"
#include "Sprites/SpriteCopy.h"
#include "Sprites/SpriteData.h"
#include "Sprites/SpriteEditing.h"
#include "Sprites/SpriteEditingNull.h"
#include "Storage/SavedGames.h"
#include "Text/FontText.h"
#include "Time/TimeSource.h"
#include "Video/PlatformServices.h"
#include "Video/VideoPlayer.h"
#include "Wallpaper/NetworkManager.h"

namespace {

// The virtual keys are GUI rectangles: pointers reach them through the room
// draw's inverse GUI matrix.
void WindowPointToGui(void*, int32_t x, int32_t y, int32_t* gx, int32_t* gy) {
    const auto px = static_cast<float>(x);
    const auto py = static_cast<float>(y);
    *gx = static_cast<int32_t>(WindowToGuiX(px, py));
    *gy = static_cast<int32_t>(WindowToGuiY(px, py));
}

// The frames a second the previous frame's work allows (fps_real), 0 before
// the first frame was presented.
double MeasuredFrameRate() {
    const int64_t work = GetFrameTiming().frameWork;
    return work > 0 ? 1000000.0 / static_cast<double>(work) : 0.0;
}

// The rollback runtime's frame callback runs the frame body's parts itself.
class RunnerRollbackFrameHost final : public RollbackFrameHost {
public:
    void SetFrameCallback(void (*callback)(void* arg)) override { ::SetFrameCallback(callback); }
    void SetFrameCallbackActive(bool active) override { ::SetFrameCallbackActive(active); }
    void* GetFrameCallbackArg() override { return ::GetFrameCallbackArg(); }
    void SetCurrentGameFrame(int64_t frame) override { ::SetCurrentGameFrame(frame); }
    void SetConfirmedGameFrame(int64_t frame) override { ::SetConfirmedGameFrame(frame); }
    void FrameBegin() override { FramePhase_Begin(); }
    void FrameInput() override { FramePhase_IO(); }
    void FrameUpdate() override {
        // As in the runner's own frame: an error escaping the update ends
        // the game through the error report.
        try {
            RunGameUpdate();
        } catch (const VVQXLException& exception) {
            ReportUnhandledException(exception);
        }
    }
    void FrameDraw() override { FramePhase_Draw(); }
    void FrameCollect() override { FramePhase_Collect(); }
    void FrameRoomChange() override { FramePhase_RoomChange(); }
    int32_t ParameterCount() override { return GetParameterCount(); }
    const char* ParameterString(int32_t n) override { return GetParameterString(n); }
};
RunnerRollbackFrameHost g_rollbackFrameHost;

// What the debugger link asks of the program's top.
DebugLinkHost DebuggerHost() {
    DebugLinkHost host;
    host.restartGame = &CallGameRestart;
    host.fpsReal = &MeasuredFrameRate;
    host.framesLastSecond = [] { return GetFrameTiming().fps; };
    host.setFramePacing = [](bool on) { GetFrameTiming().frameLimiter = on; };
    host.pumpMessages = [] { ProcessMessages(); };
    host.bringWindowToFront = &BringWindowToFront;
    host.debugInstanceName = &GameFile_DebugInstanceName;
    return host;
}

} // namespace

void InstallBackends() {
    IO_SetWindowToGuiMapping(&WindowPointToGui, nullptr);
    // The in-game input recordings follow the live input each step.
    InputPlayback_Install();
    SetRoomServices(&GetRoomModuleServices()); // the room module
    SetCollisionTrees(&GetCollisionTreeModule());
    SetLayerInstanceDestroyer([](void*, int32_t id) { Room_DestroyInstanceById(id); }, nullptr);
    // The asset lookup answers asset references, the particle engine the
    // particle tables' sizes, the data-structure tables their references,
    // the time sources theirs.
    SetReferenceServices(&GetAssetReferenceServices(
        GetParticleReferenceServices(GetDataStructureReferenceServices(GetTimeSourceReferenceServices()))));
    // The precise-mask tests read the sprites' own masks.
    SetPreciseCollision(&GetSpriteMaskCollision());
    // The room draw loop and the layer drawing.
    SetRoomDrawing(&GetRoomDrawModule());
    // The camera manager (with the room draw loop's GUI pass).
    SetCameraServices(&GetCameraManagerServices());
    // Tile sets and backgrounds reach the texture slots.
    SetTextureServices(&GetTextureSlotServices());
    // Making or releasing a page's device objects refreshes its group's status.
    SetDeviceTextureLinks(TextureSlotDeviceLinks());
    SetSavedGames(&GetSavedGameModule());
    // The texture loader, with the sprite loaders building its fetched
    // sprites; the sprite editing back end copies and merges, and hands
    // loading from files and URLs to the sprite loaders.
    GetTextureLoadManager().SetFetchHost(&GetSpriteLoading());
    GetSpriteCopyEditing().SetLoading(GetSpriteLoading());
    SetSpriteEditing(&GetSpriteCopyEditing());
    SetTextureLoader(&GetTextureLoadManager());
    // Skeleton sprites read their skeletons through the skeletal runtime
    // and are drawn through rigs.
    SetSpriteDataServices(&GetSkeletonDrawSpriteDataServices());
    // Skeleton rigs' bounds and hit tests (sprite boxes and masks are the
    // sprites' own).
    SetSpriteServices(&GetSkeletonRigSpriteServices());
    // The path table.
    SetPathServices(&GetPathTableServices());
    // The motion-planning grids and planners (with ds_grid_to_mp_grid).
    SetMotionPlanning(&GetMotionPlanningModule());
    SetMotionGridFill(&GetMotionGridTableFill());
    // The time-line table.
    SetTimeLineServices(&GetTimeLineTableServices());
    // The gesture recognisers.
    SetGestureServices(&GetGestureModule());
    // The pads through SDL (its controller support starts at first use).
    SetGamepadSource(&GetSdlGamepadSource());
    // Rigid-body physics worlds over the physics library.
    SetPhysicsServices(&GetBox2DPhysicsServices());
    // The particle engine, its seconds-timed emitters on the step's delta.
    static ParticleEngineServices particles(&Step_FrameDelta);
    SetParticleServices(&particles);
    ParticleEffects_SetFrameRateSource([](void*) { return static_cast<double>(GetFrameTiming().fps); },
                                       nullptr);
    // The sequence module: instances, playback and track evaluation.
    SetSequenceServices(&GetSequenceModuleServices());
    // The layer effects and filters.
    SetLayerEffects(&GetLayerEffectsModule());
    // The socket table with its sockets and servers.
    SetNetworkServices(&GetSocketNetworkServices());
    // Extension functions as the script core finds and calls them.
    SetExtensionFunctions(&GetExtensionTableFunctions());
    // The rollback runtime's frames through the frame body's parts.
    SetRollbackFrameHost(&g_rollbackFrameHost);
    // The remote debugger link (its server starts only with -debugger).
    DebugLink_SetHost(DebuggerHost());
    SetDebuggerLink(&GetDebugLink());
    // The in-game debug overlay, drawn over the picture at each frame's end.
    InstallDebugOverlay();
    SetDebugFlexPanelServices(DebugFlexPanelServices{&FlexPanel_CreateNode, &FlexPanel_ApplyStruct,
                                                     &FlexPanel_LastStyleError, &FlexPanel_ResetCount});
    // Null: each of these subsystems is not built yet.
    SetWindowServices(nullptr); // the platform's window layer
    SetGpuDevice(nullptr);      // the platform's graphics device (made with the window)
    SetMessagePump(nullptr);    // the window layer's message pump
    SetJobManager(nullptr);     // until the launch makes the job manager (InstallJobManager)
    SetAudioServices(&GetRunnerAudioServices());
    // The video player, its clock paced by the measured frame rate too, and
    // the live-wallpaper host link.
    SetPlatformServices(&GetVideoPlatformServices(&MeasuredFrameRate, &LiveWallpaper_ProcessLink));
    SetTextDrawing(&GetFontTextDrawing());
    SetAssetTables(&GetRunnerAssetTables()); // the path, font, shader ... tables
    for (int32_t table = 0; table < kResourceTableCount; ++table)
        SetResourceCounter(static_cast<ResourceTable>(table), nullptr); // their owning areas
    SetResourceCounter(ResourceTable::TimeSource, &TimeSource_CountTable);
    SetResourceCounter(ResourceTable::Path, &Path_CountTable);
    SetResourceCounter(ResourceTable::TimeLine, &TimeLine_CountTable);
    SetResourceCounter(ResourceTable::MPGrid, &MPGrid_CountTable);
    SetResourceCounter(ResourceTable::ParticleSystem, &ParticleSystem_CountTable);
    SetResourceCounter(ResourceTable::ParticleType, &ParticleType_CountTable);
    SetResourceCounter(ResourceTable::ParticleEmitter, &ParticleEmitter_CountTable);
    SetResourceCounter(ResourceTable::AudioEmitter, &Audio_EngineGetNumEmitters);
    // The game-time root counts the step's frame delta.
    TimeSource_SetFrameDeltaReader([](void*) { return Step_FrameDelta(); }, nullptr);
}

void RemoveBackends() {
    // The back ends InstallBackends chooses other than the null ones; it
    // puts every other subsystem on its null back end already.
    InstallBackends();
    SetDebuggerLink(nullptr);
    SetRoomServices(nullptr);
    SetAudioServices(nullptr);
    SetCollisionTrees(nullptr);
    SetLayerInstanceDestroyer(nullptr, nullptr);
    SetReferenceServices(nullptr);
    SetDebugOverlay(nullptr);
    SetDebugFlexPanelServices(DebugFlexPanelServices{});
    TimeSource_SetFrameDeltaReader(nullptr, nullptr);
    SetPreciseCollision(nullptr);
    SetRoomDrawing(nullptr);
    SetTextureServices(nullptr);
    SetDeviceTextureLinks(DeviceTextureLinks{});
    SetCameraServices(nullptr);
    SetSavedGames(nullptr);
    SetSpriteEditing(nullptr);
    SetSpriteServices(nullptr);
    GetSpriteCopyEditing().SetLoading(GetNullSpriteEditing());
    SetTextureLoader(nullptr);
    GetTextureLoadManager().SetFetchHost(nullptr);
    SetGamepadSource(nullptr);
    SetGestureServices(nullptr);
    SetPhysicsServices(nullptr);
    SetParticleServices(nullptr);
    SetLayerEffects(nullptr);
    SetNetworkServices(nullptr);
    SetRollbackFrameHost(nullptr);
    SetPlatformServices(nullptr);
    ParticleEffects_SetFrameRateSource(nullptr, nullptr);
    SetTextDrawing(nullptr);
    SetResourceCounter(ResourceTable::TimeSource, nullptr);
    SetResourceCounter(ResourceTable::Path, nullptr);
    SetPathServices(nullptr);
    SetResourceCounter(ResourceTable::TimeLine, nullptr);
    SetTimeLineServices(nullptr);
    SetResourceCounter(ResourceTable::MPGrid, nullptr);
    SetResourceCounter(ResourceTable::ParticleSystem, nullptr);
    SetResourceCounter(ResourceTable::ParticleType, nullptr);
    SetResourceCounter(ResourceTable::ParticleEmitter, nullptr);
    SetResourceCounter(ResourceTable::AudioEmitter, nullptr);
    SetMotionPlanning(nullptr);
    SetMotionGridFill(nullptr);
    IO_SetWindowToGuiMapping(nullptr, nullptr);
    IO_SetRecorderHooks(nullptr);
    SetExtensionFunctions(nullptr);
}

namespace {

std::unique_ptr<GpuDeviceGl> g_glDevice;
std::unique_ptr<JobManager> g_jobManager;

// The window layer's message pump as the script runtime pumps it.
class WindowMessagePump final : public IMessagePump {
public:
    void Pump() override { PumpWindowMessages(); }
};
WindowMessagePump g_windowMessagePump;

// Closing the window ends the main loop.
void EndMainLoop(void*) {
    g_Running = false;
    g_Quit = true;
}

} // namespace

bool InstallWindowBackends(int32_t w, int32_t h, const MainWindowOptions& options) {
    if (!CreateMainWindow(w, h, options)) return false;
    SetWindowServices(&GetSdlWindowServices());
    SetJoystickSource(&GetSdlJoystickSource());
    SetMessagePump(&g_windowMessagePump);
    Window_SetQuitRoutine(&EndMainLoop, nullptr);
    return true;
}

void RemoveWindowBackends() {
    SetWindowServices(nullptr);
    SetJoystickSource(nullptr);
    SetMessagePump(nullptr);
    Window_SetQuitRoutine(nullptr, nullptr);
    DestroyMainWindow();
    PlatformWindow_Shutdown();
}

bool InstallGraphicsBackends(std::string* error) {
    if (g_glDevice != nullptr) return true;
    g_glDevice = GpuDeviceGl::Create(PlatformWindow_Handle(), error);
    if (g_glDevice == nullptr) return false;
    SetGpuDevice(g_glDevice.get());
    return true;
}

void RemoveGraphicsBackends() {
    SetGpuDevice(nullptr);
    g_glDevice.reset();
}

void InstallJobManager() {
    RemoveJobManager();
    g_jobManager.reset(new JobManager);
    g_jobManager->Init();
    SetJobManager(g_jobManager.get());
}

void RemoveJobManager() {
    if (g_jobManager == nullptr) return;
    g_jobManager->Shutdown();
    SetJobManager(nullptr);
    g_jobManager.reset();
}

void InstallDialogBackend(bool headless, const char* answerFile) {
    static std::unique_ptr<IDialogs> scripted;
    SetDialogs(nullptr);
    scripted.reset();
    const bool scriptedAnswers = answerFile != nullptr && answerFile[0] != '\0';
    if (!headless && !scriptedAnswers && MessageBox_HasDisplay()) {
        SetDialogs(&GetSdlDialogs());
        return;
    }
    std::string error;
    scripted.reset(MakeScriptedDialogs(answerFile, &error));
    if (scripted == nullptr)
        OutputConsole->Output("%s: every dialog is answered as cancelled\n", error.c_str());
    SetDialogs(scripted.get());
}
