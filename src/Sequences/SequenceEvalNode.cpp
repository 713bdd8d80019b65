// The script view of evaluation nodes: the "SequenceEvalNode" class, whose
// properties read every value of the node and write most of them between
// evaluations (each write sets the parameter's flag, as a parameter track
// would).
#include "Sequences/SequenceEval.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"

#include <iterator>

namespace {

// Shared by all nodes: BindEvalNodePrototype passes its address to ForgetWithRoots once and to
// BindClassPrototype on each call, so the pointer must stay at this one static location.
VVObjectBase* s_nodePrototype = nullptr;

// The kind tag is what makes the static_cast valid, so it is tested before the cast. A self that
// is no object or is of another kind gives null, and the getters and setters then return without
// touching the result or any node.
TrackEvalNode* NodeOf(CInstance* self) {
    VVObjectBase* object = AsObject(self);
    return object != nullptr && object->m_kind == kObjectKindEvalNode ? static_cast<TrackEvalNode*>(object)
                                                                      : nullptr;
}

// A node without a track answers -1, which lets the callers compare types without a null check of
// their own.
int32_t TrackType(const TrackEvalNode* node) {
    return node->track != nullptr ? node->track->type : -1;
}

bool IsTextNode(const TrackEvalNode* node) {
    return TrackType(node) == kTrackText;
}

// Getters receive the index as their first argument and may be called without any; no argument
// reads the property as a whole. Setters take theirs from a different place, see SetIndex.
int32_t GetIndex(int argc, RValue* args) {
    return argc > 0 ? PropertyIndexArgument(args[0]) : kArrayNoIndex;
}

// In a write args[0] is the new value and args[1] the index. The argument count is not looked at,
// so a setter must be called with both, the second one converting to kArrayNoIndex for a
// whole-property write.
int32_t SetIndex(RValue* args) {
    return PropertyIndexArgument(args[1]);
}

// Guard for properties that hold a single value. It raises the error itself and returns false, so
// callers only have to leave; they test the node first, which means a wrong self never gets as far
// as the index error.
bool NoIndex(int32_t index) {
    if (index == kArrayNoIndex) return true;
    RaiseRuntimeError("trying to index a property which is not an array");
    return false;
}

void ReturnReal(RValue& result, double value) {
    animcurve::SetReal(result, value);
}

// The array must be resized before the loop, because the items are written in place. Each item
// gets its value, flags and kind set directly, so nothing of an item's former type remains in
// those fields.
void ReturnRealArray(RValue& result, const float* values, int32_t count) {
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, count);
    for (int32_t i = 0; i < count; ++i) {
        array->items[i].val = values[i];
        array->items[i].flags = 0;
        array->items[i].kind = VALUE_REAL;
    }
}

// The array value of a whole-property write: its items when it has exactly
// `count`, else null.
const ValueArray* ArrayOfLength(const RValue& value, int32_t count) {
    // KIND_MASK strips the extra bits from the kind before the comparison. A value that only looks
    // like an array by its kind but has no array pointer is turned down here too.
    if ((value.kind & KIND_MASK) != VALUE_ARRAY || value.pArray == nullptr) return nullptr;
    const ValueArray* array = value.pArray;
    // The length must match exactly: for a count of 4, arrays of 3 and of 5 both give null.
    // Callers may therefore read items 0 to count - 1 without further checks. The array still
    // belongs to the value passed in.
    return array->items != nullptr && array->length == count ? array : nullptr;
}

// Plain numbers: the field, the flag a write sets, the origin override bit
// and whether a write rebuilds the matrix.
template <float TrackEvalValues::*Field, uint64_t kFlag, uint8_t kOverride, bool kRebuild>
void NumberGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // Only Field matters for reading. The other template arguments are there so that Number can
    // name the getter and the setter with the same list.
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(GetIndex(argc, args))) return;
    ReturnReal(result, node->values.*Field);
}

template <float TrackEvalValues::*Field, uint64_t kFlag, uint8_t kOverride, bool kRebuild>
void NumberSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(SetIndex(args))) return;
    // The new value has to be stored before the rebuild below, since RebuildNodeMatrix works from
    // the stored transform values.
    node->values.*Field = static_cast<float>(RValueToReal(&args[0]));
    // kOverride is 0 for most properties, and the line then changes nothing. The bits add up: a
    // write to xorigin and one to yorigin leave 1 | 2 = 3 among the override bits.
    node->values.overrideBits |= kOverride;
    // The rebuild starts from identity, so a matrix written through the "matrix" property is lost
    // as soon as a script writes posx, rotation or another property that rebuilds.
    if (kRebuild) RebuildNodeMatrix(node->values);
    // Related properties share a flag: writing posx alone sets kParamPosition, which covers posy
    // as well.
    node->values.setFlags |= kFlag;
}

// Results of one track type (the default for nodes of any other type).
template <int32_t TrackEvalValues::*Field, int32_t kType, int32_t kDefault>
void ResultGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(GetIndex(argc, args))) return;
    // The per-type fields mean something only on a node of the matching track type, so the type is
    // checked on each read. soundIndex on a graphic node gives -1 whatever the field holds, and
    // instanceID on any node but an instance track's gives -4.
    ReturnReal(result, TrackType(node) == kType ? node->values.*Field : kDefault);
}

// Scripts get either an object or the number -1 from this property: -1 when the node is not a
// sequence track's, and also when it is but its sequence pointer is still null.
void SequenceGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(GetIndex(argc, args))) return;
    if (TrackType(node) == kTrackSequence && node->values.sequence != nullptr)
        animcurve::SetObject(result, node->values.sequence);
    else
        ReturnReal(result, -1.0);
}

// Text layout values: read -1 and ignore writes on other nodes.
template <float TrackEvalValues::*Field, uint64_t kFlag>
void TextGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(GetIndex(argc, args))) return;
    ReturnReal(result, IsTextNode(node) ? node->values.*Field : -1.0);
}

template <float TrackEvalValues::*Field, uint64_t kFlag>
void TextSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    TrackEvalNode* node = NodeOf(self);
    // The index is checked before the track type, so an indexed write raises its error on a
    // non-text node as well, while a plain write there is silently ignored.
    if (node == nullptr || !NoIndex(SetIndex(args)) || !IsTextNode(node)) return;
    node->values.*Field = static_cast<float>(RValueToReal(&args[0]));
    node->values.setFlags |= kFlag;
}

// Creates the effect block on first use. Only setters call it, after the text check, so reading
// never allocates. A new block carries the struct's defaults, which scripts can notice: glowEnd
// reads 0 while there is no block, but 32 once a write to thickness has created one.
TextEffectParams& EffectsOf(TrackEvalNode* node) {
    if (node->values.textEffects == nullptr) node->values.textEffects = new TextEffectParams();
    return *node->values.textEffects;
}

template <float TextEffectParams::*Field, uint64_t kFlag>
void EffectGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(GetIndex(argc, args))) return;
    // Both conditions are needed before the pointer is followed: text nodes have no effect block
    // until one is written, and they read 0 until then.
    const bool has = IsTextNode(node) && node->values.textEffects != nullptr;
    ReturnReal(result, has ? node->values.textEffects->*Field : 0.0);
}

template <float TextEffectParams::*Field, uint64_t kFlag>
void EffectSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(SetIndex(args)) || !IsTextNode(node)) return;
    EffectsOf(node).*Field = static_cast<float>(RValueToReal(&args[0]));
    node->values.setFlags |= kFlag;
}

template <bool TextEffectParams::*Field>
void EnableGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(GetIndex(argc, args))) return;
    const bool has = IsTextNode(node) && node->values.textEffects != nullptr;
    ReturnReal(result, has && node->values.textEffects->*Field ? 1.0 : 0.0);
}

template <bool TextEffectParams::*Field>
void EnableSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(SetIndex(args)) || !IsTextNode(node)) return;
    // Switching an effect on or off goes through EffectsOf, so even writing false creates the
    // block, and the other effect values then read as their defaults.
    EffectsOf(node).*Field = RValueToBool(&args[0]);
}

// Text colours: the packed colour (alpha byte unused) and its alpha.
template <uint32_t TextEffectParams::*Colour, float TextEffectParams::*Alpha, uint64_t kFlag>
void TextColourGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr) return;
    const int32_t index = GetIndex(argc, args);
    // Zeroed at the start, so without an effect block a whole read gives four zeros. The order is
    // alpha, red, green, blue, as in ColourGet.
    float parts[4] = {};
    const bool has = IsTextNode(node) && node->values.textEffects != nullptr;
    if (has) {
        const TextEffectParams& e = *node->values.textEffects;
        const uint32_t packed = e.*Colour;
        parts[0] = e.*Alpha;
        // The lowest byte is red, then green, then blue. A packed 0x0000FF80 gives red 128 / 255
        // (about 0.5), green 1 and blue 0. The top byte is skipped because alpha comes from its
        // own field.
        for (int i = 0; i < 3; ++i)
            parts[i + 1] = static_cast<float>((packed >> (8 * i)) & 0xFFu) / 255.0f;
    }
    if (index == kArrayNoIndex) {
        ReturnRealArray(result, parts, 4);
    } else if (index >= 0 && index < 4) {
        ReturnReal(result, parts[index]);
    } else if (has) {
        // The range error is raised only when there is an effect block. On other nodes an index
        // outside 0 to 3 reads 0, just as an index inside the range does there.
        RaiseRuntimeError("trying to access index %d from an array with 4 elements", index);
    } else {
        ReturnReal(result, 0.0);
    }
}

// Truncates rather than rounds: 0.5 gives 127.5 and so 127, while 1.0 gives 255. Going through
// int64_t keeps small negative values convertible. Only the low byte is kept, so 1.5 gives 382 and
// then 126; there is no clamping.
uint32_t ColourByte(double value) {
    return static_cast<uint32_t>(static_cast<int64_t>(value * 255.0)) & 0xFFu;
}

template <uint32_t TextEffectParams::*Colour, float TextEffectParams::*Alpha, uint64_t kFlag>
void TextColourSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !IsTextNode(node)) return;
    TextEffectParams& e = EffectsOf(node);
    const int32_t index = SetIndex(args);
    if (index != kArrayNoIndex) {
        if (index < 0 || index > 3) {
            RaiseRuntimeError("Trying to access index %d from an array with 4 elements", index);
            return;
        }
        const double value = RValueToReal(&args[0]);
        // Element 0 is alpha, kept as a float at full precision. Elements 1 to 3 are red, green
        // and blue, each reduced to one byte of the packed colour.
        if (index == 0) {
            e.*Alpha = static_cast<float>(value);
        } else {
            const int shift = 8 * (index - 1);
            // Only the addressed byte is cleared and refilled. Index 2 gives a shift of 8, so
            // green in bits 8 to 15 changes while red, blue and the top byte stay. The shift binds
            // tighter than the |, so the new byte is moved into place before it is merged.
            e.*Colour = (e.*Colour & ~(0xFFu << shift)) | ColourByte(value) << shift;
        }
    } else if ((args[0].kind & KIND_MASK) == VALUE_ARRAY) {
        const ValueArray* array = ArrayOfLength(args[0], 4);
        if (array == nullptr) {
            RaiseRuntimeError("Invalid array passed to text colour property");
            return;
        }
        // The array has the element order that a whole read returns, so a value read from the
        // property can be written back. The packed colour is replaced entirely, which leaves its
        // top byte 0; no reader here uses that byte.
        e.*Alpha = static_cast<float>(RValueToReal(&array->items[0]));
        e.*Colour = ColourByte(RValueToReal(&array->items[1])) |
                    ColourByte(RValueToReal(&array->items[2])) << 8 |
                    ColourByte(RValueToReal(&array->items[3])) << 16;
    } else {
        // A plain number is taken as alpha, red, green, blue from the top byte down, and red and
        // blue change places for storage: 0x80FF4020 gives alpha 128 / 255 and the packed colour
        // 0x002040FF. The cast to unsigned keeps the shift by 24 from carrying a sign into alpha.
        const auto argb = static_cast<uint32_t>(RValueToInt32(&args[0]));
        e.*Alpha = static_cast<float>(argb >> 24) / 255.0f;
        e.*Colour = (argb >> 16 & 0xFFu) | (argb >> 8 & 0xFFu) << 8 | (argb & 0xFFu) << 16;
    }
    // Reached only by accepted writes; the error paths above return first and leave the flag as it
    // was.
    node->values.setFlags |= kFlag;
}

void MatrixGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr) return;
    const int32_t index = GetIndex(argc, args);
    if (index == kArrayNoIndex) {
        // Scripts receive the 16 elements as numbers in a result array, so changing that array
        // does not change the node. Elements 12 and 13 are the translation.
        ReturnRealArray(result, node->values.matrix, 16);
    } else if (index >= 0 && index < 16) {
        ReturnReal(result, node->values.matrix[index]);
    } else {
        RaiseRuntimeError("trying to access index %d from an array with 16 elements", index);
    }
}

// Writes the matrix alone and leaves posx, scalex, rotation and the rest as they are, so these can
// disagree with the matrix afterwards. Whole writes need an array of exactly 16 values; a plain
// number is rejected.
void MatrixSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    TrackEvalNode* node = NodeOf(self);
    if (node == nullptr) return;
    const int32_t index = SetIndex(args);
    if (index != kArrayNoIndex) {
        if (index < 0 || index >= 16) {
            RaiseRuntimeError("Trying to access index %d from an array with 16 elements", index);
            return;
        }
        node->values.matrix[index] = static_cast<float>(RValueToReal(&args[0]));
    } else {
        const ValueArray* array = ArrayOfLength(args[0], 16);
        if (array == nullptr) {
            RaiseRuntimeError("Invalid array passed to matrix property");
            return;
        }
        for (int32_t i = 0; i < 16; ++i)
            node->values.matrix[i] = static_cast<float>(RValueToReal(&array->items[i]));
    }
    // The matrix takes the place of position, scale and rotation together, so even a single
    // written element sets all three flags.
    node->values.setFlags |= kParamPosition | kParamScale | kParamRotation;
}

// Colours read and written as (alpha, red, green, blue) against the storage
// order (red, green, blue, alpha).
constexpr int kStorageOfArray[4] = {3, 0, 1, 2};

template <float (TrackEvalValues::*Field)[4], uint64_t kFlag>
void ColourGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr) return;
    const float* colour = node->values.*Field;
    const int32_t index = GetIndex(argc, args);
    if (index == kArrayNoIndex) {
        // Alpha is last in storage but first for scripts. The indexed read below makes the same
        // move through the table: index 0 reads colour[3] and index 1 reads colour[0].
        const float parts[4] = {colour[3], colour[0], colour[1], colour[2]};
        ReturnRealArray(result, parts, 4);
    } else if (index >= 0 && index < 4) {
        ReturnReal(result, colour[kStorageOfArray[index]]);
    } else {
        RaiseRuntimeError("trying to access index %d from an array with 4 elements", index);
    }
}

template <float (TrackEvalValues::*Field)[4], uint64_t kFlag>
void ColourSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    TrackEvalNode* node = NodeOf(self);
    if (node == nullptr) return;
    float* colour = node->values.*Field;
    const int32_t index = SetIndex(args);
    if (index != kArrayNoIndex) {
        if (index < 0 || index > 3) {
            RaiseRuntimeError("Trying to access index %d from an array with 4 elements", index);
            return;
        }
        colour[kStorageOfArray[index]] = static_cast<float>(RValueToReal(&args[0]));
        return;
    }
    if ((args[0].kind & KIND_MASK) == VALUE_ARRAY) {
        const ValueArray* array = ArrayOfLength(args[0], 4);
        if (array == nullptr) {
            // The function serves both colour properties, and kFlag is what tells the two
            // instantiations apart when choosing the message.
            RaiseRuntimeError(kFlag == kParamBlendMultiply ? "Invalid array passed to colorMultiply property"
                                                           : "Invalid array passed to colorAdd property");
            return;
        }
        // Unlike text colours, these stay floats with no reduction to bytes or limit on the range,
        // so values above 1 or below 0 are stored as given.
        for (int i = 0; i < 4; ++i)
            colour[kStorageOfArray[i]] = static_cast<float>(RValueToReal(&array->items[i]));
    } else {
        // 0xFF336699 gives alpha 1, red 51 / 255 = 0.2, green 0.4 and blue 0.6. The unsigned cast
        // matters because the conversion yields a signed number, which a high alpha can make
        // negative.
        const auto argb = static_cast<uint32_t>(RValueToInt32(&args[0]));
        colour[3] = static_cast<float>(argb >> 24) / 255.0f;
        colour[0] = static_cast<float>(argb >> 16 & 0xFFu) / 255.0f;
        colour[1] = static_cast<float>(argb >> 8 & 0xFFu) / 255.0f;
        colour[2] = static_cast<float>(argb & 0xFFu) / 255.0f;
    }
    node->values.setFlags |= kFlag;
}

void TrackGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(GetIndex(argc, args))) return;
    if (node->track != nullptr)
        animcurve::SetObject(result, node->track);
    else
        ReturnReal(result, -1.0);
}

// Gives the enclosing evaluation node, or the number -1 when parentNode is null, so scripts
// climbing the tree must test for that before going on.
void ParentGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr || !NoIndex(GetIndex(argc, args))) return;
    if (node->parentNode != nullptr)
        animcurve::SetObject(result, node->parentNode);
    else
        ReturnReal(result, -1.0);
}

void ChildrenGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const TrackEvalNode* node = NodeOf(self);
    if (node == nullptr) return;
    // The children form a singly linked list with no stored length, so each read walks it once,
    // indexed reads included, to learn the size for the array or the range check.
    int32_t count = 0;
    for (const TrackEvalNode* child = node->firstChild; child != nullptr; child = child->nextSibling)
        ++count;
    const int32_t index = GetIndex(argc, args);
    if (index == kArrayNoIndex) {
        ValueArray* array = MakeArrayResult(result);
        ResizeArray(array, count);
        int32_t i = 0;
        // The array refers to the nodes themselves, in sibling order. Its size comes from the
        // count above, so the list must not change between the two walks.
        for (TrackEvalNode* child = node->firstChild; child != nullptr; child = child->nextSibling, ++i) {
            array->items[i].pObject = child;
            array->items[i].flags = 0;
            array->items[i].kind = VALUE_OBJECT;
        }
        return;
    }
    // This check is what lets the walk below follow nextSibling without testing for null: with 3
    // children the largest index is 2, which takes two steps and ends on the last child.
    if (index < 0 || index >= count) {
        RaiseRuntimeError("trying to access index %d from an array with %d elements", index, count);
        return;
    }
    TrackEvalNode* child = node->firstChild;
    for (int32_t i = 0; i < index; ++i)
        child = child->nextSibling;
    animcurve::SetObject(result, child);
}

using V = TrackEvalValues;
using E = TextEffectParams;

// Builds the table row for a plain number. The defaults suit values such as gain, which neither
// mark an override nor enter the matrix; transform values pass true for kRebuild.
template <float V::*F, uint64_t kFlag, uint8_t kOverride = 0, bool kRebuild = false>
constexpr ClassPropertyEntry Number(const char* name) {
    return {name, NumberGet<F, kFlag, kOverride, kRebuild>, NumberSet<F, kFlag, kOverride, kRebuild>};
}

// The names are what scripts use, and both spellings of a colour property share one getter and
// setter pair. Rows with nullptr have no setter. The text effect flags are written as literals
// from bit 24 upwards, just above kParamParagraphSpacing at bit 23, and pass bit 31, hence the
// 64-bit constants. Both shadow offsets share one flag.
const ClassPropertyEntry kNodeProperties[] = {
    Number<&V::posx, kParamPosition, 0, true>("posx"),
    Number<&V::posy, kParamPosition, 0, true>("posy"),
    Number<&V::rotation, kParamRotation, 0, true>("rotation"),
    Number<&V::scalex, kParamScale, 0, true>("scalex"),
    Number<&V::scaley, kParamScale, 0, true>("scaley"),
    Number<&V::xorigin, kParamOrigin, kOverrideXOrigin, true>("xorigin"),
    Number<&V::yorigin, kParamOrigin, kOverrideYOrigin, true>("yorigin"),
    Number<&V::gain, kParamGain>("gain"),
    Number<&V::pitch, kParamPitch>("pitch"),
    Number<&V::falloffRef, kParamFalloff>("falloffRef"),
    Number<&V::falloffMax, kParamFalloff>("falloffMax"),
    Number<&V::falloffFactor, kParamFalloff>("falloffFactor"),
    Number<&V::imageIndex, kParamImageIndex, kOverrideImageIndex>("imageindex"),
    Number<&V::imageSpeed, kParamImageSpeed, kOverrideImageSpeed>("imagespeed"),
    {"matrix", MatrixGet, MatrixSet},
    {"colormultiply", ColourGet<&V::colourMultiply, kParamBlendMultiply>,
     ColourSet<&V::colourMultiply, kParamBlendMultiply>},
    {"colourmultiply", ColourGet<&V::colourMultiply, kParamBlendMultiply>,
     ColourSet<&V::colourMultiply, kParamBlendMultiply>},
    {"coloradd", ColourGet<&V::colourAdd, kParamBlendAdd>, ColourSet<&V::colourAdd, kParamBlendAdd>},
    {"colouradd", ColourGet<&V::colourAdd, kParamBlendAdd>, ColourSet<&V::colourAdd, kParamBlendAdd>},
    {"spriteIndex", ResultGet<&V::spriteIndex, kTrackGraphic, -1>, nullptr},
    {"emitterIndex", ResultGet<&V::emitterIndex, kTrackAudio, -1>, nullptr},
    {"soundIndex", ResultGet<&V::soundIndex, kTrackAudio, -1>, nullptr},
    {"instanceID", ResultGet<&V::instanceID, kTrackInstance, -4>, nullptr},
    {"sequenceID", ResultGet<&V::sequenceID, kTrackSequence, -1>, nullptr},
    {"sequence", SequenceGet, nullptr},
    {"frameSizeX", TextGet<&V::frameSizeX, kParamFrameSize>, TextSet<&V::frameSizeX, kParamFrameSize>},
    {"frameSizeY", TextGet<&V::frameSizeY, kParamFrameSize>, TextSet<&V::frameSizeY, kParamFrameSize>},
    {"characterSpacing", TextGet<&V::characterSpacing, kParamCharacterSpacing>,
     TextSet<&V::characterSpacing, kParamCharacterSpacing>},
    {"lineSpacing", TextGet<&V::lineSpacing, kParamLineSpacing>, TextSet<&V::lineSpacing, kParamLineSpacing>},
    {"paragraphSpacing", TextGet<&V::paragraphSpacing, kParamParagraphSpacing>,
     TextSet<&V::paragraphSpacing, kParamParagraphSpacing>},
    {"thickness", EffectGet<&E::thickness, 0x1000000ull>, EffectSet<&E::thickness, 0x1000000ull>},
    {"coreColor", TextColourGet<&E::coreColour, &E::coreAlpha, 0x2000000ull>,
     TextColourSet<&E::coreColour, &E::coreAlpha, 0x2000000ull>},
    {"coreColour", TextColourGet<&E::coreColour, &E::coreAlpha, 0x2000000ull>,
     TextColourSet<&E::coreColour, &E::coreAlpha, 0x2000000ull>},
    {"glowStart", EffectGet<&E::glowStart, 0x4000000ull>, EffectSet<&E::glowStart, 0x4000000ull>},
    {"glowEnd", EffectGet<&E::glowEnd, 0x8000000ull>, EffectSet<&E::glowEnd, 0x8000000ull>},
    {"glowColor", TextColourGet<&E::glowColour, &E::glowAlpha, 0x10000000ull>,
     TextColourSet<&E::glowColour, &E::glowAlpha, 0x10000000ull>},
    {"glowColour", TextColourGet<&E::glowColour, &E::glowAlpha, 0x10000000ull>,
     TextColourSet<&E::glowColour, &E::glowAlpha, 0x10000000ull>},
    {"outlineDist", EffectGet<&E::outlineDist, 0x20000000ull>, EffectSet<&E::outlineDist, 0x20000000ull>},
    {"outlineColor", TextColourGet<&E::outlineColour, &E::outlineAlpha, 0x40000000ull>,
     TextColourSet<&E::outlineColour, &E::outlineAlpha, 0x40000000ull>},
    {"outlineColour", TextColourGet<&E::outlineColour, &E::outlineAlpha, 0x40000000ull>,
     TextColourSet<&E::outlineColour, &E::outlineAlpha, 0x40000000ull>},
    {"shadowSoftness", EffectGet<&E::shadowSoftness, 0x80000000ull>,
     EffectSet<&E::shadowSoftness, 0x80000000ull>},
    {"shadowOffsetX", EffectGet<&E::shadowOffsetX, 0x100000000ull>,
     EffectSet<&E::shadowOffsetX, 0x100000000ull>},
    {"shadowOffsetY", EffectGet<&E::shadowOffsetY, 0x100000000ull>,
     EffectSet<&E::shadowOffsetY, 0x100000000ull>},
    {"shadowColor", TextColourGet<&E::shadowColour, &E::shadowAlpha, 0x200000000ull>,
     TextColourSet<&E::shadowColour, &E::shadowAlpha, 0x200000000ull>},
    {"shadowColour", TextColourGet<&E::shadowColour, &E::shadowAlpha, 0x200000000ull>,
     TextColourSet<&E::shadowColour, &E::shadowAlpha, 0x200000000ull>},
    {"effectsEnabled", EnableGet<&E::effectsEnabled>, EnableSet<&E::effectsEnabled>},
    {"glowEnabled", EnableGet<&E::glowEnabled>, EnableSet<&E::glowEnabled>},
    {"outlineEnabled", EnableGet<&E::outlineEnabled>, EnableSet<&E::outlineEnabled>},
    {"dropShadowEnabled", EnableGet<&E::dropShadowEnabled>, EnableSet<&E::dropShadowEnabled>},
    {"track", TrackGet, nullptr},
    {"parent", ParentGet, nullptr},
    {"activeTracks", ChildrenGet, nullptr},
};

} // namespace

void BindEvalNodePrototype(TrackEvalNode* node) {
    // A function-local static is initialised on the first call only, so the prototype pointer is
    // registered once however many nodes are bound. The comma expression merely supplies a value
    // to initialise it with.
    [[maybe_unused]] static const bool kForgotten = (ForgetWithRoots(&s_nodePrototype), true);
    // Runs for every node with the same prototype slot. The entry count is taken from the table
    // itself, so rows can be added there without a change here.
    node->BindClassPrototype(&s_nodePrototype, "SequenceEvalNode", "SequenceEvalNodePrototype",
                             kNodeProperties, static_cast<int>(std::size(kNodeProperties)));
}
