// The JSON built-ins: json_encode and json_decode (ds_map <-> JSON text),
// json_stringify and json_parse (any script value <-> JSON text). Main
// thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

void F_JsonEncode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonDecode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonStringify(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonParse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// json_encode, json_decode, json_stringify, json_parse (4 rows).
extern const BuiltinRows kJSONBuiltins;
