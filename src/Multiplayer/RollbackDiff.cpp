// The sync-test state diff: prints where a re-simulated state differs from
// the state first saved for its frame.
//
// Both states are read into detached instances (reference values keep
// their positions), then compared instance by instance, field by field, and
// variable by variable through arrays, structs, methods and curves, each
// difference a console line naming the instance's position, its object and
// the path of the value ("varMap.enemies[2].varMap.hp"). The base state's
// value is printed first. An array or object already visited on either side
// is not compared again, which ends cycles; seen on one side only, the two
// states are linked differently. Values of different kinds are reported and
// not compared further. Nothing in the game changes.
#include "Base/IBuffer.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Multiplayer/RollbackState.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Platform/Console.h"
#include "Sequences/AnimCurve.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

// Walks two sets of detached instances side by side and prints what differs. CompareInstances
// starts the walk for one pair; CompareValues is the hub that arrays, variables and bound method
// selves come back to, and it alone consults the set of visited locations. One object has to serve
// a whole diff, because that set spans all instance pairs. It holds bare addresses and owns
// nothing, so both sets of instances must stay alive while it is in use.
class RollbackStateDiff {
public:
    void CompareInstances(int32_t position, const CInstance* a, const CInstance* b);

    void CompareValues(int32_t position, const char* objectName, const std::string& path, const RValue& a,
                       const RValue& b);
    void CompareObjects(int32_t position, const char* objectName, const std::string& path, const RValue& a,
                        const RValue& b);
    void CompareVariableMaps(int32_t position, const char* objectName, const std::string& path,
                             const PropertyMap* a, const PropertyMap* b);
    void CompareArrays(int32_t position, const char* objectName, const std::string& path, const ValueArray* a,
                       const ValueArray* b);
    void CompareAnimCurves(int32_t position, const char* objectName, const std::string& path,
                           const CAnimCurve* a, const CAnimCurve* b);
    void CompareCurveChannels(int32_t position, const char* objectName, const std::string& path,
                              const CAnimCurveChannel* a, const CAnimCurveChannel* b);
    void CompareCurvePoints(int32_t position, const char* objectName, const std::string& path,
                            const CCurvePoint* a, const CCurvePoint* b);

    // Compares by content, not by address. Null is read as the empty string, so null against ""
    // prints nothing and the %s arguments are never null.
    void CompareStrings(int32_t position, const char* objectName, const char* label, const char* a,
                        const char* b) {
        if (a == nullptr) a = "";
        if (b == nullptr) b = "";
        if (std::strcmp(a, b) != 0)
            DebugConsole->Output("Instance %d (%s) diff in %s: %s %s\n", position, objectName, label, a, b);
    }
    void CompareInts(int32_t position, const char* objectName, const char* label, int32_t a, int32_t b) {
        if (a != b)
            DebugConsole->Output("Instance %d (%s) diff in %s: %d %d\n", position, objectName, label, a, b);
    }
    // Exact comparison without a tolerance: any inequality between the two floats is printed. A
    // NaN on either side is printed too, even when both sides hold NaN, so a NaN in the state
    // shows up here even where the re-simulation reproduced it.
    void CompareFloats(int32_t position, const char* objectName, const char* label, float a, float b) {
        if (a != b || std::isnan(a) || std::isnan(b))
            DebugConsole->Output("Instance %d (%s) diff in %s: %f %f\n", position, objectName, label,
                                 static_cast<double>(a), static_cast<double>(b));
    }
    // The unsigned twin of CompareInts, for flag words and colours: a value with its top bit set
    // prints as a large positive number instead of a negative one.
    void CompareWords(int32_t position, const char* objectName, const char* label, uint32_t a, uint32_t b) {
        if (a != b)
            DebugConsole->Output("Instance %d (%s) diff in %s: %u %u\n", position, objectName, label, a, b);
    }

private:
    // True when the location was seen before (it is entered otherwise).
    bool Seen(const void* location) { return !m_seen.insert(location).second; }

    // Locations from both sides go into this one set. It is not cleared between instances, so an
    // array held by two instances is walked once, under the position of the first instance that
    // reaches it.
    std::unordered_set<const void*> m_seen;
};

// The location a value's payload lives at, for the seen set: the array or
// object it holds; null for values that share nothing.
const void* SharedLocation(const RValue& value) {
    // Bits of the kind outside KIND_MASK don't matter here. Strings fall under the default, so
    // they are compared by content each time they turn up and can't cause a graph structure line.
    switch (value.kind & KIND_MASK) {
    case VALUE_ARRAY:
        return value.pArray;
    case VALUE_OBJECT:
        return value.pObject;
    default:
        return nullptr;
    }
}

// Compares the built-in fields first, then the alarms, the path state and last the variables. A
// difference doesn't stop the walk, so one call can print many lines. Both pointers are
// dereferenced at once and must not be null.
void RollbackStateDiff::CompareInstances(int32_t position, const CInstance* a, const CInstance* b) {
    // The name comes from the base side and labels every line for this pair, also when the two
    // object indices differ. It goes to %s, hence the empty string in place of null.
    const char* name = GetObjectName(a->object_index);
    if (name == nullptr) name = "";
    CompareWords(position, name, "m_Instflags", a->m_flags, b->m_flags);
    CompareInts(position, name, "i_objectindex", a->object_index, b->object_index);
    CompareInts(position, name, "i_spriteindex", a->sprite_index, b->sprite_index);
    // Pairs a printed label with a pointer to a float member, so one loop can read the same field
    // from both instances with a->*f.field. A field of another type can't go into these tables and
    // needs its own call.
    struct FloatField {
        const char* label;
        float CInstance::*field;
    };
    // Table order is print order. The fields are split over two tables so that the blend, mask and
    // depth lines come out between the image fields and the motion fields.
    static const FloatField kImageFields[] = {
        {"i_sequencePos", &CInstance::m_sequencePosition},
        {"i_lastSequencePos", &CInstance::m_sequencePreviousPosition},
        {"i_sequenceDir", &CInstance::m_sequenceDirection},
        {"i_imageindex", &CInstance::image_index},
        {"i_imagespeed", &CInstance::image_speed},
        {"i_imagescalex", &CInstance::image_xscale},
        {"i_imagescaley", &CInstance::image_yscale},
        {"i_imageangle", &CInstance::image_angle},
        {"i_imagealpha", &CInstance::image_alpha},
    };
    for (const FloatField& f : kImageFields)
        CompareFloats(position, name, f.label, a->*f.field, b->*f.field);
    CompareWords(position, name, "i_imageblend", a->image_blend, b->image_blend);
    CompareInts(position, name, "i_maskindex", a->mask_index, b->mask_index);
    CompareFloats(position, name, "i_depth", a->depth, b->depth);
    static const FloatField kMotionFields[] = {
        {"i_x", &CInstance::x},
        {"i_y", &CInstance::y},
        {"i_xstart", &CInstance::xstart},
        {"i_ystart", &CInstance::ystart},
        {"i_xprevious", &CInstance::xprevious},
        {"i_yprevious", &CInstance::yprevious},
        {"i_direction", &CInstance::direction},
        {"i_speed", &CInstance::speed},
        {"i_friction", &CInstance::friction},
        {"i_gravitydir", &CInstance::gravity_direction},
        {"i_gravity", &CInstance::gravity},
        {"i_hspeed", &CInstance::hspeed},
        {"i_vspeed", &CInstance::vspeed},
        {"i_bbox.left", &CInstance::bbox_left},
        {"i_bbox.right", &CInstance::bbox_right},
        {"i_bbox.top", &CInstance::bbox_top},
        {"i_bbox.bottom", &CInstance::bbox_bottom},
    };
    for (const FloatField& f : kMotionFields)
        CompareFloats(position, name, f.label, a->*f.field, b->*f.field);
    // The persistent bit is part of the flag word compared above, so a change in it prints twice:
    // once as two whole words under m_Instflags, and here as a plain 0 or 1.
    CompareInts(position, name, "persistent", (a->m_flags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0,
                (b->m_flags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
    // The alarms share one label, so two differing alarms give two "timer[]" lines, in the order
    // of their indices.
    for (int32_t i = 0; i < kInstanceAlarmCount; ++i)
        CompareInts(position, name, "timer[]", a->m_alarms[i], b->m_alarms[i]);

    // An instance may have no path state. Two nulls count as equal, and a state on one side only
    // is reported as existing (1) or not (0), since there is nothing to compare its fields with.
    const CInstancePathState* pa = a->m_pPathState;
    const CInstancePathState* pb = b->m_pPathState;
    if (pa != nullptr && pb != nullptr) {
        CompareInts(position, name, "pPath->i_pathindex", pa->m_pathIndex, pb->m_pathIndex);
        CompareFloats(position, name, "pPath->i_pathposition", pa->m_position, pb->m_position);
        CompareFloats(position, name, "pPath->i_pathpositionprevious", pa->m_previousPosition,
                      pb->m_previousPosition);
        CompareFloats(position, name, "pPath->i_pathspeed", pa->m_speed, pb->m_speed);
        CompareFloats(position, name, "pPath->i_pathscale", pa->m_scale, pb->m_scale);
        CompareFloats(position, name, "pPath->i_pathorientation", pa->m_orientation, pb->m_orientation);
        CompareInts(position, name, "pPath->i_pathend", pa->m_endAction, pb->m_endAction);
        CompareFloats(position, name, "pPath->i_pathxstart", pa->m_originX, pb->m_originX);
        CompareFloats(position, name, "pPath->i_pathystart", pa->m_originY, pb->m_originY);
        CompareInts(position, name, "pPath->i_timelineindex", pa->m_timelineIndex, pb->m_timelineIndex);
        CompareFloats(position, name, "pPath->i_timelineprevposition", pa->m_timelinePreviousPosition,
                      pb->m_timelinePreviousPosition);
        CompareFloats(position, name, "pPath->i_timelineposition", pa->m_timelinePosition,
                      pb->m_timelinePosition);
        CompareFloats(position, name, "pPath->i_timelinespeed", pa->m_timelineSpeed, pb->m_timelineSpeed);
    } else if (pa != nullptr || pb != nullptr) {
        DebugConsole->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", position,
                             pa != nullptr ? 1 : 0, pb != nullptr ? 1 : 0);
    }
    CompareInts(position, name, "m_nMouseOver", static_cast<int16_t>(a->m_mouseOverState),
                static_cast<int16_t>(b->m_mouseOverState));
    CompareFloats(position, name, "i_lastImageNumber", a->m_lastFrameCount, b->m_lastFrameCount);

    // "varMap" is the root of each value path. The deeper calls append to it: a variable adds a
    // dot and its name, an array element its index in brackets, and an object ".varMap".
    const PropertyMap* ma = a->m_propertyMap;
    const PropertyMap* mb = b->m_propertyMap;
    if (ma != nullptr && mb != nullptr)
        CompareVariableMaps(position, name, "varMap", ma, mb);
    else if (ma != nullptr || mb != nullptr)
        DebugConsole->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n",
                             position, ma != nullptr ? 1u : 0u, mb != nullptr ? 1u : 0u);
}

// The recursive step for a single value. The kinds are checked first, then the visited set, and
// only then the payload; the later steps rely on both values having the same kind.
void RollbackStateDiff::CompareValues(int32_t position, const char* objectName, const std::string& path,
                                      const RValue& a, const RValue& b) {
    // The whole kind field is compared, including bits that KIND_MASK removes in the switch below,
    // so two values of the same basic type with different extra bits are reported here.
    if (a.kind != b.kind) {
        // Values of different kinds are not compared further: neither
        // payload means anything as the other's kind.
        DebugConsole->Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", position, objectName,
                             path.c_str(), static_cast<int32_t>(a.kind), static_cast<int32_t>(b.kind));
        return;
    }
    const void* la = SharedLocation(a);
    const void* lb = SharedLocation(b);
    if (la != nullptr || lb != nullptr) {
        // Seen also enters the location, so both sides are looked up before either result is used;
        // otherwise one side could be missing from the set later. A null payload is not entered
        // and counts as unseen.
        const bool seenA = la != nullptr && Seen(la);
        const bool seenB = lb != nullptr && Seen(lb);
        // Example: a struct holds a method bound to that same struct. The struct is entered on the
        // way in, and when the walk comes back to it through the bound self, both sides are seen
        // and the recursion ends.
        if (seenA && seenB) return;
        // Example: in the base state two variables share one array, in the rollback state each has
        // its own equal copy. At the second variable the base array is already seen and the second
        // copy is not, so this prints 1 and 0 although the contents match.
        if (seenA != seenB) {
            DebugConsole->Output("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback "
                                 "instance seens: %u\n",
                                 position, objectName, seenA ? 1u : 0u, seenB ? 1u : 0u);
            return;
        }
    }
    const char* label = path.c_str();
    switch (a.kind & KIND_MASK) {
    case VALUE_REAL:
        // Reals are narrowed to float before the comparison, so a difference below float precision
        // prints nothing: 16777216 and 16777217 both become 16777216.
        CompareFloats(position, objectName, label, static_cast<float>(a.val), static_cast<float>(b.val));
        return;
    case VALUE_BOOL:
        CompareInts(position, objectName, label, static_cast<int32_t>(a.val), static_cast<int32_t>(b.val));
        return;
    case VALUE_INT32:
        CompareInts(position, objectName, label, a.v32, b.v32);
        return;
    case VALUE_STRING:
        // Strings are read through RValueGetCString, and a null result is handled in
        // CompareStrings.
        CompareStrings(position, objectName, label, RValueGetCString(&a), RValueGetCString(&b));
        return;
    case VALUE_ARRAY:
        CompareArrays(position, objectName, path, a.pArray, b.pArray);
        return;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        // These three kinds are compared by their raw 64-bit payload; nothing they may refer to is
        // followed.
        if (a.v64 != b.v64)
            DebugConsole->Output("Instance %d (%s) diff in %s: %lu %lu\n", position, objectName, label,
                                 static_cast<unsigned long>(a.v64), static_cast<unsigned long>(b.v64));
        return;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        // The kind is the whole value here, and the kinds were found equal above.
        return;
    case VALUE_OBJECT:
        CompareObjects(position, objectName, path, a, b);
        return;
    default:
        // Reached for a kind that has no case above. A new value kind needs a case here, and also
        // one in SharedLocation if its payload can be shared or can contain itself.
        RaiseRuntimeError("Type unknown\n");
        return;
    }
}

void RollbackStateDiff::CompareArrays(int32_t position, const char* objectName, const std::string& path,
                                      const ValueArray* a, const ValueArray* b) {
    // Equal kinds don't rule out a null payload. Two nulls are equal; a single null is printed as
    // 0 against 1.
    if (a == nullptr && b == nullptr) return;
    if (a == nullptr || b == nullptr) {
        DebugConsole->Output("Instance %d (%s) diff in %s arrays: %d %d\n", position, objectName,
                             path.c_str(), a != nullptr ? 1 : 0, b != nullptr ? 1 : 0);
        return;
    }
    // With different lengths only the lengths are printed. This check also keeps the loop below,
    // which runs to the base length, inside both arrays.
    if (a->length != b->length) {
        DebugConsole->Output("Instance %d (%s) diff in %s array lengths: %d %d\n", position, objectName,
                             path.c_str(), a->length, b->length);
        return;
    }
    // Elements go back through CompareValues, so nested arrays are checked against the visited set
    // and an array that contains itself ends there.
    for (int32_t i = 0; i < a->length; ++i)
        CompareValues(position, objectName, path + "[" + std::to_string(i) + "]", a->items[i], b->items[i]);
}

// Compares two objects in two parts: first the state that belongs to their kind, then their
// variables. The caller has already entered both objects in the visited set, which keeps a
// reference back to them from recursing forever.
void RollbackStateDiff::CompareObjects(int32_t position, const char* objectName, const std::string& path,
                                       const RValue& av, const RValue& bv) {
    const VVObjectBase* a = av.pObject;
    const VVObjectBase* b = bv.pObject;
    if (a == nullptr && b == nullptr) return;
    if (a == nullptr || b == nullptr) {
        DebugConsole->Output("Instance %d (%s) diff in %s ojbs: %d %d\n", position, objectName, path.c_str(),
                             a != nullptr ? 1 : 0, b != nullptr ? 1 : 0);
        return;
    }
    // The casts below pick the type from the base object's kind alone, so unequal kinds have to
    // leave before the switch.
    if (a->m_kind != b->m_kind) {
        DebugConsole->Output("Instance %d (%s) diff in %s kind: %u %u\n", position, objectName, path.c_str(),
                             static_cast<uint32_t>(a->m_kind), static_cast<uint32_t>(b->m_kind));
        return;
    }
    // The cases end in break rather than return, so methods and curve objects have their variables
    // compared afterwards as well. Other kinds have only their variables compared.
    switch (a->m_kind) {
    case OBJECT_KIND_SCRIPTREF:
        // The bound self is compared under the method's own path, so a difference inside it reads
        // as if it belonged to the method.
        CompareValues(position, objectName, path, static_cast<const CScriptRef*>(a)->m_boundSelf,
                      static_cast<const CScriptRef*>(b)->m_boundSelf);
        break;
    case kObjectKindAnimCurve:
        CompareAnimCurves(position, objectName, path, static_cast<const CAnimCurve*>(a),
                          static_cast<const CAnimCurve*>(b));
        break;
    case kObjectKindAnimCurveChannel:
        CompareCurveChannels(position, objectName, path, static_cast<const CAnimCurveChannel*>(a),
                             static_cast<const CAnimCurveChannel*>(b));
        break;
    case kObjectKindCurvePoint:
        CompareCurvePoints(position, objectName, path, static_cast<const CCurvePoint*>(a),
                           static_cast<const CCurvePoint*>(b));
        break;
    default:
        break;
    }
    // An instance object's variables are the live instance's, the same on
    // both sides.
    if (a->m_kind == OBJECT_KIND_INSTANCE) return;
    // Objects may have no variable map. As with instances, two nulls are equal and a map on one
    // side only is reported by existence.
    const PropertyMap* ma = a->m_propertyMap;
    const PropertyMap* mb = b->m_propertyMap;
    if (ma != nullptr && mb != nullptr)
        CompareVariableMaps(position, objectName, path + ".varMap", ma, mb);
    else if (ma != nullptr || mb != nullptr)
        DebugConsole->Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", position, objectName,
                             path.c_str(), ma != nullptr ? 1u : 0u, mb != nullptr ? 1u : 0u);
}

// Steps through both maps in their iteration order, entry against entry, without looking keys up.
// Example: base {x, y} and rollback {x} compares x, then finds the rollback side at its end and
// prints 1 and 0. The reverse leaves the loop after x and prints 0 and 1 at the bottom.
void RollbackStateDiff::CompareVariableMaps(int32_t position, const char* objectName, const std::string& path,
                                            const PropertyMap* a, const PropertyMap* b) {
    auto ia = a->begin();
    auto ib = b->begin();
    const auto ea = a->end();
    const auto eb = b->end();
    for (; ia != ea; ++ia, ++ib) {
        // Has to come before any use of ib, which must not be dereferenced at the end of its map.
        if (ib == eb) {
            DebugConsole->Output("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter "
                                 "state: %u\n",
                                 position, 1u, 0u);
            return;
        }
        // The path uses the base entry's name. A slot without a name gives an empty last part,
        // because appending a null pointer to a string is undefined.
        const char* nameA = GetVariableSlotName(ia->key);
        const std::string entryPath = path + "." + (nameA != nullptr ? nameA : "");
        // Values are compared only under equal keys. For unequal keys both ids are printed, and
        // both iterators still advance by one entry.
        if (ia->key == ib->key) {
            if (ia->value != nullptr && ib->value != nullptr)
                CompareValues(position, objectName, entryPath, *ia->value, *ib->value);
        } else {
            DebugConsole->Output("Instance %d (%s) diff in variable ids %s: %d %d\n", position, objectName,
                                 entryPath.c_str(), ia->key, ib->key);
        }
    }
    // A variable only the rollback side has is a difference too, also when
    // the base map is empty.
    if (ib != eb)
        DebugConsole->Output(
            "Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: "
            "%u\n",
            position, 0u, 1u);
}

// Reached from CompareObjects, so neither pointer is null. Channels and points are compared by
// direct calls that bypass the visited set; the nesting stops at the points, so no cycle can form.
void RollbackStateDiff::CompareAnimCurves(int32_t position, const char* objectName, const std::string& path,
                                          const CAnimCurve* a, const CAnimCurve* b) {
    // Name, channel count and load flag print under the same label, so only the order of the lines
    // and the kind of value tell them apart. The pointer stays valid because path outlives the
    // call.
    const char* label = path.c_str();
    CompareStrings(position, objectName, label, a->name, b->name);
    const auto countA = static_cast<int32_t>(a->channels.size());
    const auto countB = static_cast<int32_t>(b->channels.size());
    CompareInts(position, objectName, label, countA, countB);
    CompareInts(position, objectName, label, a->loadedFromFile ? 1 : 0, b->loadedFromFile ? 1 : 0);
    // CompareInts has already printed the two counts, so this leaves without a line of its own.
    // Going on could index past the end of the shorter list.
    if (countA != countB) return;
    for (int32_t i = 0; i < countA; ++i) {
        const CAnimCurveChannel* ca = a->channels[static_cast<size_t>(i)];
        const CAnimCurveChannel* cb = b->channels[static_cast<size_t>(i)];
        if (ca != nullptr && cb != nullptr)
            CompareCurveChannels(position, objectName, path + ".channels[" + std::to_string(i) + "]", ca, cb);
    }
}

// Called for a channel inside a curve and for a channel held directly by a variable. The path
// tells which: only the first ends in ".channels[i]".
void RollbackStateDiff::CompareCurveChannels(int32_t position, const char* objectName,
                                             const std::string& path, const CAnimCurveChannel* a,
                                             const CAnimCurveChannel* b) {
    const char* label = path.c_str();
    CompareStrings(position, objectName, label, a->name, b->name);
    CompareInts(position, objectName, label, a->type, b->type);
    CompareInts(position, objectName, label, a->iterations, b->iterations);
    const auto countA = static_cast<int32_t>(a->points.size());
    const auto countB = static_cast<int32_t>(b->points.size());
    CompareInts(position, objectName, label, countA, countB);
    // The unequal counts are already printed, and the loop below needs lists of equal length.
    if (countA != countB) return;
    for (int32_t i = 0; i < countA; ++i) {
        const CCurvePoint* pa = a->points[static_cast<size_t>(i)];
        const CCurvePoint* pb = b->points[static_cast<size_t>(i)];
        if (pa != nullptr && pb != nullptr)
            CompareCurvePoints(position, objectName, path + ".points[" + std::to_string(i) + "]", pa, pb);
    }
}

// The six floats print under one label in this order: position, value, incoming handle x and y,
// outgoing handle x and y.
void RollbackStateDiff::CompareCurvePoints(int32_t position, const char* objectName, const std::string& path,
                                           const CCurvePoint* a, const CCurvePoint* b) {
    const char* label = path.c_str();
    CompareFloats(position, objectName, label, a->posx, b->posx);
    CompareFloats(position, objectName, label, a->value, b->value);
    CompareFloats(position, objectName, label, a->handleInX, b->handleInX);
    CompareFloats(position, objectName, label, a->handleInY, b->handleInY);
    CompareFloats(position, objectName, label, a->handleOutX, b->handleOutX);
    CompareFloats(position, objectName, label, a->handleOutY, b->handleOutY);
}

// The frame at the start of a state (0 for a state too short to hold one).
uint64_t FrameOf(const uint8_t* bytes, int32_t length) {
    uint64_t frame = 0;
    // memcpy works for bytes of any alignment, where reading through a uint64_t pointer would not.
    // The length check protects the copy only as long as kRollbackHeaderBytes is at least the size
    // of the frame.
    if (length >= kRollbackHeaderBytes) std::memcpy(&frame, bytes, sizeof frame);
    return frame;
}

// The instances of a state read from a copy of its bytes; false (with the
// console line) when they could not be read.
bool ReadSide(const uint8_t* bytes, int32_t length, std::vector<CInstance*>* instances, const char* failure) {
    bool ok = false;
    // The state needs at least a full header. A shorter one, including an empty one, skips the
    // read and ends in the failure line.
    if (length >= kRollbackHeaderBytes) {
        // The reader gets its own copy of the whole state, so the caller's bytes stay untouched.
        Buffer_Standard buffer(length, BUFFER_KIND_FIXED, 1);
        std::memcpy(buffer.GetData(), bytes, static_cast<size_t>(length));
        // Skips the header, since the instance data starts behind it.
        buffer.Seek(0, kRollbackHeaderBytes);
        try {
            ok = ReadDetachedInstances(&buffer, instances);
        } catch (const VVQXLException&) {
            // An exception from the reader counts as a failed read, so a damaged state on one side
            // still lets the caller read the other side and print the end marker.
            ok = false;
        }
    }
    if (!ok) DebugConsole->Output("%s", failure);
    return ok;
}

} // namespace

// Goes from coarse to fine: first differing byte, frame, length, then the instances. The early
// checks need no parsing, so they still print when a state can't be read. A length of 0 is
// accepted, as no byte is then read.
void DiffRollbackStates(const uint8_t* base, int32_t baseLength, const uint8_t* rollback,
                        int32_t rollbackLength) {
    DebugConsole->Output("============= Diff =============\n");
    const int32_t shorter = baseLength < rollbackLength ? baseLength : rollbackLength;
    int32_t at = 0;
    // Stops at the first differing byte or at the end of the shorter state. Bytes 1 2 3 against 1
    // 2 4 give 2; equal states give their full length. The frame is part of the comparison, so two
    // full headers with different frames give a position below 8.
    while (at < shorter && base[at] == rollback[at])
        ++at;
    DebugConsole->Output("Diff at byte position %d\n", at);

    const uint64_t baseFrame = FrameOf(base, baseLength);
    const uint64_t rollbackFrame = FrameOf(rollback, rollbackLength);
    if (baseFrame != rollbackFrame)
        DebugConsole->Output("Diff in current frame: base: %llu rollback: %llu\n",
                             static_cast<unsigned long long>(baseFrame),
                             static_cast<unsigned long long>(rollbackFrame));
    if (baseLength != rollbackLength)
        DebugConsole->Output("Diff in state len: base: %d rollback: %d\n", baseLength, rollbackLength);
    std::vector<CInstance*> baseInstances;
    std::vector<CInstance*> rollbackInstances;
    // Both reads run before their results are combined, so two unreadable states print two failure
    // lines.
    const bool baseOk = ReadSide(base, baseLength, &baseInstances, "Couldn't deserialize orig instances\n");
    const bool rollbackOk =
        ReadSide(rollback, rollbackLength, &rollbackInstances, "Couldn't deserialize rollback instances\n");
    if (baseOk && rollbackOk) {
        // Instances are paired by position. With different counts, one extra instance could shift
        // all later pairs and report unrelated instances as different, so only the counts are
        // printed.
        if (baseInstances.size() != rollbackInstances.size()) {
            DebugConsole->Output("Diff in number of instances: %d != %d\n",
                                 static_cast<int32_t>(baseInstances.size()),
                                 static_cast<int32_t>(rollbackInstances.size()));
        } else {
            // One diff object for all pairs, so that sharing between instances is noticed. It goes
            // out of scope before the instances whose addresses it holds are deleted.
            RollbackStateDiff diff;
            for (size_t i = 0; i < baseInstances.size(); ++i)
                diff.CompareInstances(static_cast<int32_t>(i), baseInstances[i], rollbackInstances[i]);
        }
    }
    // Both lists are cleaned up here whatever the outcome above, also after a failed read or
    // unequal counts, because ReadSide leaves that to its caller.
    DeleteDetachedInstances(&baseInstances);
    DeleteDetachedInstances(&rollbackInstances);
    DebugConsole->Output("=========== End Diff ===========\n");
}
