// The data-structure shape of the JSON reader (maps, lists, nested marks and
// the order handles are given out) and the ds_map writer, with round trips
// through both readers.
#include "JSONTestSupport.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace json_test;

// Reads JSON text into ds_maps and ds_lists, writes maps back as text, and checks both directions
// through the handle tables. The reader hands back a map's index, which is resolved to the
// container before its members are looked up by key; a lookup returns a pointer into the map, or
// null for an absent key. A nested container sits in its parent as a number holding the child's
// index, with a map or list mark added to the kind. Maps and lists are numbered separately, so
// both can have index 0. The fixed indices the tests expect rely on tables that start empty.
RValue* Find(CDS_Map* map, const char* key) {
    RValueHolder name;
    CreateStringValue(&name, key);
    DsMapEntry* entry = map->FindEntry(&name);
    return entry != nullptr ? &entry->value : nullptr;
}

// The writer's text for the map, "" when it gives none.
std::string Written(int32_t index) {
    // Starts as null because the writer leaves the pointer alone for a missing map and takes a
    // pointer that is not null for an earlier text to replace. An existing map never ends up as ""
    // here, since even an empty one is written as "{ }".
    char* text = nullptr;
    DsMapToJSONString(index, &text);
    std::string result = text != nullptr ? text : "";
    if (text != nullptr) MEMORY_FREE(text);
    return result;
}

class JSONDsMapTest : public JSONFixture {};

// ---------------------------------------------------------------------------
// Reading.

TEST_F(JSONDsMapTest, NestedStructuresAreRegisteredBeforeTheirParent) {
    // The inner map takes map index 0 and the list takes list index 0 before the outer map is
    // registered, so the outer one gets 1.
    const int32_t outer = JSONTextToDsMap(R"({"m":{"k":2},"l":[1]})", -1);
    EXPECT_EQ(outer, 1);
    CDS_Map* map = Map(outer);
    ASSERT_NE(map, nullptr);

    RValue* m = Find(map, "m");
    ASSERT_NE(m, nullptr);
    // The whole kind is compared, without a mask, because the mark is what tells a child's index
    // from a plain number.
    EXPECT_EQ(m->kind, VALUE_REAL | DS_MARK_MAP);
    EXPECT_EQ(m->val, 0.0);
    RValue* l = Find(map, "l");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->kind, VALUE_REAL | DS_MARK_LIST);
    EXPECT_EQ(l->val, 0.0);

    ASSERT_NE(Map(0), nullptr);
    EXPECT_EQ(Find(Map(0), "k")->val, 2.0);
    ASSERT_NE(List(0), nullptr);
    ASSERT_EQ(List(0)->GetCount(), 1);
    EXPECT_EQ(List(0)->GetItem(0)->val, 1.0);
}

TEST_F(JSONDsMapTest, ListsOfStructuresKeepElementOrderAndMarks) {
    const int32_t outer = JSONTextToDsMap(R"({"a":[{"x":1},[2],3,null]})", -1);
    // The inner map (0) and inner list (0) come first, then the list "a" (1).
    EXPECT_EQ(outer, 1);
    CDS_List* list = List(1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 4);
    EXPECT_EQ(list->GetItem(0)->kind, VALUE_REAL | DS_MARK_MAP);
    EXPECT_EQ(list->GetItem(0)->val, 0.0);
    EXPECT_EQ(list->GetItem(1)->kind, VALUE_REAL | DS_MARK_LIST);
    EXPECT_EQ(list->GetItem(1)->val, 0.0);
    EXPECT_EQ(list->GetItem(2)->kind, VALUE_REAL);
    EXPECT_EQ(list->GetItem(3)->kind, VALUE_UNDEFINED);
    EXPECT_EQ(Find(Map(outer), "a")->kind, VALUE_REAL | DS_MARK_LIST);
}

struct ScalarCase {
    const char* json;
    // Compared unmasked, so a stray mark on a scalar would fail the case.
    uint32_t kind;
    // Read for VALUE_REAL only; the other kinds leave it at 0.
    double real;
    const char* string;
};

TEST_F(JSONDsMapTest, ScalarsMapToRealsStringsAndMarkers) {
    const ScalarCase cases[] = {
        {"true", VALUE_REAL, 1.0, nullptr},
        {"false", VALUE_REAL, 0.0, nullptr},
        {"1.25", VALUE_REAL, 1.25, nullptr},
        {"-7", VALUE_REAL, -7.0, nullptr},
        // Integers are read through 32 bits, which saturate.
        {"3000000000", VALUE_REAL, 2147483647.0, nullptr},
        {"-3000000000", VALUE_REAL, -2147483648.0, nullptr},
        {"null", VALUE_UNDEFINED, 0, nullptr},
        {R"("text")", VALUE_STRING, 0, "text"},
        {R"("@@infinity$$")", VALUE_REAL, HUGE_VAL, nullptr},
        {R"("@i64@ff")", VALUE_STRING, 0, "@i64@ff"},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.json);
        // The scalar is wrapped as a member because a text whose top level is no object builds no
        // map: 1.25 is read as {"v":1.25}.
        const std::string text = std::string(R"({"v":)") + c.json + "}";
        const int32_t index = JSONTextToDsMap(text.c_str(), -1);
        ASSERT_GE(index, 0);
        RValue* value = Find(Map(index), "v");
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(value->kind, c.kind);
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(value->val, c.real);
        } else if (c.kind == VALUE_STRING) {
            EXPECT_STREQ(RValueGetCString(value), c.string);
        }
        // The value points into this map, so nothing may use it after this call.
        DestroyDsMap(index);
    }
    // These two do not fit the loop: the table has no 64-bit column, and NaN is unequal to itself,
    // so EXPECT_EQ could not match it. The digits in the marker are hexadecimal, which makes
    // 100000000 the number 2^32, one more than 32 bits can hold.
    const int32_t index = JSONTextToDsMap(R"({"big":"@i64@100000000$i64$","nan":"@@nan$$"})", -1);
    EXPECT_EQ(Find(Map(index), "big")->kind, VALUE_INT64);
    EXPECT_EQ(Find(Map(index), "big")->v64, 0x100000000LL);
    EXPECT_TRUE(std::isnan(Find(Map(index), "nan")->val));
}

TEST_F(JSONDsMapTest, TextsThatAreNoObjectBuildNothing) {
    // The first four are valid JSON with another top level than an object; the remaining three are
    // cut short, empty or malformed.
    const char* const texts[] = {"[1,2]", "5", "\"s\"", "null", "{\"a\":", "", "{\"a\":[1,}"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JSONTextToDsMap(text, -1), -1);
    }
    EXPECT_EQ(JSONTextToDsMap(nullptr, -1), -1);
    int32_t highest = 0;
    // Counted once after all the texts, so a container left registered by one of them shows up
    // here.
    EXPECT_EQ(CountLiveDsMaps(&highest, nullptr), 0);
    EXPECT_EQ(CountLiveDsLists(&highest, nullptr), 0);
}

TEST_F(JSONDsMapTest, FillingAnExistingMapAddsMembersAndKeepsOldValues) {
    const int32_t index = NewMap();
    Map(index)->Add(Str("a"), Real(1));
    // The result is -1 although the map was filled: the index returned is that of a new map, and
    // filling an existing one makes none.
    EXPECT_EQ(JSONTextToDsMap(R"({"a":5,"b":6})", index), -1);
    EXPECT_EQ(Find(Map(index), "a")->val, 1.0);
    EXPECT_EQ(Find(Map(index), "b")->val, 6.0);
    EXPECT_EQ(Map(index)->GetCount(), 2);
    // The map built for a refused value does not stay behind.
    EXPECT_EQ(JSONTextToDsMap(R"({"a":{"x":1},"c":[2]})", index), -1);
    EXPECT_EQ(Find(Map(index), "a")->val, 1.0);
    int32_t highest = 0;
    EXPECT_EQ(CountLiveDsMaps(&highest, nullptr), 1);
    // The one live list is the [2] that was accepted under "c", a key the map did not have yet.
    EXPECT_EQ(CountLiveDsLists(&highest, nullptr), 1);
    // A slot without a map is left alone.
    EXPECT_EQ(JSONTextToDsMap(R"({"a":5})", 7), -1);
    EXPECT_EQ(CountLiveDsMaps(&highest, nullptr), 1);
}

TEST_F(JSONDsMapTest, ArrayOfANamedMemberBecomesAList) {
    json_object* tree = json_tokener_parse(R"({"items":[1,"two"],"other":3})");
    ASSERT_NE(tree, nullptr);
    // The index is that of a list holding the two elements of "items"; the sibling "other" plays
    // no part.
    const int32_t index = JSONArrayToNewDsList(tree, "items");
    ASSERT_NE(List(index), nullptr);
    ASSERT_EQ(List(index)->GetCount(), 2);
    EXPECT_STREQ(RValueGetCString(List(index)->GetItem(1)), "two");
    // A missing member gives an empty list.
    const int32_t empty = JSONArrayToNewDsList(tree, "missing");
    EXPECT_EQ(List(empty)->GetCount(), 0);
    // The test owns the parsed tree and gives up its reference once both lists have been made from
    // it.
    json_object_put(tree);
}

// ---------------------------------------------------------------------------
// Writing.

TEST_F(JSONDsMapTest, WriterLeavesTheTextAloneForMissingMaps) {
    char* text = nullptr;
    DsMapToJSONString(0, &text);
    EXPECT_EQ(text, nullptr);
    NewMap();
    // Slot 0 has now been used and emptied, which is a different case from the index that was
    // never given out above and from the negative one below.
    DestroyDsMap(0);
    DsMapToJSONString(0, &text);
    DsMapToJSONString(-1, &text);
    EXPECT_EQ(text, nullptr);
}

TEST_F(JSONDsMapTest, WriterReplacesThePreviousText) {
    NewMap();
    // The old text comes from MEMORY_ALLOC, matching the MEMORY_FREE used on the writer's texts.
    // Four bytes hold "old" and its terminator.
    char* text = static_cast<char*>(MEMORY_ALLOC(4));
    std::memcpy(text, "old", 4);
    DsMapToJSONString(0, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "{ }");
    MEMORY_FREE(text);
}

struct WriteCase {
    const char* name;
    RValue* value;
    // The member's value as it appears in the text, quotes included.
    const char* json;
};

TEST_F(JSONDsMapTest, WriterUsesMarkersForValuesPlainJSONCannotCarry) {
    // An Int64 gets the marker where a real could not hold it exactly. 2^32 is exact and is
    // written as a real, but 2^53 + 1 would round to 2^53, so it becomes hexadecimal
    // 20000000000001. Negative numbers show their two's complement bits: INT64_MIN + 1 ends up as
    // 8000000000000001.
    const WriteCase cases[] = {
        {"real", Real(1.5), "1.5"},
        {"nan", Real(NAN), R"("@@nan$$")"},
        {"inf", Real(HUGE_VAL), R"("@@infinity$$")"},
        {"ninf", Real(-HUGE_VAL), R"("@@-infinity$$")"},
        {"i32", Int32(-4), "-4"},
        {"small64", Int64(-5), "-5"},
        {"exact64", Int64(4294967296LL), "4294967296.0"},
        {"big64", Int64((1LL << 53) + 1), R"("@i64@20000000000001$i64$")"},
        {"neg64", Int64(INT64_MIN + 1), R"("@i64@8000000000000001$i64$")"},
        {"min64", Int64(INT64_MIN), "-9.2233720368547758e+18"}, // a real holds -2^63
        {"bool", Bool(1), "true"},
        {"str", Str("a\"b"), R"("a\"b")"},
        {"undef", Undefined(), "null"},
        {"ref", Ref(kDsGridTypeId, 3), R"j("@ref ds_grid(3)")j"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A map of its own for each case keeps the text to one member, so it can be compared
        // whole, without regard to iteration order.
        const int32_t index = NewMap();
        Map(index)->Add(Str("v"), c.value);
        EXPECT_EQ(Written(index), std::string("{ \"v\": ") + c.json + " }");
        DestroyDsMap(index);
    }
}

TEST_F(JSONDsMapTest, WriterFollowsNestedMarksAndStopsAtCycles) {
    const int32_t inner = NewMap();
    Map(inner)->Add(Str("k"), Real(2));
    const int32_t list = NewList();
    List(list)->Add(Real(1));
    List(list)->Add(Marked(inner, DS_MARK_MAP));
    const int32_t outer = NewMap();
    Map(outer)->Add(Str("l"), Marked(list, DS_MARK_LIST));
    // The map holds itself. The writer has to notice that it is already inside this map and write
    // null, or it would never finish.
    Map(outer)->Add(Str("self"), Marked(outer, DS_MARK_MAP));
    // No map has index 9, so this mark leads nowhere and is written as null too.
    Map(outer)->Add(Str("gone"), Marked(9, DS_MARK_MAP));
    // ds_map_add_map stores the handle reference itself with the mark.
    RValue* handle = Ref(kDsMapTypeId, inner);
    // The mark now sits on a VALUE_REF kind, so the writer has to find the index in a handle as
    // well as in a real.
    handle->kind |= DS_MARK_MAP;
    Map(outer)->Add(Str("byref"), handle);
    // Members are written in the map's iteration order (by key hash), so
    // each is checked by name.
    json_object* tree = json_tokener_parse(Written(outer).c_str());
    ASSERT_NE(tree, nullptr);
    // The inner map is reached twice, through the list and through "byref", and is written in full
    // both times: only a map met inside itself becomes null, not one that is merely shared.
    const struct {
        const char* key;
        const char* json;
    } members[] = {
        {"l", R"([ 1.0, { "k": 2.0 } ])"},
        {"self", "null"},
        {"gone", "null"},
        {"byref", R"({ "k": 2.0 })"},
    };
    EXPECT_EQ(json_object_object_length(tree), 4);
    for (const auto& member : members) {
        SCOPED_TRACE(member.key);
        json_object* value = nullptr;
        // json-c represents JSON null as a null pointer, so it is the return value, not the
        // pointer, that tells a member written as null from one left out.
        ASSERT_TRUE(json_object_object_get_ex(tree, member.key, &value));
        EXPECT_STREQ(json_object_to_json_string(value), member.json);
    }
    json_object_put(tree);
    // Unmark the cycle so the teardown's nested destruction stays finite.
    Find(Map(outer), "self")->kind = VALUE_REAL;
}

TEST_F(JSONDsMapTest, WriterKeysOtherKindsByTheirText) {
    const int32_t index = NewMap();
    // A key takes the number's plain text, "3", whereas a whole real stored as a value is written
    // with a decimal, as in 2.0 above.
    Map(index)->Add(Real(3), Str("three"));
    EXPECT_EQ(Written(index), R"({ "3": "three" })");
}

TEST_F(JSONDsMapTest, WrittenMapsReadBackThroughBothReaders) {
    // Sprite 0 needs a name when it is written and must be found by that name when read, so the
    // lookup has to stay in place for both halves of the test.
    TestReferenceServices references([](int32_t index, int32_t kind) -> const char* {
        return kind == 1 && index == 0 ? "spr_hero" : nullptr;
    });
    const int32_t inner = NewMap();
    Map(inner)->Add(Str("deep"), Str("yes"));
    const int32_t list = NewList();
    List(list)->Add(Real(-0.5));
    // Begins like the NaN marker but goes on after it, so it has to come back as a string.
    List(list)->Add(Str("@@nan$$x"));
    const int32_t source = NewMap();
    Map(source)->Add(Str("nan"), Real(NAN));
    // Needs more than the 53 bits a real holds exactly, so it takes the marker route.
    Map(source)->Add(Str("big"), Int64(0x123456789ABCDEFLL));
    Map(source)->Add(Str("sprite"), Ref(0x1000001, 0));
    Map(source)->Add(Str("map"), Marked(inner, DS_MARK_MAP));
    Map(source)->Add(Str("list"), Marked(list, DS_MARK_LIST));
    const std::string text = Written(source);

    // Data-structure shape.
    const int32_t copy = JSONTextToDsMap(text.c_str(), -1);
    ASSERT_GE(copy, 0);
    EXPECT_TRUE(std::isnan(Find(Map(copy), "nan")->val));
    EXPECT_EQ(Find(Map(copy), "big")->kind, VALUE_INT64);
    EXPECT_EQ(Find(Map(copy), "big")->v64, 0x123456789ABCDEFLL);
    EXPECT_EQ(Find(Map(copy), "sprite")->kind, VALUE_REF);
    EXPECT_EQ(Find(Map(copy), "sprite")->v64, MakeDsHandle(0x1000001, 0));
    RValue* map = Find(Map(copy), "map");
    ASSERT_EQ(map->kind, VALUE_REAL | DS_MARK_MAP);
    // The source maps still occupy their slots, so the nested map was given a new index. The test
    // follows the index it reads instead of comparing it with inner.
    EXPECT_STREQ(RValueGetCString(Find(Map(static_cast<int32_t>(map->val)), "deep")), "yes");
    RValue* nested = Find(Map(copy), "list");
    ASSERT_EQ(nested->kind, VALUE_REAL | DS_MARK_LIST);
    CDS_List* readList = List(static_cast<int32_t>(nested->val));
    ASSERT_EQ(readList->GetCount(), 2);
    EXPECT_EQ(readList->GetItem(0)->val, -0.5);
    EXPECT_STREQ(RValueGetCString(readList->GetItem(1)), "@@nan$$x");
    // The copy writes the same text again (iteration order follows the keys).
    EXPECT_EQ(Written(copy), text);

    // Value shape: the printer shows every member with its decoded kind.
    RValue* value = Parsed(text.c_str());
    ASSERT_EQ(value->kind, VALUE_OBJECT);
    RValue* big = value->pObject->FindProperty("big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->kind, VALUE_INT64);
    EXPECT_EQ(Printed(value->pObject->FindProperty("list")), R"([ -0.50,"@@nan$$x" ])");
    EXPECT_EQ(Printed(value->pObject->FindProperty("map")), R"({ deep : "yes" })");
    EXPECT_EQ(Printed(value->pObject->FindProperty("sprite")), "ref sprite 0");
}

} // namespace
