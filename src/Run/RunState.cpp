// The one table of the run state's rows, in start-up order (RunState.h says
// what the order means). The rows come from the areas' own files; the
// table holds their addresses, so it is constant-initialised and complete
// before any code runs, whatever the order in which files are initialised.
#include "Run/RunState.h"

#include "Base/BufferTable.h"
#include "Base/DebugServices.h"
#include "Base/Random.h"
#include "Core/ErrorReport.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/Internal/VMExec.h"
#include "Core/Profiler.h"
#include "Core/RunState.h"
#include "Core/RuntimeOptions.h"
#include "Core/Variable.h"
#include "Data/DSContainers.h"
#include "Data/DSJSON.h"
#include "Data/DSSecureSave.h"
#include "Debug/DebugLink.h"
#include "Debug/DebugRef.h"
#include "Debug/DebugView.h"
#include "Events/ReferencesNull.h"
#include "Extensions/Extensions.h"
#include "FlexPanels/FlexPanelBuiltins.h"
#include "GameData/TagManager.h"
#include "Graphics/GIFBuiltins.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsLights.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/GraphicsVertexBuffer.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/Surfaces.h"
#include "Graphics/TextureGroups.h"
#include "Graphics/TextureLoadManager.h"
#include "Input/DialogQueue.h"
#include "Input/InputPlayback.h"
#include "Input/InputState.h"
#include "Library/BufferAsync.h"
#include "Library/DateBuiltins.h"
#include "Multiplayer/RollbackRuntime.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/GestureModule.h"
#include "Objects/Instance.h"
#include "Objects/InstanceLists.h"
#include "Objects/ObjectMain.h"
#include "Particles/ParticleRooms.h"
#include "Room/CameraManager.h"
#include "Room/Effects/EffectsManager.h"
#include "Room/Particles.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/CompiledGameLink.h"
#include "Run/DrawBuiltins.h"
#include "Run/FileSystemBuiltins.h"
#include "Run/Frame.h"
#include "Run/GameBuiltins.h"
#include "Run/Language.h"
#include "Run/OptionsIni.h"
#include "Run/RuntimeChecks.h"
#include "Run/SpriteLoading.h"
#include "Run/Start.h"
#include "Run/VariableBuiltIn.h"
#include "Sequences/SequencePlayback.h"
#include "Sprites/Skeleton/SkeletonDraw.h"
#include "Sprites/SpriteVector.h"
#include "Storage/AllowList.h"
#include "Storage/IniBuiltins.h"
#include "Storage/SaveArea.h"
#include "Storage/TempFolders.h"
#include "Text/FontMain.h"
#include "Time/TimeSource.h"
#include "Video/VideoBuiltins.h"
#include "Video/VideoPlayer.h"

namespace {

constexpr const RunStateRow* kRunStateRows[] = {
    // The script core. The value switches are reset after the collection:
    // arrays made while copy-on-write was off keep no counts.
    &kValueSwitchesRunState,
    // The collector's reset collects what every row after it let go of, so
    // an area that holds script values comes after it.
    &kCollectorRunState,
    // Reset before the collector's last pass, which then finds no "dispose"
    // name: no method of the previous game runs while its objects are freed.
    &kVariablesRunState,
    &kInterpreterRunState,
    &kReferencesRunState,
    &kDebuggerLinkRunState,
    &kDebugViewsRunState,
    &kDebugReferencesRunState,
    &kDebugRunState,
    &kErrorReportsRunState,
    &kExceptionsRunState,
    &kRuntimeChecksRunState,
    &kFlexPanelsRunState,
    // The sources' callbacks are kept by collector proxies, which the
    // collector's reset frees.
    &kTimeSourcesRunState,
    &kDataStructuresRunState,
    &kParticleSystemsRunState,
    &kParticleDepthChangesRunState,
    &kSequencesRunState,
    // Reset once the instances left their trees.
    &kCollisionTreesRunState,
    // The objects' events hold code objects; nothing may still run them
    // when they go.
    &kObjectsRunState,
    &kInstanceIdsRunState,
    &kInstanceChangeListsRunState,
    // The cached activation lists point into the rooms' instances.
    &kInstanceListsRunState,
    // The cameras the rooms' views named, with the rectangle cache.
    &kCamerasRunState,
    &kRoomDrawStateRunState,
    // The rooms and their running copies, reset before the objects their
    // instances belong to.
    &kRoomsRunState,
    &kRoomTransitionsRunState,
    // The queued events hold ds_map handles: reset before the data
    // structures.
    &kEventsRunState,
    // The session's saved states and its last event struct, reset before the
    // rooms and the collector.
    &kRollbackSessionRunState,
    // Every texture slot with its device texture, and the game data's pages,
    // embedded images and texture groups; the rows that hold slots come after
    // them.
    &kTextureGroupsRunState,
    &kTextureSlotsRunState,
    &kSurfacesRunState,
    &kLayerEffectsRunState,
    // The fonts' glyph cache textures and the built-in font's texture.
    &kFontsRunState,
    // Reset first among the texture rows: loads in flight go (the job
    // manager is shut down by then, so no read or decode still runs), and
    // the downloads of the sprite loaders are forgotten.
    &kSpriteLoadersRunState,
    &kTextureLoaderRunState,
    // The buffers' device buffers and the formats go with no batch open.
    &kVertexFormatsRunState,
    &kVertexBuffersRunState,
    // The shader table, the programs and the shader state.
    &kShadersRunState,
    // Vector anti-aliasing off at level 1.
    &kVectorDrawingRunState,
    // Skeleton blend modes off; the shader and tint the skeleton drawing
    // cached are forgotten.
    &kSkeletonDrawingRunState,
    &kDrawingFlagsRunState,
    // Draw colour, alpha, circle precision and the primitive builder.
    &kDrawStateRunState,
    // The open batch is dropped undrawn; the block and the ring stay.
    &kBatcherRunState,
    &kLightsRunState,
    // The saved GPU states go; the states start again from their defaults,
    // all waiting to reach the device.
    &kDeviceStatesRunState,
    &kRenderStatesRunState,
    // The window itself and the shared runner block stay; the state kept
    // about them (countdown, caption, colour, cursor, geometry) starts over.
    &kWindowRunState,
    &kGesturesRunState,
    &kInputRecordingsRunState,
    &kDialogQueueRunState,
    &kInputRunState,
    &kIniFileRunState,
    &kSecureSaveRunState,
    // The buffer table: the rows that keep buffers in it come after it.
    &kBuffersRunState,
    // The surface and buffer video_draw keeps go with their tables.
    &kVideoDrawRunState,
    // The video's sound buffers are in the buffer table.
    &kVideoRunState,
    &kAsyncBufferGroupsRunState,
    // The recorders' output buffers are in the buffer table.
    &kGifRecordersRunState,
    &kFileListingRunState,
    &kJsonRunState,
    &kDateRunState,
    &kRandomRunState,
    &kExtensionsRunState,
    &kAssetTagsRunState,
    &kLanguageRunState,
    &kOptionsRunState,
    &kProfilerRunState,
    // The frame timing, the frame callback and the deferred deletions.
    &kFrameRunState,
    // score, lives, health, the show flags, the captions.
    &kBuiltinVariablesRunState,
    &kGameRequestsRunState,
    &kGameClockRunState,
    &kTemporaryFoldersRunState,
    &kAllowListsRunState,
    &kSaveAreaRunState,
    &kCompiledGameRunState,
    // The program's top: the game file name and the folders derived from it.
    &kStartRunState,
};

bool g_started = false;

} // namespace

std::span<const RunStateRow* const> GetRunStateRows() {
    return kRunStateRows;
}

void RunStateInits(std::span<const RunStateRow* const> rows) {
    for (const RunStateRow* row : rows)
        if (row->init != nullptr) row->init();
}

void RunStateResets(std::span<const RunStateRow* const> rows) {
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if ((*row)->reset != nullptr) (*row)->reset();
}

void InitRunState() {
    if (g_started) return;
    g_started = true;
    RunStateInits(kRunStateRows);
}

void ResetRunState() {
    RunStateResets(kRunStateRows);
}
