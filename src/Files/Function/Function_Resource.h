// The resource built-ins that the asset lookup serves: the asset family
// (asset_get_index, asset_get_type, asset_get_ids), the script family
// (script_exists .. script_execute_ext) and the object family (object_exists
// .. object_set_mask). Asset arguments are read as references of their
// kind: checked (type and range errors), unranged (type errors) or lenient
// (never raises). Main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

// script_exists .. script_execute_ext (4 rows).
extern const BuiltinRows kScriptResourceBuiltins;
// object_exists .. object_set_mask (15 rows).
extern const BuiltinRows kObjectResourceBuiltins;
// tileset_get_name, tileset_get_info (2 rows; registered at the end of the
// layer family).
extern const BuiltinRows kTilesetBuiltins;
// asset_get_index, asset_get_type, asset_get_ids (3 rows).
extern const BuiltinRows kAssetBuiltins;
// tag_get_asset_ids .. asset_clear_tags (8 rows; Function_ResourceTags.cpp).
extern const BuiltinRows kTagBuiltins;
// room_exists .. room_set_camera (18 rows; Function_ResourceRoom.cpp).
extern const BuiltinRows kRoomResourceBuiltins;
// texture_get_width .. texture_global_scale (5 rows, registered with the
// graphics family; Function_ResourceTexture.cpp).
extern const BuiltinRows kTextureBuiltins;
// sprite_exists .. sprite_set_cache_size_ext (15 rows; Function_ResourceSprite.cpp).
extern const BuiltinRows kSpriteQueryBuiltins;
// sprite_get_tpe .. sprite_get_speed (23 rows; the nine-slice rows follow
// them once built).
extern const BuiltinRows kSpriteEditBuiltins;
// sprite_get_uvs, sprite_get_texture (2 rows, registered with the graphics
// family).
extern const BuiltinRows kSpriteTextureBuiltins;
