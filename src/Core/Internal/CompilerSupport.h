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
void F_NewProperty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_New(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TypeOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Delete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CopyStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SetStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Print(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TestFail(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
