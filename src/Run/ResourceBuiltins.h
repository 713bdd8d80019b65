// The resource built-ins that the asset lookup serves: the asset family
// (asset_get_index, asset_get_type, asset_get_ids), the script family
// (script_exists .. script_execute_ext) and the object family (object_exists
// .. object_set_mask). Asset arguments are read as references of their
// kind: checked (type and range errors), unranged (type errors) or lenient
// (never raises). Main thread only.
#pragma once

#include "Core/Function.h"

struct TexturePageEntry;
struct TextureRecord;
class VVObjectBase;

// script_exists .. script_execute_ext (4 rows).
extern const BuiltinRows kScriptResourceBuiltins;
// object_exists .. object_set_mask (15 rows).
extern const BuiltinRows kObjectResourceBuiltins;
// tileset_get_texture, tileset_get_uvs, tileset_get_name, tileset_get_info
// (4 rows; registered at the end of the layer family).
extern const BuiltinRows kTilesetBuiltins;
// asset_get_index, asset_get_type, asset_get_ids (3 rows).
extern const BuiltinRows kAssetBuiltins;
// tag_get_asset_ids .. asset_clear_tags (8 rows; ResourceTagsBuiltins.cpp).
extern const BuiltinRows kTagBuiltins;
// room_exists .. room_set_camera (18 rows; ResourceRoomBuiltins.cpp).
extern const BuiltinRows kRoomResourceBuiltins;
// texture_get_width .. texture_get_uvs (6 rows, registered with the
// graphics family; ResourceTextureBuiltins.cpp).
extern const BuiltinRows kTextureBuiltins;
// texture_is_ready .. texture_debug_messages (13 rows, registered after the
// texture rows; TextureGroupsBuiltins.cpp).
extern const BuiltinRows kTextureGroupBuiltins;

// The result becomes the array of a page entry's texture coordinates on its
// texture record: left, top, right and bottom as fractions of the allocated
// size, the x and y offsets, and the cropped fractions of the original width
// and height (0 for an original size of 0). Without an entry or a record:
// [0, 0, 1, 1, 0, 0, 1, 1].
void SetPageEntryUVs(RValue& result, const TexturePageEntry* entry, const TextureRecord* record);
// The result becomes the pointer value scripts hold for a texture: the page
// entry's handle for an entry of the game data, the entry's texture id for
// another entry, `texture` without an entry.
void SetTextureValue(RValue& result, const TexturePageEntry* entry, int32_t texture);
// A new plain struct in the slot (nothing released first); its object, for
// the built-ins that describe an asset as a struct.
VVObjectBase* NewPlainStructIn(RValue* slot);
// sprite_exists .. sprite_set_cache_size_ext (15 rows; ResourceSpriteBuiltins.cpp).
extern const BuiltinRows kSpriteQueryBuiltins;
// sprite_get_tpe .. sprite_get_speed (23 rows; the nine-slice rows follow
// them once built).
extern const BuiltinRows kSpriteEditBuiltins;
// sprite_get_uvs, sprite_get_texture (2 rows, registered with the graphics
// family).
extern const BuiltinRows kSpriteTextureBuiltins;

// A sprite argument read strictly: the index of a sprite reference or a
// number; an index outside the sprite table or an empty slot raises the
// invalid-reference error (ResourceSpriteBuiltins.cpp).
int32_t GetArgSpriteIndex(const RValue* args, int n);
// sprite_get_texture for a sprite index: a missing sprite raises "Trying to
// get texture from non-existing sprite." and leaves the result; a vector or
// skeleton sprite gives -1 and raises its message; otherwise the result is
// the frame's texture pointer value.
void SpriteGetTexture(RValue& result, int32_t sprite, int32_t frame);
