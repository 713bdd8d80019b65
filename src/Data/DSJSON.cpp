// JSON text to data structures and script values, and ds_map to JSON text.
#include "Data/DSJSON.h"

#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/Text.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Data/DSJSONReferences.h"
#include "Data/DSMap.h"
#include "Platform/MemoryManager.h"

#include <json-c/json.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// When set, JSONParseToValue refuses text that has anything but white space after the first value.
// JSONTextToDsMap and JSONParseTree do not look at this flag and ignore what follows.
bool g_JSONStrictEndCheck = true;
// When set, a string such as "@@nan$$" stays a plain string instead of becoming a NaN;
// JSONStringToValue is the one reader.
bool g_JSONMarkerDecodingOff = false;
// Starts as undefined, which is not callable, so ApplyReviver leaves converted values alone until
// a JSONParseSettingsScope installs a method.
RValue g_JSONReviver = [] {
    RValue none;
    none.kind = VALUE_UNDEFINED;
    return none;
}();

namespace {

// Nesting limit of the tokeniser and of the map writer.
constexpr int kJSONMaxDepth = 128;

constexpr const char kExtraCharacters[] = "extra characters at the end of JSON";
// JSON has no form for NaN, the infinities, 64-bit integers or references, so the writer puts
// these texts in ordinary strings and JSONDecodeStringMarker turns them back. Each begins with
// '@', which the reader tests first.
constexpr const char kMarkerNaN[] = "@@nan$$";
constexpr const char kMarkerInfinity[] = "@@infinity$$";
constexpr const char kMarkerNegativeInfinity[] = "@@-infinity$$";
// The int64 prefix and suffix are also spelled out in the sscanf format of ReadInt64Marker and the
// snprintf format of Int64ToJSON; all of them must change together.
constexpr const char kMarkerInt64Prefix[] = "@i64@";
constexpr const char kMarkerInt64Suffix[] = "$i64$";
constexpr const char kMarkerReference[] = "@ref ";

// Text of the latest failure. A successful parse does not clear it, so it means something only
// right after a call that reported failure.
std::string g_lastError;

// Overwrites the value without releasing what it held, as do the two setters below; a counted
// value must be released by the caller first.
void SetReal(RValue* out, double value) {
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

void SetInt64(RValue* out, int64_t value) {
    out->v64 = value;
    out->flags = 0;
    out->kind = VALUE_INT64;
}

void SetUndefinedValue(RValue* out) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNDEFINED;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "@i64@<hex>$i64$" with 1 to 16 hex digits (the 64 bits): true with the bits.
bool ReadInt64Marker(const char* text, int64_t* bits) {
    // For "@i64@ff$i64$" the length is 12, the prefix and suffix take 5 each, so 2 digits remain
    // and the result is 255.
    const size_t length = std::strlen(text);
    const size_t prefix = sizeof(kMarkerInt64Prefix) - 1;
    const size_t suffix = sizeof(kMarkerInt64Suffix) - 1;
    // A length of 10 or less leaves no room for a digit, and this test also keeps the suffix
    // comparison from starting before the text or overlapping the prefix.
    if (length <= 10 || std::strncmp(text, kMarkerInt64Prefix, prefix) != 0 ||
        std::strcmp(text + length - suffix, kMarkerInt64Suffix) != 0)
        return false;
    const size_t digits = length - prefix - suffix;
    if (digits == 0 || digits > 16) return false;
    // The digits are checked by hand because sscanf alone would also take a sign, white space or
    // "0x" and would stop quietly at the first bad character.
    for (size_t i = 0; i < digits; ++i)
        if (!IsHexDigit(text[prefix + i])) return false;
    unsigned long long value = 0;
    if (std::sscanf(text, "@i64@%llx", &value) != 1) return false;
    *bits = static_cast<int64_t>(value);
    return true;
}

// Parses one JSON value from the whole NUL-terminated text with a fresh
// tokeniser. Returns the tree (null for a failure or for the text "null");
// *parsed tells the two apart, *end is the first character not consumed.
json_object* ParseJSONText(const char* text, bool* parsed, const char** end) {
    json_tokener* tokener = json_tokener_new_ex(kJSONMaxDepth);
    *parsed = false;
    *end = text;
    if (tokener == nullptr) {
        g_lastError = "out of memory";
        return nullptr;
    }
    const size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(INT32_MAX)) {
        // The tokeniser counts in int.
        g_lastError = json_tokener_error_desc(json_tokener_error_size);
        json_tokener_free(tokener);
        return nullptr;
    }
    // The terminating NUL is passed along with the text, because the tokeniser cannot know that a
    // bare number such as "12" is complete until it sees a character after it.
    json_object* tree = json_tokener_parse_ex(tokener, text, static_cast<int>(length + 1));
    const json_tokener_error error = json_tokener_get_error(tokener);
    // A null tree with json_tokener_success is the text "null", which json-c represents by a null
    // pointer; a null tree with another code is a failure.
    if (tree != nullptr || error == json_tokener_success) {
        *parsed = true;
        // The NUL was part of the input and may be counted as consumed, so the position is held to
        // the text length to keep *end inside the string.
        size_t consumed = json_tokener_get_parse_end(tokener);
        if (consumed > length) consumed = length;
        *end = text + consumed;
    } else {
        // A text cut short inside a value asks for more data; the whole text
        // was given, so that is the end of the data.
        g_lastError =
            json_tokener_error_desc(error == json_tokener_continue ? json_tokener_error_parse_eof : error);
    }
    json_tokener_free(tokener);
    return tree;
}

// True when only white space follows.
bool OnlyWhiteSpaceFrom(const char* cursor) {
    // The cast matters: isspace is undefined for negative values, which a plain char holding a
    // UTF-8 byte can have.
    while (*cursor != '\0' && std::isspace(static_cast<unsigned char>(*cursor)) != 0)
        ++cursor;
    return *cursor == '\0';
}

// ---------------------------------------------------------------------------
// Data-structure shape.

void StoreNewMapMark(RValue* out, int32_t index, uint32_t mark) {
    // Serves maps and lists alike: the index is stored as a real and the mark bit in the kind says
    // which table it belongs to. WriteValue and the destruction of nested structures depend on
    // that mark, since without it the value is just a number.
    out->val = static_cast<double>(index);
    out->flags = 0;
    out->kind = VALUE_REAL | mark;
}

// The data-structure mapping of one member or element value.
void JSONToDsItem(json_object* value, RValue* out) {
    // Objects and arrays recurse through the two builders, so one call creates a whole tree of
    // maps and lists, each with its own handle. The depth is bounded by the tokeniser's limit.
    switch (value != nullptr ? json_object_get_type(value) : json_type_null) {
    case json_type_object:
        StoreNewMapMark(out, JSONObjectToNewDsMap(value), DS_MARK_MAP);
        return;
    case json_type_array:
        StoreNewMapMark(out, JSONArrayToNewDsList(value, nullptr), DS_MARK_LIST);
        return;
    case json_type_null:
        SetUndefinedValue(out);
        return;
    default:
        JSONScalarToValue(value, out);
        return;
    }
}

// The array itself, or the named member of an object.
json_object* SelectArray(json_object* value, const char* memberName) {
    // The result is borrowed from the tree, so it must not be released. It is null when the member
    // is missing, and its type is left for the caller to check.
    if (value == nullptr || memberName == nullptr) return value;
    json_object* member = nullptr;
    if (!json_object_object_get_ex(value, memberName, &member)) return nullptr;
    return member;
}

// ---------------------------------------------------------------------------
// Value shape.

// Calls a reviver or writer filter with the global object as self and two
// arguments, the key and a copy of the value; result receives its result.
void CallJSONCallback(const RValue& callback, const char* key, const RValue* value, RValue* result) {
    // Holders, so that the callback and the pair are released also when the
    // call raises (and a callback replaced meanwhile stays alive).
    RValueHolder function(callback);
    // The pair lives on this stack frame and the callee gets pointers to it, key first, value
    // second.
    RValueHolder arguments[2];
    CreateStringValue(&arguments[0], key != nullptr ? key : "");
    arguments[0].flags = 0;
    CopyRValue(&arguments[1], value);
    RValue* pointers[2] = {&arguments[0], &arguments[1]};
    CInstance* global = AsInstance(g_pGlobalObject);
    CallMethodValue(global, global, *result, 2, &function, pointers);
}

// The reviver step: the reviver's result replaces the converted value.
void ApplyReviver(RValue* out, const char* key) {
    if (!IsCallableValue(&g_JSONReviver)) return;
    RValueHolder result;
    // A callback that sets no result therefore replaces the value with undefined.
    SetUndefinedValue(&result);
    CallJSONCallback(g_JSONReviver, key, out, &result);
    out->AssignFrom(result);
}

void JSONStringToValue(RValue* out, const char* text) {
    // The '@' test spares ordinary strings the marker comparisons. Text that starts with '@' but
    // matches no marker, such as "@home", falls through and is stored as a string.
    if (g_JSONMarkerDecodingOff || text == nullptr || text[0] != '@' || !JSONDecodeStringMarker(out, text))
        CreateStringValue(out, text);
    out->flags = 0;
}

// ---------------------------------------------------------------------------
// Writer.

// The maps, lists, arrays and structs being written, outermost first: one met
// again on the path is written as null there, and so is everything nested
// deeper than the limit (so that the recursion stays bounded).
struct WritePath {
    const void* items[kJSONMaxDepth];
    int depth = 0;

    // A linear search is enough here, since the path holds at most kJSONMaxDepth items.
    bool Contains(const void* item) const {
        for (int i = 0; i < depth; ++i)
            if (items[i] == item) return true;
        return false;
    }
};

// Changed only under "DsMutex".
WritePath g_writePath;

// Enters an item on the write path for a scope, when it may be written.
class WritePathScope {
public:
    // Entry fails for an item already on the path or when 128 items are on it. A map that contains
    // itself gets null at the inner place, while a map referenced by two siblings is written
    // twice, because the first scope has left the path by then.
    explicit WritePathScope(const void* item)
        : m_entered(g_writePath.depth < kJSONMaxDepth && !g_writePath.Contains(item)) {
        if (m_entered) g_writePath.items[g_writePath.depth++] = item;
    }
    ~WritePathScope() {
        // Only a scope that pushed may pop; a refused one would otherwise remove an item belonging
        // to an outer scope. Scopes must end in reverse order of entry, which stack objects
        // ensure.
        if (m_entered) --g_writePath.depth;
    }
    WritePathScope(const WritePathScope&) = delete;
    WritePathScope& operator=(const WritePathScope&) = delete;
    bool Entered() const { return m_entered; }

private:
    bool m_entered;
};

json_object* StringJSON(const char* text) {
    return json_object_new_string(text != nullptr ? text : "");
}

json_object* RealToJSON(double value) {
    // Handled before json_object_new_double, as NaN and infinite numbers are not valid JSON
    // tokens.
    if (std::isnan(value)) return StringJSON(kMarkerNaN);
    if (std::isinf(value)) return StringJSON(value > 0 ? kMarkerInfinity : kMarkerNegativeInfinity);
    return json_object_new_double(value);
}

json_object* Int64ToJSON(int64_t value) {
    // Values in this range become JSON integers; the outermost int32 values, such as 2147483647,
    // take the real path below, which holds them exactly.
    if (value >= -2147483647LL && value <= 2147483646LL)
        return json_object_new_int(static_cast<int32_t>(value));
    // A real when the real holds it exactly, else the marker.
    const double real = static_cast<double>(value);
    // The range test comes before the cast back because INT64_MAX rounds up to 2^63 as a double,
    // and converting that to int64_t is undefined. As an example, 9007199254740992 passes and is
    // written as a real, while 9007199254740993 has no exact double and becomes
    // "@i64@20000000000001$i64$".
    if (real >= -9223372036854775808.0 && real < 9223372036854775808.0 && static_cast<int64_t>(real) == value)
        return json_object_new_double(real);
    char marker[32];
    std::snprintf(marker, sizeof(marker), "@i64@%llx$i64$",
                  static_cast<unsigned long long>(static_cast<uint64_t>(value)));
    return StringJSON(marker);
}

json_object* ReferenceToJSON(int64_t bits) {
    // The high word is the type id and the low word the index; the top byte of the type id is the
    // family that decides what goes in the brackets. A list reference has type id 0x2000001, hence
    // family 0x02, and its index is written as a number.
    const int32_t typeId = static_cast<int32_t>(static_cast<uint64_t>(bits) >> 32);
    const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(bits)));
    const uint32_t family = static_cast<uint32_t>(typeId) >> 24;
    std::string marker = kMarkerReference;
    marker += GetRefTypeName(typeId);
    if (family == 0x01) {
        // Assets by name; -1 for an asset without one.
        const char* assetName = GetJSONReferenceHost().AssetName(index, typeId & 0xFFFFFF);
        marker += '(';
        marker += assetName != nullptr ? assetName : "-1";
        marker += ')';
    } else if (family == 0x02 || family == 0x04 || family == 0x08) {
        // These families are written by number, so the text is only meaningful while the same slot
        // exists; ParseJSONReference checks that on the way back.
        marker += '(';
        marker += std::to_string(index);
        marker += ')';
    }
    return StringJSON(marker.c_str());
}

// A pointer as 16 hexadecimal digits; a null pointer has no JSON form.
json_object* PointerToJSON(const void* pointer) {
    // The null pointer returned here is json-c's own form of JSON null, as it is for every writer
    // function in this file.
    if (pointer == nullptr) return nullptr;
    char text[32];
    std::snprintf(text, sizeof(text), "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return StringJSON(text);
}

// The handle index a marked value names, read as the containers read it:
// numbers truncated, integer kinds and references by their low word, strings
// that are whole integers. -1 for anything else.
int32_t MarkedValueIndex(const RValue* value) {
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // The bounds let through exactly the reals whose truncation fits an int32, so the cast is
        // defined; 3.9 gives 3. NaN fails both comparisons and gives -1, which the table lookup
        // treats as no structure.
        return value->val > -2147483649.0 && value->val < 2147483648.0 ? static_cast<int32_t>(value->val)
                                                                       : -1;
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_PTR:
    case VALUE_REF:
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value->v64)));
    case VALUE_STRING: {
        const char* text = RValueGetCString(value);
        if (text == nullptr || *text == '\0') return -1;
        errno = 0;
        char* end = nullptr;
        const long long number = std::strtoll(text, &end, 10);
        // The end test refuses trailing text, so "12" gives 12 and "12a" gives -1; errno catches
        // numbers too long for strtoll.
        if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX) return -1;
        return static_cast<int32_t>(number);
    }
    default:
        return -1;
    }
}

json_object* ArrayToJSON(const ValueArray* record) {
    // Entering before the null test is harmless, as the scope removes the entry again on return.
    WritePathScope path(record);
    if (record == nullptr || !path.Entered()) return nullptr;
    JSONTreeOwner array(json_object_new_array());
    // Room for any int32 in decimal: at most 11 characters and the terminator.
    char key[16];
    // Length and items are read again for every element: a filter may
    // resize the array while it is written.
    for (int32_t i = 0; i < record->length; ++i) {
        std::snprintf(key, sizeof(key), "%d", static_cast<int>(i));
        json_object* element = ValueToJSONObject(key, &record->items[i]);
        // The array takes over the element's reference, and a null element is stored as JSON null,
        // so later elements keep their positions.
        json_object_array_add(array.Get(), element);
    }
    return array.Release();
}

json_object* ListToJSON(const CDS_List* list) {
    WritePathScope path(list);
    if (!path.Entered()) return nullptr;
    JSONTreeOwner array(json_object_new_array());
    char key[16];
    // The count is asked for on every pass, because a filter run by ValueToJSONObject may change
    // the list.
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        std::snprintf(key, sizeof(key), "%d", static_cast<int>(i));
        json_object* element = ValueToJSONObject(key, list->GetItem(i));
        json_object_array_add(array.Get(), element);
    }
    return array.Release();
}

// One value, without the filter step.
json_object* WriteValue(const RValue* value) {
    // Held over both the table lookup and the whole write, so that a thread taking the lock cannot
    // remove the map or list in between, and because the write path is shared. It is re-entrant,
    // so nested values lock again without blocking.
    DsMutexScope lock;
    // The marks are tested before the kind: a marked value is a plain real underneath and would
    // otherwise be written as its index number. An index with no live structure is written as
    // null.
    if ((value->kind & DS_MARK_MAP) != 0) {
        const CDS_Map* map = g_DsMapTable.Get(MarkedValueIndex(value));
        return map != nullptr ? DsMapToJSONObject(map) : nullptr;
    }
    if ((value->kind & DS_MARK_LIST) != 0) {
        const CDS_List* list = g_DsListTable.Get(MarkedValueIndex(value));
        return list != nullptr ? ListToJSON(list) : nullptr;
    }
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
        return RealToJSON(value->val);
    case VALUE_STRING:
        return StringJSON(RValueGetCString(value));
    case VALUE_ARRAY:
        return ArrayToJSON(value->pArray);
    case VALUE_PTR:
        return PointerToJSON(value->ptr);
    case VALUE_OBJECT: {
        WritePathScope path(value->pObject);
        if (value->pObject == nullptr || !path.Entered()) return nullptr;
        // Passing ValueToJSONObject back in sends the struct's members through the filter and the
        // write path just like elements of arrays and lists.
        return StructToJSONObject(value->pObject, ValueToJSONObject);
    }
    case VALUE_INT32:
        return json_object_new_int(value->v32);
    case VALUE_INT64:
        return Int64ToJSON(value->v64);
    case VALUE_BOOL:
        // NaN counts as true.
        return json_object_new_boolean(value->val != 0.0 ? 1 : 0);
    case VALUE_REF:
        return ReferenceToJSON(value->v64);
    default:
        // undefined, null, vectors, matrices, accessors and iterators have
        // no JSON form.
        return nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Settings.

const char* JSONGetLastError() {
    // The pointer refers to the shared string's buffer and is valid only until the next failed
    // parse or reset; copy the text to keep it.
    return g_lastError.c_str();
}

void JSON_ResetState() {
    g_JSONStrictEndCheck = true;
    // The counted content is released before the kind is overwritten, since afterwards nothing
    // would show that there was something to release.
    g_JSONWriterFilter.ReleaseIfCounted();
    g_JSONWriterFilter.kind = VALUE_UNDEFINED;
    g_JSONWriterFilter.flags = 0;
    g_JSONMarkerDecodingOff = false;
    g_JSONReviver.ReleaseIfCounted();
    g_JSONReviver.kind = VALUE_UNDEFINED;
    g_JSONReviver.flags = 0;
    g_lastError.clear();
}

const RunStateRow kJsonRunState{"json", nullptr, &JSON_ResetState};

// The old settings are saved in the initialiser list, before the body replaces them. A null
// reviver turns reviving off for the scope instead of keeping the outer one.
JSONParseSettingsScope::JSONParseSettingsScope(const RValue* reviver, bool markerDecodingOff)
    : m_savedReviver(g_JSONReviver), m_savedMarkerDecodingOff(g_JSONMarkerDecodingOff) {
    if (reviver != nullptr) {
        g_JSONReviver.AssignFrom(*reviver);
    } else {
        g_JSONReviver.ReleaseIfCounted();
        SetUndefinedValue(&g_JSONReviver);
    }
    g_JSONMarkerDecodingOff = markerDecodingOff;
}

JSONParseSettingsScope::~JSONParseSettingsScope() {
    // Scopes must be closed innermost first, or an inner scope would put back settings that an
    // outer one has already undone.
    g_JSONReviver.AssignFrom(m_savedReviver);
    m_savedReviver.ReleaseIfCounted();
    g_JSONMarkerDecodingOff = m_savedMarkerDecodingOff;
}

// ---------------------------------------------------------------------------
// Markers.

void ParseJSONReference(RValue* out, const char* text) {
    // Set first, so that each early return below yields undefined for malformed text, an unknown
    // type or a structure that does not exist.
    SetUndefinedValue(out);
    if (text == nullptr) return;
    const char* open = std::strchr(text, '(');
    // Needs a non-empty type name before the bracket. A reference written without brackets
    // therefore reads back as undefined.
    if (open == nullptr || open == text) return;
    const std::string typeName(text, static_cast<size_t>(open - text));
    // The argument runs to the closing bracket, or to the end of the text
    // when the bracket is missing.
    const char* close = std::strchr(open + 1, ')');
    const std::string inner = close != nullptr ? std::string(open + 1, close) : std::string(open + 1);
    const int32_t typeId = FindRefTypeByName(typeName.c_str());
    if (typeId == -1) return;

    int32_t index = -1;
    if ((static_cast<uint32_t>(typeId) >> 24) == 0x01) {
        // Assets by name: the asset the lookup finds, when it is of the
        // type's kind; else the reference names index -1.
        int32_t foundKind = -1;
        const int32_t found = GetJSONReferenceHost().FindAsset(inner.c_str(), &foundKind);
        // A missing asset, or one of another kind, still produces a reference, with index -1; a
        // missing structure in the branch below gives undefined instead.
        if (found >= 0 && foundKind == (typeId & 0xFFFFFF)) index = found;
    } else {
        if (inner.empty()) return;
        errno = 0;
        char* end = nullptr;
        const long long number = std::strtoll(inner.c_str(), &end, 10);
        // The whole of the bracket's content must be one int32: "5" is taken, while "5x", a number
        // out of range and empty text are not.
        if (errno != 0 || end == inner.c_str() || *end != '\0' || number < INT32_MIN || number > INT32_MAX)
            return;
        index = static_cast<int32_t>(number);
        if (!GetJSONReferenceHost().ReferenceExists(typeId, index)) return;
    }
    // The inverse of the split in ReferenceToJSON: type id 0x2000001 with index 5 becomes
    // 0x0200000100000005.
    out->v64 = MakeDsHandle(typeId, index);
    out->flags = 0;
    out->kind = VALUE_REF;
}

// True means that the text was a marker and out is set; false leaves out untouched, so the caller
// can store the text as a string.
bool JSONDecodeStringMarker(RValue* out, const char* text) {
    if (text == nullptr || text[0] != '@') return false;
    // Anything after this prefix counts as handled, even when the reference cannot be resolved:
    // such a string becomes undefined and never falls back to its text.
    if (std::strncmp(text, kMarkerReference, sizeof(kMarkerReference) - 1) == 0) {
        ParseJSONReference(out, text + sizeof(kMarkerReference) - 1);
        return true;
    }
    int64_t bits = 0;
    if (ReadInt64Marker(text, &bits)) {
        SetInt64(out, bits);
        return true;
    }
    if (std::strcmp(text, kMarkerNaN) == 0) {
        // The bit pattern of a quiet NaN with the sign bit clear, written through the integer
        // member so the result is the same bits each time.
        out->v64 = 0x7FF8000000000000LL;
        out->flags = 0;
        out->kind = VALUE_REAL;
        return true;
    }
    if (std::strcmp(text, kMarkerInfinity) == 0) {
        SetReal(out, HUGE_VAL);
        return true;
    }
    if (std::strcmp(text, kMarkerNegativeInfinity) == 0) {
        SetReal(out, -HUGE_VAL);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Data-structure shape.

int32_t JSONTextToDsMap(const char* text, int32_t mapIndex) {
    // A negative mapIndex asks for a new map and returns its index. With an existing map the
    // entries are added to it and the return value is -1, the same as for failed parsing or a
    // top-level value that is not an object, so it does not tell success there.
    if (text == nullptr) return -1;
    bool parsed = false;
    const char* end = nullptr;
    json_object* tree = ParseJSONText(text, &parsed, &end);
    if (tree == nullptr) return -1;
    int32_t result = -1;
    if (json_object_get_type(tree) == json_type_object) {
        DsMutexScope lock;
        if (mapIndex < 0) {
            result = JSONObjectToNewDsMap(tree);
        } else if (CDS_Map* map = g_DsMapTable.Get(mapIndex)) {
            JSONObjectFillDsMap(tree, map);
        }
    }
    // Drops the only reference to the tree; the maps and lists hold their own converted values by
    // now.
    json_object_put(tree);
    return result;
}

int32_t JSONObjectToNewDsMap(json_object* object) {
    CDS_Map* map = new CDS_Map();
    // The map is filled before it gets a slot, so no other thread can find it half built. Nested
    // structures take their slots first: in an empty table, {"a":{}} gives the inner map index 0
    // and the outer one index 1.
    JSONObjectFillDsMap(object, map);
    DsMutexScope lock;
    const int32_t index = AllocDsMapIndex();
    // The slot must be filled before the lock is released, because the table's next allocation
    // takes back a slot that was left null.
    g_DsMapTable.slots[index] = map;
    return index;
}

void JSONObjectFillDsMap(json_object* object, CDS_Map* map) {
    if (object == nullptr || map == nullptr || json_object_get_type(object) != json_type_object) return;
    // Stays held while nested members are built, so the whole subtree is added without another
    // locking thread seeing the map change midway.
    DsMutexScope lock;
    json_object_object_foreach(object, name, member) {
        RValueHolder key;
        CreateStringValue(&key, name);
        key.flags = 0;
        RValueHolder value;
        JSONToDsItem(member, &value);
        // A key the map already has keeps its value; the map or list built
        // for the refused one is destroyed again.
        if (!map->Add(&key, &value)) DsDestroyNestedMarked(&value);
    }
}

int32_t JSONArrayToNewDsList(json_object* value, const char* memberName) {
    CDS_List* list = new CDS_List();
    JSONArrayFillDsList(value, memberName, list);
    // Unlike the map form, AllocDsListIndex takes no lock itself, so this scope has to cover both
    // the allocation and the store.
    DsMutexScope lock;
    const int32_t index = AllocDsListIndex();
    g_DsListTable.slots[index] = list;
    return index;
}

void JSONArrayFillDsList(json_object* value, const char* memberName, CDS_List* list) {
    json_object* array = SelectArray(value, memberName);
    // A missing member or a value of another type leaves the list as it was, so
    // JSONArrayToNewDsList then returns an empty list rather than an error.
    if (array == nullptr || list == nullptr || json_object_get_type(array) != json_type_array) return;
    const size_t count = json_object_array_length(array);
    for (size_t i = 0; i < count; ++i) {
        RValueHolder item;
        JSONToDsItem(json_object_array_get_idx(array, i), &item);
        list->Add(&item);
    }
}

void JSONScalarToValue(json_object* value, RValue* out) {
    switch (value != nullptr ? json_object_get_type(value) : json_type_null) {
    case json_type_boolean:
        // In this shape booleans become the reals 1 and 0, whereas JSONToValue keeps them as
        // booleans.
        SetReal(out, json_object_get_boolean(value) ? 1.0 : 0.0);
        return;
    case json_type_double:
        SetReal(out, json_object_get_double(value));
        return;
    case json_type_int:
        // json_object_get_int limits its result to the int32 range, so 5000000000 arrives here as
        // 2147483647; JSONToValue reads the 64-bit number instead.
        SetReal(out, static_cast<double>(json_object_get_int(value)));
        return;
    case json_type_string:
        JSONStringToValue(out, json_object_get_string(value));
        return;
    default:
        SetUndefinedValue(out);
        return;
    }
}

// ---------------------------------------------------------------------------
// Value shape.

json_object* JSONParseTree(const char* text, bool* parsed) {
    const char* end = nullptr;
    // The caller owns the returned tree and must look at *parsed, since a null tree may be a valid
    // "null". Text after the first value goes unnoticed because the end position is dropped.
    return ParseJSONText(text != nullptr ? text : "", parsed, &end);
}

bool JSONParseToValue(RValue* out, const char* text) {
    out->ReleaseIfCounted();
    // Cleared before anything can fail, so out is undefined whenever false is returned. A null
    // text counts as success with an undefined result.
    SetUndefinedValue(out);
    if (text == nullptr) return true;
    bool parsed = false;
    const char* end = nullptr;
    json_object* tree = ParseJSONText(text, &parsed, &end);
    if (!parsed) return false;
    // Takes the tree over here so that each return below releases it.
    JSONTreeOwner release(tree);
    // With the check on, {"a":1} x fails with kExtraCharacters; with it off, the struct is
    // returned and the rest ignored.
    if (g_JSONStrictEndCheck && !OnlyWhiteSpaceFrom(end)) {
        g_lastError = kExtraCharacters;
        return false;
    }
    // The text null: the result stays undefined, without a reviver step.
    if (tree == nullptr) return true;
    // The root is given the empty string as its key, and as its conversion finishes last, that is
    // the reviver's final call.
    JSONToValue(out, "", tree);
    return true;
}

void JSONToValue(RValue* out, const char* key, json_object* value) {
    out->ReleaseIfCounted();
    switch (value != nullptr ? json_object_get_type(value) : json_type_null) {
    case json_type_boolean:
        out->val = json_object_get_boolean(value) ? 1.0 : 0.0;
        out->flags = 0;
        out->kind = VALUE_BOOL;
        break;
    case json_type_double:
        SetReal(out, json_object_get_double(value));
        break;
    case json_type_int: {
        const int64_t number = json_object_get_int64(value);
        // The range kept as a real is symmetric, so 2147483647 becomes a real but -2147483648
        // becomes an int64.
        if (number > INT32_MAX || number < -static_cast<int64_t>(INT32_MAX))
            SetInt64(out, number);
        else
            SetReal(out, static_cast<double>(number));
        break;
    }
    case json_type_string:
        JSONStringToValue(out, json_object_get_string(value));
        break;
    case json_type_object: {
        VVObjectBase* object = VVObjectBase::Alloc(static_cast<uint32_t>(g_MaxVariableCount), VALUE_UNSET,
                                                   OBJECT_KIND_STRUCT, false);
        SetPlainStructPrototype(object);
        object->m_class = "___struct___";
        out->pObject = object;
        out->flags = 0;
        out->kind = VALUE_OBJECT;
        json_object_object_foreach(value, name, member) {
            RValueHolder converted;
            SetUndefinedValue(&converted);
            JSONToValue(&converted, name, member);
            // The member is added whatever the reviver returned; undefined does not remove it.
            object->AddValue(name, &converted, PROPERTY_DEFAULT);
        }
        break;
    }
    case json_type_array: {
        ValueArray* array = CreateArray();
        array->writer = CurrentArrayOwner;
        // The array has to be in out before the loop, since SetValueAtIndex stores through out.
        out->pArray = array;
        out->flags = 0;
        out->kind = VALUE_ARRAY;
        const size_t count = json_object_array_length(value);
        char index[16];
        // Runs from the last element to the first, so the first store has the highest index and a
        // reviver sees an array of three with the keys "2", "1", "0". Testing before the decrement
        // ends the loop at 0 without the unsigned counter wrapping, also for an empty array.
        for (size_t i = count; i-- > 0;) {
            std::snprintf(index, sizeof(index), "%d", static_cast<int>(i));
            RValueHolder element;
            SetUndefinedValue(&element);
            JSONToValue(&element, index, json_object_array_get_idx(value, i));
            SetValueAtIndex(out, &element, CurrentArrayOwner, static_cast<int>(i));
        }
        break;
    }
    default:
        SetUndefinedValue(out);
        break;
    }
    // Reached after all members or elements are converted, so the reviver works from the inside
    // out and sees a container whose contents have already been revived.
    ApplyReviver(out, key != nullptr ? key : "");
}

// ---------------------------------------------------------------------------
// Writer.

RValue g_JSONWriterFilter = [] {
    RValue none;
    none.kind = VALUE_UNDEFINED;
    return none;
}();

JSONWriterFilterScope::JSONWriterFilterScope(const RValue* filter) : m_savedFilter(g_JSONWriterFilter) {
    // As with the reviver, null means no filter for this scope, not the surrounding one.
    if (filter != nullptr) {
        g_JSONWriterFilter.AssignFrom(*filter);
    } else {
        g_JSONWriterFilter.ReleaseIfCounted();
        SetUndefinedValue(&g_JSONWriterFilter);
    }
}

JSONWriterFilterScope::~JSONWriterFilterScope() {
    g_JSONWriterFilter.AssignFrom(m_savedFilter);
    m_savedFilter.ReleaseIfCounted();
}

json_object* ValueToJSONObject(const char* key, const RValue* value) {
    if (value == nullptr) return nullptr;
    if (!IsCallableValue(&g_JSONWriterFilter)) return WriteValue(value);
    // The filter sees the value first; its result is what is written.
    RValueHolder filtered;
    SetUndefinedValue(&filtered);
    // Called before the value is descended into, so the filter works from the outside in, and the
    // members of a container it returns are filtered in turn. For nested values it runs with
    // "DsMutex" held and the enclosing containers on the write path.
    CallJSONCallback(g_JSONWriterFilter, key, value, &filtered);
    return WriteValue(&filtered);
}

json_object* DsMapToJSONObject(const CDS_Map* map) {
    // The lock first: the write path is only changed under it.
    DsMutexScope lock;
    WritePathScope path(map);
    if (map == nullptr || !path.Entered()) return nullptr;
    JSONTreeOwner object(json_object_new_object());
    // One buffer serves all non-string keys of this map. json-c copies the name when the member is
    // added, so the text need only last until the next entry; nested maps have a buffer of their
    // own.
    CFormatBuffer keyText;
    map->ForEachEntry([&](const DsMapEntry* entry) {
        const char* key;
        if ((entry->key.kind & KIND_MASK) == VALUE_STRING && RValueGetCString(&entry->key) != nullptr) {
            key = RValueGetCString(&entry->key);
        } else {
            keyText.Clear();
            keyText.Append(&entry->key);
            key = keyText.Text() != nullptr ? keyText.Text() : "";
        }
        // A later entry of the same name replaces the earlier one.
        json_object_object_add(object.Get(), key, ValueToJSONObject(key, &entry->value));
    });
    return object.Release();
}

void DsMapToJSONString(int32_t mapIndex, char** text) {
    // *text must be null or a block from the same allocator, because it is freed when replaced. It
    // is left unchanged when the map does not exist.
    if (text == nullptr) return;
    DsMutexScope lock;
    const CDS_Map* map = g_DsMapTable.Get(mapIndex);
    if (map == nullptr) return;
    JSONTreeOwner object(DsMapToJSONObject(map));
    // The string belongs to the JSON object and goes with it, hence the copy. When the map is
    // already being written, for instance in a call from a filter, the object is null and json-c
    // gives the text "null".
    const char* json = json_object_to_json_string(object.Get());
    const size_t length = std::strlen(json);
    char* copy = static_cast<char*>(MEMORY_ALLOC(length + 1));
    std::memcpy(copy, json, length + 1);
    if (*text != nullptr) MEMORY_FREE(*text);
    *text = copy;
}
