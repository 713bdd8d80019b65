// Math built-ins and the small value converters beside them: rounding,
// powers and logarithms, trigonometry in radians and degrees, min, max, mean
// and median, clamp and lerp, 2D and 3D vector helpers, the comparison
// tolerance (MathEpsilon, declared in Core/Operators.h), real, bool, int64,
// ptr, chr, ansi_char and ord.
//
// The rows of these built-ins are the spans at the end; InitMathFunctions
// (Run/InitFunctions.h) registers them among the type, method,
// weak-reference, array, random and string rows, in one fixed order.
//
// The direct entry points (MathAbs ... MinOfValues) are plain functions that
// compiled game code calls without going through the built-in table.
//
// Every routine has the built-in signature and leaves its result undefined
// unless it writes it. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

// Single-value functions (one real argument, a number result).
void F_Abs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Round(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Floor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ceil(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sign(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Frac(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sqrt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sqr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Exp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ln(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Log2(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Log10(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Cos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Tan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Arcsin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Arccos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Arctan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Arctan2(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Dsin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Dcos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Dtan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Darcsin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Darccos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Darctan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Darctan2(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Degtorad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Radtodeg(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Power(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Logn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Functions of any number of arguments.
void F_Min(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Max(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Mean(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Median(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

void F_Clamp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Lerp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Value converters.
void F_Real(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Bool(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Int64(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ptr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Chr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AnsiChar(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ord(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Vector helpers.
void F_PointDistance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointDirection(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LengthdirX(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LengthdirY(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointDistance3D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProductNormalised(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct3D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct3DNormalised(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AngleDifference(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The comparison tolerance.
void F_MathSetEpsilon(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MathGetEpsilon(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Direct entry points for compiled game code.
double MathAbs(double value);
// low if low > value, else value; then high if high < that, else that.
double MathClamp(double value, double low, double high);
// 1 positive, 0 for both zeros, -1 negative and NaN.
double MathSign(double value);
// (x * pi) / 180.
double DegToRad(double value);
// max and min over count pointed-to values; result is released and set.
void MaxOfValues(RValue& result, int count, RValue** values);
void MinOfValues(RValue& result, int count, RValue** values);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// abs .. median (34 rows).
extern const BuiltinRows kMathBuiltins;
// clamp, lerp (2 rows, registered with the fourth argument 1).
extern const BuiltinRows kClampLerpBuiltins;
// real, bool (2 rows).
extern const BuiltinRows kRealBoolBuiltins;
// int64, ptr (2 rows).
extern const BuiltinRows kInt64PtrBuiltins;
// chr .. ord (3 rows).
extern const BuiltinRows kCharacterBuiltins;
// point_distance .. angle_difference (14 rows).
extern const BuiltinRows kVectorBuiltins;
