#include "Data/JSONBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Prototype.h"
#include "Data/DSHandles.h"
#include "Data/DSJSON.h"

#include <json-c/json.h>

namespace {

// The text layout both writers use: indented when pretty, else compact.
int TextFlags(bool pretty) {
    return pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN;
}

void SetTextResult(RValue* result, json_object* tree, bool pretty) {
    JSONTreeOwner owner(tree);
    // A null tree (JSON null) gives "null".
    SetStringValue(result, json_object_to_json_string_ext(owner.Get(), TextFlags(pretty)));
}

} // namespace

void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t mapIndex = GetArgInt32(args, 0);
    const bool pretty = argc >= 2 && GetArgBool(args, 1);
    SetStringValue(&result, "");
    DsMutexScope lock;
    const CDS_Map* map = g_DsMapTable.Get(mapIndex);
    if (map == nullptr) return;
    SetTextResult(&result, DsMapToJSONObject(map), pretty);
}

void F_JsonDecode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = (args[0].kind & KIND_MASK) == VALUE_STRING ? RValueGetCString(&args[0]) : nullptr;
    JSONTreeOwner parsed(text != nullptr ? json_tokener_parse(text) : nullptr);
    int32_t index = -1;
    if (parsed.Get() != nullptr && json_object_get_type(parsed.Get()) == json_type_object) {
        index = JSONObjectToNewDsMap(parsed.Get());
    } else {
        // Anything but an object is held by a map under "default": the parsed
        // value, the text that did not parse, or the argument as a number.
        json_object* member = parsed.Get() != nullptr ? json_object_get(parsed.Get())
                              : text != nullptr       ? json_object_new_string(text)
                                                      : json_object_new_double(GetArgReal(args, 0));
        JSONTreeOwner wrapper(json_object_new_object());
        if (wrapper.Get() != nullptr && json_object_object_add(wrapper.Get(), "default", member) == 0)
            index = JSONObjectToNewDsMap(wrapper.Get());
        else
            json_object_put(member);
    }
    result.ReleaseIfCounted();
    SetDsHandleValue(&result, kDsMapTypeId, index);
}

void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        RaiseRuntimeError("json_stringify expects a parameter");
        return;
    }
    const bool pretty = argc >= 2 && GetArgBool(args, 1);
    // Without a third argument the filter of an enclosing call stays.
    JSONWriterFilterScope filter(argc >= 3 ? &args[2] : &g_JSONWriterFilter);
    SetTextResult(&result, ValueToJSONObject(nullptr, &args[0]), pretty);
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || (args[0].kind & KIND_MASK) != VALUE_STRING) {
        RaiseRuntimeError("json_parse : expects a string argument");
        return;
    }
    const RValue* reviver = argc >= 2 && (args[1].kind & KIND_MASK) != VALUE_UNDEFINED ? &args[1] : nullptr;
    const bool keepMarkers = argc >= 3 && GetArgBool(args, 2);
    JSONParseSettingsScope settings(reviver, keepMarkers);
    // Held, so that the value is released when the reviver raises.
    RValueHolder parsed;
    parsed.kind = VALUE_UNDEFINED;
    if (!JSONParseToValue(&parsed, RValueGetCString(&args[0]))) {
        RaiseRuntimeError("JSON parse error : %s", JSONGetLastError());
        return;
    }
    result.AssignFrom(parsed);
}

namespace {

constexpr BuiltinRow kJSONRows[] = {
    {"json_encode", F_JsonEncode, -1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonStringify, -1},
    {"json_parse", F_JsonParse, 1},
};

} // namespace

constexpr BuiltinRows kJSONBuiltins{kJSONRows};
