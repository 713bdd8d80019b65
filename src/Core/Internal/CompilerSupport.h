// The compiler-support built-ins: the "@@" routines that compiled and
// interpreted code call to build objects, arrays and accessors, to run `new`,
// `instanceof`, `typeof` and `delete`, to link static structs, plus the test
// and print built-ins.
#pragma once

#include "Core/VVObject.h"

// Registers every compiler-support built-in with the function registry.
void RegisterCompilerSupportFunctions();

void F_NewQXLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NewQXLArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_This(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Other(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Global(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GlobalScope(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Null(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NullObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NewObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The function id of "@@NewObject@@"; -1 when it is not registered.
int32_t NewObjectFunctionId();
// The slots of the names of the struct the next call of F_NewObject makes
// (one per name and value pair, fields of them), found by the struct
// literal's site in the interpreter so that the call does not look the
// names up. F_NewObject takes them as it starts (before it can run any
// other code) and forgets them; slots of another count of pairs are not
// used. Null clears them.
void SetStructLiteralSlots(const int32_t* slots, int32_t fields);
void F_NewProperty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_New(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TypeOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Delete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CopyStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SetStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Print(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TestFail(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
