// The layer element built-ins. Each member starts from its default result,
// checks its argument count, then takes the layer target room. Setters and
// getters read the element id first, whether or not there is a room, and
// read their value argument only when the element is found and of the
// family's kind; the simple ones are instances of the Set and Get templates
// over a family (how an id finds its record) and a field.
#include "Room/LayerElementsBuiltins.h"
#include "Room/LayerTarget.h"

#include "Base/ArrayMakers.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Room/LayerLoad.h"
#include "Room/LayerMain.h"
#include "Room/LayerRoom.h"
#include "Room/ResourceCounts.h"
#include "Room/RoomMain.h"
#include "Sprites/Sequences.h"
#include "Sprites/SpriteClass.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <strings.h>
#include <type_traits>

namespace {

// --- Element lookup

// A script name as a template argument.
template <size_t N>
struct ScriptName {
    // N counts the terminating zero, so text can be used directly as a C string: "layer_text_x"
    // has 12 characters and gives N = 13. The member has to stay public, since a class type is
    // accepted as a template argument only when its members are public.
    char text[N];
    // Left non-explicit so that a bare string literal in a template argument list converts to a
    // ScriptName, with N deduced from the literal's length.
    constexpr ScriptName(const char (&name)[N]) {
        // An array member cannot be initialised from another array, so the characters are copied
        // one by one, the final zero included.
        for (size_t i = 0; i < N; ++i)
            text[i] = name[i];
    }
};

// The kind tag is what makes the downcast valid, so E must be the element class that belongs to
// `kind`. A null room, an unknown id and an element of another kind all give null; callers can
// therefore pass on the target room without testing it first.
template <typename E>
E* FindOfKind(CRoom* room, int32_t id, int32_t kind) {
    if (room == nullptr) return nullptr;
    CLayerElement* element = room->FindElement(id, nullptr);
    return element != nullptr && element->kind == kind ? static_cast<E*>(element) : nullptr;
}

// A family: its element kind, how an id finds the record its fields live
// in, and how a wrong count is reported (the tile setters and getters put
// the name in double quotes).
template <typename E, int32_t Kind, bool Quoted = false>
struct ElementFamily {
    using Record = E;
    // Exists and GetIdByName compare elements against this constant instead of calling Find, so a
    // family has to supply it even when it replaces Find, as the background family does.
    static constexpr int32_t kKind = Kind;
    static Record* Find(CRoom* room, int32_t id) { return FindOfKind<E>(room, id, Kind); }
    static bool CheckCount(int argc, int expected, const char* name) {
        if (!Quoted) return CheckLayerArgumentCount(argc, expected, name);
        if (argc == expected) return true;
        // For layer_tile_x this gives the text "layer_tile_x"() - wrong number of arguments, with
        // the quotes included. TileFamilyPlain exists so that the tile region members can share
        // the lookup and still report through the common check.
        RaiseRuntimeError("\"%s\"() - wrong number of arguments", name);
        return false;
    }
};

// A background element's fields are in its data record; one without it is
// not found.
struct BackgroundFamily : ElementFamily<CLayerBackgroundElement, kLayerElementBackground> {
    using Record = CLayerBackgroundData;
    // This hides the Find of the base class and does not override it. That is enough because the
    // templates name the family at compile time and call Family::Find directly. The record is
    // CLayerBackgroundData, so the field pointers given with this family must be members of that
    // class and not of the element.
    static Record* Find(CRoom* room, int32_t id) {
        auto* element = FindOfKind<CLayerBackgroundElement>(room, id, kKind);
        return element != nullptr ? element->data : nullptr;
    }
};
using SpriteFamily = ElementFamily<CLayerSpriteElement, kLayerElementSprite>;
using TextFamily = ElementFamily<CLayerTextElement, kLayerElementText>;
using TileFamily = ElementFamily<CLayerTileElement, kLayerElementTile, true>;
using TileFamilyPlain = ElementFamily<CLayerTileElement, kLayerElementTile>;
using SequenceFamily = ElementFamily<CLayerSequenceElement, kLayerElementSequence>;

// A field's value from an argument, by the field's type: floats with
// GetArgFloat, bools with GetArgBool, integers (and the 32 bits of a colour)
// with GetArgInt32.
template <typename T>
T ReadField(const RValue* args, int n) {
    // The branch is picked by the type of the field, so a field that changes type also changes how
    // scripts' values are converted. A 32-bit unsigned field receives the bits of the signed
    // argument: -1 is stored as 4294967295, and FieldNumber then reports it as that positive
    // number.
    if constexpr (std::is_same_v<T, float>)
        return GetArgFloat(args, n);
    else if constexpr (std::is_same_v<T, bool>)
        return GetArgBool(args, n);
    else
        return static_cast<T>(GetArgInt32(args, n));
}

// Bools read as 1 or 0, colours as 0 .. 4294967295.
template <typename T>
double FieldNumber(T value) {
    // A double holds each 32-bit integer exactly, so integer fields come back unchanged. A float
    // field comes back with its float rounding: a script that stored 0.1 reads about 0.1000000015.
    if constexpr (std::is_same_v<T, bool>)
        return value ? 1.0 : 0.0;
    else
        return static_cast<double>(value);
}

// Overwrites a result of whatever kind. A counted value is released first, and all 64 bits are
// cleared before the 32-bit value goes in, so that no half of an earlier number remains. The
// horizontal and vertical alignment getters use it, which is why they answer an int32 when found
// and a real 0 when not.
void SetInt32Result(RValue& result, int32_t value) {
    result.ReleaseIfCounted();
    result.v64 = 0;
    result.v32 = value;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

// The element whose id argument 0 holds, in the target room (null when not
// found), after the count check; the result is set to `initial` first.
template <typename Family, ScriptName kName>
typename Family::Record* ElementArgument(RValue& result, int argc, RValue* args, int expected,
                                         double initial) {
    // The initial value is also what a successful setter returns, because the setters built on
    // this do not touch the result again. The count has to be checked before argument 0 is read,
    // since with no arguments there is no argument 0. A null return covers a wrong count as well
    // as a missing element; a caller that must tell them apart has to look at argc, as SetMarked
    // does.
    SetReal(result, initial);
    if (!Family::CheckCount(argc, expected, kName.text)) return nullptr;
    CRoom* room = GetLayerTargetRoom();
    const int32_t id = GetArgInt32(args, 0);
    return Family::Find(room, id);
}

// Field is a pointer to a member of the family's record, and the type of that member decides how
// argument 1 is read. The result is -1 whether the field was written or the element was missing.
// The value is stored as converted, with no range check, so a field that needs wrapping or
// clamping gets a routine of its own, such as F_LayerBackgroundIndex.
template <typename Family, ScriptName kName, auto Field>
void Set(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto* record = ElementArgument<Family, kName>(result, argc, args, 2, -1.0);
    if (record == nullptr) return;
    using T = std::remove_cvref_t<decltype(record->*Field)>;
    record->*Field = ReadField<T>(args, 1);
}

// kNotFound is a whole number: float template arguments are not taken by
// every compiler we build with.
template <typename Family, ScriptName kName, auto Field, int32_t kNotFound>
void Get(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // There are two defaults in turn: -1 answers a wrong count, then kNotFound answers a missing
    // room or element. Asked about an unknown id, layer_background_get_xscale answers 1 and
    // layer_background_get_sprite answers -1.
    SetReal(result, -1.0);
    if (!Family::CheckCount(argc, 1, kName.text)) return;
    SetReal(result, kNotFound);
    CRoom* room = GetLayerTargetRoom();
    const int32_t id = GetArgInt32(args, 0);
    if (auto* record = Family::Find(room, id)) SetReal(result, FieldNumber(record->*Field));
}

// --- Shared members

// The start of a create member: the result -1, the count check, the target
// room and the layer argument. Without a layer the error is raised (or, for
// tiles, written to the console) and null returned.
CLayer* CreateTarget(RValue& result, int argc, RValue* args, int expected, const char* name,
                     const char* message, bool toConsole, CRoom** outRoom) {
    // The room is handed out only after the count check has passed, so callers start with a null
    // room and must not use it unless a layer came back.
    SetReal(result, -1.0);
    if (!CheckLayerArgumentCount(argc, expected, name)) return nullptr;
    CRoom* room = GetLayerTargetRoom();
    *outRoom = room;
    CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer != nullptr) return layer;
    // The message goes through "%s" so that it is printed as plain text and never read as a format
    // string.
    if (toConsole)
        OutputConsole->Output("%s", message);
    else
        RaiseRuntimeError("%s", message);
    // Null tells the create member to return at once. Its result is then still -1, and as nothing
    // has been allocated yet there is nothing to free.
    return nullptr;
}

// Links a new element into the layer; its runtime instances are made now
// only in the running room. The result is its id.
void AddCreated(RValue& result, CRoom* room, CLayer* layer, CLayerElement* element) {
    // This has to be the last step of a create member. In the running room the runtime instances
    // are made during this call, so fields filled in afterwards would come too late for them. The
    // -1 set by CreateTarget is replaced by the new id here.
    SetReal(result, room->AddLayerElement(layer, element, room == Run_Room));
}

// Removes the element with that id whatever its kind, destroying an
// auto-created layer it leaves empty; an instance element's instance lives.
void RemoveElementById(CRoom* room, int32_t id) {
    if (room != nullptr) room->RemoveElement(id, true, false);
}

// The template takes a name and no family, since the kind is not checked: layer_sprite_destroy
// given the id of a tile removes the tile. The name serves the count error alone. The result is -1
// whether or not something was removed.
template <ScriptName kName>
void Destroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (!CheckLayerArgumentCount(argc, 1, kName.text)) return;
    CRoom* room = GetLayerTargetRoom();
    RemoveElementById(room, GetArgInt32(args, 0));
}

// 1 when the first element of the layer with the id is of the kind.
bool LayerHoldsKind(const CLayer* layer, int32_t id, int32_t kind) {
    for (const CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
        if (element->id == id) return element->kind == kind;
    return false;
}

// Argument 0 is the layer and argument 1 the element id. The search stays within that one layer,
// whereas the setters and getters look through the whole room, so an id that a getter accepts
// still answers 0 here when its element sits on another layer. A wrong count is reported by the
// common check for tiles too, without quotes.
template <typename Family, ScriptName kName>
void Exists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0.0);
    if (!CheckLayerArgumentCount(argc, 2, kName.text)) return;
    CRoom* room = GetLayerTargetRoom();
    const CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer == nullptr) return;
    // A sequence element argument that is undefined is not read.
    if (Family::kKind == kLayerElementSequence && (args[1].kind & KIND_MASK) == VALUE_UNDEFINED) return;
    if (LayerHoldsKind(layer, GetArgInt32(args, 1), Family::kKind)) SetReal(result, 1.0);
}

// The first element of the layer with that name decides.
template <typename Family, ScriptName kName>
void GetIdByName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Names are compared without regard to case and unnamed elements are passed over. The search
    // ends at the first match even when its kind is wrong: with a text element "sign" linked ahead
    // of a sprite element "Sign", layer_sprite_get_id for "sign" answers -1.
    SetReal(result, -1.0);
    if (!CheckLayerArgumentCount(argc, 2, kName.text)) return;
    CRoom* room = GetLayerTargetRoom();
    const CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer == nullptr) return;
    const char* name = GetArgString(args, 1);
    for (const CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
        if (element->name == nullptr || name == nullptr || strcasecmp(element->name, name) != 0) continue;
        if (element->kind == Family::kKind) SetReal(result, element->id);
        return;
    }
}

// fmod(fmod(value, count) + count, count) unless the count is not positive
// or the value already lies in [0, count).
float WrapToRange(float value, int32_t count) {
    // Without this test a count of 0 would make fmod divide by zero and return NaN.
    if (count <= 0) return value;
    const float range = static_cast<float>(count);
    // Returning early keeps the value exact; adding the range and taking it off again could round
    // away the last bits of the fraction.
    if (value >= 0.0f && value < range) return value;
    // The inner fmod keeps the sign of the value, the addition makes it positive, and the outer
    // fmod brings it back below the range. With a count of 4, -1 gives -1, then 3, then 3; 9 gives
    // 1, then 5, then 1. A NaN fails both comparisons above and comes out as NaN.
    return std::fmod(std::fmod(value, range) + range, range);
}

// --- Background elements

void F_LayerBackgroundCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CRoom* room = nullptr;
    CLayer* layer = CreateTarget(result, argc, args, 2, "layer_background_create",
                                 "layer_background_create() - could not find specified layer in current room",
                                 false, &room);
    if (layer == nullptr) return;
    // The drawing state lives in a separate data record, so two objects are made here. Visibility
    // and blend are set explicitly, while fields not named here keep what the record's own
    // construction gives them.
    auto* element = AllocElement<CLayerBackgroundElement>();
    auto* data = new CLayerBackgroundData();
    data->visible = true;
    data->spriteIndex = GetArgInt32(args, 1);
    data->blend = 0xFFFFFFFFu;
    data->speedType = 0;
    // The record must be attached before the element is linked in: BackgroundFamily treats an
    // element without data as not found, so the setters and getters could not reach it.
    element->data = data;
    AddCreated(result, room, layer, element);
}

// Looks for the element that carries the name of its own layer, ignoring case: on a layer "Sky" an
// element "sky" matches. A layer without a name therefore has no answer but -1. As in GetIdByName,
// the first element with the name ends the search, even when it is not a background.
void F_LayerBackgroundGetId(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (!CheckLayerArgumentCount(argc, 1, "layer_background_get_id")) return;
    CRoom* room = GetLayerTargetRoom();
    const CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer == nullptr || layer->name == nullptr) return;
    for (const CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
        if (element->name == nullptr || strcasecmp(element->name, layer->name) != 0) continue;
        if (element->kind == kLayerElementBackground) SetReal(result, element->id);
        return;
    }
}

void F_LayerBackgroundIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto* data = ElementArgument<BackgroundFamily, "layer_background_index">(result, argc, args, 2, -1.0);
    if (data == nullptr) return;
    // The frame is wrapped against the sprite the background has at this moment. With 4 frames,
    // 5.5 is stored as 1.5. A later layer_background_sprite writes just the sprite index and does
    // not wrap the stored frame again. When the frame count is 0 or less the frame is stored as
    // given.
    data->imageIndex = WrapToRange(GetArgFloat(args, 1), GetSpriteFrameCount(data->spriteIndex));
}

// --- Sprite elements

void F_LayerSpriteCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CRoom* room = nullptr;
    CLayer* layer = CreateTarget(result, argc, args, 4, "layer_sprite_create",
                                 "layer_sprite_create() - could not find specified layer in current room\n",
                                 false, &room);
    if (layer == nullptr) return;
    auto* element = AllocElement<CLayerSpriteElement>();
    // The sprite is the last argument, after the layer, x and y. Its index is stored without
    // looking the sprite up; F_LayerSpriteIndex, which does look it up, accepts that there may be
    // none.
    element->spriteIndex = GetArgInt32(args, 3);
    element->x = GetArgFloat(args, 1);
    element->y = GetArgFloat(args, 2);
    AddCreated(result, room, layer, element);
}

// For a sprite whose frames come from its sequence's frames track, the frame
// is wrapped into the track's keys and the sequence head moves to the same
// place within the key it selects.
void F_LayerSpriteIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto* element = ElementArgument<SpriteFamily, "layer_sprite_index">(result, argc, args, 2, 0.0);
    if (element == nullptr) return;
    const float frame = GetArgFloat(args, 1);
    const CSprite* sprite = LookupSprite(element->spriteIndex);
    const CSequence* sequence = sprite != nullptr ? sprite->sequence : nullptr;
    // The count is 0 for a missing sprite, for a sprite without a sequence and for a sequence
    // without a frames track. These cases share the plain path below, which stores the frame as
    // given, unlike layer_background_index, which wraps it.
    const int32_t keys = sequence != nullptr && sequence->HasFramesTrack() ? sequence->GetKeyframeCount() : 0;
    if (keys < 1) {
        element->imageIndex = frame;
        return;
    }
    // A worked case with 4 keys and frame 5.5: wrapped is 1.5 and whole is 1, so key 1 is selected
    // and the fraction is 0.5. If that key starts at 10 and has length 5, the head moves to 10 +
    // 0.5 * 5 = 12.5.
    const float wrapped = WrapToRange(frame, keys);
    const float whole = std::trunc(wrapped);
    // A frame that is not a number selects no key; the head stays.
    if (whole >= 0.0f && whole < static_cast<float>(keys)) {
        // With these zeros the head would go to 0 should GetKey leave the two values unwritten.
        float start = 0.0f;
        float length = 0.0f;
        sequence->GetKey(static_cast<int32_t>(whole), &start, &length);
        element->sequencePosition = start + (wrapped - whole) * length;
    }
    // The wrapped frame is stored and not the argument, so layer_sprite_get_index answers 1.5
    // after 5.5 was set on a sprite with 4 keys.
    element->imageIndex = wrapped;
}

// --- Text elements

int32_t FontArgument(const RValue* args, int n) {
    // The number of font slots is asked for on each call, so the argument is read against the font
    // table as it is now and not as it was when the game started.
    int32_t slots = 0;
    CountResource(ResourceTable::Font, nullptr, &slots);
    return GetArgRefIndex(args, n, kRefTypeFont, slots, nullptr, false, false);
}

void ReplaceText(CLayerTextElement* element, const char* text) {
    // The copy is made before the old text is freed, so a source that points into the old text is
    // still read correctly. A null source becomes an empty string, which means the element has
    // non-null text after this call.
    char* copy = CopyText(text != nullptr ? text : "");
    // Text that the element does not own belongs to something else and must not be freed here.
    // Once this function has run the element owns its text, so CopyText has to return memory that
    // delete[] can release.
    if (element->ownsText) delete[] element->text;
    element->text = copy;
    element->ownsText = true;
}

void F_LayerTextCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CRoom* room = nullptr;
    CLayer* layer = CreateTarget(result, argc, args, 5, "layer_textitem_create",
                                 "layer_textitem_create() - could not find specified layer in current room\n",
                                 false, &room);
    if (layer == nullptr) return;
    // The font is resolved before the element is allocated, so the element is made with its font
    // index already known. The arguments run layer, x, y, font, text.
    const int32_t font = FontArgument(args, 3);
    auto* element = AllocElement<CLayerTextElement>();
    element->font = font;
    element->x = GetArgFloat(args, 1);
    element->y = GetArgFloat(args, 2);
    // ReplaceText looks at ownsText on the new element, so this relies on AllocElement leaving
    // that flag false or the text pointer null; otherwise an indeterminate pointer would be freed.
    ReplaceText(element, GetArgString(args, 4));
    AddCreated(result, room, layer, element);
}

void F_LayerTextFont(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The text setters written out by hand answer 0, while those made from the Set template answer
    // -1: layer_text_font gives 0 and layer_text_x gives -1, whether or not the element was found.
    auto* element = ElementArgument<TextFamily, "layer_text_font">(result, argc, args, 2, 0.0);
    if (element != nullptr) element->font = FontArgument(args, 1);
}

void F_LayerTextText(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto* element = ElementArgument<TextFamily, "layer_text_text">(result, argc, args, 2, 0.0);
    if (element != nullptr) ReplaceText(element, GetArgString(args, 1));
}

void F_LayerTextHalign(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto* element = ElementArgument<TextFamily, "layer_text_halign">(result, argc, args, 2, 0.0);
    if (element == nullptr) return;
    // The alignment word keeps the horizontal code in its lowest byte and the vertical code in the
    // byte above. Masking the argument to 8 bits keeps an oversized code from spilling into the
    // vertical one: 258 is stored as 2. The other 24 bits stay as they were, so 0x0201 with code 0
    // becomes 0x0200.
    const auto code = static_cast<uint32_t>(GetArgInt32(args, 1)) & 0xFFu;
    element->alignment = (element->alignment & ~0xFFu) | code;
}

// The word is rebuilt from the kept horizontal code and the new vertical
// one, so its upper bits become 0.
void F_LayerTextValign(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto* element = ElementArgument<TextFamily, "layer_text_valign">(result, argc, args, 2, 0.0);
    if (element == nullptr) return;
    const auto code = static_cast<uint32_t>(GetArgInt32(args, 1)) & 0xFFu;
    // The horizontal byte is kept and the new code goes into bits 8 to 15. Starting from 0x10201,
    // code 1 gives 0x0101: the low byte 01 survives, the vertical 02 is replaced and the bit at
    // 0x10000 is gone.
    element->alignment = (element->alignment & 0xFFu) | (code << 8);
}

// The getters whose results are not plain numbers answer the number 0 when
// not found.
template <ScriptName kName>
CLayerTextElement* TextGetterElement(RValue& result, int argc, RValue* args) {
    // The default is set in two steps, as in Get: -1 for a wrong count, then 0 for a failed
    // lookup. The getters below write to the result only when they receive an element, so the type
    // of the answer changes with success: a font reference, a string or an int32 in place of a
    // real number.
    SetReal(result, -1.0);
    if (!CheckLayerArgumentCount(argc, 1, kName.text)) return nullptr;
    SetReal(result, 0.0);
    CRoom* room = GetLayerTargetRoom();
    return TextFamily::Find(room, GetArgInt32(args, 0));
}

void F_LayerTextGetFont(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (const auto* element = TextGetterElement<"layer_text_get_font">(result, argc, args))
        SetReference(result, kRefTypeFont, element->font);
}

void F_LayerTextGetText(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // An element whose text pointer is null reads as an empty string, so a found element answers
    // with a string in either case.
    if (const auto* element = TextGetterElement<"layer_text_get_text">(result, argc, args))
        SetStringValue(&result, element->text != nullptr ? element->text : "");
}

void F_LayerTextGetHalign(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (const auto* element = TextGetterElement<"layer_text_get_halign">(result, argc, args))
        SetInt32Result(result, static_cast<int32_t>(element->alignment & 0xFFu));
}

void F_LayerTextGetValign(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The shift brings the vertical byte down and the mask then drops the bits above it: 0x10201
    // gives 0x102 after the shift and 2 after the mask.
    if (const auto* element = TextGetterElement<"layer_text_get_valign">(result, argc, args))
        SetInt32Result(result, static_cast<int32_t>((element->alignment >> 8) & 0xFFu));
}

// --- Tile elements

void F_LayerTileCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CRoom* room = nullptr;
    CLayer* layer =
        CreateTarget(result, argc, args, 8, "layer_tile_create",
                     "layer_tile_create() - could not find specified layer in current room\n", true, &room);
    if (layer == nullptr) return;
    auto* element = AllocElement<CLayerTileElement>();
    // The arguments run layer, x, y, sprite, left, top, width, height. The region is stored as
    // given, without comparing it to the size of the sprite, and the sprite index is not looked
    // up.
    element->spriteIndex = GetArgInt32(args, 3);
    element->x = GetArgFloat(args, 1);
    element->y = GetArgFloat(args, 2);
    element->regionLeft = GetArgInt32(args, 4);
    element->regionTop = GetArgInt32(args, 5);
    element->width = GetArgInt32(args, 6);
    element->height = GetArgInt32(args, 7);
    element->visible = true;
    AddCreated(result, room, layer, element);
}

// One argument: any element with the id; two: the layer's element of the
// tile kind.
void F_LayerTileExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetReal(result, 0.0);
    // The two argument form is handed over whole: Exists sets the result to 0 and checks the count
    // of 2 again, which has no further effect here. It takes self and other because it has the
    // signature of a built-in; it uses neither.
    if (argc == 2) {
        Exists<TileFamily, "layer_tile_exists">(result, self, other, argc, args);
        return;
    }
    if (argc != 1) {
        RaiseRuntimeError("layer_tile_exists() - takes one or two parameters");
        return;
    }
    CRoom* room = GetLayerTargetRoom();
    const int32_t id = GetArgInt32(args, 0);
    // The lookup covers the whole room and does not test the kind, so the id of a sprite element
    // answers 1 as well. Only the two argument form tells tiles from other elements.
    if (room != nullptr && room->FindElement(id, nullptr) != nullptr) SetReal(result, 1.0);
}

void F_LayerTileRegion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto* element = ElementArgument<TileFamilyPlain, "layer_tile_region">(result, argc, args, 5, -1.0);
    if (element == nullptr) return;
    // The four numbers are in the order that layer_tile_get_region returns them, so a region read
    // from one tile can be given to another item by item. Position and scale of the tile are not
    // changed.
    element->regionLeft = GetArgInt32(args, 1);
    element->regionTop = GetArgInt32(args, 2);
    element->width = GetArgInt32(args, 3);
    element->height = GetArgInt32(args, 4);
}

void F_LayerTileGetRegion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const auto* element =
        ElementArgument<TileFamilyPlain, "layer_tile_get_region">(result, argc, args, 1, -1.0);
    if (element == nullptr) return;
    // The integers are widened to doubles because the array result is built from real numbers.
    // After a region of 16, 32, 8, 8 has been set, the script gets the array [16, 32, 8, 8]. When
    // the tile is missing the result is the number -1 and not an array.
    const double region[4] = {static_cast<double>(element->regionLeft),
                              static_cast<double>(element->regionTop), static_cast<double>(element->width),
                              static_cast<double>(element->height)};
    CreateRealArray(result, 4, region);
}

// Any number but 0 shows the tile (NaN and negative numbers too).
void F_LayerTileVisible(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto* element = ElementArgument<TileFamily, "layer_tile_visible">(result, argc, args, 2, -1.0);
    // The Set template would read a bool field with GetArgBool; comparing the float with 0 keeps
    // this member's own rule, by which 0.25 shows the tile. NaN compares unequal to 0 and so shows
    // it too.
    if (element != nullptr) element->visible = GetArgFloat(args, 1) != 0.0f;
}

// --- Sequence elements

constexpr uint64_t kSequenceMarkRotation = uint64_t{1} << 8;
// Each mark is one bit of an element's changeMarks. The x and y setters share this bit, as the two
// scale setters share the next, so a mark says that the pair changed and not which half. Marks are
// added with OR and nothing in these built-ins clears them, so several setters in a row add up.
constexpr uint64_t kSequenceMarkPosition = uint64_t{1} << 14;
constexpr uint64_t kSequenceMarkScale = uint64_t{1} << 15;
// The shifted 1 has to be 64 bits wide: shifting a 32-bit int by 48 is undefined behaviour.
constexpr uint64_t kSequenceMarkHead = uint64_t{1} << 48;

// Passes a null element through as a null instance, so it can be wrapped directly around a Find.
// An element can be present without an instance, for example when it was added to a room that is
// not running, so null here does not mean that the id was wrong.
CSequenceInstance* InstanceOf(const CLayerSequenceElement* element) {
    return element != nullptr ? GetSequenceServices().GetInstance(element->sequenceInstance) : nullptr;
}

// The instance must not be null, as it is read without a test. The sequence that comes back can be
// null, and callers check it before using it.
CSequence* SequenceOf(const CSequenceInstance* instance) {
    return GetSequenceServices().GetSequence(instance->m_sequenceIndex);
}

void F_LayerSequenceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CRoom* room = nullptr;
    CLayer* layer = CreateTarget(result, argc, args, 4, "layer_sequence_create",
                                 "layer_sequence_create() - could not find specified layer in current room",
                                 false, &room);
    if (layer == nullptr) return;
    // A negative index means that the argument named no sequence. The test comes before the
    // element is allocated, so the error path has nothing to release.
    const int32_t sequence = GetSequenceServices().SequenceFromArgument(args, 3);
    if (sequence < 0) {
        RaiseRuntimeError("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    auto* element = AllocElement<CLayerSequenceElement>();
    element->x = static_cast<float>(GetArgReal(args, 1));
    element->y = static_cast<float>(GetArgReal(args, 2));
    // Just the index is recorded here; no sequence instance is made in this function. AddCreated
    // asks for the runtime side when the room is the running one, so in another room the members
    // that work on the instance find nothing yet.
    element->sequenceIndex = sequence;
    AddCreated(result, room, layer, element);
}

// The sequence's destroy event runs first; then any element with the id
// goes, whatever its kind.
void F_LayerSequenceDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (!CheckLayerArgumentCount(argc, 1, "layer_sequence_destroy")) return;
    CRoom* room = GetLayerTargetRoom();
    const int32_t id = GetArgInt32(args, 0);
    // The event has to run while the instance still exists, so it comes ahead of the removal. The
    // lookup accepts sequence elements alone, so removing an element of another kind through this
    // member fires no event. Afterwards the element is found again by its id and no pointer is
    // kept, since the event may run code that changes the room's elements.
    if (CSequenceInstance* instance = InstanceOf(SequenceFamily::Find(room, id)))
        GetSequenceServices().InvokeInstanceEvent(instance, kSequenceEventDestroy, 0);
    RemoveElementById(room, id);
}

// An element setter that marks its change; a missing element is a console
// line.
template <ScriptName kName, auto Field, uint64_t kMark>
void SetMarked(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto* element = ElementArgument<SequenceFamily, kName>(result, argc, args, 2, -1.0);
    if (element == nullptr) {
        // ElementArgument returns null for a wrong count too, and has then already raised its
        // error. Testing argc keeps this line for the case where the count was right and the
        // element was missing.
        if (argc == 2) OutputConsole->Output("%s() - invalid sequence element specified", kName.text);
        return;
    }
    // The value is written and marked even when it equals the old one. The write goes to the
    // element, not to the sequence instance; the mark is what records that the element's value was
    // set.
    element->*Field = GetArgFloat(args, 1);
    element->changeMarks |= kMark;
}

template <ScriptName kName, int expected>
CSequenceInstance* InstanceArgument(RValue& result, int argc, RValue* args, double notFound,
                                    CLayerSequenceElement** outElement = nullptr) {
    // As in Get, -1 answers a wrong count and notFound answers a failed lookup. On a wrong count
    // outElement is left untouched, so a caller should start it at null. It is filled before the
    // instance is looked up, so it can hold an element even when null is returned; a non-null
    // return means that the element was found as well.
    SetReal(result, -1.0);
    if (!CheckLayerArgumentCount(argc, expected, kName.text)) return nullptr;
    SetReal(result, notFound);
    CRoom* room = GetLayerTargetRoom();
    CLayerSequenceElement* element = SequenceFamily::Find(room, GetArgInt32(args, 0));
    if (outElement != nullptr) *outElement = element;
    return InstanceOf(element);
}

template <ScriptName kName, auto Field, int32_t kNotFound>
void GetInstanceField(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // These getters read the live instance, while the ones for position, angle and scale read the
    // element. An element without an instance therefore still answers layer_sequence_get_x with
    // its own x, but gives the default for the head: -1 for the position and 1 for the direction.
    if (const CSequenceInstance* instance = InstanceArgument<kName, 1>(result, argc, args, kNotFound))
        SetReal(result, FieldNumber(instance->*Field));
}

void F_LayerSequenceHeadpos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CLayerSequenceElement* element = nullptr;
    CSequenceInstance* instance =
        InstanceArgument<"layer_sequence_headpos", 2>(result, argc, args, -1.0, &element);
    if (instance == nullptr) return;
    const CSequence* sequence = SequenceOf(instance);
    float head = GetArgFloat(args, 1);
    // The comparisons are negated so that NaN is caught as well: it is not greater than 0 and
    // becomes 0. For a sequence of length 60, -5 becomes 0 and 75 becomes 60. The length itself is
    // an allowed position. Without a sequence there is no upper limit to apply.
    if (!(head > 0.0f)) head = 0.0f;
    if (sequence != nullptr && !(head < sequence->m_length)) head = sequence->m_length;
    // Both positions have to match before the call counts as no change. If just the last position
    // differs, the head is set again and the mark is made.
    if (head == instance->m_headPosition && head == instance->m_lastHeadPosition) return;
    // The current and the last position are set together, so no stretch is left between them after
    // the jump.
    instance->m_headPosition = head;
    instance->m_lastHeadPosition = head;
    // The element needs no test of its own here: an instance is found only by way of an element,
    // so a non-null instance implies one.
    element->changeMarks |= kSequenceMarkHead;
}

void F_LayerSequenceHeaddir(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CSequenceInstance* instance = InstanceArgument<"layer_sequence_headdir", 2>(result, argc, args, -1.0);
    if (instance == nullptr) return;
    const float direction = GetArgFloat(args, 1);
    // Only the sign counts: 2.5 is stored as 1 and -0.2 as -1. Zero and NaN pass neither
    // comparison and leave the direction as it was, so this member cannot be used to stop the
    // head.
    if (direction > 0.0f)
        instance->m_headDirection = 1.0f;
    else if (direction < 0.0f)
        instance->m_headDirection = -1.0f;
}

void F_LayerSequenceSpeedscale(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The scale is stored on the live instance as given, negative values included. Unlike the head
    // position it sets no change mark on the element.
    if (CSequenceInstance* instance =
            InstanceArgument<"layer_sequence_speedscale", 2>(result, argc, args, -1.0))
        instance->m_speedScale = GetArgFloat(args, 1);
}

void F_LayerSequencePause(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CSequenceInstance* instance = InstanceArgument<"layer_sequence_pause", 1>(result, argc, args, -1.0);
    // Pause is not called again on an instance that is already paused, so repeated calls from a
    // script have no further effect.
    if (instance != nullptr && !instance->m_paused) instance->Pause();
}

// Resumes; a finished instance starts again from its end of the sequence.
void F_LayerSequencePlay(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CSequenceInstance* instance = InstanceArgument<"layer_sequence_play", 1>(result, argc, args, -1.0);
    if (instance == nullptr) return;
    // Paused and finished are separate states, and both may hold at once. Resuming comes first and
    // is enough for an instance that was merely paused, which carries on from where its head
    // stands.
    if (instance->m_paused) instance->Resume();
    if (!instance->m_finished) return;
    // Playing backwards starts one unit before the length: for a length of 60 the head goes to 59.
    // If the sequence cannot be found, the head stays where it is and the instance still stops
    // being finished.
    if (instance->m_headDirection < 0.0f) {
        if (const CSequence* sequence = SequenceOf(instance)) {
            instance->m_headPosition = sequence->m_length - 1.0f;
            instance->m_lastHeadPosition = instance->m_headPosition;
        }
    } else {
        // Any direction that is not negative restarts at 0. As in layer_sequence_headpos, the last
        // position is moved along with the current one.
        instance->m_headPosition = 0.0f;
        instance->m_lastHeadPosition = 0.0f;
    }
    // Cleared after the head has been placed, for both directions. Left set, it would make the
    // next play call move the head back to its start once more.
    instance->m_finished = false;
}

void F_LayerSequenceGetInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The value written is the instance itself, made into a script value by the sequence services.
    // An element that has no live instance leaves the number -1.
    if (CSequenceInstance* instance =
            InstanceArgument<"layer_sequence_get_instance", 1>(result, argc, args, -1.0))
        GetSequenceServices().InstanceValue(instance, result);
}

void F_LayerSequenceGetSequence(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The answer comes from the live instance and not from the index stored on the element. The
    // result is -1 when either the instance or its sequence is missing.
    if (CSequenceInstance* instance =
            InstanceArgument<"layer_sequence_get_sequence", 1>(result, argc, args, -1.0))
        if (CSequence* sequence = SequenceOf(instance)) GetSequenceServices().SequenceValue(sequence, result);
}

void F_LayerSequenceGetLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The length belongs to the sequence, so instances of the same sequence share it; it is the
    // same number that layer_sequence_headpos uses as its upper limit.
    if (CSequenceInstance* instance =
            InstanceArgument<"layer_sequence_get_length", 1>(result, argc, args, -1.0))
        if (const CSequence* sequence = SequenceOf(instance)) SetReal(result, sequence->m_length);
}

using BG = BackgroundFamily;
using BD = CLayerBackgroundData;
using SP = SpriteFamily;
using SE = CLayerSpriteElement;
using TX = TextFamily;
using TE = CLayerTextElement;
using TI = TileFamily;
using TL = CLayerTileElement;
using SQ = SequenceFamily;
using QE = CLayerSequenceElement;
using QI = CSequenceInstance;

// One routine serves two script names in the table below. Its errors therefore say
// "layer_background_sprite" even when the script called layer_background_change.
constexpr BuiltinRoutine kBackgroundSprite = Set<BG, "layer_background_sprite", &BD::spriteIndex>;

// In the template rows the script name stands twice: the first is the one registered, the second
// is compiled into the routine for its messages, so a rename has to touch both. The last template
// argument of the Get and GetInstanceField rows is the answer for a missing element, chosen per
// field: 0 for an angle on a sprite, 1 for a scale, -1 for a sprite index. The number that ends a
// row is the argument count.
const BuiltinRow kRows[] = {
    {"layer_background_create", F_LayerBackgroundCreate, 2},
    {"layer_background_destroy", Destroy<"layer_background_destroy">, 1},
    {"layer_background_exists", Exists<BG, "layer_background_exists">, 2},
    {"layer_background_get_id", F_LayerBackgroundGetId, 1},
    {"layer_background_visible", Set<BG, "layer_background_visible", &BD::visible>, 2},
    {"layer_background_htiled", Set<BG, "layer_background_htiled", &BD::htiled>, 2},
    {"layer_background_vtiled", Set<BG, "layer_background_vtiled", &BD::vtiled>, 2},
    {"layer_background_stretch", Set<BG, "layer_background_stretch", &BD::stretch>, 2},
    {"layer_background_xscale", Set<BG, "layer_background_xscale", &BD::xscale>, 2},
    {"layer_background_yscale", Set<BG, "layer_background_yscale", &BD::yscale>, 2},
    {"layer_background_blend", Set<BG, "layer_background_blend", &BD::blend>, 2},
    {"layer_background_alpha", Set<BG, "layer_background_alpha", &BD::alpha>, 2},
    {"layer_background_index", F_LayerBackgroundIndex, 2},
    {"layer_background_speed", Set<BG, "layer_background_speed", &BD::imageSpeed>, 2},
    {"layer_background_sprite", kBackgroundSprite, 2},
    {"layer_background_change", kBackgroundSprite, 2},
    {"layer_background_get_visible", Get<BG, "layer_background_get_visible", &BD::visible, 1>, 1},
    {"layer_background_get_htiled", Get<BG, "layer_background_get_htiled", &BD::htiled, 0>, 1},
    {"layer_background_get_vtiled", Get<BG, "layer_background_get_vtiled", &BD::vtiled, 0>, 1},
    {"layer_background_get_stretch", Get<BG, "layer_background_get_stretch", &BD::stretch, 0>, 1},
    {"layer_background_get_xscale", Get<BG, "layer_background_get_xscale", &BD::xscale, 1>, 1},
    {"layer_background_get_yscale", Get<BG, "layer_background_get_yscale", &BD::yscale, 1>, 1},
    {"layer_background_get_blend", Get<BG, "layer_background_get_blend", &BD::blend, 0>, 1},
    {"layer_background_get_alpha", Get<BG, "layer_background_get_alpha", &BD::alpha, 0>, 1},
    {"layer_background_get_index", Get<BG, "layer_background_get_index", &BD::imageIndex, -1>, 1},
    {"layer_background_get_speed", Get<BG, "layer_background_get_speed", &BD::imageSpeed, 0>, 1},
    {"layer_background_get_sprite", Get<BG, "layer_background_get_sprite", &BD::spriteIndex, -1>, 1},

    {"layer_sprite_create", F_LayerSpriteCreate, 4},
    {"layer_sprite_destroy", Destroy<"layer_sprite_destroy">, 1},
    {"layer_sprite_exists", Exists<SP, "layer_sprite_exists">, 2},
    {"layer_sprite_get_id", GetIdByName<SP, "layer_sprite_get_id">, 2},
    {"layer_sprite_change", Set<SP, "layer_sprite_change", &SE::spriteIndex>, 2},
    {"layer_sprite_index", F_LayerSpriteIndex, 2},
    {"layer_sprite_speed", Set<SP, "layer_sprite_speed", &SE::imageSpeed>, 2},
    {"layer_sprite_xscale", Set<SP, "layer_sprite_xscale", &SE::xscale>, 2},
    {"layer_sprite_yscale", Set<SP, "layer_sprite_yscale", &SE::yscale>, 2},
    {"layer_sprite_angle", Set<SP, "layer_sprite_angle", &SE::angle>, 2},
    {"layer_sprite_blend", Set<SP, "layer_sprite_blend", &SE::blend>, 2},
    {"layer_sprite_alpha", Set<SP, "layer_sprite_alpha", &SE::alpha>, 2},
    {"layer_sprite_x", Set<SP, "layer_sprite_x", &SE::x>, 2},
    {"layer_sprite_y", Set<SP, "layer_sprite_y", &SE::y>, 2},
    {"layer_sprite_get_sprite", Get<SP, "layer_sprite_get_sprite", &SE::spriteIndex, -1>, 1},
    {"layer_sprite_get_index", Get<SP, "layer_sprite_get_index", &SE::imageIndex, -1>, 1},
    {"layer_sprite_get_speed", Get<SP, "layer_sprite_get_speed", &SE::imageSpeed, 0>, 1},
    {"layer_sprite_get_xscale", Get<SP, "layer_sprite_get_xscale", &SE::xscale, 1>, 1},
    {"layer_sprite_get_yscale", Get<SP, "layer_sprite_get_yscale", &SE::yscale, 1>, 1},
    {"layer_sprite_get_angle", Get<SP, "layer_sprite_get_angle", &SE::angle, 0>, 1},
    {"layer_sprite_get_blend", Get<SP, "layer_sprite_get_blend", &SE::blend, 0>, 1},
    {"layer_sprite_get_alpha", Get<SP, "layer_sprite_get_alpha", &SE::alpha, 0>, 1},
    {"layer_sprite_get_x", Get<SP, "layer_sprite_get_x", &SE::x, 0>, 1},
    {"layer_sprite_get_y", Get<SP, "layer_sprite_get_y", &SE::y, 0>, 1},

    {"layer_text_create", F_LayerTextCreate, 5},
    {"layer_text_destroy", Destroy<"layer_text_destroy">, 1},
    {"layer_text_exists", Exists<TX, "layer_text_exists">, 2},
    {"layer_text_get_id", GetIdByName<TX, "layer_text_get_id">, 2},
    {"layer_text_x", Set<TX, "layer_text_x", &TE::x>, 2},
    {"layer_text_y", Set<TX, "layer_text_y", &TE::y>, 2},
    {"layer_text_angle", Set<TX, "layer_text_angle", &TE::angle>, 2},
    {"layer_text_xscale", Set<TX, "layer_text_xscale", &TE::xscale>, 2},
    {"layer_text_yscale", Set<TX, "layer_text_yscale", &TE::yscale>, 2},
    {"layer_text_blend", Set<TX, "layer_text_blend", &TE::blend>, 2},
    {"layer_text_alpha", Set<TX, "layer_text_alpha", &TE::alpha>, 2},
    {"layer_text_font", F_LayerTextFont, 2},
    {"layer_text_xorigin", Set<TX, "layer_text_xorigin", &TE::xorigin>, 2},
    {"layer_text_yorigin", Set<TX, "layer_text_yorigin", &TE::yorigin>, 2},
    {"layer_text_text", F_LayerTextText, 2},
    {"layer_text_halign", F_LayerTextHalign, 2},
    {"layer_text_valign", F_LayerTextValign, 2},
    {"layer_text_charspacing", Set<TX, "layer_text_charspacing", &TE::charSpacing>, 2},
    {"layer_text_linespacing", Set<TX, "layer_text_linespacing", &TE::lineSpacing>, 2},
    {"layer_text_framew", Set<TX, "layer_text_framew", &TE::frameWidth>, 2},
    {"layer_text_frameh", Set<TX, "layer_text_frameh", &TE::frameHeight>, 2},
    {"layer_text_wrap", Set<TX, "layer_text_wrap", &TE::wrap>, 2},
    {"layer_text_get_x", Get<TX, "layer_text_get_x", &TE::x, 0>, 1},
    {"layer_text_get_y", Get<TX, "layer_text_get_y", &TE::y, 0>, 1},
    {"layer_text_get_angle", Get<TX, "layer_text_get_angle", &TE::angle, 0>, 1},
    {"layer_text_get_xscale", Get<TX, "layer_text_get_xscale", &TE::xscale, 1>, 1},
    {"layer_text_get_yscale", Get<TX, "layer_text_get_yscale", &TE::yscale, 1>, 1},
    {"layer_text_get_blend", Get<TX, "layer_text_get_blend", &TE::blend, 16777215>, 1},
    {"layer_text_get_alpha", Get<TX, "layer_text_get_alpha", &TE::alpha, 1>, 1},
    {"layer_text_get_font", F_LayerTextGetFont, 1},
    {"layer_text_get_xorigin", Get<TX, "layer_text_get_xorigin", &TE::xorigin, 0>, 1},
    {"layer_text_get_yorigin", Get<TX, "layer_text_get_yorigin", &TE::yorigin, 0>, 1},
    {"layer_text_get_text", F_LayerTextGetText, 1},
    {"layer_text_get_halign", F_LayerTextGetHalign, 1},
    {"layer_text_get_valign", F_LayerTextGetValign, 1},
    {"layer_text_get_charspacing", Get<TX, "layer_text_get_charspacing", &TE::charSpacing, 0>, 1},
    {"layer_text_get_linespacing", Get<TX, "layer_text_get_linespacing", &TE::lineSpacing, 0>, 1},
    {"layer_text_get_framew", Get<TX, "layer_text_get_framew", &TE::frameWidth, -1>, 1},
    {"layer_text_get_frameh", Get<TX, "layer_text_get_frameh", &TE::frameHeight, -1>, 1},
    {"layer_text_get_wrap", Get<TX, "layer_text_get_wrap", &TE::wrap, 0>, 1},

    {"layer_tile_create", F_LayerTileCreate, 8},
    {"layer_tile_destroy", Destroy<"layer_tile_destroy">, 1},
    {"layer_tile_exists", F_LayerTileExists, 2},
    {"layer_tile_change", Set<TI, "layer_tile_change", &TL::spriteIndex>, 2},
    {"layer_tile_region", F_LayerTileRegion, 5},
    {"layer_tile_visible", F_LayerTileVisible, 2},
    {"layer_tile_x", Set<TI, "layer_tile_x", &TL::x>, 2},
    {"layer_tile_y", Set<TI, "layer_tile_y", &TL::y>, 2},
    {"layer_tile_xscale", Set<TI, "layer_tile_xscale", &TL::xscale>, 2},
    {"layer_tile_yscale", Set<TI, "layer_tile_yscale", &TL::yscale>, 2},
    {"layer_tile_blend", Set<TI, "layer_tile_blend", &TL::blend>, 2},
    {"layer_tile_alpha", Set<TI, "layer_tile_alpha", &TL::alpha>, 2},
    {"layer_tile_get_sprite", Get<TI, "layer_tile_get_sprite", &TL::spriteIndex, -1>, 1},
    {"layer_tile_get_region", F_LayerTileGetRegion, 1},
    {"layer_tile_get_visible", Get<TI, "layer_tile_get_visible", &TL::visible, 0>, 1},
    {"layer_tile_get_x", Get<TI, "layer_tile_get_x", &TL::x, 0>, 1},
    {"layer_tile_get_y", Get<TI, "layer_tile_get_y", &TL::y, 0>, 1},
    {"layer_tile_get_xscale", Get<TI, "layer_tile_get_xscale", &TL::xscale, 1>, 1},
    {"layer_tile_get_yscale", Get<TI, "layer_tile_get_yscale", &TL::yscale, 1>, 1},
    {"layer_tile_get_blend", Get<TI, "layer_tile_get_blend", &TL::blend, 0>, 1},
    {"layer_tile_get_alpha", Get<TI, "layer_tile_get_alpha", &TL::alpha, 0>, 1},

    {"layer_sequence_create", F_LayerSequenceCreate, 4},
    {"layer_sequence_destroy", F_LayerSequenceDestroy, 1},
    {"layer_sequence_exists", Exists<SQ, "layer_sequence_exists">, 2},
    {"layer_sequence_x", SetMarked<"layer_sequence_x", &QE::x, kSequenceMarkPosition>, 2},
    {"layer_sequence_y", SetMarked<"layer_sequence_y", &QE::y, kSequenceMarkPosition>, 2},
    {"layer_sequence_angle", SetMarked<"layer_sequence_angle", &QE::angle, kSequenceMarkRotation>, 2},
    {"layer_sequence_xscale", SetMarked<"layer_sequence_xscale", &QE::xscale, kSequenceMarkScale>, 2},
    {"layer_sequence_yscale", SetMarked<"layer_sequence_yscale", &QE::yscale, kSequenceMarkScale>, 2},
    {"layer_sequence_headpos", F_LayerSequenceHeadpos, 2},
    {"layer_sequence_headdir", F_LayerSequenceHeaddir, 2},
    {"layer_sequence_speedscale", F_LayerSequenceSpeedscale, 2},
    {"layer_sequence_pause", F_LayerSequencePause, 1},
    {"layer_sequence_play", F_LayerSequencePlay, 1},
    {"layer_sequence_get_x", Get<SQ, "layer_sequence_get_x", &QE::x, -1>, 1},
    {"layer_sequence_get_y", Get<SQ, "layer_sequence_get_y", &QE::y, -1>, 1},
    {"layer_sequence_get_angle", Get<SQ, "layer_sequence_get_angle", &QE::angle, -1>, 1},
    {"layer_sequence_get_xscale", Get<SQ, "layer_sequence_get_xscale", &QE::xscale, -1>, 1},
    {"layer_sequence_get_yscale", Get<SQ, "layer_sequence_get_yscale", &QE::yscale, -1>, 1},
    {"layer_sequence_get_headpos", GetInstanceField<"layer_sequence_get_headpos", &QI::m_headPosition, -1>,
     1},
    {"layer_sequence_get_headdir", GetInstanceField<"layer_sequence_get_headdir", &QI::m_headDirection, 1>,
     1},
    {"layer_sequence_get_speedscale",
     GetInstanceField<"layer_sequence_get_speedscale", &QI::m_speedScale, -1>, 1},
    {"layer_sequence_is_paused", GetInstanceField<"layer_sequence_is_paused", &QI::m_paused, -1>, 1},
    {"layer_sequence_is_finished", GetInstanceField<"layer_sequence_is_finished", &QI::m_finished, -1>, 1},
    {"layer_sequence_get_instance", F_LayerSequenceGetInstance, 1},
    {"layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1},
    {"layer_sequence_get_length", F_LayerSequenceGetLength, 1},
};

} // namespace

// The rows and routines above are local to this source file; this object is how the rest of the
// program reaches them. kRows has static storage, so it stays valid for the whole run.
const BuiltinRows kLayerElementBuiltins{kRows};
