#include "Run/InitFunctions.h"
#include "Wallpaper/LiveWallpaper.h"

#include "Core/Function.h"
#include "Core/Internal/CompilerSupport.h"
#include "Data/CsvFileBuiltins.h"
#include "Data/DSHandles.h"
#include "Data/DataStructuresBuiltins.h"
#include "Data/JSONBuiltins.h"
#include "Debug/DebugOverlay.h"
#include "Debug/DebugRef.h"
#include "Debug/DebugView.h"
#include "Events/References.h"
#include "Extensions/Extensions.h"
#include "FlexPanels/FlexPanelBuiltins.h"
#include "Graphics/BufferBuiltins.h"
#include "Graphics/ColourBuiltins.h"
#include "Graphics/GIFBuiltins.h"
#include "Graphics/GPUBuiltins.h"
#include "Graphics/GraphicsBuiltins.h"
#include "Graphics/HighscoreDrawBuiltins.h"
#include "Graphics/LightBuiltins.h"
#include "Graphics/MatrixBuiltins.h"
#include "Graphics/ShaderBuiltins.h"
#include "Graphics/VertexBuiltins.h"
#include "Input/ClipboardBuiltins.h"
#include "Input/GamepadBuiltins.h"
#include "Input/InputPlayback.h"
#include "Input/InteractionBuiltins.h"
#include "Library/ArrayBuiltins.h"
#include "Library/DateBuiltins.h"
#include "Library/MathBuiltins.h"
#include "Library/RandomBuiltins.h"
#include "Library/StringBuiltins.h"
#include "Library/ZipBuiltins.h"
#include "Motion/PathBuiltins.h"
#include "Motion/TimeLineBuiltins.h"
#include "Multiplayer/RollbackRuntime.h"
#include "Net/HttpBuiltins.h"
#include "Net/NetworkBuiltins.h"
#include "Objects/GestureBuiltins.h"
#include "Objects/ObjectBuiltins.h"
#include "Objects/TypeBuiltins.h"
#include "Objects/VariableBuiltins.h"
#include "Particles/ParticlesBuiltins.h"
#include "Physics/PhysicsBuiltins.h"
#include "Platform/Console.h"
#include "Room/CameraBuiltins.h"
#include "Room/LayerBuiltins.h"
#include "Room/LayerEffectsBuiltins.h"
#include "Room/LayerElementsBuiltins.h"
#include "Room/RoomBuiltins.h"
#include "Room/TilemapBuiltins.h"
#include "Run/DisplayInputBuiltins.h"
#include "Run/DrawBuiltins.h"
#include "Run/FileSystemBuiltins.h"
#include "Run/FontInfoBuiltins.h"
#include "Run/GameBuiltins.h"
#include "Run/MiscBuiltins.h"
#include "Run/OsConfig.h"
#include "Run/ResourceBuiltins.h"
#include "Run/ServiceBuiltins.h"
#include "Run/SkeletonBuiltins.h"
#include "Run/SkeletonDrawBuiltins.h"
#include "Run/SurfaceBuiltins.h"
#include "Run/SystemBuiltins.h"
#include "Run/UnsupportedPlatformBuiltins.h"
#include "Run/VariableBuiltIn.h"
#include "Sequences/AnimCurveBuiltins.h"
#include "Sequences/SequenceBuiltins.h"
#include "Sound/SoundBuiltins.h"
#include "Sound/SoundSyncBuiltins.h"
#include "Storage/FileHandles.h"
#include "Storage/HighScores.h"
#include "Storage/IniBuiltins.h"
#include "Text/FontBuiltins.h"
#include "Time/TimeBuiltins.h"
#include "Video/VideoBuiltins.h"

#include <initializer_list>

namespace {

bool g_registered = false;

void RegisterSpans(std::initializer_list<BuiltinRows> spans) {
    for (BuiltinRows rows : spans)
        RegisterBuiltinRows(rows);
}

} // namespace

void InitGameFunctions() {
    RegisterSpans({
        kObjectBuiltins,             // move_random .. position_change
        kInstanceIdBuiltins,         // instance_id_get
        kInstanceActivationBuiltins, // instance_deactivate_all .. instance_activate_region
        kRoomControlBuiltins,        // room_goto .. room_restart
        kGameControlBuiltins,        // game_end .. scheduler_resolution_get
        kGeometryBuiltins,           // point_in_rectangle .. rectangle_in_circle
    });
}

void InitMathFunctions() {
    RegisterSpans({
        kTypeBuiltins,            // is_bool .. is_instanceof
        kArrayBuiltins,           // array_length .. @@array_set_owner@@
        kRandomBuiltins,          // random .. randomise
        kMathBuiltins,            // abs .. median
        kChooseBuiltins,          // choose
        kClampLerpBuiltins,       // clamp, lerp
        kRealBoolBuiltins,        // real, bool
        kStringConverterBuiltins, // string
        kInt64PtrBuiltins,        // int64, ptr
        kHandleParseBuiltins,     // handle_parse
        kStringFormatBuiltins,    // string_format
        kCharacterBuiltins,       // chr, ansi_char, ord
        kStringBuiltins,          // string_length .. string_foreach
        kVectorBuiltins,          // point_distance .. angle_difference
        kWeakRefBuiltins,         // weak_ref_create .. weak_ref_any_alive
    });
}

void InitDataStructureFunctions() {
    RegisterSpans({
        kDataStructureBuiltins, // ds_set_precision .. ds_grid_to_mp_grid
    });
}

void InitMiscFunctions(bool withholdExternals) {
    RegisterSpans({kEventBuiltins});                            // event_inherited .. event_perform_object
    if (!withholdExternals) RegisterSpans({kExternalBuiltins}); // external_define .. external_free
    RegisterSpans({
        kWindowBuiltins,    // window_handle, window_device
        kDebugBuiltins,     // show_debug_message .. debug_get_callstack
        kGifBuiltins,       // gif_add_surface .. gif_open
        kAlarmBuiltins,     // alarm_set, alarm_get
        kVariableBuiltins,  // variable_global_exists .. static_set
        kCollectorBuiltins, // gc_collect .. gc_get_target_frame_time
        kClipboardBuiltins, // clipboard_has_text .. clipboard_get_text
        kDateBuiltins,      // date_current_datetime .. date_get_timezone
        kGameSpeedBuiltins, // game_set_speed, game_get_speed
        kExtensionBuiltins, // extension_exists .. extension_get_option_value
    });
    RegisterFlexPanelFunctions();
}

void RegisterFlexPanelFunctions() {
    RegisterSpans({
        kFlexPanelBuiltins, // flexpanel_create_node .. flexpanel_node_style_set_position
    });
}

void InitGraphicsFunctions() {
    RegisterSpans({
        kDisplayBuiltins,        // display_get_width .. display_get_sleep_margin
        kWindowStateBuiltins,    // window_set_fullscreen .. window_views_mouse_set
        kColourBuiltins,         // make_color_rgb .. merge_colour
        kTextureBuiltins,        // texture_get_width .. texture_get_uvs
        kTextureGroupBuiltins,   // texture_is_ready .. texture_debug_messages
        kMatrixBuiltins,         // matrix_get .. matrix_stack_is_empty
        kSpriteTextureBuiltins,  // sprite_get_uvs, sprite_get_texture
        kDrawBuiltins,           // draw_set_color .. draw_vertex_texture_colour
        kDrawTextSpriteBuiltins, // draw_text .. draw_sprite_tiled_ext
        kDrawSurfaceBuiltins,    // draw_surface .. draw_surface_tiled_ext
        kDrawPixelBuiltins,      // draw_getpixel_ext, draw_getpixel
        kSurfaceBuiltins,        // surface_create .. surface_save_part
        kScreenSaveBuiltins,     // screen_save, screen_save_part
        kFontTableBuiltins,      // font_add .. font_enable_effects
        kFontInfoBuiltins,       // font_exists .. string_height_ext
        kSkeletonBuiltins,       // skeleton_animation_set .. skeleton_slot_alpha_get
        kDebugOverlayBuiltins,   // is_keyboard_used_debug_overlay .. dbg_add_font_glyphs
        kDebugRefBuiltins,       // ref_create
        kDebugViewBuiltins,      // dbg_view .. dbg_same_line
    });
    RegisterSkeletonFunctions();
}

void RegisterSkeletonFunctions() {
    RegisterSpans({
        kSkeletonDrawBuiltins, // draw_skeleton .. skeleton_find_slot
    });
}

void RegisterLayerFunctions() {
    RegisterSpans({
        kTilemapBuiltins,      // tile_set_empty .. tilemap_set_at_pixel
        kLayerBuiltins,        // layer_set_target_room .. layer_script_end
        kLayerElementBuiltins, // layer_background_create .. layer_sequence_get_length
        kTilesetBuiltins,      // tileset_get_texture .. tileset_get_info
    });
}

void InitParticleFunctions() {
    RegisterSpans({
        kParticleBuiltins, // part_type_create .. part_emitter_relative
    });
}

void InitTimeFunctions() {
    RegisterSpans({
        kTimeBuiltins, // time_source_create .. call_cancel
    });
}

// The file module. Its open-file tables are emptied first (a restart starts
// with every slot free); then its built-ins register in one fixed order,
// which their ids follow: text and binary files, folders, listings, file
// names, parameters and the environment, INI files, HTTP, JSON, ZIP archives,
// and load_csv last. A group that is not built yet takes its place in that
// order when it lands.
void InitFileFunctions() {
    ClearFileHandleTables();
    RegisterSpans({
        kFileHandleBuiltins, // file_bin_open .. file_copy
        kFileSystemBuiltins, // directory_exists .. environment_get_variable
        kIniBuiltins,        // ini_open_from_string .. ini_section_delete
        kHttpBuiltins,       // http_get .. http_set_request_crossorigin
        kJSONBuiltins,       // json_encode .. json_parse
        kZipBuiltins,        // zip_unzip .. zip_save
        kFileBuiltins,       // load_csv
    });
}

void InitResourceFunctions() {
    RegisterSpans({
        kSpriteQueryBuiltins,      // sprite_exists .. sprite_set_cache_size_ext
        kSpriteEditBuiltins,       // sprite_get_tpe .. sprite_get_speed
        kScriptResourceBuiltins,   // script_exists .. script_execute_ext
        kPathResourceBuiltins,     // path_exists .. path_shift
        kTimeLineResourceBuiltins, // timeline_exists .. timeline_max_moment
        kObjectResourceBuiltins,   // object_exists .. object_set_mask
        kRoomResourceBuiltins,     // room_exists .. room_set_camera
        kAssetBuiltins,            // asset_get_index .. asset_get_ids
        kAnimCurveLookupBuiltins,  // animcurve_get .. animcurve_channel_evaluate
        kSequenceBuiltins,         // sequence_create .. sequence_exists
        kAnimCurveBuiltins,        // animcurve_create .. animcurve_point_new
        kSequencePartBuiltins,     // sequence_keyframe_new .. sequence_instance_override_object
        kLayerEffectBuiltins,      // layer_get_fx .. layer_fx_is_enabled
        kTagBuiltins,              // tag_get_asset_ids .. asset_clear_tags
    });
}

void InitInteractionFunctions() {
    RegisterSpans({
        kInteractionBuiltins,   // keyboard_check .. load_info
        kHighscoreBuiltins,     // highscore_clear .. highscore_name
        kDrawHighscoreBuiltins, // draw_highscore
    });
    RegisterSpans({
        kGestureBuiltins, // gesture_drag_time .. gesture_get_tap_count
    });
}

void Init3DFunctions() {
    RegisterSpans({
        kGpuBuiltins,   // gpu_set_ztestenable .. draw_texture_flush
        kLightBuiltins, // draw_light_define_direction .. draw_light_get
    });
}

void InitShaderFunctions() {
    RegisterSpans({kShaderBuiltins}); // shader_set .. texture_get_texel_height
    RegisterSpans({kVertexBuiltins}); // vertex_format_begin .. vertex_update_buffer_from_vertex
}

void InitSoundFunctions() {
    RegisterSpans({
        kSoundPlayBuiltins,         // audio_play_sound .. audio_sound_get_listener_mask
        kSoundEmitterBuiltins,      // audio_emitter_create .. audio_emitter_get_bus
        kSoundListenerBuiltins,     // audio_falloff_set_model .. audio_get_listener_info
        kSoundListenerGainBuiltins, // audio_get_listener_count .. audio_get_master_gain
        kSoundGroupBuiltins,        // audio_group_load .. audio_group_get_assets
        kSoundSyncGroupBuiltins,    // audio_create_sync_group .. audio_sync_group_debug
        kSoundBufferBuiltins,       // audio_create_stream .. audio_free_play_queue
        kSoundRecordingBuiltins,    // audio_get_recorder_count .. audio_stop_recording
        kSoundStructBuiltins,       // audio_bus_create .. audio_effect_create
        kSoundSystemBuiltins,       // audio_system .. audio_music_is_playing
    });
}

void RegisterCameraFunctions() {
    RegisterSpans({
        kCameraBuiltins, // camera_create .. view_set_surface_id
    });
}

void RegisterVurnFunctions() {
    RegisterSpans({
        kVurnPlatformInfoBuiltins, // os_get_info .. os_get_region
        kOsConfigBuiltins,         // os_get_config
        kVurnPlatformBuiltins,     // display_get_dpi_x .. os_check_permission
        kVurnBuiltins,             // device_mouse_check_button .. Vurn_IsKeypadOpen
        kVurnDigestBuiltins,       // md5_string_utf8 .. cloud_synchronise
        kVideoBuiltins,            // video_open .. video_is_looping
        kInputPlaybackBuiltins,    // zrc_input_playback .. zrc_save_input_playback
        kVurnStandInBuiltins,      // extension_stubfunc_string .. zrc_file_sync
    });
    RegisterCompilerSupportFunctions();
}

void RegisterUnsupportedPlatformFunctions() {
    RegisterSpans({
        kUnsupportedPlatformBuiltins, // win8_livetile_tile_notification .. uwp_device_touchscreen_available
    });
}

void RegisterBuiltinFunctionsInOrder(bool withholdExternals, tagIConsole* log) {
    DummyConsole quiet;
    tagIConsole& out = log != nullptr ? *log : quiet;
    // The camera and view built-ins come first and unannounced: the runner
    // registers them while it initialises, before the families.
    RegisterCameraFunctions();
    // Every family is announced in its place, also those that have no
    // built-ins yet.
    out.Output("HighScore..");
    out.Output("Game..");
    InitGameFunctions();
    out.Output("Math..");
    InitMathFunctions();
    out.Output("Graphic..");
    InitGraphicsFunctions();
    RegisterLayerFunctions();
    out.Output("File..");
    InitFileFunctions();
    out.Output("Resource..");
    InitResourceFunctions();
    out.Output("Interaction..");
    InitInteractionFunctions();
    out.Output("3D..");
    Init3DFunctions();
    out.Output("Particle..");
    InitParticleFunctions();
    out.Output("Misc..");
    InitMiscFunctions(withholdExternals);
    out.Output("Time..");
    InitTimeFunctions();
    out.Output("DS..");
    InitDataStructureFunctions();
    out.Output("Sound..");
    InitSoundFunctions();
    out.Output("Physics..");
    RegisterPhysicsFunctions(); // physics_world_create .. physics_mass_properties
    out.Output("Gamepad..");
    RegisterGamepadFunctions(); // gamepad_is_supported .. gamepad_get_option
    out.Output("Buffers..");
    RegisterBufferFunctions(); // buffer_create .. buffer_decompress
    out.Output("Networking..");
    RegisterNetworkFunctions(); // network_create_socket .. network_set_config
    out.Output("Shaders..");
    InitShaderFunctions();
    out.Output("Vurn..");
    RegisterVurnFunctions();
    RegisterUnsupportedPlatformFunctions();
    LiveWallpaper_RegisterFunctions(); // wallpaper_set_config, wallpaper_set_subscriptions
    out.Output("Multiplayer..");
    RegisterRollbackFunctions(); // rollback_use_manual_start .. rollback_sync_on_frame
    out.Output("Fini\n");
}

void InitQXLFunctions(bool withholdExternals, tagIConsole* log) {
    if (g_registered) return;
    g_registered = true;
    RegisterBuiltinFunctionsInOrder(withholdExternals, log);
    // The built-in variables: the per-instance ones, then the global ones.
    InitBuiltinVariables();
}
