// Reading, writing, testing, listing and removing variables by name and by
// slot id on structs, instances and the global object; struct_foreach and
// the static struct built-ins.
#include "Objects/RoomServices.h"
#include "VariableTestSupport.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace variable_test;

// The built-ins of one operation under their three family names.
struct Family {
    const char* exists;
    const char* get;
    const char* set;
    const char* names;
    const char* count;
    const char* remove; // null where the family has no remove
};
// One row per family lets a single test body check them all, so a built-in that drifts from its
// siblings shows up under its own row.
constexpr Family kFamilies[] = {
    {"variable_struct_exists", "variable_struct_get", "variable_struct_set", "variable_struct_get_names",
     "variable_struct_names_count", "variable_struct_remove"},
    {"struct_exists", "struct_get", "struct_set", "struct_get_names", "struct_names_count", "struct_remove"},
    {"variable_instance_exists", "variable_instance_get", "variable_instance_set",
     "variable_instance_get_names", "variable_instance_names_count", nullptr},
};

TEST_F(VariableBuiltinsTest, EveryFamilyReadsWritesListsAndRemovesStructVariables) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.get);
        // A new struct for each row: the counts below start from 0, and nothing set through one
        // family may be seen by the next.
        RValue* target = Struct(PlainStruct());
        EXPECT_TRUE(IsReal(Call(family.count, {target}), 0));
        EXPECT_TRUE(IsBool(Call(family.exists, {target, Str("alpha")}), false));
        EXPECT_TRUE(IsUndefined(Call(family.get, {target, Str("alpha")})));

        Call(family.set, {target, Str("alpha"), Real(1.5)});
        Call(family.set, {target, Str("@beta"), Str("text")}); // one at sign is an ordinary name
        EXPECT_TRUE(IsBool(Call(family.exists, {target, Str("alpha")}), true));
        EXPECT_TRUE(IsReal(Call(family.get, {target, Str("alpha")}), 1.5));
        EXPECT_STREQ(RValueGetCString(&Call(family.get, {target, Str("@beta")})), "text");
        EXPECT_TRUE(IsReal(Call(family.count, {target}), 2));

        // Sorting makes the comparison independent of the order in which the names are listed,
        // which need not be the order of the two sets.
        std::vector<std::string> names = Strings(Call(family.names, {target}));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"@beta", "alpha"}));

        if (family.remove != nullptr) {
            Call(family.remove, {target, Str("alpha")});
            EXPECT_TRUE(IsBool(Call(family.exists, {target, Str("alpha")}), false));
            EXPECT_TRUE(IsUndefined(Call(family.get, {target, Str("alpha")})));
            // With alpha gone only @beta is left, so the count falls from 2 to 1. Removing a name
            // the struct lacks must then leave it at 1.
            EXPECT_TRUE(IsReal(Call(family.count, {target}), 1));
            Call(family.remove, {target, Str("never_named_anywhere")}); // nothing to remove
            EXPECT_TRUE(IsReal(Call(family.count, {target}), 1));
        }
    }
}

TEST_F(VariableBuiltinsTest, MissingTargetsGiveTheFallbacks) {
    // A numeric target that selects no instance, so each built-in below has nothing to work on and
    // must answer without raising an error.
    RValue* noone = Real(kTargetNoone);
    // -1 tells a missing target from an empty struct, whose count is 0.
    EXPECT_TRUE(IsReal(Call("struct_names_count", {noone}), -1));
    EXPECT_TRUE(IsUndefined(Call("struct_get", {noone, Str("alpha")})));
    EXPECT_TRUE(IsBool(Call("struct_exists", {noone, Str("alpha")}), false));
    // The names come back as an empty array and not as undefined, so a script can loop over the
    // result without testing it first.
    const RValue& names = Call("struct_get_names", {noone});
    ASSERT_EQ(names.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(names.pArray->length, 0);
    Call("struct_set", {noone, Str("alpha"), Real(1)}); // nothing happens
    Call("struct_remove", {noone, Str("alpha")});
    // There is no old value to report, hence undefined, the same answer as for the first set of a
    // new name.
    EXPECT_TRUE(IsUndefined(Call("variable_struct_set_post", {noone, Str("alpha"), Real(1)})));
}

TEST_F(VariableBuiltinsTest, SetNameChecksRaiseTheirMessages) {
    RValue* target = Struct(PlainStruct());
    // The messages are compared whole. For an empty name struct_set and the post form report under
    // the variable_struct_set prefix, while the pre form has no prefix. A name of just "@@" is
    // refused like a longer one.
    const struct {
        const char* builtin;
        const char* name;
        const char* message;
    } cases[] = {
        {"struct_set", "@@hidden", "illegal to use internal names (names that start with @@)"},
        {"variable_instance_set", "@@", "illegal to use internal names (names that start with @@)"},
        {"variable_struct_set_pre", "@@x", "illegal to use internal names (names that start with @@)"},
        {"variable_struct_set_post", "@@x", "illegal to use internal names (names that start with @@)"},
        {"struct_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set_post", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set_pre", "", "illegal to use empty names"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.builtin) + " '" + row.name + "'");
        EXPECT_EQ(RaisedBy([&] { Call(row.builtin, {target, Str(row.name), Real(1)}); }), row.message);
    }
    // The refused calls stored nothing: the check comes before the write, so the struct shared by
    // the rows is still empty.
    EXPECT_TRUE(IsReal(Call("struct_names_count", {target}), 0));
}

TEST_F(VariableBuiltinsTest, SetPreAndPostReportTheNewAndTheOldValue) {
    RValue* target = Struct(PlainStruct());
    // The post form returns what was there before the write. Here that is undefined while 1 is
    // stored; the next post call returns this 1 and stores 2.
    EXPECT_TRUE(IsUndefined(Call("variable_struct_set_post", {target, Str("n"), Real(1)})));
    EXPECT_TRUE(IsReal(Call("struct_get", {target, Str("n")}), 1));
    EXPECT_TRUE(IsReal(Call("variable_struct_set_post", {target, Str("n"), Real(2)}), 1));
    // The pre form returns the value just written, 3, and not the 2 it replaces.
    EXPECT_TRUE(IsReal(Call("variable_struct_set_pre", {target, Str("n"), Real(3)}), 3));
    EXPECT_TRUE(IsReal(Call("struct_get", {target, Str("n")}), 3));
    // On the global object the indirect path stores through the variable access.
    RValue* global = Struct(g_pGlobalObject);
    // Same order as on a struct: undefined while 5 is stored, then 5 while 6 is stored. The last
    // line reads 6 through the global family, so both reach one variable.
    EXPECT_TRUE(IsUndefined(Call("variable_struct_set_post", {global, Str("vbt_g"), Real(5)})));
    EXPECT_TRUE(IsReal(Call("variable_struct_set_post", {global, Str("vbt_g"), Real(6)}), 5));
    EXPECT_TRUE(IsReal(Call("variable_global_get", {Str("vbt_g")}), 6));
}

TEST_F(VariableBuiltinsTest, HashesNameTheSameVariableAsNames) {
    RValue* target = Struct(PlainStruct());
    const RValue& first = Call("variable_get_hash", {Str("hashed")});
    const RValue& again = Call("variable_get_hash", {Str("hashed")});
    ASSERT_EQ(first.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(first.val, again.val);
    // The hash is the variable's slot id as a real number. Asking for it gives a new name its
    // slot, though no struct has the variable yet.
    EXPECT_EQ(first.val, FindVariableSlot("hashed"));
    // A name in double at signs gets -1 in place of a slot id.
    EXPECT_TRUE(IsReal(Call("variable_get_hash", {Str("@@Dispose@@")}), -1));

    RValue* hash = Real(first.val);
    // A slot id alone does not make a property: the name is known by now, but this struct has not
    // been given the variable.
    EXPECT_TRUE(IsBool(Call("struct_exists_from_hash", {target, hash}), false));
    Call("struct_set", {target, Str("hashed"), Real(8)});
    EXPECT_TRUE(IsBool(Call("struct_exists_from_hash", {target, hash}), true));
    // Written by name and read by hash here, then written by hash and read by name below, so both
    // ways are shown to reach the same cell.
    EXPECT_TRUE(IsReal(Call("struct_get_from_hash", {target, hash}), 8));
    Call("struct_set_from_hash", {target, hash, Real(9)});
    EXPECT_TRUE(IsReal(Call("struct_get", {target, Str("hashed")}), 9));
    // A negative id belongs to no variable. It must be rejected before it is used for a lookup:
    // exists gives false, get gives undefined and remove does nothing.
    EXPECT_TRUE(IsBool(Call("struct_exists_from_hash", {target, Real(-7)}), false));
    EXPECT_TRUE(IsUndefined(Call("struct_get_from_hash", {target, Real(-7)})));
    Call("struct_remove_from_hash", {target, Real(-7)});
    Call("struct_remove_from_hash", {target, hash});
    EXPECT_TRUE(IsBool(Call("struct_exists", {target, Str("hashed")}), false));
}

TEST_F(VariableBuiltinsTest, ExistsLooksAlongTwoPrototypes) {
    VVObjectBase* grand = RootedStruct();
    VVObjectBase* parent = RootedStruct();
    VVObjectBase* child = RootedStruct();
    child->m_prototype = parent;
    parent->m_prototype = grand;
    // Only the far end of the chain child, parent, grand holds the value, so the lookup has to
    // follow two links to find it.
    Assign(grand, "inherited", Real(1));
    EXPECT_TRUE(IsBool(Call("struct_exists", {Struct(child), Str("inherited")}), true));
    // An own cell left unset (made by a read) does not count.
    child->GetOwnVarRef(FindOrAddVariableSlot("only_read"));
    // The cell is present in the map, so a check for mere presence would wrongly answer true;
    // exists must also look at its kind.
    EXPECT_TRUE(IsBool(Call("struct_exists", {Struct(child), Str("only_read")}), false));
}

TEST_F(VariableBuiltinsTest, RemoveTakesPropertiesWhateverTheirAttributes) {
    VVObjectBase* object = PlainStruct();
    RValue* target = Struct(object);
    Assign(object, "assigned", Real(1));    // plain assignment: attributes of the value (0)
    object->AddReal("configured", 2, 7);    // ordinary script property
    object->AddString("fixed", "kept?", 0); // attributes 0 as well
    // Makes sure the property was there first; otherwise the null after the removal would prove
    // nothing.
    ASSERT_NE(Own(object, "assigned"), nullptr);
    // Taken after the three properties are made, when their cells have already left the pool, so
    // each removal should raise the number by one.
    const int64_t freeBefore = GetValueSlotMainFreeCount();
    for (const char* name : {"assigned", "configured", "fixed"}) {
        SCOPED_TRACE(name);
        Call("struct_remove", {target, Str(name)});
        // Own returns null only when the map has no entry for the slot, so the property is really
        // gone and not just set to undefined.
        EXPECT_EQ(Own(object, name), nullptr);
    }
    EXPECT_EQ(GetValueSlotMainFreeCount(), freeBefore + 3); // every cell went back to the pool
    EXPECT_EQ(object->m_propertyMap->GetCount(), 0);
}

TEST_F(VariableBuiltinsTest, NamesSkipSlotsWithoutNamesButCountThem) {
    VVObjectBase* object = PlainStruct();
    Assign(object, "named", Real(1));
    // The kind is set by hand so that the cell counts as a value and not as an unset one.
    object->GetOrCreateSlot(kFirstUserVariableSlot + 900000)->kind = VALUE_REAL; // a slot id no name has
    EXPECT_EQ(Strings(Call("struct_get_names", {Struct(object)})), (std::vector<std::string>{"named"}));
    // The count looks at the cells and the list at the names, so here it is 2 against 1. Code must
    // take the length of the names array, not this count, as its loop limit.
    EXPECT_TRUE(IsReal(Call("struct_names_count", {Struct(object)}), 2));
}

TEST_F(VariableBuiltinsTest, InstancesByIdObjectIndexAndSelf) {
    CInstance* first = CreateInstance(kThing);
    CInstance* second = CreateInstance(kThing);
    CInstance* gone = CreateInstance(kOther);
    // The first instance gets no score on purpose: this separates the built-ins that try each
    // matching instance from those that stop at the first.
    Assign(AsObject(second), "score", Real(10));
    Assign(AsObject(gone), "score", Real(20));
    // Only the flag is set, so the instance still goes into the room's list below and has to be
    // skipped because of the flag, not because it is absent.
    gone->m_flags |= INSTANCE_FLAG_DESTROYED;
    for (CInstance* instance : {first, second, gone})
        Room_AddActive(instance);

    // The target decides which instances are asked: an object index covers its live instances, an
    // instance id just that one, and exists is true as soon as one of them has the variable.
    const struct {
        double target;
        bool exists;
    } cases[] = {
        {kThing, true},                            // the second instance of the object has it
        {static_cast<double>(first->m_id), false}, // the first one lacks it
        {static_cast<double>(second->m_id), true}, // by id
        {kOther, false},                           // its only instance is destroyed
        {static_cast<double>(kTargetAll), true},   // the room's instances
        {static_cast<double>(kTargetNoone), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.target);
        EXPECT_TRUE(IsBool(Call("variable_instance_exists", {Real(row.target), Str("score")}), row.exists));
        const RValue& hash = Call("variable_get_hash", {Str("score")});
        // The hash form must choose its instances in the same way as the name form, so each row
        // expects one answer from both.
        EXPECT_TRUE(IsBool(Call("struct_exists_from_hash", {Real(row.target), Real(hash.val)}), row.exists));
    }

    // get, set and names use the first instance only.
    EXPECT_TRUE(IsUndefined(Call("variable_instance_get", {Real(kThing), Str("score")})));
    // Writes to the first instance alone: it then reads 3 by its id, while the second still holds
    // 10, as the self lookup below shows.
    Call("variable_instance_set", {Real(kThing), Str("score"), Real(3)});
    EXPECT_TRUE(IsReal(Call("variable_instance_get", {Real(first->m_id), Str("score")}), 3));
    EXPECT_EQ(Strings(Call("variable_instance_get_names", {Real(first->m_id)})),
              (std::vector<std::string>{"score"}));

    // Self, and an instance held as a struct value; the per-instance built-in
    // is served by its getter and setter and never listed.
    EXPECT_TRUE(IsReal(CallWith(second, "variable_instance_get", {Real(kTargetSelf), Str("score")}), 10));
    RValue* asStruct = Struct(AsObject(second));
    Call("variable_instance_set", {asStruct, Str("vbt_speed"), Real(4)});
    EXPECT_EQ(g_instanceSpeed, 4);
    EXPECT_TRUE(IsBool(Call("variable_instance_exists", {asStruct, Str("vbt_speed")}), true));
    EXPECT_TRUE(IsReal(Call("variable_instance_get", {asStruct, Str("vbt_speed")}), 4));
    // Only score is counted. The write of vbt_speed went to its setter and left no property on the
    // instance.
    EXPECT_TRUE(IsReal(Call("variable_instance_names_count", {asStruct}), 1));
}

TEST_F(VariableBuiltinsTest, GlobalVariables) {
    EXPECT_TRUE(IsBool(Call("variable_global_exists", {Str("vbt_score")}), false));
    EXPECT_TRUE(IsUndefined(Call("variable_global_get", {Str("vbt_score")})));
    Call("variable_global_set", {Str("vbt_score"), Real(12)});
    EXPECT_TRUE(IsBool(Call("variable_global_exists", {Str("vbt_score")}), true));
    EXPECT_TRUE(IsReal(Call("variable_global_get", {Str("vbt_score")}), 12));
    // The global target number leads the struct family to the same variable.
    EXPECT_TRUE(IsReal(Call("struct_get", {Real(kTargetGlobal), Str("vbt_score")}), 12));
    const RValue* cell = Own(g_pGlobalObject, "vbt_score");
    ASSERT_NE(cell, nullptr);
    // A variable made by variable_global_set gets the default attributes, unlike a plain
    // assignment, which leaves the attributes at 0.
    EXPECT_EQ(cell->flags, PROPERTY_DEFAULT);

    // A per-instance built-in is neither read nor written through the global object.
    g_instanceSpeed = 5;
    // No instance stands behind the global object, so the getter is not used and 5 does not show
    // up here.
    EXPECT_TRUE(IsUndefined(Call("variable_global_get", {Str("vbt_speed")})));
    Call("variable_global_set", {Str("vbt_speed"), Real(6)});
    // The write of 6 is dropped without an error, and the next line shows that it made no ordinary
    // global variable of that name either.
    EXPECT_EQ(g_instanceSpeed, 5);
    EXPECT_TRUE(IsBool(Call("variable_global_exists", {Str("vbt_speed")}), false));
}

// What struct_foreach's callable received.
std::vector<std::pair<std::string, double>> g_visits;
// The callable is given the name and then the value. A call with another number of arguments is
// not recorded, so it shows up as a wrong number of visits. The name is copied into a std::string
// because the argument belongs to the caller.
RValue& RecordVisit(CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    if (argc == 2) g_visits.emplace_back(RValueGetCString(args[0]), args[1]->val);
    return result;
}

TEST_F(VariableBuiltinsTest, ForeachCallsOncePerVariableInNameOrder) {
    g_visits.clear();
    RValue* target = Struct(PlainStruct());
    Call("struct_set", {target, Str("first"), Real(1)});
    Call("struct_set", {target, Str("second"), Real(2)});
    RValue* callable = Method(RecordVisit, nullptr);
    Call("struct_foreach", {target, callable});
    // The order is taken from struct_get_names and not from the order of the sets: the promise is
    // only that the two built-ins agree with each other.
    const std::vector<std::string> names = Strings(Call("struct_get_names", {target}));
    // An ASSERT, because the loop below indexes g_visits by the number of names and must not run
    // past its end.
    ASSERT_EQ(g_visits.size(), 2u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(g_visits[i].first, names[i]);
        // The value is chosen by name, so the check holds whichever of the two comes first.
        EXPECT_EQ(g_visits[i].second, names[i] == "first" ? 1 : 2);
    }
    EXPECT_EQ(RaisedBy([&] {
                  Call("struct_foreach", {Real(1), callable});
              }),
              "struct_foreach :: argument 0 should be of type struct");
}

// The callable removes the variable it is shown from g_foreachTarget, then
// reads the text it was given.
VVObjectBase* g_foreachTarget = nullptr;
std::vector<std::string> g_texts;
// Built-ins can be entered again from a callable: this one calls F_StructRemove directly on the
// struct being walked. The array of plain RValues releases nothing by itself, so the copied name
// is released by hand after the call, while the holder takes care of the result.
RValue& RemoveThenRead(CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    if (argc != 2) return result;
    RValue removeArgs[2];
    removeArgs[0].pObject = g_foreachTarget;
    removeArgs[0].kind = VALUE_OBJECT;
    removeArgs[1] = *args[0];
    RValueHolder ignored;
    F_StructRemove(ignored, nullptr, nullptr, 2, removeArgs);
    removeArgs[1].ReleaseIfCounted();
    // By now the property is gone and its cell is back in the pool, so the text can be read only
    // if struct_foreach keeps the value itself for the length of the call.
    g_texts.emplace_back(RValueGetCString(args[1]));
    return result;
}

TEST_F(VariableBuiltinsTest, ForeachSurvivesTheCallableRemovingVariables) {
    g_texts.clear();
    g_foreachTarget = PlainStruct();
    RValue* target = Struct(g_foreachTarget);
    // Three variables, each removed during its own visit, so a walk over the live map could skip
    // one or step onto a freed entry.
    for (const char* name : {"a", "b", "c"}) {
        RValue* text = Str((std::string(name) + "-text").c_str());
        Call("struct_set", {target, Str(name), text});
    }
    Call("struct_foreach", {target, Method(RemoveThenRead, nullptr)});
    std::sort(g_texts.begin(), g_texts.end());
    // All three texts arrived, so each variable was visited though the struct shrank by one every
    // time, down to the count of 0 below.
    EXPECT_EQ(g_texts, (std::vector<std::string>{"a-text", "b-text", "c-text"}));
    EXPECT_TRUE(IsReal(Call("struct_names_count", {target}), 0));
}

TEST_F(VariableBuiltinsTest, StaticGetAndSet) {
    VVObjectBase* a = PlainStruct();
    VVObjectBase* b = PlainStruct();
    const RValue& plain = Call("static_get", {Struct(a)});
    ASSERT_EQ(plain.kind, static_cast<uint32_t>(VALUE_OBJECT));
    // A struct with no static struct of its own answers with the prototype that plain structs
    // share.
    EXPECT_EQ(plain.pObject, GetStructPrototype());

    Call("static_set", {Struct(a), Struct(b)});
    EXPECT_EQ(a->m_prototype, b);
    EXPECT_EQ(Call("static_get", {Struct(a)}).pObject, b);
    // b's chain now holds a's prototype chain start: linking b to a loops.
    EXPECT_EQ(RaisedBy([&] {
                  Call("static_set", {Struct(b), Struct(a)});
              }),
              "static_set :: infinite loop detected, unable to set");
    // The refused call left the old link in place, so the error does not leave b half changed.
    EXPECT_EQ(b->m_prototype, GetStructPrototype());
    EXPECT_EQ(RaisedBy([&] {
                  // The shortest loop, a struct as its own prototype, is caught by the same check.
                  Call("static_set", {Struct(a), Struct(a)});
              }),
              "static_set :: infinite loop detected, unable to set");
    EXPECT_EQ(a->m_prototype, b);

    // A script id and a method made from it give the script's static struct.
    const int32_t index = AddScript("scrStatic", RecordVisit);
    // Script ids start at kFirstUserVariableSlot, so the index from AddScript has to be shifted by
    // it before scripts can use it.
    RValue* scriptId = Real(kFirstUserVariableSlot + index);
    const RValue& fromId = Call("static_get", {scriptId});
    ASSERT_EQ(fromId.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(fromId.pObject, GetScriptStaticStruct(kFirstUserVariableSlot + index));
    const RValue& method = Call("method", {Undefined(), scriptId});
    ASSERT_EQ(method.kind, static_cast<uint32_t>(VALUE_OBJECT));
    // The method leads to the same object as the id, not to an equal one, so statics changed
    // through one are seen through the other. The cast is there only because Call takes non-const
    // pointers.
    EXPECT_EQ(Call("static_get", {const_cast<RValue*>(&method)}).pObject, fromId.pObject);
    // An id in the script range with no script behind it gives undefined instead of an error.
    EXPECT_TRUE(IsUndefined(Call("static_get", {Real(kFirstUserVariableSlot + 999)})));
}

TEST_F(VariableBuiltinsTest, MemoryCountersAreInt64PropertiesWithoutAttributes) {
    VVObjectBase* object = PlainStruct();
    // 2 to the power of 40 is 1099511627776, too large for 32 bits, so a counter narrowed on the
    // way would be caught. The int64_t operand is needed because shifting a plain int that far is
    // undefined.
    AddMemoryCounterToStruct(object, "bytes", int64_t{1} << 40);
    AddMemoryCounterToStruct(nullptr, "bytes", 1); // nothing happens
    const RValue* cell = Own(object, "bytes");
    ASSERT_NE(cell, nullptr);
    // A double could hold this number exactly too, so the value alone would not show that it was
    // stored as an integer.
    EXPECT_EQ(cell->kind, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(cell->v64, int64_t{1} << 40);
    EXPECT_EQ(cell->flags, 0u);
}

} // namespace
