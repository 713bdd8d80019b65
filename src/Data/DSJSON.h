// JSON text to runner data, and ds_map to JSON text.
//
// Two readers share the json-c tokeniser and the string markers:
// - the data-structure shape: a JSON object becomes a ds_map whose nested
//   objects are further maps and whose arrays are ds_lists, each under its own
//   handle (children are registered before their parent), stored in the
//   parent with the nested-map or nested-list mark;
// - the value shape: objects become plain structs (class "___struct___"),
//   arrays become arrays, numbers reals (int64 beyond the 32-bit range), with
//   an optional reviver called on every converted value, children first.
//
// String markers (only in strings starting with "@", and only while marker
// decoding is on):
//   "@ref type(id or asset name)"   a reference value
//   "@i64@<hex bits>$i64$"          a 64-bit integer
//   "@@nan$$", "@@infinity$$", "@@-infinity$$"
// The map writer emits the same markers for values plain JSON cannot carry.
//
// The parser settings are process-wide; the value mapping and the reviver
// run on the main thread, one parse at a time. Data-structure building runs
// under "DsMutex".
#pragma once

#include "Core/RValue.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

struct json_object;
class CDS_Map;
class CDS_List;

// ---------------------------------------------------------------------------
// Parser settings.

// After the JSON value only white space may follow. On at start; the game's
// options may switch it off.
extern bool g_JSONStrictEndCheck;
// While set, strings are never decoded as markers. Set by a caller for one
// parse.
extern bool g_JSONMarkerDecodingOff;
// The reviver of the value mapping: applied to every converted value when it
// is callable. Undefined when none; set by a caller for one parse.
extern RValue g_JSONReviver;
// The description of the last parse failure ("" before any).
const char* JSONGetLastError();
// The parser's part of the run state (Run/RunState.h): the settings at
// start-up (strict end check, markers decoded, no reviver) and no error.
void JSON_ResetState();
extern const RunStateRow kJsonRunState;

// Sets the reviver and the marker switch for one parse and restores the
// previous ones when it goes out of scope (also on failure or unwinding).
class JSONParseSettingsScope {
public:
    JSONParseSettingsScope(const RValue* reviver, bool markerDecodingOff);
    ~JSONParseSettingsScope();
    JSONParseSettingsScope(const JSONParseSettingsScope&) = delete;
    JSONParseSettingsScope& operator=(const JSONParseSettingsScope&) = delete;

private:
    RValue m_savedReviver;
    bool m_savedMarkerDecodingOff;
};

// ---------------------------------------------------------------------------
// Markers.

// Decodes the text after "@ref ": a reference type name, "(", an id (or, for
// asset types, an asset name), ")". Asset types resolve by name (an unknown
// or mismatched name gives the reference with index -1); other types take the
// number, which must name a live resource. out becomes the reference, or
// undefined when the type or number is not valid. out is treated as
// uninitialised.
void ParseJSONReference(RValue* out, const char* text);

// The marker table applied to a string that starts with "@": true with out
// set (uninitialised before) when the text is a complete marker.
bool JSONDecodeStringMarker(RValue* out, const char* text);

// ---------------------------------------------------------------------------
// Data-structure shape.

// Parses the text. With an index below 0, builds a new map tree and returns
// the new map's index; with an index of 0 or more adds the object's members
// to that live map and returns -1. Returns -1 without building anything when
// the text does not parse to a JSON object (or the index names no map).
int32_t JSONTextToDsMap(const char* text, int32_t mapIndex);
// A new 256-bucket map filled from the object, under a new map handle.
int32_t JSONObjectToNewDsMap(json_object* object);
// Adds every member in text order with CDS_Map::Add (a key the map already
// has keeps its old value).
void JSONObjectFillDsMap(json_object* object, CDS_Map* map);
// The array itself, or the named member of an object when memberName is not
// null, into a new list under a new list handle; returns the index.
int32_t JSONArrayToNewDsList(json_object* value, const char* memberName);
// Appends every element in index order.
void JSONArrayFillDsList(json_object* value, const char* memberName, CDS_List* list);
// The data-structure mapping of a scalar: boolean -> real 1 or 0, double ->
// real, int -> real of its saturated 32-bit reading, string -> marker or
// string, null -> undefined. out is treated as uninitialised.
void JSONScalarToValue(json_object* value, RValue* out);

// ---------------------------------------------------------------------------
// Value shape.

// Parses one JSON value at the start of the text (nesting at most 128 deep;
// what follows the value is not looked at). The tree, which the caller owns:
// null for the text null and for a failure, which *parsed tells apart; a
// failure leaves the parser's description in JSONGetLastError.
json_object* JSONParseTree(const char* text, bool* parsed);
// Parses with the current settings and converts with JSONToValue (key "").
// True on success; false with the last error text set. A null text gives
// true and undefined, and so does the text null (without the reviver step).
// out is released first.
bool JSONParseToValue(RValue* out, const char* text);
// The value mapping of one JSON value and everything below it, then the
// reviver step with the key. out is released first.
void JSONToValue(RValue* out, const char* key, json_object* value);

// ---------------------------------------------------------------------------
// Writer.
//
// Values JSON cannot hold are written as the string markers above; a
// reference to an asset as "@ref type(asset name)" (-1 for an asset without
// a name), to a data structure, instance or other handle as "@ref
// type(index)", to anything else as "@ref type". A map, list, array or
// struct met again while it is being written, and anything nested deeper
// than the writer's limit, is written as JSON null.

// The writer filter: while it is callable, every value, at every depth, is
// first passed to it (self the global object; the key as a string, "" for
// the top value, and a copy of the value) and its result is written instead.
// Undefined when none.
extern RValue g_JSONWriterFilter;

// Sets the writer filter (none for null) for a scope and restores the
// previous one when it ends (also on unwinding).
class JSONWriterFilterScope {
public:
    explicit JSONWriterFilterScope(const RValue* filter);
    ~JSONWriterFilterScope();
    JSONWriterFilterScope(const JSONWriterFilterScope&) = delete;
    JSONWriterFilterScope& operator=(const JSONWriterFilterScope&) = delete;

private:
    RValue m_savedFilter;
};

// One value and everything below it as a new json-c tree (the caller puts
// it); null for JSON null. key is the member name, the element index as
// text, or null for the top value. Takes "DsMutex".
json_object* ValueToJSONObject(const char* key, const RValue* value);
// A new JSON object with one member per map entry in the map's order; a
// key that is not a string with text is named by its printed text.
json_object* DsMapToJSONObject(const CDS_Map* map);
// When the index names a live map, converts it to JSON text under
// "DsMutex", frees any text already in *text (memory manager) and stores a
// new copy there (the caller frees it with MEMORY_FREE). An index out of
// range or an empty slot leaves *text unchanged.
void DsMapToJSONString(int32_t mapIndex, char** text);
