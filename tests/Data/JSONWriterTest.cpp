// The value writer and the four JSON built-ins: the text of each kind of
// value with its markers, cycles written as null, the writer filter, and the
// built-ins' arguments, errors and results.
#include "Core/Method.h"
#include "Data/JSONBuiltins.h"
#include "JSONTestSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace json_test;

// The compact text of the writer's tree for the value.
std::string Stringified(const RValue* value) {
    // The owner keeps the tree alive until the returned std::string has been built, because the
    // characters from json-c belong to the tree. Calling the writer directly also leaves out the
    // built-ins' argument handling.
    JSONTreeOwner tree(ValueToJSONObject(nullptr, value));
    return json_object_to_json_string_ext(tree.Get(), JSON_C_TO_STRING_PLAIN);
}

class JSONWriterTest : public JSONFixture {
protected:
    // Calls a built-in routine; the result is kept by the test.
    RValue* Call(BuiltinRoutine routine, std::vector<RValue*> arguments) {
        // The arguments' bits side by side, not shared: the test keeps the
        // values alive, also when the routine raises.
        std::vector<RValue> args(arguments.size());
        // Copies raw bits, so no AssignFrom runs and no reference is taken; the cast to void*
        // tells the compiler that overwriting a class object this way is intended.
        for (size_t i = 0; i < arguments.size(); ++i)
            std::memcpy(static_cast<void*>(&args[i]), arguments[i], sizeof(RValue));
        RValue* result = Undefined();
        routine(*result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return result;
    }
    // The runtime error a built-in call raises ("" when none).
    std::string ErrorOf(BuiltinRoutine routine, std::vector<RValue*> arguments) {
        // The arguments are moved out inside the lambda, so it can run only once for each call of
        // ErrorOf.
        return RaisedBy([&] { Call(routine, std::move(arguments)); });
    }
};

// A null json marks a case whose full text is not fixed; only its id is then looked for.
struct TextCase {
    const char* name;
    RValue* value;
    const char* json;
};

TEST_F(JSONWriterTest, EachKindIsWrittenWithTheMarkersForWhatJSONCannotHold) {
    // An int64 strictly inside the 32-bit limits is written as an integer, but the limits
    // themselves get ".0". From 2^53 on a double cannot hold every integer, so 2^53+1 is written
    // as a marker with its hex digits 20000000000001, and its negative in two's complement as
    // ffdfffffffffffff. A boolean holding NaN counts as true, and a sprite whose index has no name
    // is written as -1.
    const TextCase cases[] = {
        {"real 1", Real(1), "1.0"},
        {"real", Real(-0.25), "-0.25"},
        {"int32 1", Int32(1), "1"},
        {"int64 small", Int64(-2147483647LL), "-2147483647"},
        {"int64 top of the integer range", Int64(2147483646LL), "2147483646"},
        {"int64 int32 max", Int64(2147483647LL), "2147483647.0"},
        {"int64 int32 min", Int64(-2147483648LL), "-2147483648.0"},
        {"int64 2^53+1", Int64((1LL << 53) + 1), R"("@i64@20000000000001$i64$")"},
        {"int64 negative", Int64(-((1LL << 53) + 1)), R"("@i64@ffdfffffffffffff$i64$")"},
        {"int64 max", Int64(INT64_MAX), R"("@i64@7fffffffffffffff$i64$")"},
        {"nan", Real(NAN), R"("@@nan$$")"},
        {"infinity", Real(HUGE_VAL), R"("@@infinity$$")"},
        {"-infinity", Real(-HUGE_VAL), R"("@@-infinity$$")"},
        {"bool", Bool(0), "false"},
        {"bool nan", Bool(NAN), "true"},
        {"slash", Str("a/b"), R"("a\/b")"},
        {"string without record", NoRecordString(), R"("")"},
        {"undefined", Undefined(), "null"},
        {"pointer", Ptr(0xAB12), R"("000000000000AB12")"},
        {"null pointer", Ptr(0), "null"},
        {"ds_map reference", Ref(kDsMapTypeId, 4), R"j("@ref ds_map(4)")j"},
        {"instance reference", Ref(0x4000000 | 0x000001, 100003), nullptr},
        {"sprite without a name", Ref(0x1000001, 7), R"j("@ref sprite(-1)")j"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.json == nullptr) {
            const std::string text = Stringified(c.value);
            EXPECT_NE(text.find("(100003)"), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(Stringified(c.value), c.json);
    }
}

TEST_F(JSONWriterTest, AReferenceOfAnotherTypeFamilyHasNoArgument) {
    // A type id outside the asset and handle families.
    const std::string text = Stringified(Ref(0x10000001, 3));
    EXPECT_EQ(text.find('('), std::string::npos) << text;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with the marker.
    EXPECT_EQ(text.rfind("\"@ref ", 0), 0u) << text;
}

TEST_F(JSONWriterTest, AnArrayOrStructMetAgainWhileWrittenIsNull) {
    RValue* array = Array();
    // Index 1 is filled first and index 0 then receives the array itself, so the text shows that
    // writing goes on after the null: 7.0 still follows.
    SetValueAtIndex(array, Real(7), CurrentArrayOwner, 1);
    SetValueAtIndex(array, array, CurrentArrayOwner, 0);
    EXPECT_EQ(Stringified(array), "[null,7.0]");

    VVObjectBase* object = RootedStruct();
    object->AddValue("self", Struct(object), PROPERTY_DEFAULT);
    EXPECT_EQ(Stringified(Struct(object)), R"({"self":null})");

    // The same array twice side by side is no cycle: both are written.
    RValue* inner = Array();
    SetValueAtIndex(inner, Int32(1), CurrentArrayOwner, 0);
    RValue* pair = Array();
    SetValueAtIndex(pair, inner, CurrentArrayOwner, 0);
    SetValueAtIndex(pair, inner, CurrentArrayOwner, 1);
    // Only containers still being written count as met again. The inner array is finished before
    // its second use, so it is written twice and not replaced by null.
    EXPECT_EQ(Stringified(pair), "[[1],[1]]");
}

TEST_F(JSONWriterTest, ADsMapNestedInAStructIsWrittenAsAnObject) {
    const int32_t map = NewMap();
    // The map's key is the number 2, but JSON object keys are strings, so it comes out as "2".
    Map(map)->Add(Real(2), Str("two"));
    VVObjectBase* object = RootedStruct();
    // The mark is what tells the writer that this member is a map to be written out and not just
    // its index.
    object->AddValue("m", Marked(map, DS_MARK_MAP), PROPERTY_DEFAULT);
    EXPECT_EQ(Stringified(Struct(object)), R"({"m":{"2":"two"}})");
}

// ---------------------------------------------------------------------------
// The filter.

std::vector<std::string> g_filterKeys;

// Records the key; doubles reals, turns the text "secret" into undefined.
RValue& DoublingFilter(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    // The filter has the same shape as a reviver: key and value come in as arguments, and the
    // replacement goes out through result.
    EXPECT_EQ(argc, 2);
    EXPECT_EQ(self, AsInstance(g_pGlobalObject));
    const char* key = RValueGetCString(args[0]);
    g_filterKeys.emplace_back(key);
    // Released once here for all three branches, since each of them overwrites the kind.
    result.ReleaseIfCounted();
    // The kind is tested first, so that strcmp is reached only for a value that really holds a
    // string.
    if ((args[1]->kind & KIND_MASK) == VALUE_STRING &&
        std::strcmp(RValueGetCString(args[1]), "secret") == 0) {
        result.kind = VALUE_UNDEFINED;
    } else if ((args[1]->kind & KIND_MASK) == VALUE_REAL) {
        result.val = args[1]->val * 2;
        result.flags = 0;
        result.kind = VALUE_REAL;
    } else {
        result.kind = VALUE_UNSET;
        result.AssignFrom(*args[1]);
    }
    return result;
}

TEST_F(JSONWriterTest, TheFilterSeesEveryValueFirstAndItsResultIsWritten) {
    g_filterKeys.clear();
    RValue* array = Array();
    SetValueAtIndex(array, Real(1), CurrentArrayOwner, 0);
    SetValueAtIndex(array, Real(2), CurrentArrayOwner, 1);
    SetValueAtIndex(array, Str("secret"), CurrentArrayOwner, 2);
    VVObjectBase* object = RootedStruct();
    object->AddValue("a", array, PROPERTY_DEFAULT);
    RValue* filter = Method(DoublingFilter, nullptr);
    RValue* text = Call(F_JsonStringify, {Struct(object), Bool(0), filter});
    EXPECT_STREQ(RValueGetCString(text), R"({"a":[2.0,4.0,null]})");
    // The writer goes from the outside in, so the document with its empty key comes first and the
    // elements run from index 0 up. The JSON reader's reviver works the other way round, children
    // before their container.
    EXPECT_EQ(g_filterKeys, (std::vector<std::string>{"", "a", "0", "1", "2"}));
    // The filter was for that call only.
    EXPECT_EQ(g_JSONWriterFilter.kind & KIND_MASK, VALUE_UNDEFINED);
    // A filter still in force would have doubled the number and given 6.0.
    EXPECT_STREQ(RValueGetCString(Call(F_JsonStringify, {Real(3)})), "3.0");
}

RValue& RaisingFilter(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    // Raises only for a string, so the arrays and the number before it pass and the error comes in
    // the middle of the write.
    if ((args[1]->kind & KIND_MASK) == VALUE_STRING) RaiseRuntimeError("filter failed");
    result.AssignFrom(*args[1]);
    return result;
}

TEST_F(JSONWriterTest, AFilterThatRaisesLeavesNoFilterAndNoTreeBehind) {
    RValue* inner = Array();
    SetValueAtIndex(inner, Real(1), CurrentArrayOwner, 0);
    SetValueAtIndex(inner, Str("stop"), CurrentArrayOwner, 1);
    RValue* outer = Array();
    // With this nesting, outer and inner are both still being written when "stop" raises, so the
    // unwinding has two containers to clear from the write path.
    SetValueAtIndex(outer, inner, CurrentArrayOwner, 0);
    EXPECT_NE(
        ErrorOf(F_JsonStringify, {outer, Bool(0), Method(RaisingFilter, nullptr)}).find("filter failed"),
        std::string::npos);
    EXPECT_EQ(g_JSONWriterFilter.kind & KIND_MASK, VALUE_UNDEFINED);
    // The write path is empty again: the same array is written in full.
    EXPECT_EQ(Stringified(outer), R"([[1.0,"stop"]])");
}

// ---------------------------------------------------------------------------
// The built-ins.

TEST_F(JSONWriterTest, StringifyAndParseRoundTripTheMarkedValues) {
    const struct {
        const char* name;
        RValue* value;
    } cases[] = {
        {"nan", Real(NAN)},
        {"infinity", Real(HUGE_VAL)},
        {"int64", Int64((1LL << 53) + 1)},
        {"ds_map reference", nullptr},
    };
    // Map 0 has to exist before the loop, because parsing a reference to a map that is not there
    // gives undefined and the kinds would differ.
    NewMap();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RValue* value = c.value != nullptr ? c.value : Ref(kDsMapTypeId, 0);
        RValue* text = Call(F_JsonStringify, {value});
        RValue* back = Call(F_JsonParse, {text});
        EXPECT_EQ(back->kind & KIND_MASK, value->kind & KIND_MASK) << RValueGetCString(text);
        // NaN needs its own check. The other cases compare v64, which for a real means the same
        // bits and not merely an equal number.
        if ((value->kind & KIND_MASK) == VALUE_REAL && std::isnan(value->val))
            EXPECT_TRUE(std::isnan(back->val));
        else
            EXPECT_EQ(back->v64, value->v64);
    }
    // Keeping the markers gives the text itself.
    RValue* kept = Call(F_JsonParse, {Str(R"("@@nan$$")"), Undefined(), Bool(1)});
    EXPECT_STREQ(RValueGetCString(kept), "@@nan$$");
}

int g_reviverCalls = 0;

RValue& CountingReviver(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    ++g_reviverCalls;
    result.AssignFrom(*args[1]);
    return result;
}

TEST_F(JSONWriterTest, TheTextNullGivesUndefinedWithoutCallingTheReviver) {
    g_reviverCalls = 0;
    RValue* reviver = Method(CountingReviver, nullptr);
    EXPECT_EQ(Call(F_JsonParse, {Str(" null "), reviver})->kind & KIND_MASK, VALUE_UNDEFINED);
    EXPECT_EQ(g_reviverCalls, 0);
    // A null inside a value is converted and revived like any other.
    Call(F_JsonParse, {Str("[null]"), reviver});
    // One call is for the element under key "0" and one for the whole array under the empty key.
    EXPECT_EQ(g_reviverCalls, 2);
}

TEST_F(JSONWriterTest, ParseRefusesExtraTextOnlyWhileTheStrictEndIsOn) {
    const struct {
        const char* name;
        std::string raised;
        const char* message; // "" for none
    } cases[] = {
        {"extra text", ErrorOf(F_JsonParse, {Str("[1] x")}),
         "JSON parse error : extra characters at the end of JSON"},
        {"white space after", ErrorOf(F_JsonParse, {Str("[1] \r\n\t")}), ""},
        {"cut short", ErrorOf(F_JsonParse, {Str("[1,")}), "JSON parse error : "},
        {"not a string", ErrorOf(F_JsonParse, {Real(1)}), "json_parse : expects a string argument"},
        {"no value", ErrorOf(F_JsonStringify, {}), "json_stringify expects a parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty message asks for no error at all. Other cases look for a part of the text only,
        // so the parser's own description after "JSON parse error : " need not be spelled out.
        if (*c.message == '\0')
            EXPECT_EQ(c.raised, "");
        else
            EXPECT_NE(c.raised.find(c.message), std::string::npos) << c.raised;
    }
    g_JSONStrictEndCheck = false;
    RValue* value = Call(F_JsonParse, {Str("[1] x")});
    ASSERT_EQ(value->kind & KIND_MASK, VALUE_ARRAY);
    EXPECT_EQ(value->pArray->length, 1);
}

TEST_F(JSONWriterTest, DecodeWrapsWhatIsNoObjectUnderDefault) {
    RValue* fromArray = Call(F_JsonDecode, {Str("[3,4]")});
    ASSERT_EQ(fromArray->kind & KIND_MASK, VALUE_REF);
    RValueHolder key;
    CreateStringValue(&key, "default");
    // The low word of the reference's 64 bits is the map's index, which is what Map takes.
    const DsMapEntry* entry = Map(LowWord(fromArray->v64))->FindEntry(&key);
    ASSERT_NE(entry, nullptr);
    // Compares the whole kind word without the mask, because the mark is the point here: the array
    // became a list, stored as a real that holds its index.
    ASSERT_EQ(entry->value.kind, VALUE_REAL | DS_MARK_LIST);
    EXPECT_EQ(List(static_cast<int32_t>(entry->value.val))->GetCount(), 2);

    // Text that is not valid JSON raises no error in json_decode; the text itself is kept under
    // "default".
    RValue* fromText = Call(F_JsonDecode, {Str("not json")});
    entry = Map(LowWord(fromText->v64))->FindEntry(&key);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(RValueGetCString(&entry->value), "not json");

    // An argument that is not a string is stored with its value as it is.
    RValue* fromNumber = Call(F_JsonDecode, {Real(2.5)});
    entry = Map(LowWord(fromNumber->v64))->FindEntry(&key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value.val, 2.5);

    // An object becomes the map itself; json_encode writes it back.
    RValue* fromObject = Call(F_JsonDecode, {Str(R"({"k":[1,{"j":"v"}]})")});
    // The 1 comes back as 1.0 because the reader turned it into a real. The nested list and map
    // are written out in place, not as indices.
    EXPECT_STREQ(RValueGetCString(Call(F_JsonEncode, {fromObject})), R"({"k":[1.0,{"j":"v"}]})");
    EXPECT_STREQ(RValueGetCString(Call(F_JsonEncode, {fromObject, Bool(1)})),
                 "{\n  \"k\":[\n    1.0,\n    {\n      \"j\":\"v\"\n    }\n  ]\n}");
    // No map has the index 99, and json_encode answers that with an empty string and not with an
    // error.
    EXPECT_STREQ(RValueGetCString(Call(F_JsonEncode, {Real(99)})), "");
}

} // namespace
