// Rollback states saved and loaded one after another while the room
// changes between them: what the writer and the reader keep from one state
// to the next (the layouts of variable maps, the RefID and position tables)
// must never carry one state's names, slots or cells into another.
#include "RollbackTestSupport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

using namespace rollback_test;

namespace {

// The variables of each record of a state whose values are all reals:
// (name, value) in the order written.
using RecordVariables = std::vector<std::pair<std::string, double>>;

std::vector<RecordVariables> DecodeRealVariables(const std::vector<uint8_t>& bytes) {
    std::vector<RecordVariables> records;
    size_t at = 0;
    const auto take = [&](auto& value) {
        EXPECT_LE(at + sizeof value, bytes.size());
        if (at + sizeof value > bytes.size()) return;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
    };
    int32_t count = 0;
    take(count);
    for (int32_t r = 0; r < count && at < bytes.size(); ++r) {
        at += 180;
        int32_t hasPath = 0;
        take(hasPath);
        at += (hasPath == 1 ? kRollbackPathStateBytes : 0) + 6;
        int32_t variables = 0;
        take(variables);
        RecordVariables record;
        for (int32_t v = 0; v < variables && at < bytes.size(); ++v) {
            const std::string name(reinterpret_cast<const char*>(bytes.data() + at));
            at += name.size() + 1;
            uint32_t kind = 0;
            double value = 0.0;
            take(kind);
            EXPECT_EQ(kind, VALUE_REAL) << name;
            take(value);
            record.emplace_back(name, value);
        }
        records.push_back(record);
    }
    EXPECT_EQ(at, bytes.size());
    return records;
}

// The variables as the writer must give them: by ascending slot.
RecordVariables BySlot(RecordVariables variables) {
    std::sort(variables.begin(), variables.end(), [](const auto& a, const auto& b) {
        return FindVariableSlot(a.first.c_str()) < FindVariableSlot(b.first.c_str());
    });
    return variables;
}

class RollbackStateReuseTest : public RollbackStateTest {
protected:
    // Sets the instance's variables to the reals listed, in that order;
    // names listed as unset get a cell that holds nothing.
    void SetReals(CInstance* instance, const RecordVariables& variables) {
        for (const auto& [name, value] : variables)
            SetReal(Var(instance, name.c_str()), value);
    }
    static void Unset(CInstance* instance, const char* name) {
        RValue* cell = Var(instance, name);
        cell->ReleaseIfCounted();
        cell->kind = VALUE_UNSET;
    }
    static RValue* NewArray(RValue* cell, std::initializer_list<double> items) {
        cell->ReleaseIfCounted();
        cell->kind = VALUE_UNDEFINED;
        int32_t index = 0;
        for (double item : items) {
            const RValue value = MakeRealValue(item);
            SetValueAtIndex(cell, &value, nullptr, index++);
        }
        cell->flags = PROPERTY_DEFAULT;
        return cell;
    }
    static void SetText(RValue* cell, const char* text) {
        cell->ReleaseIfCounted();
        cell->kind = VALUE_UNDEFINED;
        SetStringValue(cell, text);
        cell->flags = PROPERTY_DEFAULT;
    }
    // Takes the variable out of the instance's map (as a script's removal
    // does).
    static void Remove(CInstance* instance, const char* name) {
        PropertyMap* map = AsObject(instance)->m_propertyMap;
        const int32_t slot = FindVariableSlot(name);
        PropertyMap::Entry* entry = map != nullptr && slot >= 0 ? map->Find(slot) : nullptr;
        ASSERT_NE(entry, nullptr) << name;
        RValue* cell = entry->value;
        map->Delete(slot);
        cell->ReleaseIfCounted();
        cell->kind = VALUE_UNDEFINED;
        cell->flags = 0;
        ReleaseValueSlot(cell, nullptr);
    }
    static int64_t EntryOf(CInstance* instance, const std::string& name) {
        const PropertyMap* map = AsObject(instance)->m_propertyMap;
        const PropertyMap::Entry* entry = map->Find(FindVariableSlot(name.c_str()));
        return entry != nullptr ? entry - map->GetEntries() : -1;
    }
    // Gives other (which holds what instance holds but name) a variable of
    // a new slot that sits in the entry where name sits in instance's map,
    // with the same capacity: the two maps then differ in that key only.
    // Its name.
    std::string SetNameInSameEntry(CInstance* instance, const char* name, CInstance* other) {
        const PropertyMap* mine = AsObject(instance)->m_propertyMap;
        for (int k = 0; k < 4096; ++k) {
            const std::string candidate = "same_entry_" + std::to_string(k);
            if (FindVariableSlot(candidate.c_str()) >= 0) continue;
            SetReal(Var(other, candidate.c_str()), 100.0 + k);
            const PropertyMap* theirs = AsObject(other)->m_propertyMap;
            if (theirs->GetCapacity() == mine->GetCapacity() && theirs->GetCount() == mine->GetCount() &&
                EntryOf(other, candidate) == EntryOf(instance, name))
                return candidate;
            Remove(other, candidate.c_str());
        }
        ADD_FAILURE() << "no slot shares the entry of " << name;
        return std::string();
    }
    static void SetKind(RValue* cell, uint32_t kind, int64_t bits) {
        cell->ReleaseIfCounted();
        cell->v64 = bits;
        cell->kind = kind;
        cell->flags = PROPERTY_DEFAULT;
    }

    // One way of changing the room between loads.
    struct Churn {
        const char* what;
        std::function<void()> apply;
    };
    // Applies each churn in turn and loads the state after it; then check
    // runs, and a save must give the state's bytes and ids again.
    void LoadAfterEach(const std::vector<Churn>& churns, const std::vector<uint8_t>& state,
                       const std::vector<int32_t>& ids, const std::function<void()>& check) {
        for (const Churn& churn : churns) {
            SCOPED_TRACE(churn.what);
            churn.apply();
            Load(state, &ids);
            check();
            std::vector<int32_t> again;
            EXPECT_EQ(Save(&again), state);
            EXPECT_EQ(again, ids);
        }
    }
};

} // namespace

// Instances of one object whose maps hold the same number of variables
// under other names, in other orders, with unset cells, and maps that
// change between two saves: every record names exactly its own variables.
TEST_F(RollbackStateReuseTest, EachRecordNamesItsOwnVariables) {
    struct Case {
        const char* what;
        std::vector<RecordVariables> first;
        // Applied after the first save.
        std::function<void(std::vector<CInstance*>&)> change;
        std::vector<RecordVariables> second;
    };
    const std::vector<Case> cases = {
        {"same count, one name other",
         {{{"ra", 1}, {"rb", 2}, {"rc", 3}}, {{"ra", 4}, {"rb", 5}, {"rd", 6}}},
         nullptr,
         {}},
        {"other orders of the same names",
         {{{"ra", 1}, {"rb", 2}, {"rc", 3}},
          {{"rc", 4}, {"ra", 5}, {"rb", 6}},
          {{"rb", 7}, {"rc", 8}, {"ra", 9}}},
         nullptr,
         {}},
        {"an unset cell is not written",
         {{{"ra", 1}, {"rb", 2}}, {{"ra", 3}, {"rb", 4}}},
         [](std::vector<CInstance*>& made) { Unset(made[1], "ra"); },
         {{{"ra", 1}, {"rb", 2}}, {{"rb", 4}}}},
        {"a variable given up and another taken, same count",
         {{{"ra", 1}, {"rb", 2}, {"rc", 3}}, {{"ra", 4}, {"rb", 5}, {"rc", 6}}},
         [](std::vector<CInstance*>& made) {
             Unset(made[0], "rc");
             SetReal(Var(made[0], "re"), 7.0);
         },
         {{{"ra", 1}, {"rb", 2}, {"re", 7}}, {{"ra", 4}, {"rb", 5}, {"rc", 6}}}},
        {"many variables",
         {[] {
             RecordVariables many;
             for (int i = 0; i < 40; ++i)
                 many.emplace_back("many_" + std::to_string((i * 7) % 40), i);
             return many;
         }()},
         nullptr,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CInstance*> made;
        for (const RecordVariables& variables : c.first) {
            made.push_back(Make(0));
            SetReals(made.back(), variables);
        }
        std::vector<int32_t> ids;
        const std::vector<RecordVariables> first = DecodeRealVariables(Save(&ids));
        ASSERT_EQ(first.size(), c.first.size());
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(first[i], BySlot(c.first[i])) << "record " << i;
        if (c.change) {
            c.change(made);
            const std::vector<RecordVariables> second = DecodeRealVariables(Save(&ids));
            ASSERT_EQ(second.size(), c.second.size());
            for (size_t i = 0; i < second.size(); ++i)
                EXPECT_EQ(second[i], BySlot(c.second[i])) << "record " << i;
        }
        for (CInstance* instance : made)
            instance->Destroy();
        GetRoomServices().RemoveDestroyedInstances(false);
    }
}

// Maps of one object with the same capacity and count that differ in one
// key, in the same entry: the second does not take the first's names, in
// one state or the next.
TEST_F(RollbackStateReuseTest, MapsThatDifferInOneKeyOnly) {
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    SetReals(a, {{"ka", 1}, {"kb", 2}, {"kc", 3}});
    SetReals(b, {{"ka", 4}, {"kb", 5}});
    const std::string other = SetNameInSameEntry(a, "kc", b);
    ASSERT_FALSE(other.empty());
    std::vector<int32_t> ids;
    EXPECT_EQ(DecodeRealVariables(Save(&ids)),
              (std::vector<RecordVariables>{
                  BySlot({{"ka", 1}, {"kb", 2}, {"kc", 3}}),
                  BySlot({{"ka", 4}, {"kb", 5}, {other, FindVar(b, other.c_str())->val}})}));
    // The next state: a takes b's shape the same way.
    Remove(a, "kc");
    SetReal(Var(a, other.c_str()), 9.0);
    EXPECT_EQ(EntryOf(a, other), EntryOf(b, other));
    EXPECT_EQ(DecodeRealVariables(Save(&ids))[0], BySlot({{"ka", 1}, {"kb", 2}, {other, 9.0}}));
}

// A slot whose name the slot table changes between two states is written
// under its new name.
TEST_F(RollbackStateReuseTest, ARenamedSlotIsWrittenByItsNewName) {
    CInstance* a = Make(0);
    SetReal(Var(a, "before_rename"), 1.0);
    std::vector<int32_t> ids;
    EXPECT_EQ(DecodeRealVariables(Save(&ids)), (std::vector<RecordVariables>{{{"before_rename", 1.0}}}));
    SetVariableSlotName(FindVariableSlot("before_rename"), "after_rename");
    EXPECT_EQ(DecodeRealVariables(Save(&ids)), (std::vector<RecordVariables>{{{"after_rename", 1.0}}}));
}

// Records of one object read into instances whose names and maps differ
// from the first record's: each instance gets its own record's variables
// and loses those it gained.
TEST_F(RollbackStateReuseTest, LoadsIntoMapsOfOtherShapes) {
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    CInstance* c = Make(0);
    SetReals(a, {{"la", 1}, {"lb", 2}, {"lc", 3}});
    SetReals(b, {{"la", 4}, {"lb", 5}, {"ld", 6}});
    SetReals(c, {{"la", 7}, {"lb", 8}, {"lc", 9}});
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = Save(&ids);

    // c: same count, other keys (lc given up, lx taken); a gains one.
    Unset(c, "lc");
    SetReal(Var(c, "lx"), 10.0);
    SetReal(Var(a, "ly"), 11.0);
    SetReal(Var(b, "lb"), 50.0);
    Load(state, &ids);

    const auto values = [](CInstance* instance) {
        std::map<std::string, double> held;
        for (const char* name : {"la", "lb", "lc", "ld", "lx", "ly"})
            if (const RValue* cell = FindVar(instance, name)) held[name] = cell->val;
        return held;
    };
    EXPECT_EQ(values(a), (std::map<std::string, double>{{"la", 1}, {"lb", 2}, {"lc", 3}}));
    EXPECT_EQ(values(b), (std::map<std::string, double>{{"la", 4}, {"lb", 5}, {"ld", 6}}));
    EXPECT_EQ(values(c), (std::map<std::string, double>{{"la", 7}, {"lb", 8}, {"lc", 9}}));
    std::vector<int32_t> again;
    EXPECT_EQ(Save(&again), state);
    EXPECT_EQ(again, ids);

    // c's map takes the shape of a's, but for one key in lc's entry: its
    // cells are its own, found by slot.
    Remove(c, "lc");
    const std::string other = SetNameInSameEntry(a, "lc", c);
    ASSERT_FALSE(other.empty());
    Load(state, &ids);
    EXPECT_EQ(values(c), (std::map<std::string, double>{{"la", 7}, {"lb", 8}, {"lc", 9}}));
    EXPECT_EQ(FindVar(c, other.c_str()), nullptr);
    EXPECT_EQ(Save(&again), state);
}

// A state of every value kind, loaded again and again into a room changed
// between the loads in a different way each time: each load gives back the
// very state saved (saved again, the same bytes and ids).
TEST_F(RollbackStateReuseTest, EveryKindRoundTripsThroughChurn) {
    m_scenery->m_flags |= OBJECT_RESOURCE_FLAG_MANAGED;
    std::vector<CInstance*> made;
    for (int i = 0; i < 6; ++i)
        made.push_back(Make(i % 2 == 0 ? 0 : 1, static_cast<float>(i), 2.0f * static_cast<float>(i)));
    VVObjectBase* sharedStruct = NewStruct();
    SetReal(sharedStruct->GetOrCreateSlot(FindOrAddVariableSlot("hp")), 3.0);
    VVObjectBase* inner = NewStruct();
    SetText(inner->GetOrCreateSlot(FindOrAddVariableSlot("label")), "inner");
    SetStruct(sharedStruct->GetOrCreateSlot(FindOrAddVariableSlot("child")), inner);
    SetStruct(inner->GetOrCreateSlot(FindOrAddVariableSlot("parent")), sharedStruct);
    for (size_t i = 0; i < made.size(); ++i) {
        CInstance* instance = made[i];
        const double n = static_cast<double>(i);
        SetReal(Var(instance, "k_real"), 0.5 + n);
        Var(instance, "k_bool")->InitBool(static_cast<uint8_t>(i & 1));
        Var(instance, "k_bool")->flags = PROPERTY_DEFAULT;
        SetKind(Var(instance, "k_int32"), VALUE_INT32,
                static_cast<int64_t>(-3 - static_cast<int32_t>(i)) & 0xFFFFFFFF);
        SetKind(Var(instance, "k_int64"), VALUE_INT64, 0x100000000LL * static_cast<int64_t>(i + 1));
        SetKind(Var(instance, "k_undefined"), VALUE_UNDEFINED, 0);
        SetKind(Var(instance, "k_null"), VALUE_NULL, 0);
        SetText(Var(instance, "k_text"), i % 3 == 0 ? "" : "text of an instance");
        NewArray(Var(instance, "k_array"), {n, n + 1, n + 2});
        SetStruct(Var(instance, "k_struct"), sharedStruct);
        SetInstanceRef(Var(instance, "k_ref"), made[(i + 1) % made.size()]->m_id);
        SetKind(Var(instance, "k_asset"), VALUE_REF, ReferenceBits(0x1000001u, static_cast<int32_t>(i)));
        SetStruct(Var(instance, "k_instance"), AsObject(made[(i + 2) % made.size()]));
        if (i % 2 == 1) {
            // Odd ones: an array of arrays, one of them shared with self's
            // array, and a struct of their own holding self.
            RValue* nested = Var(instance, "k_nested");
            NewArray(nested, {1.0});
            RValue* item = &nested->pArray->items[0];
            item->ReleaseIfCounted();
            item->kind = VALUE_UNDEFINED;
            CopyRValue(item, Var(instance, "k_array"));
            VVObjectBase* own = NewStruct();
            SetStruct(own->GetOrCreateSlot(FindOrAddVariableSlot("owner")), AsObject(instance));
            SetStruct(Var(instance, "k_own"), own);
        }
    }
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = Save(&ids);

    const std::vector<Churn> churns = {
        {"numbers and texts change",
         [&] {
             for (CInstance* instance : made) {
                 SetReal(Var(instance, "k_real"), -1.0);
                 SetKind(Var(instance, "k_int32"), VALUE_INT32, 99);
                 SetText(Var(instance, "k_text"), "changed");
                 instance->x += 10.0f;
             }
         }},
        {"kinds change",
         [&] {
             for (CInstance* instance : made) {
                 SetText(Var(instance, "k_real"), "no longer a number");
                 NewArray(Var(instance, "k_text"), {4.0});
                 SetReal(Var(instance, "k_array"), 5.0);
                 SetKind(Var(instance, "k_struct"), VALUE_UNDEFINED, 0);
                 SetReal(Var(instance, "k_ref"), 6.0);
             }
         }},
        {"variables taken and given up",
         [&] {
             for (size_t i = 0; i < made.size(); ++i) {
                 SetReal(Var(made[i], ("gained_" + std::to_string(i)).c_str()), 1.0);
                 Unset(made[i], "k_bool");
             }
         }},
        {"shared values come apart and members change",
         [&] {
             // The struct the loads made (the one saved may be garbage now).
             VVObjectBase* held = FindVar(made[0], "k_struct")->pObject;
             SetReal(held->GetOrCreateSlot(FindOrAddVariableSlot("hp")), 30.0);
             for (CInstance* instance : made) {
                 SetStruct(Var(instance, "k_struct"), NewStruct());
                 NewArray(Var(instance, "k_array"), {7.0, 8.0});
             }
         }},
        {"instances appear",
         [&] {
             for (int i = 0; i < 3; ++i)
                 SetReal(Var(Make(0), "k_real"), 1.0);
         }},
        {"nothing changes", [] {}},
    };
    LoadAfterEach(churns, state, ids, [] { GetRoomServices().RemoveDestroyedInstances(false); });
}

// Records of one object whose plain values differ in kind from record to
// record (and from the first record, whose names and kinds the reader
// takes as the object's), under short names and names too long to be
// taken so, loaded over cells of every kind: each load gives back the
// state saved.
TEST_F(RollbackStateReuseTest, PlainValuesOfOtherKindsInRecordsOfOneObject) {
    const std::string longName = "a_variable_whose_name_is_longer_than_thirty_two_bytes";
    struct Cell {
        uint32_t kind;
        int64_t bits;
    };
    const auto real = [](double value) {
        int64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return Cell{VALUE_REAL, bits};
    };
    // Per instance: the values of p_a, p_bcdefgh (a name of 9 bytes with
    // its 0) and the long name.
    const std::vector<std::vector<Cell>> records = {
        {real(1.5), real(2.5), real(3.5)},
        {Cell{VALUE_INT32, 7}, Cell{VALUE_BOOL, 0}, Cell{VALUE_INT64, int64_t{1} << 40}},
        {Cell{VALUE_UNDEFINED, 0}, Cell{VALUE_NULL, 0}, real(-4.0)},
        {real(5.0), Cell{VALUE_PTR, 0x1234}, Cell{VALUE_INT32, -9 & 0xFFFFFFFF}},
    };
    std::vector<CInstance*> made;
    for (const auto& record : records) {
        CInstance* instance = Make(0);
        made.push_back(instance);
        const char* const names[] = {"p_a", "p_bcdefgh", longName.c_str()};
        for (size_t v = 0; v < record.size(); ++v)
            SetKind(Var(instance, names[v]), record[v].kind, record[v].bits);
    }
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = Save(&ids);

    const std::vector<Churn> churns = {
        {"values change, kinds stay",
         [&] {
             for (CInstance* instance : made)
                 for (const char* name : {"p_a", "p_bcdefgh"})
                     if ((FindVar(instance, name)->kind & KIND_MASK) == VALUE_REAL)
                         SetReal(Var(instance, name), 99.0);
         }},
        {"plain values over texts, arrays and structs",
         [&] {
             SetText(Var(made[0], "p_a"), "text");
             NewArray(Var(made[1], "p_bcdefgh"), {1.0, 2.0});
             SetStruct(Var(made[2], longName.c_str()), NewStruct());
             SetText(Var(made[3], "p_a"), "more text");
         }},
        {"kinds swap between records",
         [&] {
             for (size_t i = 0; i < made.size(); ++i) {
                 const auto& record = records[(i + 1) % records.size()];
                 SetKind(Var(made[i], "p_a"), record[0].kind, record[0].bits);
                 SetKind(Var(made[i], "p_bcdefgh"), record[1].kind, record[1].bits);
             }
         }},
        {"variables given up",
         [&] {
             Unset(made[0], "p_a");
             Remove(made[2], "p_bcdefgh");
             Remove(made[3], longName.c_str());
         }},
    };
    LoadAfterEach(churns, state, ids, [&] {
        for (size_t i = 0; i < made.size(); ++i) {
            const RValue* cell = FindVar(made[i], "p_a");
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->kind, records[i][0].kind) << i;
            EXPECT_EQ(cell->flags & PROPERTY_DEFAULT, PROPERTY_DEFAULT) << i;
        }
    });
}

// The same id listed twice: the first record takes the live instance, the
// second makes one of its own.
TEST_F(RollbackStateReuseTest, AnIdListedTwiceMakesASecondInstance) {
    CInstance* a = Make(0, 1.0f, 1.0f);
    SetReal(Var(a, "hp"), 4.0);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> one = Save(&ids);
    // The record twice, under the same id.
    std::vector<uint8_t> two = one;
    two.insert(two.end(), one.begin() + 4, one.end());
    two[0] = 2;
    const std::vector<int32_t> twice = {2, a->m_id, a->m_id};
    Load(two, &twice);
    std::vector<CInstance*> live;
    for (CInstance* i = Room_GetFirstActive(); i != nullptr; i = i->m_pNextActive)
        if ((i->m_flags & INSTANCE_FLAG_DESTROYED) == 0) live.push_back(i);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0], a);
    EXPECT_NE(live[1]->m_id, a->m_id);
    ASSERT_NE(FindVar(live[1], "hp"), nullptr);
    EXPECT_EQ(FindVar(live[1], "hp")->val, 4.0);
}
