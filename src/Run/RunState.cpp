#include "Run/RunState.h"
#include "GameData/TagManager.h"

#include "Room/Particles.h"
#include "Sequences/SequencePlayback.h"

#include "Base/BufferTable.h"
#include "Base/DebugServices.h"
#include "Base/Random.h"
#include "Core/ErrorReport.h"
#include "Core/Exception.h"
#include "Core/GC.h"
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
#include "Run/MiscBuiltins.h"
#include "Run/OptionsIni.h"
#include "Run/RuntimeChecks.h"
#include "Run/SpriteLoading.h"
#include "Run/Start.h"
#include "Run/VariableBuiltIn.h"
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

constexpr RunStateArea kRunStateAreas[] = {
    // The program's top: the game file name and the folders derived from it.
    {"start", &Start_ResetState},
    {"compiled game", &CompiledGame_ResetState},
    {"save area", &ResetSaveArea},
    {"allow lists", &ResetAllowLists},
    {"temporary folders", &ResetTempFolders},
    {"game clock", &Run_ResetState},
    {"game requests", &Game_ResetState},
    // score, lives, health, the show flags, the captions.
    {"built-in variable globals", &BuiltinVariables_ResetState},
    // The frame timing, the frame callback and the deferred deletions.
    {"frame", &Frame_ResetState},
    {"profiler", &Profiler_ResetState},
    {"options", &OPTN_ResetState},
    {"language", &LANG_Reset},
    {"asset tags", &Tags_ResetState},
    {"extensions", &Extension_ResetState},
    {"random", &Random_ResetState},
    {"date", &Date_ResetState},
    {"json", &JSON_ResetState},
    {"file listing", &FileFind_ResetState},
    {"gif recorders", &GIF_ResetState},
    {"async buffer groups", &BufferAsync_ResetState},
    // Before the buffers: the video's sound buffers are in the table; the
    // surface and buffer video_draw keeps go with their tables below.
    {"video", &Video_ResetState},
    {"video draw", &VideoDraw_ResetState},
    // After the recorders: their output buffers are in the table.
    {"buffers", &DeleteAllBuffers},
    {"secure save", &SecureSave_ResetState},
    {"ini file", &Ini_ResetState},
    {"input", &ResetInputArea},
    {"dialog queue", &DialogQueue_Reset},
    {"input recordings", &InputPlayback_Reset},
    {"gestures", &Gestures_ResetState},
    // The window itself and the shared runner block stay; the state kept
    // about them (countdown, caption, colour, cursor, geometry) starts over.
    {"window", &Window_ResetState},
    // The saved GPU states go; the states start again from their defaults,
    // all waiting to reach the device.
    {"render states", &RenderState_ResetState},
    {"device states", &StateCache_ResetState},
    {"lights", &Lights_ResetState},
    // The open batch is dropped undrawn; the block and the ring stay.
    {"batcher", &Batch_ResetState},
    // Draw colour, alpha, circle precision and the primitive builder.
    {"draw state", &Primitives_ResetState},
    {"drawing flags", &DrawingFlags_ResetState},
    // Skeleton blend modes off; the shader and tint the skeleton drawing
    // cached are forgotten.
    {"skeleton drawing", &SkeletonDraw_ResetState},
    // Vector anti-aliasing off at level 1.
    {"vector drawing settings", &VectorDrawSettings_ResetState},
    // The shader table, the programs and the shader state.
    {"shaders", &Shader_ResetState},
    // With no batch open: the buffers' device buffers and the formats go.
    {"vertex buffers", &VertexBuffers_ResetState},
    {"vertex formats", &VertexFormats_ResetState},
    // Loads in flight go first (the job manager is shut down by now, so no
    // read or decode still runs), and the downloads of the sprite loaders
    // are forgotten.
    {"texture loader", &TextureLoader_ResetState},
    {"sprite loaders", &SpriteLoading_ResetState},
    // Every texture slot with its device texture, and the game data's
    // pages, embedded images and texture groups.
    // The fonts' glyph cache textures and the built-in font's texture, before
    // the slots they hold go.
    {"fonts", &Fonts_ResetState},
    {"layer effects", &Effects_ResetState},
    {"surfaces", &Surfaces_ResetState},
    {"texture slots", &TextureSlots_ResetState},
    {"texture groups", &TextureGroups_ResetState},
    // The session's saved states and its last event struct, before the
    // rooms and the collector.
    {"rollback session", &Rollback_ResetState},
    // Before the data structures: the queued events hold ds_map handles.
    {"events", &Events_ResetState},
    // The rooms and their running copies, before the objects their
    // instances belong to.
    {"room transitions", &Room_ResetTransitionState},
    {"rooms", &FreeAllRooms},
    {"room draw state", &RoomDrawState_Reset},
    // The cameras the rooms' views named, with the rectangle cache.
    {"cameras", &Camera_ResetState},
    // The cached activation lists point into the rooms' instances.
    {"instance lists", &InstanceLists_ResetState},
    {"instance ids", &Instance_ResetState},
    // The objects' events hold code objects; nothing may still run them.
    {"objects", &Object_ResetState},
    // After the instances left their trees.
    {"collision trees", &CollisionTrees_ResetState},
    {"sequences, sequence instances and curves", &FreeAllSequencesAndCurves},
    {"particle depth changes", &Particles_ResetState},
    {"particle systems and types", &ParticleRooms_ResetState},
    {"data structures", &DS_ResetState},
    // The sources' callbacks are kept by collector proxies, collected below.
    {"time sources", &TimeSource_ResetState},
    {"flex panels", &FlexPanel_ResetState},
    {"runtime checks", &RuntimeChecks_ResetState},
    {"exceptions", &Exception_ResetState},
    {"error reports", &ErrorReport_ResetState},
    {"debug", &Debug_ResetState},
    {"debug references", &DebugRef_ResetState},
    {"debug views", &DebugView_ResetState},
    {"debugger link", &DebugLink_ResetState},
    {"references", &References_ResetState},
    {"interpreter", &VM_ResetState},
    // Before the collector: its last pass then finds no "dispose" name, so
    // no method of the previous game runs while its objects are freed.
    {"variables", &Variable_ResetState},
    // What the areas above released is collected here.
    {"collector", &GCResetRunState},
    // After the collection: arrays made while copy-on-write was off keep no
    // counts.
    {"value switches", &ResetValueSwitches},
};

} // namespace

std::span<const RunStateArea> GetRunStateAreas() {
    return kRunStateAreas;
}

void ResetRunState() {
    for (const RunStateArea& area : kRunStateAreas)
        area.reset();
}
