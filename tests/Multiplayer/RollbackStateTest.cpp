// The rollback game state: the sizes of its parts, the value encoding, a
// save, change and load round trip in a running room, the messages of
// malformed states (which change nothing) and the reference check.
#include "RollbackTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace rollback_test;

TEST_F(RollbackStateTest, SizesOfTheParts) {
    struct Case {
        const char* name;
        int32_t players; // managed instances made
        int32_t scenery; // unmanaged ones, which are not in the state
        bool path;       // the first instance has a path state
        size_t instanceBytes;
    };
    const Case cases[] = {
        {"empty room", 0, 0, false, 4},
        {"unmanaged instances only", 0, 3, false, 4},
        {"one instance", 1, 1, false, 4 + 194},
        {"with a path state", 1, 0, true, 4 + 194 + 52},
        {"three instances", 3, 2, false, 4 + 3 * 194},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyAllInstances();
        for (int32_t i = 0; i < c.scenery; ++i)
            Make(1);
        std::vector<CInstance*> made;
        for (int32_t i = 0; i < c.players; ++i)
            made.push_back(Make(0, 10.0f * static_cast<float>(i), 5.0f));
        if (c.path) made[0]->SetPathSpeed(2.0f);
        std::vector<int32_t> ids;
        EXPECT_EQ(Save(&ids).size(), c.instanceBytes);
        // The id list: N, then the ids in record order (4 x N + 4 bytes).
        ASSERT_EQ(ids.size(), static_cast<size_t>(c.players) + 1);
        EXPECT_EQ(ids[0], c.players);
        for (int32_t i = 0; i < c.players; ++i)
            EXPECT_EQ(ids[static_cast<size_t>(i) + 1], made[static_cast<size_t>(i)]->m_id);
        // The whole state: 16 bytes of frame, room and count for an empty
        // room, then the input block and the 72-byte random state.
        EXPECT_EQ(SaveState(7, &ids, 8).size(), 12 + c.instanceBytes + 8 + 72);
    }
}

TEST_F(RollbackStateTest, RecordFields) {
    CInstance* a = Make(0, 3.5f, -2.0f);
    a->m_flags |= INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE | INSTANCE_FLAG_PERSISTENT;
    a->SetAlarm(0, 7);
    a->SetAlarm(11, 9);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> bytes = Save(&ids);
    ASSERT_EQ(bytes.size(), 4u + 194u);
    uint32_t flags = 0;
    std::memcpy(&flags, bytes.data() + 4, 4);
    // On-layer and in-collision-tree are not part of the state.
    EXPECT_EQ(flags & (INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE), 0u);
    EXPECT_NE(flags & INSTANCE_FLAG_MANAGED, 0u);
    const auto at = [&](size_t offset) {
        float value = 0.0f;
        std::memcpy(&value, bytes.data() + 4 + offset, 4);
        return value;
    };
    EXPECT_EQ(at(60), 3.5f);  // x
    EXPECT_EQ(at(64), -2.0f); // y
    int32_t word = 0;
    std::memcpy(&word, bytes.data() + 4 + 128, 4); // persistent
    EXPECT_EQ(word, 1);
    std::memcpy(&word, bytes.data() + 4 + 132, 4); // timer[0]
    EXPECT_EQ(word, 7);
    std::memcpy(&word, bytes.data() + 4 + 176, 4); // timer[11]
    EXPECT_EQ(word, 9);
    std::memcpy(&word, bytes.data() + 4 + 180, 4); // no path state
    EXPECT_EQ(word, 0);
    int16_t mouse = 0;
    std::memcpy(&mouse, bytes.data() + 4 + 184, 2);
    EXPECT_EQ(mouse, 2);
}

TEST_F(RollbackStateTest, ValueEncoding) {
    const uint32_t kRef = VALUE_REF;
    struct Case {
        const char* name;
        RValue (*make)();
        Bytes expected;
    };
    const auto real = [] { return MakeRealValue(2.5); };
    const auto boolean = [] {
        RValue v;
        v.InitBool(1);
        return v;
    };
    const auto text = [] {
        RValue v;
        v.kind = VALUE_UNDEFINED;
        SetStringValue(&v, "hi");
        return v;
    };
    const auto int32 = [] {
        RValue v;
        v.v64 = 0;
        v.v32 = -4;
        v.kind = VALUE_INT32;
        return v;
    };
    const auto int64 = [] {
        RValue v;
        v.AssignInt64(0x123456789LL);
        return v;
    };
    const auto undefined = [] {
        RValue v;
        v.kind = VALUE_UNDEFINED;
        return v;
    };
    const auto null = [] {
        RValue v;
        v.kind = VALUE_NULL;
        return v;
    };
    const auto instanceRef = [] {
        RValue v;
        v.v64 = ReferenceBits(kRefTypeInstance, 100007);
        v.kind = VALUE_REF;
        return v;
    };
    const auto spriteRef = [] {
        RValue v;
        v.v64 = ReferenceBits(kRefTypeSprite, 3);
        v.kind = VALUE_REF;
        return v;
    };
    // [a, a] where a = [1]: the inner array once, then a back-reference.
    const auto sharedArray = [] {
        RValue inner;
        inner.kind = VALUE_UNDEFINED;
        RValue one = MakeRealValue(1.0);
        SetValueAtIndex(&inner, &one, nullptr, 0);
        RValue outer;
        outer.kind = VALUE_UNDEFINED;
        SetValueAtIndex(&outer, &inner, nullptr, 0);
        SetValueAtIndex(&outer, &inner, nullptr, 1);
        inner.ReleaseIfCounted();
        return outer;
    };
    // A struct whose member me holds the struct itself.
    const auto selfStruct = [] {
        RValue value;
        value.kind = VALUE_UNDEFINED;
        CreateStructValue(&value);
        RValue* me = value.pObject->GetOrCreateSlot(FindOrAddVariableSlot("me"));
        me->pObject = value.pObject;
        me->flags = PROPERTY_DEFAULT;
        me->kind = VALUE_OBJECT;
        return value;
    };
    const auto nullArray = [] {
        RValue v;
        v.pArray = nullptr;
        v.kind = VALUE_ARRAY;
        return v;
    };
    const auto emptyObject = [] {
        RValue v;
        v.pObject = nullptr;
        v.kind = VALUE_OBJECT;
        return v;
    };
    const Case cases[] = {
        {"real", real, Bytes().U32(VALUE_REAL).F64(2.5)},
        {"bool", boolean, Bytes().U32(VALUE_BOOL).F64(1.0)},
        {"string", text, Bytes().U32(VALUE_STRING).Text("hi")},
        {"int32", int32, Bytes().U32(VALUE_INT32).I32(-4)},
        {"int64", int64, Bytes().U32(VALUE_INT64).U64(0x123456789ULL)},
        {"undefined", undefined, Bytes().U32(VALUE_UNDEFINED)},
        {"null", null, Bytes().U32(VALUE_NULL)},
        // A blob keeps the instance id as it stands.
        {"instance reference", instanceRef, Bytes().U32(kRef).I32(100007)},
        {"asset reference", spriteRef,
         Bytes()
             .U32(kRef | kAssetReferenceKindBit)
             .U64(static_cast<uint64_t>(ReferenceBits(kRefTypeSprite, 3)))},
        {"shared array", sharedArray,
         Bytes()
             .U32(VALUE_ARRAY)
             .U8(0)
             .I32(0)
             .I32(2)
             .U32(VALUE_ARRAY)
             .U8(0)
             .I32(1)
             .I32(1)
             .U32(VALUE_REAL)
             .F64(1.0)
             .U32(VALUE_ARRAY)
             .U8(1)
             .I32(1)},
        {"self-holding struct", selfStruct,
         Bytes()
             .U32(VALUE_OBJECT)
             .I32(0)
             .I32(0)
             .U8(0)
             .I32(0)
             .I32(1)
             .Text("me")
             .U32(VALUE_OBJECT)
             .I32(0)
             .I32(0)
             .U8(1)
             .I32(0)},
        {"null array", nullArray, Bytes().U32(VALUE_ARRAY).U8(3).I32(0)},
        {"no object", emptyObject, Bytes().U32(VALUE_OBJECT).I32(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValue made = c.make();
        RValueHolder value(made);
        made.ReleaseIfCounted();
        Buffer_Standard buffer(8, BUFFER_KIND_GROW, 1);
        ASSERT_TRUE(WriteRollbackValue(&buffer, value));
        EXPECT_EQ(Written(buffer), c.expected.data);

        // Read back and written again: the same bytes.
        buffer.Seek(0, 0);
        RValueHolder back;
        back.kind = VALUE_UNDEFINED;
        ASSERT_TRUE(ReadRollbackValue(&buffer, &back));
        Buffer_Standard again(8, BUFFER_KIND_GROW, 1);
        ASSERT_TRUE(WriteRollbackValue(&again, back));
        if (std::string(c.name) == "null array") {
            // A null array comes back as an empty array.
            EXPECT_EQ(Written(again), Bytes().U32(VALUE_ARRAY).U8(0).I32(0).I32(0).data);
        } else {
            EXPECT_EQ(Written(again), c.expected.data);
        }
    }

    // A method keeps its function id; without a bound self it writes flag 0.
    {
        const int32_t index = TestBuiltinId(
            "rollback_test_builtin", [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0);
        RValueHolder method;
        method.kind = VALUE_UNDEFINED;
        MakeMethodFromFunctionId(method, index, nullptr);
        ASSERT_EQ(method.kind & KIND_MASK, VALUE_OBJECT);
        Buffer_Standard buffer(8, BUFFER_KIND_GROW, 1);
        ASSERT_TRUE(WriteRollbackValue(&buffer, method));
        const std::vector<uint8_t> bytes = Written(buffer);
        // Kind, not null, object kind 3, new with RefID 0, the function id,
        // no bound self; then the method object's own variables.
        const std::vector<uint8_t> head =
            Bytes().U32(VALUE_OBJECT).I32(0).I32(OBJECT_KIND_SCRIPTREF).U8(0).I32(0).I32(index).I32(0).data;
        ASSERT_GT(bytes.size(), head.size());
        EXPECT_EQ(
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())),
            head);
        buffer.Seek(0, 0);
        RValueHolder back;
        back.kind = VALUE_UNDEFINED;
        ASSERT_TRUE(ReadRollbackValue(&buffer, &back));
        ASSERT_EQ(back.kind & KIND_MASK, VALUE_OBJECT);
        ASSERT_EQ(back.pObject->m_kind, OBJECT_KIND_SCRIPTREF);
        EXPECT_EQ(GetMethodFunctionId(&back), index);
        EXPECT_EQ(static_cast<CScriptRef*>(back.pObject)->m_boundSelf.kind & KIND_MASK, VALUE_UNSET);
        // Its own copy, not the shared unbound method.
        EXPECT_NE(back.pObject, method.pObject);

        // Bound to a struct: flag 1 and the struct, which comes back bound.
        VVObjectBase* target = NewStruct();
        RValueHolder bound;
        bound.kind = VALUE_UNDEFINED;
        MakeMethodFromFunctionId(bound, index, target);
        Buffer_Standard boundBuffer(8, BUFFER_KIND_GROW, 1);
        ASSERT_TRUE(WriteRollbackValue(&boundBuffer, bound));
        const std::vector<uint8_t> boundBytes = Written(boundBuffer);
        const std::vector<uint8_t> boundHead = Bytes()
                                                   .U32(VALUE_OBJECT)
                                                   .I32(0)
                                                   .I32(OBJECT_KIND_SCRIPTREF)
                                                   .U8(0)
                                                   .I32(0)
                                                   .I32(index)
                                                   .I32(1)
                                                   .U32(VALUE_OBJECT)
                                                   .I32(0)
                                                   .I32(OBJECT_KIND_STRUCT)
                                                   .U8(0)
                                                   .I32(1)
                                                   .data;
        ASSERT_GT(boundBytes.size(), boundHead.size());
        EXPECT_EQ(std::vector<uint8_t>(boundBytes.begin(),
                                       boundBytes.begin() + static_cast<std::ptrdiff_t>(boundHead.size())),
                  boundHead);
        boundBuffer.Seek(0, 0);
        RValueHolder boundBack;
        boundBack.kind = VALUE_UNDEFINED;
        ASSERT_TRUE(ReadRollbackValue(&boundBuffer, &boundBack));
        const RValue& self = static_cast<CScriptRef*>(boundBack.pObject)->m_boundSelf;
        ASSERT_EQ(self.kind & KIND_MASK, VALUE_OBJECT);
        EXPECT_EQ(self.pObject->m_kind, OBJECT_KIND_STRUCT);
        EXPECT_NE(self.pObject, target);
    }

    // A value the state cannot hold raises after its kind word.
    RValue vec3;
    vec3.v64 = 0;
    vec3.kind = VALUE_VEC3;
    Buffer_Standard buffer(8, BUFFER_KIND_GROW, 1);
    EXPECT_EQ(RaisedBy([&] { WriteRollbackValue(&buffer, vec3); }),
              "Can't serialize RValue with kind=4 (vec3).");
}

TEST_F(RollbackStateTest, CurvesWithChannelsAndPoints) {
    CAnimCurve* curve = AnimCurveManager::CreateCurve();
    curve->name = strdup("jump");
    auto* channel = new CAnimCurveChannel();
    channel->name = strdup("height");
    channel->type = kCurveBezier;
    channel->iterations = 8;
    curve->channels.push_back(channel);
    for (float x : {0.0f, 1.0f}) {
        auto* point = new CCurvePoint();
        point->posx = x;
        point->value = 2.0f * x;
        point->handleInX = 0.25f;
        point->handleOutY = -0.5f;
        channel->points.push_back(point);
    }
    RValue value;
    value.pObject = curve;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    Buffer_Standard buffer(8, BUFFER_KIND_GROW, 1);
    ASSERT_TRUE(WriteRollbackValue(&buffer, value));
    const auto point = [](Bytes& bytes, float x) -> Bytes& {
        return bytes.F32(x).F32(2.0f * x).F32(0.25f).F32(0.0f).F32(0.0f).F32(-0.5f);
    };
    Bytes expected;
    expected.U32(VALUE_OBJECT).I32(0).I32(kObjectKindAnimCurve).U8(0).I32(0);
    expected.Text("jump").I32(1).I32(0);
    expected.Text("height").I32(kCurveBezier).I32(8).I32(2);
    point(expected, 0.0f);
    point(expected, 1.0f);
    expected.I32(0);
    EXPECT_EQ(Written(buffer), expected.data);

    // Back as a new curve in the curve table, with its channel and points.
    buffer.Seek(0, 0);
    RValueHolder back;
    back.kind = VALUE_UNDEFINED;
    ASSERT_TRUE(ReadRollbackValue(&buffer, &back));
    ASSERT_EQ(back.kind & KIND_MASK, VALUE_OBJECT);
    ASSERT_EQ(back.pObject->m_kind, kObjectKindAnimCurve);
    auto* copy = static_cast<CAnimCurve*>(back.pObject);
    EXPECT_NE(copy, curve);
    EXPECT_TRUE(AnimCurveManager::ContainsCurve(copy));
    EXPECT_STREQ(copy->name, "jump");
    ASSERT_EQ(copy->channels.size(), 1u);
    const CAnimCurveChannel* channelBack = copy->channels[0];
    EXPECT_STREQ(channelBack->name, "height");
    EXPECT_EQ(channelBack->type, kCurveBezier);
    EXPECT_EQ(channelBack->iterations, 8);
    ASSERT_EQ(channelBack->points.size(), 2u);
    EXPECT_EQ(channelBack->points[1]->posx, 1.0f);
    EXPECT_EQ(channelBack->points[1]->value, 2.0f);
    EXPECT_EQ(channelBack->points[1]->handleOutY, -0.5f);
    AnimCurveManager::Clear();
}

TEST_F(RollbackStateTest, VariablesAreSortedBySlotAndSharedAcrossInstances) {
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    // Slots made in the order zeta, alpha: written zeta first, whatever the
    // map's order.
    SetReal(Var(a, "zeta_var"), 1.0);
    SetReal(Var(a, "alpha_var"), 2.0);
    VVObjectBase* shared = NewStruct();
    SetStruct(Var(a, "shared"), shared);
    SetStruct(Var(b, "shared"), shared);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> bytes = Save(&ids);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_LT(text.find("zeta_var"), text.find("alpha_var"));
    // b's struct is a back-reference to RefID 0, given under a.
    const size_t second = text.rfind("shared");
    ASSERT_NE(second, std::string::npos);
    const std::vector<uint8_t> tail(bytes.begin() + static_cast<std::ptrdiff_t>(second + 7), bytes.end());
    EXPECT_EQ(tail, Bytes().U32(VALUE_OBJECT).I32(0).I32(0).U8(1).I32(0).data);
}

TEST_F(RollbackStateTest, SaveChangeLoadRoundTrip) {
    CInstance* a = Make(0, 1.0f, 2.0f);
    CInstance* b = Make(0, 3.0f, 4.0f);
    CInstance* c = Make(0, 5.0f, 6.0f);
    CInstance* scenery = Make(1);
    const int32_t idA = a->m_id;
    const int32_t idB = b->m_id;
    const int32_t idC = c->m_id;
    SetReal(Var(a, "hp"), 10.0);
    // a.items and a.again share one array; b and c share one struct.
    RValue* items = Var(a, "items");
    items->kind = VALUE_UNDEFINED;
    RValue one = MakeRealValue(1.0);
    SetValueAtIndex(items, &one, nullptr, 0);
    RValue* again = Var(a, "again");
    again->kind = VALUE_UNDEFINED;
    CopyRValue(again, items);
    VVObjectBase* shared = NewStruct();
    SetReal(shared->GetOrCreateSlot(FindOrAddVariableSlot("hp")), 3.0);
    SetStruct(Var(b, "shared"), shared);
    SetStruct(Var(c, "shared"), shared);
    // b refers to c, and holds a as an instance object; c holds itself and
    // the unmanaged instance (not in the state).
    SetInstanceRef(Var(b, "target"), idC);
    SetStruct(Var(b, "friend"), AsObject(a));
    SetStruct(Var(c, "me"), AsObject(c));
    SetInstanceRef(Var(c, "outside"), scenery->m_id);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = Save(&ids);

    // Later frames: a moves and changes, gains a variable and a path; b is
    // destroyed and removed; a new managed instance d appears.
    a->x = 50.0f;
    SetReal(Var(a, "hp"), 1.0);
    SetReal(Var(a, "gained"), 7.0);
    a->SetPathSpeed(3.0f);
    b->Destroy();
    GetRoomServices().RemoveDestroyedInstances(false);
    CInstance* d = Make(0);
    const int32_t idD = d->m_id;
    g_events.clear();

    Load(state, &ids);

    // d got its Clean Up, not its Destroy; a and c kept their ids; b came
    // back with a new id, of its object.
    EXPECT_EQ(g_events, (std::vector<std::string>{"clean up " + std::to_string(idD)}));
    EXPECT_NE(FindInstanceById(idD)->m_flags & INSTANCE_FLAG_DESTROYED, 0u);
    EXPECT_EQ(FindInstanceById(idA), a);
    EXPECT_EQ(FindInstanceById(idC), c);
    EXPECT_EQ(FindInstanceById(idB), nullptr);
    CInstance* newB = nullptr;
    for (CInstance* i = Room_GetFirstActive(); i != nullptr; i = i->m_pNextActive)
        if (i != a && i != c && i != scenery && i->m_id != idD) newB = i;
    ASSERT_NE(newB, nullptr);
    EXPECT_GT(newB->m_id, idD);
    EXPECT_EQ(newB->object_index, 0);
    EXPECT_NE(newB->m_flags & INSTANCE_FLAG_MANAGED, 0u);
    EXPECT_EQ(newB->x, 3.0f);
    EXPECT_EQ(newB->y, 4.0f);

    // a is back as saved: position, variable, no gained variable or path.
    EXPECT_EQ(a->x, 1.0f);
    ASSERT_NE(FindVar(a, "hp"), nullptr);
    EXPECT_EQ(FindVar(a, "hp")->val, 10.0);
    EXPECT_EQ(FindVar(a, "gained"), nullptr);
    EXPECT_EQ(a->m_pPathState, nullptr);
    // The shared array is one new array again.
    RValue* itemsBack = FindVar(a, "items");
    RValue* againBack = FindVar(a, "again");
    ASSERT_NE(itemsBack, nullptr);
    ASSERT_NE(againBack, nullptr);
    ASSERT_EQ(itemsBack->kind & KIND_MASK, VALUE_ARRAY);
    EXPECT_EQ(itemsBack->pArray, againBack->pArray);
    EXPECT_EQ(itemsBack->pArray->length, 1);
    // The struct b and c shared is one new plain struct, shared again.
    RValue* sharedC = FindVar(c, "shared");
    RValue* sharedB = FindVar(newB, "shared");
    ASSERT_NE(sharedC, nullptr);
    ASSERT_NE(sharedB, nullptr);
    EXPECT_EQ(sharedB->pObject, sharedC->pObject);
    EXPECT_NE(sharedC->pObject, shared);
    EXPECT_STREQ(sharedC->pObject->m_class, "___struct___");
    // References: c's own id (a kept instance), a as an instance object,
    // c holding itself; the unmanaged instance became undefined.
    ASSERT_NE(FindVar(newB, "target"), nullptr);
    EXPECT_EQ(FindVar(newB, "target")->v64, ReferenceBits(kRefTypeInstance, idC));
    EXPECT_EQ(FindVar(newB, "friend")->pObject, AsObject(a));
    EXPECT_EQ(FindVar(c, "me")->pObject, AsObject(c));
    EXPECT_EQ(FindVar(c, "outside")->kind & KIND_MASK, VALUE_UNDEFINED);
    // Saved again: the same instances, b under its new id (last in the
    // room's list now), with the records' sizes unchanged.
    std::vector<int32_t> idsAfter;
    GetRoomServices().RemoveDestroyedInstances(false);
    EXPECT_EQ(Save(&idsAfter).size(), state.size());
    EXPECT_EQ(idsAfter, (std::vector<int32_t>{3, idA, idC, newB->m_id}));
}

TEST_F(RollbackStateTest, LoadKeepsInstancesThatMatchAndTheirLayers) {
    CInstance* a = Make(0, 1.0f, 1.0f);
    SetReal(Var(a, "hp"), 4.0);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = Save(&ids);
    const int32_t layer = a->m_layerId;
    const uint32_t flags = a->m_flags;
    a->x = 4.0f;
    Load(state, &ids);
    EXPECT_EQ(LiveIds(), (std::vector<int32_t>{a->m_id}));
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(a->x, 1.0f);
    EXPECT_EQ(a->m_layerId, layer);
    // The live bits (on a layer, in the collision tree) are the instance's own.
    EXPECT_EQ(a->m_flags, flags);
    EXPECT_EQ(FindVar(a, "hp")->val, 4.0);
}

TEST_F(RollbackStateTest, ADeactivatedListedInstanceIsNotMadeAgain) {
    CInstance* a = Make(0, 2.0f, 2.0f);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = Save(&ids);
    a->Deactivate();
    GetRoomServices().ApplyActivationChanges();
    ASSERT_NE(a->m_flags & INSTANCE_FLAG_DEACTIVATED, 0u);
    a->x = 9.0f;
    Load(state, &ids);
    GetRoomServices().ApplyActivationChanges();
    // The same instance, active again, read back; no second one.
    EXPECT_EQ(a->m_flags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_EQ(a->x, 2.0f);
    EXPECT_EQ(LiveIds(), (std::vector<int32_t>{a->m_id}));
}

TEST_F(RollbackStateTest, LoadWithoutIdListMakesEveryInstanceAgain) {
    CInstance* a = Make(0, 8.0f, 1.0f);
    const int32_t idA = a->m_id;
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = Save(&ids);
    Load(state, nullptr);
    EXPECT_EQ(g_events, (std::vector<std::string>{"clean up " + std::to_string(idA)}));
    const std::vector<int32_t> live = LiveIds();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0], idA);
    EXPECT_EQ(FindInstanceById(live[0])->x, 8.0f);
}

TEST_F(RollbackStateTest, PathPositionsAreClampedOnLoad) {
    CInstance* a = Make(0);
    a->SetPathSpeed(1.0f);
    std::vector<int32_t> ids;
    std::vector<uint8_t> state = Save(&ids);
    ASSERT_EQ(state.size(), 4u + 194u + 52u);
    // The path position follows the path index, past the path-state flag.
    const float past = 1.5f;
    std::memcpy(state.data() + 4 + 184 + 4, &past, sizeof past);
    Load(state, &ids);
    ASSERT_NE(a->m_pPathState, nullptr);
    EXPECT_EQ(a->m_pPathState->m_position, 1.0f);
    EXPECT_EQ(a->m_pPathState->m_speed, 1.0f);
}

TEST_F(RollbackStateTest, DeferredDestroysAroundTheSavedFrame) {
    Room_RemovalState().currentGameFrame = 10;
    CInstance* kept = Make(0);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = Save(&ids);
    // After the saved frame: the listed instance's destroy is deferred, and
    // an unlisted one made and deferred at the current frame.
    Room_DeferDestroy(kept, true);
    CInstance* waiting = Make(0);
    Room_DeferDestroy(waiting, true);
    ASSERT_EQ(Room_RemovalState().pendingDeferred, 2);
    Load(state, &ids);
    // The listed one is as saved, its deferred destroy undone; the unlisted
    // one is left to the deferred-destroy pass.
    EXPECT_EQ(kept->m_flags & INSTANCE_FLAG_DESTROY_PENDING, 0u);
    EXPECT_EQ(kept->m_deferredDestroyFrame, -1);
    EXPECT_NE(waiting->m_flags & INSTANCE_FLAG_DESTROY_PENDING, 0u);
    EXPECT_EQ(waiting->m_flags & INSTANCE_FLAG_DESTROYED, 0u);
    EXPECT_EQ(Room_RemovalState().pendingDeferred, 1);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(RollbackStateTest, MalformedStatesRaiseAndChangeNothing) {
    CInstance* a = Make(0, 1.0f, 1.0f);
    SetReal(Var(a, "hp"), 5.0);
    const int32_t idA = a->m_id;
    // A record of a with no variables, then a variable "v" whose value is
    // the case's bytes.
    const auto stateWith = [&](const Bytes& value) {
        std::vector<int32_t> ids;
        std::vector<uint8_t> bytes = Save(&ids);
        bytes.resize(4 + 190); // the count and the record up to its variable count
        Bytes out;
        out.data = bytes;
        out.I32(1).Text("v");
        out.data.insert(out.data.end(), value.data.begin(), value.data.end());
        return out.data;
    };
    struct Case {
        const char* name;
        Bytes value;
        const char* message;
    };
    const Case cases[] = {
        {"reference kind 7", Bytes().U32(VALUE_ARRAY).U8(7), "Invalid ReferenceKind 7 (malformed input?)."},
        {"back-reference never given", Bytes().U32(VALUE_ARRAY).U8(1).I32(5),
         "RefID 5 has no object (malformed input?)."},
        {"accessor object", Bytes().U32(VALUE_OBJECT).I32(0).I32(2).U8(0).I32(0),
         "No idea how to create OBJECT_KIND=2."},
        {"vec3 value", Bytes().U32(VALUE_VEC3), "Invalid RValue in deserialisation."},
        {"reference position past the mapping", Bytes().U32(VALUE_REF).I32(1),
         "Instance mapping is enabled but we tried to deserialise an out of range index. 1 is not in [0, "
         "1]."},
        {"negative reference position", Bytes().U32(VALUE_REF).I32(-1),
         "Instance mapping is enabled but we tried to deserialise an out of range index. -1 is not in [0, "
         "1]."},
        {"self as an array", Bytes().U32(VALUE_ARRAY).U8(2), "Invalid ReferenceKind 2 (malformed input?)."},
        {"array RefID used as a struct",
         Bytes().U32(VALUE_ARRAY).U8(0).I32(0).I32(1).U32(VALUE_OBJECT).I32(0).I32(0).U8(1).I32(0),
         "RefID 0 has no object (malformed input?)."},
        {"cut short", Bytes().U32(VALUE_REAL).U32(0), "Rollback data ends early (malformed input?)."},
        {"array longer than the state", Bytes().U32(VALUE_ARRAY).U8(3).I32(1000000),
         "Rollback data ends early (malformed input?)."},
    };
    std::vector<int32_t> ids{1, idA};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = stateWith(c.value);
        Buffer_Standard buffer(static_cast<int32_t>(bytes.size()), BUFFER_KIND_FIXED, 1);
        std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
        a->x = 9.0f;
        EXPECT_EQ(RaisedBy([&] { DeserializeInstances(&buffer, &ids); }), c.message);
        // Nothing changed: the instance, its position and its variable.
        EXPECT_EQ(LiveIds(), (std::vector<int32_t>{idA}));
        EXPECT_EQ(a->x, 9.0f);
        ASSERT_NE(FindVar(a, "hp"), nullptr);
        EXPECT_EQ(FindVar(a, "hp")->val, 5.0);
        EXPECT_EQ(buffer.GetPosition(), 0);
    }
}

TEST_F(RollbackStateTest, UnresolvedInstanceObjectRaises) {
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    SetStruct(Var(a, "pal"), AsObject(b));
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = Save(&ids);
    b->Destroy();
    GetRoomServices().RemoveDestroyedInstances(false);
    const std::string expected = "Couldn't find instance " + std::to_string(ids[2]) +
                                 " of object 0 (obj_player) referenced in rollback data.";
    EXPECT_EQ(RaisedBy([&] { Load(state, &ids); }), expected);
}

TEST_F(RollbackStateTest, ReferenceCheckWarnsOfReferencesOutsideTheState) {
    CInstance* a = Make(0);
    a->m_flags |= INSTANCE_FLAG_PERSISTENT;
    CInstance* scenery = Make(1);
    CInstance* other = Make(0);
    SetInstanceRef(Var(a, "far"), scenery->m_id);
    SetInstanceRef(Var(a, "near"), other->m_id);
    RValue* list = Var(a, "list");
    list->kind = VALUE_UNDEFINED;
    RValue ref;
    ref.v64 = ReferenceBits(kRefTypeInstance, scenery->m_id);
    ref.kind = VALUE_REF;
    SetValueAtIndex(list, &ref, nullptr, 0);
    // The array holds itself too: it is walked once.
    RValue zero = MakeRealValue(0.0);
    SetValueAtIndex(list, &zero, nullptr, 1);
    CopyRValue(&list->pArray->items[1], list);
    CaptureConsole console;
    CheckRollbackReferences();
    const std::string tail =
        "' does not exist in the current room. Likely caused by creating the object in a "
        "different room. This reference will be replaced with 'undefined' in Rollback state.\n";
    const auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = console.text.find(line); at != std::string::npos;
             at = console.text.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Warning! Object referenced in variable 'far" + tail), 1u) << console.text;
    EXPECT_EQ(count("Warning! Object referenced in variable 'list" + tail), 1u) << console.text;
    EXPECT_EQ(count("Warning!"), 2u) << console.text;
}

} // namespace
