/*
 * Implements the script functions for particle types, systems, emitters and effects. A call finds
 * its function through the row table at the end, turns its script arguments into indices and
 * numbers with the helpers at the top, and passes them to the engine, the room placement or the
 * effects code. Functions that create something return a typed reference, which later calls check
 * against the tables. Raising an error may return to the caller here, so code after a raise still
 * has to leave with a defined result and without acting on the bad value.
 */
#include "Particles/ParticlesBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsMatrix.h"
#include "Particles/ParticleAssets.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticleEngine.h"
#include "Particles/ParticleInfo.h"
#include "Particles/ParticleRooms.h"
#include "Room/LayerMain.h"
#include "Room/LayerTarget.h"
#include "Room/RoomMain.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Args = RValue*;

// The checked arguments: a bad reference raises (and gives -1 when the
// error returns).
int32_t TypeArg(Args args, int n) {
    return GetArgRefIndex(args, n, kParticleTypeRefType, ParticleType_TableSize(), ParticleType_Table(),
                          false, false);
}
int32_t SystemArg(Args args, int n) {
    return GetArgRefIndex(args, n, kParticleSystemRefType, ParticleSystem_TableSize(), ParticleSystem_Table(),
                          false, false);
}
// Emitter slots belong to one system, so the system has to be read first and sets the range; a
// missing system gives 0 slots. No table is passed to the reference check, so
// ParticleEmitter_Exists does the final test: an index inside the range whose emitter doesn't
// exist still raises. The argument position n counts from 0, while the message counts from 1.
int32_t EmitterArg(Args args, int n, int32_t system) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    const int32_t slots = s == nullptr ? 0 : static_cast<int32_t>(s->emitters.size());
    const int32_t emitter = GetArgRefIndex(args, n, kParticleEmitterRefType, slots, nullptr, false, false);
    if (!ParticleEmitter_Exists(system, emitter))
        RaiseRuntimeError("%s argument %d invalid reference to (particle_emitter) - requested %d max is %d",
                          CurrentBuiltinName(), n + 1, emitter, slots);
    return emitter;
}
// Unchecked: a reference of any type or a number.
int32_t LooseIndex(Args args, int n) {
    return LowWord(GetArgRefValue(args, n, kParticleTypeRefType, true));
}
int32_t LooseIndexOf(Args args, int n, int32_t typeId) {
    const RValue& value = args[n];
    // A reference is taken by its index whatever its type, so the type id matters just for values
    // that are not references.
    if ((value.kind & KIND_MASK) == VALUE_REF) return LowWord(value.v64);
    return LowWord(GetArgRefValue(args, n, typeId, true));
}

// The layer a layer argument names in the layer target room; -1 after
// raising the message when there is none.
int32_t LayerArg(Args args, int n) {
    // The layer's id is returned instead of the pointer because the room functions look the layer
    // up again themselves. Callers treat a negative id as already reported.
    const CLayer* layer = GetTargetLayerArgument(args, n);
    if (layer != nullptr) return layer->id;
    if ((args[n].kind & KIND_MASK) == VALUE_STRING)
        RaiseRuntimeError("%s invalid argument %d layer name (%s) does not exist", CurrentBuiltinName(),
                          n + 1, GetArgString(args, n));
    else
        RaiseRuntimeError("%s invalid argument %d layer ID (%d) does not exist", CurrentBuiltinName(), n + 1,
                          LowWord(GetArgRefValue(args, n, kRefTypeLayer, true)));
    return -1;
}

// A count of particles one call asks for: past what a system may hold the
// call is refused with its error (false).
bool CountAllowed(double number) {
    // A number equal to the limit passes, and so does a negative one; the engine functions get
    // those as they are. The parameter is a double so that both whole counts and large script
    // numbers can be compared and printed before any narrowing.
    if (!(number > kMaxSystemParticles)) return true;
    RaiseRuntimeError("%s - %.0f particles are past the limit of %d a system holds", CurrentBuiltinName(),
                      number, kMaxSystemParticles);
    return false;
}

// The range is tested on the 64-bit value before the cast. Otherwise 4294967296 would be cut to 0
// and could pass for asset 0.
bool AssetExists(int64_t index) {
    return index >= 0 && index <= INT32_MAX && ParticleSystemAsset_Exists(static_cast<int32_t>(index));
}
// The checked asset argument; -1 after raising the message when the
// reference check passes but no asset has the index.
int32_t AssetArg(Args args, int n) {
    const int32_t asset =
        LowWord(GetArgRefChecked(args, n, AssetRefType(kAssetParticleSystem), AssetExists, false, false));
    // Tested again because the reference check may come back after raising, and the callers need
    // -1 to know that no asset can be used.
    if (ParticleSystemAsset_Exists(asset)) return asset;
    RaiseRuntimeError("%s particle system resource %d does not exist", CurrentBuiltinName(), asset);
    return -1;
}

// --- Types -----------------------------------------------------------------

void F_PartTypeCreate(RValue& result, CInstance*, CInstance*, int, Args) {
    SetReference(result, kParticleTypeRefType, ParticleType_Create());
}

// The engine function is a template argument, so one wrapper body serves many rows while each
// instance still has the plain built-in signature. In the wrappers below, the digit in the name
// counts the values after the type: F_TypeInt6 reads arguments 1 to 6, and its rows ask for 7
// arguments.
template <void (*Operation)(int32_t)>
void F_TypeOp(RValue&, CInstance*, CInstance*, int, Args args) {
    Operation(TypeArg(args, 0));
}

// Uses the unchecked index, since a question about a missing type has to answer 0 instead of
// raising.
void F_PartTypeExists(RValue& result, CInstance*, CInstance*, int, Args args) {
    SetReal(result, ParticleType_Exists(LooseIndexOf(args, 0, kParticleTypeRefType)) ? 1.0 : 0.0);
}

template <void (*Setter)(int32_t, int32_t)>
void F_TypeInt(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(TypeArg(args, 0), GetArgInt32(args, 1));
}
template <void (*Setter)(int32_t, int32_t, int32_t)>
void F_TypeInt2(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(TypeArg(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2));
}
template <void (*Setter)(int32_t, int32_t, int32_t, int32_t)>
void F_TypeInt3(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(TypeArg(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2), GetArgInt32(args, 3));
}
template <void (*Setter)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>
void F_TypeInt6(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(TypeArg(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2), GetArgInt32(args, 3),
           GetArgInt32(args, 4), GetArgInt32(args, 5), GetArgInt32(args, 6));
}
template <void (*Setter)(int32_t, float)>
void F_TypeReal1(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(TypeArg(args, 0), GetArgFloat(args, 1));
}
template <void (*Setter)(int32_t, float, float)>
void F_TypeReal2(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(TypeArg(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2));
}
template <void (*Setter)(int32_t, float, float, float)>
void F_TypeReal3(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(TypeArg(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3));
}
template <void (*Setter)(int32_t, float, float, float, float)>
void F_TypeReal4(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(TypeArg(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
           GetArgFloat(args, 4));
}

void F_PartTypeSprite(RValue&, CInstance*, CInstance*, int, Args args) {
    // Read in a statement of its own, so a bad type is reported before the other arguments are
    // converted. Within a single call C++ leaves the order of evaluating the arguments open.
    const int32_t type = TypeArg(args, 0);
    ParticleType_SetSprite(type, GetArgInt32(args, 1), GetArgBool(args, 2), GetArgBool(args, 3),
                           GetArgBool(args, 4));
}

// number, then the spawned type (unchecked).
template <void (*Setter)(int32_t, int32_t, int32_t)>
void F_TypeSpawn(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t type = TypeArg(args, 0);
    // The spawned type is left unchecked, so a script can name a type that does not exist at the
    // time of the call.
    Setter(type, GetArgInt32(args, 1), LooseIndex(args, 2));
}

void F_PartTypeOrientation(RValue&, CInstance*, CInstance*, int, Args args) {
    ParticleType_SetOrientation(TypeArg(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2),
                                GetArgFloat(args, 3), GetArgFloat(args, 4), GetArgBool(args, 5));
}

void F_PartTypeBlend(RValue&, CInstance*, CInstance*, int, Args args) {
    ParticleType_SetBlend(TypeArg(args, 0), GetArgBool(args, 1));
}

// --- Info --------------------------------------------------------------------

VVObjectBase* NewStruct(RValue* value) {
    // The value owns the new struct and the returned pointer merely borrows it, so it is good for
    // as long as the value holds the struct.
    CreateStructValue(value);
    SetPlainStructPrototype(value);
    return value->pObject;
}

// Builds the info struct in the result: each nested struct in a holder of
// its own until it is stored in its parent.
class StructInfoSink final : public ParticleInfoSink {
public:
    // The open structs form a stack with the innermost at the back, and members go to that one.
    // The outermost struct is built directly in the result, so the result must outlive the sink,
    // and it stays untouched when no struct is ever begun.
    explicit StructInfoSink(RValue& result) : m_result(result) {}

    void Number(const char* key, double value) override { Top().object->AddReal(key, value, 0); }
    void Flag(const char* key, bool value) override { Top().object->AddBool(key, value ? 1 : 0, 0); }
    void Text(const char* key, const char* value) override { Top().object->AddString(key, value, 0); }
    void BeginStruct(const char* key) override {
        // Frames are allocated one by one so that a growing vector moves pointers and not the
        // frames: the holder that a nested struct is being built in keeps its address.
        auto frame = std::make_unique<Frame>();
        // The key's pointer is kept, not its text, so the string has to live until the matching
        // EndStruct.
        frame->key = key;
        frame->object = NewStruct(m_frames.empty() ? &m_result : &frame->value);
        m_frames.push_back(std::move(frame));
    }
    void EndStruct() override {
        // The frame is taken off the stack first, so Top() is then the parent, while the local
        // pointer keeps the finished struct alive until it has been stored there.
        std::unique_ptr<Frame> done = std::move(m_frames.back());
        m_frames.pop_back();
        // The outermost struct already sits in the result and has no parent to go to.
        if (m_frames.empty()) return;
        Frame& parent = Top();
        // A null key under an open list makes the struct the next element: the first goes to index
        // 0, the second to index 1. A struct inside such an element carries a key, and its parent
        // is the element's own frame, which has no open list, so it becomes a plain member.
        if (done->key == nullptr && parent.list != nullptr)
            SetValueAtIndex(parent.list, &done->value, parent.object, parent.next++);
        else
            parent.object->AddValue(done->key, &done->value, 0);
    }
    void BeginList(const char* key) override {
        Frame& top = Top();
        // The member is first added as the number 0 to get its place in the struct; the elements
        // are then stored through that pointer. A frame has room for one open list, so a list must
        // be ended before the same struct begins another.
        top.list = top.object->AddReal(key, 0.0, 0);
        top.next = 0;
    }
    void EndList() override { Top().list = nullptr; }

private:
    struct Frame {
        RValueHolder value;
        const char* key = nullptr;
        VVObjectBase* object = nullptr;
        RValue* list = nullptr; // the open list member
        int32_t next = 0;
    };
    // Needs an open struct: members and lists may be written just between the outermost
    // BeginStruct and its EndStruct, as the stack is not tested for being empty.
    Frame& Top() { return *m_frames.back(); }

    RValue& m_result;
    std::vector<std::unique_ptr<Frame>> m_frames;
};

void SetSystemInfo(RValue& result, int32_t system) {
    StructInfoSink sink(result);
    // When the index names no system nothing is written, and the result stays as it came in.
    WriteParticleSystemInfo(sink, system);
}

void F_ParticleGetInfo(RValue& result, CInstance*, CInstance*, int, Args args) {
    // Only a reference of the system type selects a live system. A plain number is read as an
    // asset index, so 3 asks for asset 3 even if a system 3 is live.
    if (ReferenceTypeOf(args[0]) == static_cast<uint32_t>(kParticleSystemRefType) &&
        (args[0].kind & KIND_MASK) == VALUE_REF) {
        SetSystemInfo(result, SystemArg(args, 0));
        return;
    }
    StructInfoSink sink(result);
    WriteParticleAssetInfo(sink, AssetArg(args, 0));
}

void F_ParticleExists(RValue& result, CInstance*, CInstance*, int, Args args) {
    // Gives a real boolean, unlike part_type_exists and part_system_exists, which answer with the
    // numbers 1 and 0.
    result.AssignBool(
        ParticleSystemAsset_Exists(LooseIndexOf(args, 0, AssetRefType(kAssetParticleSystem))) ? 1 : 0);
    result.flags = 0;
}

void F_PartSystemGetInfo(RValue& result, CInstance*, CInstance*, int, Args args) {
    SetSystemInfo(result, SystemArg(args, 0));
}

// --- Systems ---------------------------------------------------------------

void F_PartSystemCreate(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    if (argc > 0) {
        // The result is set before the asset is checked, so a raise that returns leaves a
        // reference to -1 and not an undefined value.
        SetReference(result, kParticleSystemRefType, -1);
        const int32_t asset = AssetArg(args, 0);
        if (asset >= 0)
            SetReference(result, kParticleSystemRefType, ParticleSystem_CreateFromAsset(asset, -1, true, -1));
        return;
    }
    // As in the asset form above, the system is persistent and so survives the room's end.
    SetReference(result, kParticleSystemRefType, ParticleSystem_CreateInRoom(true));
}

void F_PartSystemCreateLayer(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // Covers each early way out below, including a call without arguments, which gives -1 and
    // raises nothing.
    SetReference(result, kParticleSystemRefType, -1);
    if (argc < 1) return;
    const int32_t layer = LayerArg(args, 0);
    const bool persistent = argc > 1 && GetArgBool(args, 1);
    // The optional arguments are told apart by their count: with one argument the system ends with
    // the room, the second sets persistence, and the third names an asset to fill the system from.
    const int32_t asset = argc > 2 ? AssetArg(args, 2) : -1;
    // An asset of -1 can mean not given or not found, so the argument count is tested again: with
    // two arguments -1 is fine, with three it ends the call.
    if (layer < 0 || (argc > 2 && asset < 0)) return;
    if (argc > 2) {
        SetReference(result, kParticleSystemRefType,
                     ParticleSystem_CreateFromAsset(asset, layer, persistent, -1));
        return;
    }
    SetReference(result, kParticleSystemRefType, ParticleSystem_CreateOnLayer(layer, persistent));
}

void F_PartSystemGetLayer(RValue& result, CInstance*, CInstance*, int, Args args) {
    // Answers with the plain layer id as a number, or -1 when the system is on no layer of the
    // current room.
    SetReal(result, ParticleSystem_GetLayer(SystemArg(args, 0)));
}

void F_PartSystemLayer(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    const int32_t layer = LayerArg(args, 1);
    // After a bad layer argument the system stays on the layer it has.
    if (layer >= 0) ParticleSystem_SetLayer(system, layer);
}

void F_PartSystemDestroy(RValue&, CInstance*, CInstance*, int, Args args) {
    // The index is unchecked and the room code ignores an empty slot, so destroying a system that
    // is already gone raises nothing.
    ParticleSystem_DestroyInRoom(LooseIndexOf(args, 0, kParticleSystemRefType));
}

void F_PartSystemExists(RValue& result, CInstance*, CInstance*, int, Args args) {
    SetReal(result, ParticleSystem_Exists(LooseIndexOf(args, 0, kParticleSystemRefType)) ? 1.0 : 0.0);
}

// The same pattern as the type wrappers, with a checked system as the first argument.
template <void (*Operation)(int32_t)>
void F_SystemOp(RValue&, CInstance*, CInstance*, int, Args args) {
    Operation(SystemArg(args, 0));
}
template <void (*Setter)(int32_t, bool)>
void F_SystemBool(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(SystemArg(args, 0), GetArgBool(args, 1));
}
template <void (*Setter)(int32_t, float)>
void F_SystemReal(RValue&, CInstance*, CInstance*, int, Args args) {
    Setter(SystemArg(args, 0), GetArgFloat(args, 1));
}

void F_PartSystemColour(RValue&, CInstance*, CInstance*, int, Args args) {
    ParticleSystem_SetColour(SystemArg(args, 0), GetArgInt32(args, 1), GetArgFloat(args, 2));
}

void F_PartSystemPosition(RValue&, CInstance*, CInstance*, int, Args args) {
    ParticleSystem_SetPosition(SystemArg(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2));
}

// Draws the system now, rotated about its position.
void F_PartSystemDrawit(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    const CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    // The world matrix is kept so that it can be put back after the drawing, which needs one of
    // its own.
    Matrix kept;
    GetMatrix(kMatrixWorld, kept);
    Matrix w;
    MatrixBuildRotationZ(w, s->angle);
    // Rotation about (x, y): T(-x, -y) R, then the translation raised by (x, y).
    const float tx = -s->x * w.m[0] - s->y * w.m[4];
    const float ty = -s->x * w.m[1] - s->y * w.m[5];
    // The sums keep the system's position fixed while the rest turns around it. For half a turn
    // about (10, 20), m[0] and m[5] are -1, so tx is 10 and ty is 20, and the translation becomes
    // (20, 40). The point (10, 20) then maps to (-10 + 20, -20 + 40), which is itself, and (12,
    // 20) maps to (8, 20).
    w.m[12] = tx + s->x;
    w.m[13] = ty + s->y;
    // Combined with the kept matrix, so a world transform that the script had set still applies to
    // the particles.
    MatrixProduct(w, w, kept);
    SetMatrix(kMatrixWorld, w);
    MarkViewChanged();
    // The system is given the same matrix that was just set as the world matrix, so both agree
    // while it draws.
    ParticleSystem_SetTransform(system, w.m);
    ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
    // Put back so that whatever is drawn after this call is placed as before; the view has to be
    // marked again because the matrix changed a second time.
    SetMatrix(kMatrixWorld, kept);
    MarkViewChanged();
}

void F_PartSystemDepth(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    ParticleSystem_SetDepth(system, GetArgFloat(args, 1));
}

// --- Particles -------------------------------------------------------------

void F_PartParticlesCreate(RValue&, CInstance*, CInstance*, int, Args args) {
    // The arguments are read one statement after another, so with several bad ones the first is
    // reported first. The count is tested last, right before the engine call, and a refused call
    // makes no particles at all.
    const int32_t system = SystemArg(args, 0);
    const float x = GetArgFloat(args, 1), y = GetArgFloat(args, 2);
    const int32_t type = TypeArg(args, 3);
    const int32_t number = GetArgInt32(args, 4);
    if (CountAllowed(number)) ParticleSystem_CreateParticles(system, x, y, type, number);
}

void F_PartParticlesCreateColour(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    const float x = GetArgFloat(args, 1), y = GetArgFloat(args, 2);
    const int32_t type = TypeArg(args, 3);
    const int32_t colour = GetArgInt32(args, 4);
    const int32_t number = GetArgInt32(args, 5);
    if (CountAllowed(number)) ParticleSystem_CreateParticlesColour(system, x, y, type, colour, number);
}

void F_PartParticlesBurst(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    const float x = GetArgFloat(args, 1), y = GetArgFloat(args, 2);
    ParticleSystem_Burst(system, x, y, AssetArg(args, 3));
}

void F_PartParticlesCount(RValue& result, CInstance*, CInstance*, int, Args args) {
    SetReal(result, ParticleSystem_CountParticles(SystemArg(args, 0)));
}

// --- Emitters --------------------------------------------------------------

void F_PartEmitterCreate(RValue& result, CInstance*, CInstance*, int, Args args) {
    // The reference carries just the emitter's slot within its system. Slot 0 of two systems looks
    // the same, which is why the emitter functions take the system as well.
    SetReference(result, kParticleEmitterRefType, ParticleSystem_AddEmitter(SystemArg(args, 0)));
}

void F_PartEmitterDestroy(RValue&, CInstance*, CInstance*, int, Args args) {
    // Both indices are unchecked, so this call raises no bad reference error of its own for an
    // emitter or a system that is gone.
    ParticleEmitter_Destroy(LooseIndexOf(args, 0, kParticleSystemRefType),
                            LooseIndexOf(args, 1, kParticleEmitterRefType));
}

void F_PartEmitterExists(RValue& result, CInstance*, CInstance*, int, Args args) {
    const bool exists = ParticleEmitter_Exists(LooseIndexOf(args, 0, kParticleSystemRefType),
                                               LooseIndexOf(args, 1, kParticleEmitterRefType));
    SetReal(result, exists ? 1.0 : 0.0);
}

void F_PartEmitterEnable(RValue&, CInstance*, CInstance*, int, Args args) {
    // The system must be known before the emitter argument can be checked, hence the separate
    // statement here and in the functions below.
    const int32_t system = SystemArg(args, 0);
    ParticleEmitter_Enable(system, EmitterArg(args, 1, system), GetArgBool(args, 2));
}

void F_PartEmitterRelative(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    ParticleEmitter_SetRelative(system, EmitterArg(args, 1, system), GetArgBool(args, 2));
}

void F_PartEmitterClear(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    ParticleEmitter_Clear(system, EmitterArg(args, 1, system));
}

void F_PartEmitterRegion(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    const int32_t emitter = EmitterArg(args, 1, system);
    ParticleEmitter_SetRegion(system, emitter, GetArgFloat(args, 2), GetArgFloat(args, 3),
                              GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgInt32(args, 6),
                              GetArgInt32(args, 7));
}

// Burst and stream take the number truncated toward zero.
template <void (*Operation)(int32_t, int32_t, int32_t, float)>
void F_EmitterEmit(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    const int32_t emitter = EmitterArg(args, 1, system);
    const int32_t type = TypeArg(args, 2);
    // Truncation gives 2 for 2.9 and -2 for -2.9. The number stays a double until the limit has
    // been tested, so a huge value is compared and reported as given, and is narrowed to float
    // after that.
    const double number = std::trunc(GetArgReal(args, 3));
    if (CountAllowed(number)) Operation(system, emitter, type, static_cast<float>(number));
}

template <void (*Setter)(int32_t, int32_t, double, double, int32_t)>
void F_EmitterClock(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t system = SystemArg(args, 0);
    const int32_t emitter = EmitterArg(args, 1, system);
    // Read as floats although the setter takes doubles, so 0.1 arrives as the nearest float, about
    // 0.1000000015.
    const float min = GetArgFloat(args, 2), max = GetArgFloat(args, 3);
    const int32_t unit = GetArgInt32(args, 4);
    // The unit is tested before the setter runs, so a wrong one leaves the emitter's timing as it
    // was. The 5 in the message is args[4] counted from 1.
    if (unit != kParticleUnitSeconds && unit != kParticleUnitFrames) {
        RaiseRuntimeError("%s invalid argument %d expecting a time source unit", CurrentBuiltinName(), 5);
        return;
    }
    Setter(system, emitter, min, max, unit);
}

// --- Legacy effects ----------------------------------------------------------

template <int32_t (*System)()>
void F_EffectCreate(RValue&, CInstance*, CInstance*, int, Args args) {
    // Has to come before System() is called below, so that the shared effect systems are there
    // when their index is asked for.
    EffectSystems_Ensure();
    ParticleEffect_Create(System(), GetArgInt32(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2),
                          GetArgInt32(args, 3), GetArgInt32(args, 4));
}

// The effect's kind, position, size and colour from argument 1 on.
void CreateEffectOnLayer(CLayer* layer, Args args) {
    EffectSystems_Ensure();
    const int32_t system = EffectSystem_OfLayer(layer);
    // Without an effect system for the layer the call ends quietly and makes no effect.
    if (system < 0) return;
    ParticleEffect_Create(system, GetArgInt32(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                          GetArgInt32(args, 4), GetArgInt32(args, 5));
}

void F_EffectCreateLayer(RValue&, CInstance*, CInstance*, int, Args args) {
    // Takes the layer itself instead of using LayerArg, because the effect system is looked up by
    // the layer object and not by its id.
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) {
        RaiseRuntimeError("Specified layer does not exist");
        return;
    }
    CreateEffectOnLayer(layer, args);
}

// On the automatically made layer at the depth, made when there is none.
void F_EffectCreateDepth(RValue&, CInstance*, CInstance*, int, Args args) {
    CRoom* room = GetLayerTargetRoom();
    // With no target room there is nowhere to put a layer, and the call does nothing without
    // raising.
    if (room == nullptr) return;
    const int32_t depth = GetArgInt32(args, 0);
    CLayer* layer = room->FindLayerAtDepth(depth, true);
    // A layer that was not made automatically is passed over even at the same depth, so this may
    // add a second layer there.
    if (layer == nullptr) layer = room->CreateLayerAtDepth(depth);
    CreateEffectOnLayer(layer, args);
}

void F_EffectClear(RValue&, CInstance*, CInstance*, int, Args) {
    ParticleEffects_Clear();
}

// Each row gives the script name, the function and the number of arguments, counting the type,
// system or layer. The functions with a fixed number read their arguments without looking at argc,
// so the number must cover the highest index read: part_emitter_region reads args[7] and asks for
// 8. The two rows with -1 take a varying number, and their functions test argc themselves. Names
// spelled color and colour share one function, so a change to one row of such a pair belongs in
// the other too.
constexpr BuiltinRow kParticleRows[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_TypeOp<ParticleType_Destroy>, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_TypeOp<ParticleType_Clear>, 1},
    {"part_type_shape", F_TypeInt<ParticleType_SetShape>, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_subimage", F_TypeInt<ParticleType_SetSubimage>, 2},
    {"part_type_size", F_TypeReal4<ParticleType_SetSize>, 5},
    {"part_type_size_x", F_TypeReal4<ParticleType_SetSizeX>, 5},
    {"part_type_size_y", F_TypeReal4<ParticleType_SetSizeY>, 5},
    {"part_type_scale", F_TypeReal2<ParticleType_SetScale>, 3},
    {"part_type_life", F_TypeInt2<ParticleType_SetLife>, 3},
    {"part_type_step", F_TypeSpawn<ParticleType_SetStep>, 3},
    {"part_type_death", F_TypeSpawn<ParticleType_SetDeath>, 3},
    {"part_type_speed", F_TypeReal4<ParticleType_SetSpeed>, 5},
    {"part_type_direction", F_TypeReal4<ParticleType_SetDirection>, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_TypeReal2<ParticleType_SetGravity>, 3},
    {"part_type_color_mix", F_TypeInt2<ParticleType_SetColourMix>, 3},
    {"part_type_color_rgb", F_TypeInt6<ParticleType_SetColourRGB>, 7},
    {"part_type_color_hsv", F_TypeInt6<ParticleType_SetColourHSV>, 7},
    {"part_type_color1", F_TypeInt<ParticleType_SetColour1>, 2},
    {"part_type_color2", F_TypeInt2<ParticleType_SetColour2>, 3},
    {"part_type_color3", F_TypeInt3<ParticleType_SetColour3>, 4},
    {"part_type_colour_mix", F_TypeInt2<ParticleType_SetColourMix>, 3},
    {"part_type_colour_rgb", F_TypeInt6<ParticleType_SetColourRGB>, 7},
    {"part_type_colour_hsv", F_TypeInt6<ParticleType_SetColourHSV>, 7},
    {"part_type_colour1", F_TypeInt<ParticleType_SetColour1>, 2},
    {"part_type_colour2", F_TypeInt2<ParticleType_SetColour2>, 3},
    {"part_type_colour3", F_TypeInt3<ParticleType_SetColour3>, 4},
    {"part_type_alpha1", F_TypeReal1<ParticleType_SetAlpha1>, 2},
    {"part_type_alpha2", F_TypeReal2<ParticleType_SetAlpha2>, 3},
    {"part_type_alpha3", F_TypeReal3<ParticleType_SetAlpha3>, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    {"particle_get_info", F_ParticleGetInfo, 1},
    {"particle_exists", F_ParticleExists, 1},
    {"part_system_create", F_PartSystemCreate, -1},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_SystemOp<ParticleSystem_ClearAndRelocate>, 1},
    {"part_system_draw_order", F_SystemBool<ParticleSystem_SetDrawOrder>, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_color", F_PartSystemColour, 3},
    {"part_system_colour", F_PartSystemColour, 3},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_angle", F_SystemReal<ParticleSystem_SetAngle>, 2},
    {"part_system_automatic_update", F_SystemBool<ParticleSystem_SetAutomaticUpdate>, 2},
    {"part_system_automatic_draw", F_SystemBool<ParticleSystem_SetAutomaticDraw>, 2},
    {"part_system_update", F_SystemOp<ParticleSystem_Update>, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_system_create_layer", F_PartSystemCreateLayer, -1},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
    {"part_system_global_space", F_SystemBool<ParticleSystem_SetGlobalSpace>, 2},
    {"part_system_get_info", F_PartSystemGetInfo, 1},
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_burst", F_PartParticlesBurst, 4},
    {"part_particles_clear", F_SystemOp<ParticleSystem_ClearParticles>, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_SystemOp<ParticleEmitter_DestroyAll>, 1},
    {"part_emitter_enable", F_PartEmitterEnable, 3},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_EmitterEmit<ParticleEmitter_Burst>, 4},
    {"part_emitter_stream", F_EmitterEmit<ParticleEmitter_Stream>, 4},
    {"part_emitter_delay", F_EmitterClock<ParticleEmitter_SetDelay>, 5},
    {"part_emitter_interval", F_EmitterClock<ParticleEmitter_SetInterval>, 5},
    {"part_emitter_relative", F_PartEmitterRelative, 3},
    {"effect_create_below", F_EffectCreate<EffectSystem_Below>, 5},
    {"effect_create_above", F_EffectCreate<EffectSystem_Above>, 5},
    {"effect_create_layer", F_EffectCreateLayer, 6},
    {"effect_create_depth", F_EffectCreateDepth, 6},
    {"effect_clear", F_EffectClear, 0},
};

} // namespace

// The rows and functions above are local to this source, so this object is how the rest of the
// program reaches them.
const BuiltinRows kParticleBuiltins{kParticleRows};
