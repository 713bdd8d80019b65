// The value shape of the JSON reader: kinds, string markers, the reviver and
// its call order, the strict end check, parse errors and the settings scope,
// and round trips through the value printer.
#include "JSONTestSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace json_test;

// Parses JSON text into script values and checks them by kind, content and printed form. The
// parser takes its reviver, its marker switch and its strict end check from global settings; a
// settings scope changes the first two and puts them back when it ends, and the fixture resets the
// settings around every test. Reviver tests install a native function through such a scope, and
// one of these functions logs its calls in a global list that a test clears before it parses.
// Kinds are masked before they are compared, so bits outside the mask do not matter.
uint32_t KindOf(const RValue* value) {
    return value->kind & KIND_MASK;
}

// The caller checks the kind first: pObject is read whatever the value holds, and only a null
// pointer is caught here.
RValue* Member(const RValue* object, const char* name) {
    return object->pObject != nullptr ? object->pObject->FindProperty(name) : nullptr;
}

// ---------------------------------------------------------------------------
// Kinds.

TEST_F(JSONFixture, ObjectBecomesStructOfClassStructWithArrayMember) {
    RValue* value = Parsed(R"({"a":1,"b":[true,null,"x"]})");
    ASSERT_EQ(KindOf(value), VALUE_OBJECT);
    EXPECT_STREQ(value->pObject->m_class, "___struct___");
    EXPECT_EQ(value->pObject->m_prototype, GetStructPrototype());

    RValue* a = Member(value, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(KindOf(a), VALUE_REAL);
    EXPECT_EQ(a->val, 1.0);
    // Only the bits of PROPERTY_DEFAULT are tested, so the member may carry other flags as well.
    EXPECT_EQ(a->flags & PROPERTY_DEFAULT, PROPERTY_DEFAULT);

    RValue* b = Member(value, "b");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(KindOf(b), VALUE_ARRAY);
    ASSERT_EQ(b->pArray->length, 3);
    EXPECT_EQ(KindOf(&b->pArray->items[0]), VALUE_BOOL);
    // A boolean keeps its state as a number in val, 1.0 for true.
    EXPECT_EQ(b->pArray->items[0].val, 1.0);
    EXPECT_EQ(KindOf(&b->pArray->items[1]), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(&b->pArray->items[2]), VALUE_STRING);
    EXPECT_STREQ(RValueGetCString(&b->pArray->items[2]), "x");
}

struct NumberCase {
    const char* text;
    // Also decides which of the two number fields below is compared.
    uint32_t kind;
    double real;   // for VALUE_REAL
    int64_t int64; // for VALUE_INT64
};

TEST_F(JSONFixture, NumbersBecomeRealsExceptIntegersBeyondThe32BitRange) {
    // The range kept as reals is symmetric, from -2147483647 to 2147483647. So -2147483648 becomes
    // an Int64 although 32 bits could hold it, just as 2147483648 does. Nothing saturates here,
    // unlike in the ds_map reader.
    const NumberCase cases[] = {
        {"3000000000", VALUE_INT64, 0, 3000000000LL},
        {"2147483647", VALUE_REAL, 2147483647.0, 0},
        {"2147483648", VALUE_INT64, 0, 2147483648LL},
        {"-2147483647", VALUE_REAL, -2147483647.0, 0},
        {"-2147483648", VALUE_INT64, 0, -2147483648LL},
        {"9223372036854775807", VALUE_INT64, 0, INT64_MAX},
        {"1.5", VALUE_REAL, 1.5, 0},
        {"-0.25e2", VALUE_REAL, -25.0, 0},
        {"0", VALUE_REAL, 0.0, 0},
        {"false", VALUE_BOOL, 0.0, 0},
        {"true", VALUE_BOOL, 1.0, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        RValue* value = Parsed(c.text);
        ASSERT_EQ(KindOf(value), c.kind);
        if (c.kind == VALUE_INT64)
            EXPECT_EQ(value->v64, c.int64);
        else
            EXPECT_EQ(value->val, c.real);
    }
}

TEST_F(JSONFixture, NullParsesToUndefinedAndMissingTextGivesUndefined) {
    // Starts as a string so that the parse has to replace a counted value with undefined.
    RValue* value = Str("old");
    EXPECT_TRUE(JSONParseToValue(value, "null"));
    EXPECT_EQ(KindOf(value), VALUE_UNDEFINED);
    // A null text counts as success, whereas an empty one fails with "unexpected end of data".
    EXPECT_TRUE(JSONParseToValue(value, nullptr));
    EXPECT_EQ(KindOf(value), VALUE_UNDEFINED);
    EXPECT_TRUE(JSONParseToValue(value, " null \n"));
}

// ---------------------------------------------------------------------------
// Markers.

struct MarkerCase {
    const char* text; // a JSON string literal
    uint32_t kind;
    double real;        // VALUE_REAL (NaN allowed)
    int64_t int64;      // VALUE_INT64
    const char* string; // VALUE_STRING
};

// A marker counts only as the entire string, with its exact case and its ending. The 64-bit form
// takes 1 to 16 hexadecimal digits, read as two's complement: sixteen f's are -1, while no digits,
// a g or a seventeenth digit leave the string as it is. The table serves both the test with
// decoding on and the one with it off.
const MarkerCase kMarkerCases[] = {
    {R"("@i64@ff$i64$")", VALUE_INT64, 0, 255, nullptr},
    {R"("@i64@ffffffffffffffff$i64$")", VALUE_INT64, 0, -1, nullptr},
    {R"("@i64@8000000000000000$i64$")", VALUE_INT64, 0, INT64_MIN, nullptr},
    {R"("@i64@ff")", VALUE_STRING, 0, 0, "@i64@ff"},
    {R"("@i64@$i64$")", VALUE_STRING, 0, 0, "@i64@$i64$"},
    {R"("@i64@fg$i64$")", VALUE_STRING, 0, 0, "@i64@fg$i64$"},
    {R"("@i64@11112222333344445$i64$")", VALUE_STRING, 0, 0, "@i64@11112222333344445$i64$"},
    {R"("@@nan$$")", VALUE_REAL, NAN, 0, nullptr},
    {R"("@@nan$$x")", VALUE_STRING, 0, 0, "@@nan$$x"},
    {R"("@@infinity$$")", VALUE_REAL, HUGE_VAL, 0, nullptr},
    {R"("@@-infinity$$")", VALUE_REAL, -HUGE_VAL, 0, nullptr},
    {R"("@@Infinity$$")", VALUE_STRING, 0, 0, "@@Infinity$$"},
    {R"("@other")", VALUE_STRING, 0, 0, "@other"},
    {R"("x@@nan$$")", VALUE_STRING, 0, 0, "x@@nan$$"},
    {R"("")", VALUE_STRING, 0, 0, ""},
};

// A failed ASSERT_EQ returns from this helper only, so the caller's loop still goes on to the next
// case.
void ExpectMarkerResult(const MarkerCase& c, const RValue* value) {
    ASSERT_EQ(KindOf(value), c.kind);
    if (c.kind == VALUE_INT64) {
        EXPECT_EQ(value->v64, c.int64);
    } else if (c.kind == VALUE_STRING) {
        EXPECT_STREQ(RValueGetCString(value), c.string);
    } else if (std::isnan(c.real)) {
        // NaN is unequal to itself, so its bits are compared through v64, which shares its storage
        // with val. This also fixes which NaN is produced: positive, quiet and with no further
        // payload bits.
        EXPECT_EQ(static_cast<uint64_t>(value->v64), 0x7FF8000000000000ull);
    } else {
        EXPECT_EQ(value->val, c.real);
    }
}

TEST_F(JSONFixture, StringMarkersDecodeOnlyWhenCompleteAndExact) {
    for (const MarkerCase& c : kMarkerCases) {
        SCOPED_TRACE(c.text);
        ExpectMarkerResult(c, Parsed(c.text));
    }
}

TEST_F(JSONFixture, WithMarkerDecodingOffEveryMarkerStaysAString) {
    // An undefined value means no reviver; the scope's second argument is what turns decoding off.
    const RValue none = *Undefined();
    JSONParseSettingsScope scope(&none, true);
    for (const MarkerCase& c : kMarkerCases) {
        SCOPED_TRACE(c.text);
        RValue* value = Parsed(c.text);
        ASSERT_EQ(KindOf(value), VALUE_STRING);
        // Cuts the quotes off the literal: the 9 characters of "@i64@ff" with quotes leave 7. This
        // works because no case contains an escape sequence, so the source text equals the decoded
        // string.
        const std::string literal(c.text + 1, std::strlen(c.text) - 2);
        EXPECT_EQ(RValueGetCString(value), literal);
    }
}

// Kind 1 has names for indices 0 and 1, kind 3 for index 0 alone, and any other pair gives null.
// The cases below meet these kinds as sprite (0x1000001) and room (0x1000003).
const char* TestAssetName(int32_t index, int32_t kind) {
    static const char* const kSprites[] = {"spr_a", "spr_b"};
    if (kind == 1 && index >= 0 && index < 2) return kSprites[index];
    if (kind == 3 && index == 0) return "rm_start";
    return nullptr;
}

struct ReferenceCase {
    const char* text;
    // When false, the result must be undefined and the two fields below are not read.
    bool isReference;
    int32_t typeId;
    int32_t index;
};

TEST_F(JSONFixture, ReferenceMarkersResolveLiveResourcesAndAssetNames) {
    // Two maps and one list make ds_map(1) and ds_list(0) live, while ds_map(2) is one past the
    // last map.
    NewMap();
    NewMap();
    NewList();
    TestReferenceServices references(TestAssetName);
    // Failure takes two forms. A missing data structure or an unknown type gives undefined, but an
    // unknown asset name still gives a reference of that type, with index -1. Names are looked up
    // within their type, so a room's name is unknown as a sprite.
    const ReferenceCase cases[] = {
        {R"j("@ref ds_map(1)")j", true, kDsMapTypeId, 1},
        {R"j("@ref ds_list(0)")j", true, kDsListTypeId, 0},
        {R"j("@ref ds_map(2)")j", false, 0, 0},            // no such map
        {R"j("@ref ds_map(x)")j", false, 0, 0},            // not a number
        {R"j("@ref ds_map(1")j", true, kDsMapTypeId, 1},   // no closing bracket: the argument runs to the end
        {R"j("@ref ds_map(1)x")j", true, kDsMapTypeId, 1}, // text after the bracket is not the argument
        {R"j("@ref nosuchtype(1)")j", false, 0, 0},        // unknown type
        {R"j("@ref sprite(spr_b)")j", true, 0x1000001, 1},
        {R"j("@ref sprite(spr_c)")j", true, 0x1000001, -1},    // unknown asset
        {R"j("@ref sprite(rm_start)")j", true, 0x1000001, -1}, // a room's name
        {R"j("@ref room(rm_start)")j", true, 0x1000003, 0},
        {R"j("@ref layer(12)")j", true, 0x8000006, 12}, // types without a check
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.text);
        RValue* value = Parsed(c.text);
        if (!c.isReference) {
            EXPECT_EQ(KindOf(value), VALUE_UNDEFINED);
            continue;
        }
        ASSERT_EQ(KindOf(value), VALUE_REF);
        // The handle combines type id and index, so one comparison checks both.
        EXPECT_EQ(value->v64, MakeDsHandle(c.typeId, c.index));
    }
}

// ---------------------------------------------------------------------------
// The reviver.

struct ReviverCall {
    std::string key;
    std::string value;
    CInstance* self;
};
std::vector<ReviverCall> g_calls;

// Records (key, printed value, self) and returns the value unchanged.
RValue& RecordingReviver(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    EXPECT_EQ(argc, 2);
    CFormatBuffer printed;
    printed.Append(args[1]);
    // Key and value are stored as text during the call, so a record shows the value as the reviver
    // saw it, whatever happens to it later.
    g_calls.push_back({RValueGetCString(args[0]), printed.Text() != nullptr ? printed.Text() : "", self});
    // Whatever is left in result takes the place of the converted value, so even a reviver that
    // only records has to pass its argument on.
    result.AssignFrom(*args[1]);
    return result;
}

// Doubles numbers, drops the member "drop" (undefined) and leaves the rest.
RValue& ChangingReviver(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    // The key is tested before the kind, so "drop":7 becomes undefined and not 14.
    if (std::strcmp(RValueGetCString(args[0]), "drop") == 0) {
        // Anything counted in result has to be released before its kind is overwritten, or its
        // reference would be lost.
        result.ReleaseIfCounted();
        result.kind = VALUE_UNDEFINED;
    } else if ((args[1]->kind & KIND_MASK) == VALUE_REAL) {
        result.ReleaseIfCounted();
        result.val = args[1]->val * 2;
        result.kind = VALUE_REAL;
    } else {
        result.AssignFrom(*args[1]);
    }
    return result;
}

TEST_F(JSONFixture, ReviverSeesChildrenFirstArraysFromTheLastIndexAndTheDocumentLast) {
    g_calls.clear();
    JSONParseSettingsScope scope(Method(RecordingReviver, nullptr), false);
    RValue* value = Parsed("[1,[2,3]]");

    // The last element of the outer array comes first, and its own children come before it: 3,
    // then 2, then [2,3] under key "1". Only then does the 1 at index 0 follow, and the document
    // itself ends the sequence with an empty key.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", "3"}, {"0", "2"}, {"1", "[ 2,3 ]"}, {"0", "1"}, {"", "[ 1,[ 2,3 ] ]"},
    };
    ASSERT_EQ(g_calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_calls[i].key, expected[i].first);
        EXPECT_EQ(g_calls[i].value, expected[i].second);
        // The method is bound to no instance, so the reviver runs with the global object as self.
        EXPECT_EQ(g_calls[i].self, AsInstance(g_pGlobalObject));
    }
    EXPECT_EQ(Printed(value), "[ 1,[ 2,3 ] ]");
}

TEST_F(JSONFixture, ReviverSeesStructMembersInTextOrderBeforeTheStruct) {
    g_calls.clear();
    JSONParseSettingsScope scope(Method(RecordingReviver, nullptr), false);
    Parsed(R"({"z":1,"a":{"m":true},"k":"s"})");
    std::vector<std::string> keys;
    for (const ReviverCall& call : g_calls)
        keys.push_back(call.key);
    // Members go forward, unlike array elements, but a nested struct still waits for its own
    // members: "m" comes before "a".
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "m", "a", "k", ""}));
}

TEST_F(JSONFixture, ReviverResultReplacesTheConvertedValue) {
    JSONParseSettingsScope scope(Method(ChangingReviver, nullptr), false);
    RValue* value = Parsed(R"({"n":2,"list":[1,2.5],"drop":7})");
    ASSERT_EQ(KindOf(value), VALUE_OBJECT);
    EXPECT_EQ(Member(value, "n")->val, 4.0);
    RValue* list = Member(value, "list");
    // The array reaches the reviver after its elements were doubled and is passed on as it is.
    ASSERT_EQ(KindOf(list), VALUE_ARRAY);
    EXPECT_EQ(list->pArray->items[0].val, 2.0);
    EXPECT_EQ(list->pArray->items[1].val, 5.0);
    // The member remains in the struct with an undefined value; it is not removed.
    EXPECT_EQ(KindOf(Member(value, "drop")), VALUE_UNDEFINED);
}

TEST_F(JSONFixture, ScriptNamedByItsIdServesAsReviver) {
    CompiledFunction entry{};
    entry.name = "qxl_Script_reviver";
    entry.body = ChangingReviver;
    // A script's id is 100000 plus the index it was registered under, and the reviver may be given
    // as that plain number instead of a method.
    const int32_t script = 100000 + AddCompiledScript(&entry, 0);
    {
        // The inner block ends the scope, and with it the use of the script as reviver, before the
        // script is forgotten.
        JSONParseSettingsScope scope(Real(script), false);
        EXPECT_EQ(Printed(Parsed("[1,2]")), "[ 2,4 ]");
    }
    ForgetScripts();
}

RValue& RaisingReviver(CInstance*, CInstance*, RValue& result, int, RValue**) {
    RaiseRuntimeError("reviver failed");
    return result;
}

TEST_F(JSONFixture, ReviverErrorUnwindsThroughTheParseAndTheScopeRestoresSettings) {
    {
        JSONParseSettingsScope scope(Method(RaisingReviver, nullptr), false);
        RValue* value = Undefined();
        // Children go first, so the error already comes at "b", while the struct, the array and
        // the outer object around it are all still unfinished.
        EXPECT_NE(RaisedBy([&] { JSONParseToValue(value, R"({"a":[1,{"b":"c"}]})"); }), "");
    }
    // RaisedBy has caught the error inside the block, and the scope's end has put the reviver back
    // to undefined. The parse that follows shows that the parser still works.
    EXPECT_EQ(KindOf(&g_JSONReviver), VALUE_UNDEFINED);
    EXPECT_EQ(Printed(Parsed("[3]")), "[ 3 ]");
}

TEST_F(JSONFixture, NonCallableReviverIsIgnored) {
    // A number that names no script is no error; the parse runs as if there were no reviver.
    JSONParseSettingsScope scope(Real(-1), false);
    EXPECT_EQ(Printed(Parsed("[1,2]")), "[ 1,2 ]");
}

TEST_F(JSONFixture, SettingsScopeRestoresReviverAndMarkerSwitch) {
    RValue* outer = Method(RecordingReviver, nullptr);
    {
        JSONParseSettingsScope first(outer, false);
        {
            // A null pointer also means no reviver: it hides the outer one instead of letting it
            // show through.
            JSONParseSettingsScope second(nullptr, true);
            EXPECT_EQ(KindOf(&g_JSONReviver), VALUE_UNDEFINED);
            EXPECT_TRUE(g_JSONMarkerDecodingOff);
            RValue* value = Undefined();
            // A parse that fails inside the inner scope must not keep the outer settings from
            // coming back.
            EXPECT_FALSE(JSONParseToValue(value, "[1"));
        }
        // The inner scope restores what it found, not the defaults, so the very same method object
        // must be in place again.
        EXPECT_EQ(g_JSONReviver.pObject, outer->pObject);
        EXPECT_FALSE(g_JSONMarkerDecodingOff);
    }
    EXPECT_EQ(KindOf(&g_JSONReviver), VALUE_UNDEFINED);
}

// ---------------------------------------------------------------------------
// The strict end check and parse errors.

struct EndCase {
    const char* text;
    bool strict;
    bool ok;
    const char* result; // printed result, or the error text
};

TEST_F(JSONFixture, StrictEndCheckAllowsOnlyTrailingWhiteSpace) {
    // Without the strict check the parse stops after the first complete value and ignores the
    // rest, so "[1] x" gives [1]. With it, only white space may follow.
    const EndCase cases[] = {
        {"[1] x", true, false, "extra characters at the end of JSON"},
        {"[1]  ", true, true, "[ 1 ]"},
        {"[1]\t\r\n", true, true, "[ 1 ]"},
        {"1 2", true, false, "extra characters at the end of JSON"},
        {"null x", true, false, "extra characters at the end of JSON"},
        {"[1] x", false, true, "[ 1 ]"},
        {"{\"a\":1}]", false, true, "{ a : 1 }"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Set directly, as the settings scope has no argument for this switch; the last value
        // stays until the fixture resets the settings.
        g_JSONStrictEndCheck = c.strict;
        RValue* value = Undefined();
        ASSERT_EQ(JSONParseToValue(value, c.text), c.ok);
        if (c.ok)
            EXPECT_EQ(Printed(value), c.result);
        else
            EXPECT_STREQ(JSONGetLastError(), c.result);
    }
}

TEST_F(JSONFixture, ParseFailuresRecordTheLibraryDescription) {
    // 127 nested arrays must parse and 129 must fail; a depth of exactly 128 is not tested.
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    const std::string allowed = std::string(127, '[') + std::string(127, ']');
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[1,", "unexpected end of data"},
        {"", "unexpected end of data"},
        {"{\"a\" 1}", "object property name separator ':' expected"},
        {deep.c_str(), "nesting too deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as a string to show that a failed parse does not keep the old value but leaves
        // undefined.
        RValue* value = Str("kept?");
        EXPECT_FALSE(JSONParseToValue(value, c.text));
        EXPECT_STREQ(JSONGetLastError(), c.error);
        EXPECT_EQ(KindOf(value), VALUE_UNDEFINED);
    }
    EXPECT_EQ(KindOf(Parsed(allowed.c_str())), VALUE_ARRAY);
}

// ---------------------------------------------------------------------------
// Round trips through the value printer.

TEST_F(JSONFixture, ParsedValuesPrintAsTheirJSON) {
    // The printed form is not JSON: brackets are padded with spaces, fractions get two decimals,
    // true is 1 and null is undefined. Strings are quoted inside a container but not at the top
    // level.
    struct {
        const char* json;
        const char* printed;
    } cases[] = {
        {"[]", "[  ]"},
        {"{}", "{  }"},
        {"[1,2.5,-3]", "[ 1,2.50,-3 ]"},
        {R"(["a","b c"])", R"([ "a","b c" ])"},
        {"[true,false,null]", "[ 1,0,undefined ]"},
        // (one member per struct: the printer's member order is not the text's)
        {R"({"b":[true,null,"x"]})", R"({ b : [ 1,undefined,"x" ] })"},
        {R"({"outer":{"inner":[[]]}})", "{ outer : { inner : [ [  ] ] } }"},
        {R"(["@i64@ff$i64$",3000000000])", "[ 255,3000000000 ]"},
        {R"("top")", "top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Printed(Parsed(c.json)), c.printed);
    }
}

TEST_F(JSONFixture, StructWrittenByTheStructWriterParsesBackToTheSameText) {
    RValue* first = Parsed(R"({"name":"x","list":[1,[2,{"deep":true}]],"n":-0.5})");
    json_object* written = StructToJSONObject(first->pObject, ValueToJSONObject);
    // The text belongs to the json-c object, so it is copied into a string before the object is
    // released.
    const std::string text = json_object_to_json_string_ext(written, JSON_C_TO_STRING_PLAIN);
    json_object_put(written);
    RValue* second = Parsed(text.c_str());
    EXPECT_EQ(Printed(second), Printed(first));
    // Two equal printouts could both lack the same member, so the contents are checked on their
    // own as well.
    EXPECT_EQ(Printed(second->pObject->FindProperty("name")), "x");
    EXPECT_EQ(Printed(second->pObject->FindProperty("list")), "[ 1,[ 2,{ deep : 1 } ] ]");
    EXPECT_EQ(Printed(second->pObject->FindProperty("n")), "-0.50");
}

} // namespace
