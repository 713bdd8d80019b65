/*
 * Implements the script-callable maths, conversion and vector routines, plus a few plain C++
 * functions that do the same work without an argument array. A routine reads its arguments through
 * typed getters, computes in double or float, and usually ends in SetNumber, which replaces
 * whatever the result held. min and max share one selection template, median uses the local merge
 * sort, and the inverse sines and cosines share one range check that raises the message itself.
 * The state changed here is MathEpsilon: math_set_epsilon writes it, and sqrt and the range check
 * read it. The tables at the end tie script names to routines and are exported as separate spans.
 */
#include "Library/MathBuiltins.h"

#include "Base/UTF8.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Operators.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

// The double pi serves the routines that work on reals.
constexpr double kPi = 3.141592653589793;
// The float pi keeps lengthdir_x, lengthdir_y and point_direction in single precision throughout;
// multiplying by kPi would promote those expressions to double and change their rounding.
constexpr float kPiFloat = 3.1415927f;
// Below this many values median sorts on the stack.
constexpr int kMedianStackValues = 64;

// The old content is released before the kind and payload are overwritten, because afterwards a
// counted value could no longer be found to release. Callers pass a number already computed, so
// the arguments have been read by the time the release happens.
void SetNumber(RValue& result, double value) {
    result.ReleaseIfCounted();
    result.flags = 0;
    result.kind = VALUE_REAL;
    result.val = value;
}

// Arguments past the count given read as undefined, so a routine that reads
// more arguments than it registered never reads past the arguments given.
const RValue* ArgOrUndefined(int argc, const RValue* args, int n) {
    // Built once, on the first call, and kept for the life of the program, so the pointer returned
    // below stays valid after the function ends.
    static const RValue kUndefined = [] {
        RValue value;
        value.kind = VALUE_UNDEFINED;
        return value;
    }();
    return n < argc && args != nullptr ? &args[n] : &kUndefined;
}

// The order of median's sort: the sign of a - b, NaN counting as greater.
int CompareReals(double a, double b) {
    // Two infinities of the same sign subtract to NaN, so they also fall through to 1 rather than
    // counting as equal.
    const double difference = a - b;
    if (difference < 0.0) return -1;
    if (difference == 0.0) return 0;
    return 1;
}

// A stable top-down merge sort under CompareReals: the first half holds n / 2
// values, and a merge takes from the first half while it compares <= 0. It is
// safe whatever the comparator answers (NaN makes it inconsistent).
void MergeSortReals(double* values, double* scratch, int count) {
    if (count <= 1) return;
    // An odd count puts the extra value in the second half: 5 splits into 2 and 3.
    const int firstCount = count / 2;
    const int secondCount = count - firstCount;
    double* first = values;
    double* second = values + firstCount;
    // Both halves may use the same scratch area, since each call has copied its values back before
    // the next one starts. Scratch needs room for count values and must not overlap them.
    MergeSortReals(first, scratch, firstCount);
    MergeSortReals(second, scratch, secondCount);
    int i = 0;
    int j = 0;
    int k = 0;
    while (i < firstCount && j < secondCount) {
        // Taking the first half on a tie is what makes the sort stable.
        if (CompareReals(first[i], second[j]) <= 0)
            scratch[k++] = first[i++];
        else
            scratch[k++] = second[j++];
    }
    // Runs only when the second half ran out first. With {1, 3} and {2, 4, 5} the merge writes 1,
    // 2, 3 and stops at k = 3, while 4 and 5 already sit at positions 3 and 4, so copying back k
    // values completes the order.
    while (i < firstCount)
        scratch[k++] = first[i++];
    // The rest of the second half is already in place.
    for (int n = 0; n < k; ++n)
        values[n] = scratch[n];
}

// max (wantGreater) or min over count values: value(i) is value i, real(i)
// reads it as a real. The result is the winning value as given (its own
// kind), the first of equal values wins, a NaN wins only as value 0, and no
// value gives 0.
template <typename ValueAt, typename RealAt>
void SelectExtreme(RValue& result, int count, bool wantGreater, ValueAt value, RealAt real) {
    // Must come before value(0) and real(0), which would otherwise read a value that does not
    // exist.
    if (count <= 0) {
        SetNumber(result, 0.0);
        return;
    }
    // The value itself is copied, not its real reading, so the winner keeps its kind; current
    // holds the real reading that later values are compared with.
    result.AssignFrom(*value(0));
    double current = real(0);
    for (int i = 1; i < count; ++i) {
        const double d = real(i);
        // The strict comparison keeps the earlier of equal values: for max(2, 5, 5) value 1 wins
        // and value 2 fails 5 < 5. Comparisons with NaN are false, so a later NaN never replaces
        // the winner and a leading NaN is never replaced.
        if (wantGreater ? current < d : current > d) {
            result.AssignFrom(*value(i));
            current = d;
        }
    }
}

void SelectExtremeOfArgs(RValue& result, int argc, RValue* args, bool wantGreater) {
    // Read through the argument array so that a message names the argument.
    SelectExtreme(
        result, argc, wantGreater, [args](int i) { return &args[i]; },
        [args](int i) { return GetArgReal(args, i); });
}

void SelectExtremeOfPointers(RValue& result, int count, RValue** values, bool wantGreater) {
    // The values are scattered behind pointers, so each one is handed to the getter as an argument
    // array of its own, at index 0.
    SelectExtreme(
        result, count, wantGreater, [values](int i) { return values[i]; },
        [values](int i) { return GetArgReal(values[i], 0); });
}

// The inverse sine and cosine accept [-1, 1] widened by MathEpsilon; the
// argument is clamped into [-1, 1]. False (with the message raised and the
// result 0) outside it.
bool InverseTrigArgument(RValue& result, double& x, const char* message) {
    // NaN fails both comparisons and takes the error path. The clamp matters for values that
    // overshoot by rounding: asin or acos of anything above 1 or below -1 would give NaN.
    if (x >= -1.0 - MathEpsilon && x <= 1.0 + MathEpsilon) {
        x = x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);
        return true;
    }
    // Zero is stored before the message is raised, so the result is defined however control leaves
    // the raise.
    SetNumber(result, 0.0);
    RaiseRuntimeErrorText(message);
    return false;
}

// Keeps the integral part of r when the fractional part is below 0.0001.
float SnapNearInteger(float r) {
    // modf gives the fraction the sign of r, hence the fabs below. Only values just past an
    // integer, seen from zero, are snapped: 3.00005 becomes 3, while 2.99995 has the fraction
    // 0.99995 and stays. The main use is to turn the tiny remainder of a sine or cosine near zero
    // into 0.
    float integral = 0.0f;
    const float fraction = std::modf(r, &integral);
    return std::fabs(fraction) < 0.0001f ? integral : r;
}

} // namespace

// ---------------------------------------------------------------------------
// Direct entry points.

double MathAbs(double value) {
    return std::fabs(value);
}

// The upper limit is applied last, so it wins when the limits are crossed: value 5, low 10, high 3
// gives m = 10 and then 3. A NaN value fails both comparisons and comes back as NaN.
double MathClamp(double value, double low, double high) {
    const double m = low > value ? low : value;
    return high < m ? high : m;
}

double MathSign(double value) {
    if (value > 0.0) return 1.0;
    if (value == 0.0) return 0.0;
    return -1.0;
}

// Shared by degtorad, dsin, dcos and dtan, so the same angle is rounded the same way in all four.
double DegToRad(double value) {
    return (value * kPi) / 180.0;
}

void MaxOfValues(RValue& result, int count, RValue** values) {
    SelectExtremeOfPointers(result, count, values, true);
}

void MinOfValues(RValue& result, int count, RValue** values) {
    SelectExtremeOfPointers(result, count, values, false);
}

// ---------------------------------------------------------------------------
// Single-value functions.

void F_Abs(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::fabs(GetArgReal(args, 0)));
}

void F_Round(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double x = GetArgReal(args, 0);
    // NaN and the infinities are returned unchanged; they have no int64 form, and converting them
    // would be undefined behaviour.
    if (!std::isfinite(x)) {
        SetNumber(result, x);
        return;
    }
    // Halves to even (the default rounding mode), then through an int64:
    // outside its range the result is 0.
    const double rounded = std::nearbyint(x);
    // The upper bound is strict because 2^63 itself does not fit an int64. So 2.5 gives 2, 3.5
    // gives 4 and -2.5 gives -2. The trip through the integer also turns a negative zero, such as
    // -0.3 rounds to, into plain 0.
    if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)
        SetNumber(result, static_cast<double>(static_cast<int64_t>(rounded)));
    else
        SetNumber(result, 0.0);
}

void F_Floor(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::floor(GetArgReal(args, 0)));
}

void F_Ceil(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::ceil(GetArgReal(args, 0)));
}

void F_Sign(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, MathSign(GetArgReal(args, 0)));
}

// The fraction keeps the sign of the argument: -2.75 gives -0.75, so this is not the distance to
// the floor.
void F_Frac(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double integral = 0.0;
    SetNumber(result, std::modf(GetArgReal(args, 0), &integral));
}

void F_Sqrt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double x = GetArgReal(args, 0);
    // Written as a negated comparison so that NaN is rejected along with negatives beyond the
    // tolerance.
    if (!(x >= -MathEpsilon)) {
        SetNumber(result, 0.0);
        RaiseRuntimeErrorText(std::isnan(x) ? "Cannot apply sqrt to NaN"
                                            : "Cannot apply sqrt to negative number.");
        return;
    }
    // A value from -MathEpsilon up to 0 is treated as 0, since std::sqrt of a small negative would
    // give NaN.
    SetNumber(result, std::sqrt(x > 0.0 ? x : 0.0));
}

void F_Sqr(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double x = GetArgReal(args, 0);
    SetNumber(result, x * x);
}

void F_Exp(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::exp(GetArgReal(args, 0)));
}

// There is no range check here, nor in log2, log10 and logn: 0 gives negative infinity and a
// negative number gives NaN, with no message raised.
void F_Ln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::log(GetArgReal(args, 0)));
}

void F_Log2(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::log(GetArgReal(args, 0)) / std::log(2.0));
}

void F_Log10(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::log10(GetArgReal(args, 0)));
}

void F_Sin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::sin(GetArgReal(args, 0)));
}

void F_Cos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::cos(GetArgReal(args, 0)));
}

void F_Tan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::tan(GetArgReal(args, 0)));
}

// arccos and darcsin read a double, so arcsin and darcsin of the same argument can differ in the
// later digits: 0.1 arrives here as about 0.1000000015.
void F_Arcsin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Read in single precision, then widened.
    double x = static_cast<double>(GetArgFloat(args, 0));
    // The check clamps x in place. When it answers false it has already stored 0 and raised the
    // message, so nothing is left to do.
    if (InverseTrigArgument(result, x, "Error in function arcsin().")) SetNumber(result, std::asin(x));
}

void F_Arccos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double x = GetArgReal(args, 0);
    if (InverseTrigArgument(result, x, "Error in function arccos().")) SetNumber(result, std::acos(x));
}

void F_Arctan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::atan(GetArgReal(args, 0)));
}

void F_Arctan2(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Read into locals one at a time, which fixes the order of the reads; inside one call
    // expression C++ would leave that order open. The argument order is y, then x, as in
    // std::atan2.
    const double y = GetArgReal(args, 0);
    const double x = GetArgReal(args, 1);
    SetNumber(result, std::atan2(y, x));
}

// The sine is not snapped, so dsin(180) gives a tiny non-zero number, because pi is itself
// rounded.
void F_Dsin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::sin(DegToRad(GetArgReal(args, 0))));
}

void F_Dcos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::cos(DegToRad(GetArgReal(args, 0))));
}

void F_Dtan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, std::tan(DegToRad(GetArgReal(args, 0))));
}

// Uses the same check and message text as the radian form; only the conversion to degrees differs.
void F_Darcsin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double x = GetArgReal(args, 0);
    if (InverseTrigArgument(result, x, "Error in function arcsin()."))
        SetNumber(result, (std::asin(x) * 180.0) / kPi);
}

void F_Darccos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double x = GetArgReal(args, 0);
    if (InverseTrigArgument(result, x, "Error in function arccos()."))
        SetNumber(result, (std::acos(x) * 180.0) / kPi);
}

void F_Darctan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, (std::atan(GetArgReal(args, 0)) * 180.0) / kPi);
}

// The answer lies between -180 and 180: y = 1, x = 0 gives 90, and y = -1, x = 0 gives -90.
// point_direction uses a different range and sense of rotation.
void F_Darctan2(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double y = GetArgReal(args, 0);
    const double x = GetArgReal(args, 1);
    SetNumber(result, (std::atan2(y, x) * 180.0) / kPi);
}

void F_Degtorad(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, DegToRad(GetArgReal(args, 0)));
}

void F_Radtodeg(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, (GetArgReal(args, 0) * 180.0) / kPi);
}

// The edge cases are those of std::pow: a zero exponent gives 1 even for base 0, and a negative
// base with a fractional exponent gives NaN.
void F_Power(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double x = GetArgReal(args, 0);
    const double y = GetArgReal(args, 1);
    SetNumber(result, std::pow(x, y));
}

// The base comes first: logn(2, 8) divides ln 8 by ln 2 and gives 3.
void F_Logn(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double base = GetArgReal(args, 0);
    const double x = GetArgReal(args, 1);
    SetNumber(result, std::log(x) / std::log(base));
}

// ---------------------------------------------------------------------------
// Functions of any number of arguments.

void F_Min(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SelectExtremeOfArgs(result, argc, args, false);
}

void F_Max(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SelectExtremeOfArgs(result, argc, args, true);
}

void F_Mean(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Keeps the division below from being 0 / 0 when no argument is given.
    if (argc <= 0) {
        SetNumber(result, 0.0);
        return;
    }
    double sum = 0.0;
    for (int i = 0; i < argc; ++i)
        sum += GetArgReal(args, i);
    SetNumber(result, sum / static_cast<double>(argc));
}

void F_Median(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        SetNumber(result, 0.0);
        return;
    }
    // Sized for the values and the sort's scratch area together, hence the factor 2; the heap
    // buffer follows the same layout.
    double stackValues[2 * kMedianStackValues];
    std::unique_ptr<double[]> heapValues;
    double* values = stackValues;
    // 64 values still fit on the stack; 65 take a heap block of 130 doubles, which heapValues
    // frees on return.
    if (argc > kMedianStackValues) {
        heapValues.reset(new double[2 * static_cast<size_t>(argc)]);
        values = heapValues.get();
    }
    for (int i = 0; i < argc; ++i)
        values[i] = GetArgReal(args, i);
    // The scratch area starts right after the last value in the same buffer.
    MergeSortReals(values, values + argc, argc);
    // For an even count this is the upper of the two middle values, not their average: 1, 2, 3, 4
    // gives index 2, which is 3. The result is a real whatever kind the arguments had.
    SetNumber(result, values[argc / 2]);
}

void F_Clamp(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double value = GetArgReal(args, 0);
    const double low = GetArgReal(args, 1);
    const double high = GetArgReal(args, 2);
    SetNumber(result, MathClamp(value, low, high));
}

void F_Lerp(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double a = GetArgReal(args, 0);
    const double b = GetArgReal(args, 1);
    const double t = GetArgReal(args, 2);
    // t is not limited to 0..1, so values outside it extrapolate: a = 10, b = 20, t = 1.5 gives
    // 25.
    SetNumber(result, t * (b - a) + a);
}

// ---------------------------------------------------------------------------
// Value converters.

void F_Real(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const RValue* value = &args[0];
    // The mask strips bits outside the kind before the comparison. A real is taken directly and
    // anything else goes through the general conversion, in both cases before SetNumber releases
    // the result.
    SetNumber(result, (value->kind & KIND_MASK) == VALUE_REAL ? value->val : RValueToReal(value));
}

void F_Bool(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Converted before the result is assigned, so the argument is still intact when it is read.
    const bool b = RValueToBool(&args[0]);
    result.AssignBool(b ? 1 : 0);
    result.flags = 0;
}

void F_Int64(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt64(RValueToInt64(&args[0]));
}

void F_Ptr(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Fetched before the release below, which would otherwise destroy the source if the result and
    // the argument shared storage.
    void* pointer = RValueToPtr(&args[0]);
    result.ReleaseIfCounted();
    result.flags = 0;
    result.kind = VALUE_PTR;
    result.ptr = pointer;
}

void F_Chr(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // A negative argument becomes a large unsigned value and so takes the four-byte form: -1
    // encodes as F7 BF BF BF.
    const uint32_t c = static_cast<uint32_t>(GetArgInt32(args, 0));
    // Every code point is encoded, surrogates too; above 0x10FFFF only the
    // low 21 bits survive the four-byte form. 0 gives the empty string.
    char bytes[5] = {};
    // The limits are the most that 7, 11 and 16 payload bits can hold. The buffer starts zeroed
    // and has a fifth byte, so the text is terminated even after four bytes.
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
    } else if (c < 0x800) {
        // Five bits go in the lead byte and six in the next: 0xE9 becomes C3 A9.
        bytes[0] = static_cast<char>(0xC0 | ((c >> 6) & 0x1F));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Four bits, then six and six: 0x20AC becomes E2 82 AC.
        bytes[0] = static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bits, then three groups of six: 0x1F600 becomes F0 9F 98 80.
        bytes[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    }
    SetStringValue(&result, bytes);
}

// Only the low eight bits count, so 321 (0x141) gives the same byte as 65, the letter A.
void F_AnsiChar(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // One raw byte, kept even when it is not valid UTF-8; 0 gives "".
    const char bytes[2] = {static_cast<char>(GetArgInt32(args, 0) & 0xFF), 0};
    SetStringValue(&result, bytes);
}

void F_Ord(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    // A null string gives 0 and is never passed to the decoder.
    SetNumber(result, text != nullptr ? static_cast<double>(UTF8PeekChar(text)) : 0.0);
}

// ---------------------------------------------------------------------------
// Vector helpers.

void F_PointDistance(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float x1 = GetArgFloat(args, 0);
    const float y1 = GetArgFloat(args, 1);
    const float x2 = GetArgFloat(args, 2);
    const float y2 = GetArgFloat(args, 3);
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    // Worked out in single precision and widened only at the end, so coordinates beyond 2^24 lose
    // whole units. Offsets of 3 and 4 give 5.
    SetNumber(result, static_cast<double>(std::sqrt(dy * dy + dx * dx)));
}

void F_PointDistance3D(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float x1 = GetArgFloat(args, 0);
    const float y1 = GetArgFloat(args, 1);
    const float z1 = GetArgFloat(args, 2);
    const float x2 = GetArgFloat(args, 3);
    const float y2 = GetArgFloat(args, 4);
    const float z2 = GetArgFloat(args, 5);
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float dz = z2 - z1;
    SetNumber(result, static_cast<double>(std::sqrt(dy * dy + dx * dx + dz * dz)));
}

void F_PointDirection(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float x1 = GetArgFloat(args, 0);
    const float y1 = GetArgFloat(args, 1);
    const float x2 = GetArgFloat(args, 2);
    const float y2 = GetArgFloat(args, 3);
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    float direction = 0.0f;
    // Vertical directions are answered exactly, without atan2 rounding, and two equal points give
    // 0.
    if (dx == 0.0f) {
        // Straight up or down; y grows downwards.
        direction = dy > 0.0f ? 270.0f : (dy < 0.0f ? 90.0f : 0.0f);
    } else {
        // Screen y grows downwards while directions turn counter-clockwise, so the sign is
        // flipped. An offset of (1, 1) has a = 45 and gives 315; (1, -1) has a = -45 and gives 45.
        // Straight right has a = 0 and takes the first branch, giving 0 instead of 360.
        const float a = (std::atan2(dy, dx) * 180.0f) / kPiFloat;
        direction = a <= 0.0f ? -a : 360.0f - a;
    }
    SetNumber(result, static_cast<double>(direction));
}

void F_LengthdirX(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float length = GetArgFloat(args, 0);
    const float direction = GetArgFloat(args, 1);
    const float r = length * std::cos((direction * kPiFloat) / 180.0f);
    SetNumber(result, static_cast<double>(SnapNearInteger(r)));
}

void F_LengthdirY(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float length = GetArgFloat(args, 0);
    const float direction = GetArgFloat(args, 1);
    // Negated because y grows downwards: length 10 at direction 90 gives -10, which is up. This
    // matches the sense of point_direction.
    const float r = -(length * std::sin((direction * kPiFloat) / 180.0f));
    SetNumber(result, static_cast<double>(SnapNearInteger(r)));
}

void F_DotProduct(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double x1 = GetArgReal(args, 0);
    const double y1 = GetArgReal(args, 1);
    const double x2 = GetArgReal(args, 2);
    const double y2 = GetArgReal(args, 3);
    // Kept in double, unlike the normalised forms, which read and compute in float.
    SetNumber(result, x1 * x2 + y1 * y2);
}

void F_DotProduct3D(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double x1 = GetArgReal(args, 0);
    const double y1 = GetArgReal(args, 1);
    const double z1 = GetArgReal(args, 2);
    const double x2 = GetArgReal(args, 3);
    const double y2 = GetArgReal(args, 4);
    const double z2 = GetArgReal(args, 5);
    SetNumber(result, (x1 * x2 + y1 * y2) + z1 * z2);
}

void F_DotProductNormalised(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float x1 = GetArgFloat(args, 0);
    const float y1 = GetArgFloat(args, 1);
    const float x2 = GetArgFloat(args, 2);
    const float y2 = GetArgFloat(args, 3);
    const float dot = x1 * x2 + y1 * y2;
    const float lengths = std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1);
    // This is the cosine of the angle between the vectors: (3, 4) and (4, 3) give 24 / 25 = 0.96.
    // A zero-length vector makes this 0 / 0, so the result is NaN.
    SetNumber(result, static_cast<double>(dot / lengths));
}

void F_DotProduct3DNormalised(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float x1 = GetArgFloat(args, 0);
    const float y1 = GetArgFloat(args, 1);
    const float z1 = GetArgFloat(args, 2);
    const float x2 = GetArgFloat(args, 3);
    const float y2 = GetArgFloat(args, 4);
    const float z2 = GetArgFloat(args, 5);
    const float dot = x1 * x2 + y1 * y2 + z1 * z2;
    const float lengths = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    // As in the 2D form, with z added: (1, 2, 2) and (2, 2, 1) give 8 / 9.
    SetNumber(result, static_cast<double>(dot / lengths));
}

void F_AngleDifference(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Registered with one argument but reads two: a missing second argument
    // reads as undefined and fails in the getter.
    const RValue* source = args;
    RValueHolder padded[2];
    // With fewer than two arguments the getters read from the padded copy, so index 1 stays within
    // bounds; the first slot is undefined too when none was given.
    if (argc < 2) {
        padded[0] = *ArgOrUndefined(argc, args, 0);
        padded[1].kind = VALUE_UNDEFINED;
        source = padded;
    }
    const float a = GetArgFloat(source, 0);
    const float b = GetArgFloat(source, 1);
    // The inner fmod leaves a value between -360 and 360, and adding 540 makes it positive, so the
    // outer one cannot go negative. For 350 and 10: 340 + 540 = 880, which leaves 160, so the
    // answer is -20. Results run from -180 up to but not including 180; exactly opposite angles
    // give -180.
    SetNumber(result, static_cast<double>(std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f));
}

// ---------------------------------------------------------------------------
// The comparison tolerance.

void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const double e = GetArgReal(args, 0);
    // Outside [0, 1), NaN included, the tolerance stays as it is.
    if (!(e >= 0.0 && e < 1.0)) return;
    // Zero is replaced by a tiny positive tolerance, so math_get_epsilon answers 1e-11 after
    // math_set_epsilon(0). The change takes effect at once for sqrt and the inverse sines and
    // cosines.
    MathEpsilon = e == 0.0 ? 1e-11 : e;
}

void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, MathEpsilon);
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

// Each row gives the script name, the routine and the argument count; -1 marks the routines that
// go by argc. The row order is the registration order, so a new row belongs where that order needs
// it.
constexpr BuiltinRow kMathRows[] = {
    {"abs", F_Abs, 1},           {"round", F_Round, 1},
    {"floor", F_Floor, 1},       {"ceil", F_Ceil, 1},
    {"sign", F_Sign, 1},         {"frac", F_Frac, 1},
    {"sqrt", F_Sqrt, 1},         {"sqr", F_Sqr, 1},
    {"exp", F_Exp, 1},           {"ln", F_Ln, 1},
    {"log2", F_Log2, 1},         {"log10", F_Log10, 1},
    {"sin", F_Sin, 1},           {"cos", F_Cos, 1},
    {"tan", F_Tan, 1},           {"arcsin", F_Arcsin, 1},
    {"arccos", F_Arccos, 1},     {"arctan", F_Arctan, 1},
    {"arctan2", F_Arctan2, 2},   {"dsin", F_Dsin, 1},
    {"dcos", F_Dcos, 1},         {"dtan", F_Dtan, 1},
    {"darcsin", F_Darcsin, 1},   {"darccos", F_Darccos, 1},
    {"darctan", F_Darctan, 1},   {"darctan2", F_Darctan2, 2},
    {"degtorad", F_Degtorad, 1}, {"radtodeg", F_Radtodeg, 1},
    {"power", F_Power, 2},       {"logn", F_Logn, 2},
    {"min", F_Min, -1},          {"max", F_Max, -1},
    {"mean", F_Mean, -1},        {"median", F_Median, -1},
};

// These two rows stand apart because they alone in this file set a fourth field.
constexpr BuiltinRow kClampLerpRows[] = {
    {"clamp", F_Clamp, 3, 1},
    {"lerp", F_Lerp, 3, 1},
};

constexpr BuiltinRow kRealBoolRows[] = {
    {"real", F_Real, 1},
    {"bool", F_Bool, 1},
};

constexpr BuiltinRow kInt64PtrRows[] = {
    {"int64", F_Int64, 1},
    {"ptr", F_Ptr, 1},
};

constexpr BuiltinRow kCharacterRows[] = {
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
};

// Both spellings of the normalised dot products point to the same routine, so a change to either
// routine affects two script names.
constexpr BuiltinRow kVectorRows[] = {
    {"point_distance", F_PointDistance, 4},
    {"point_direction", F_PointDirection, 4},
    {"lengthdir_x", F_LengthdirX, 2},
    {"lengthdir_y", F_LengthdirY, 2},
    {"point_distance_3d", F_PointDistance3D, 6},
    {"dot_product", F_DotProduct, 4},
    {"dot_product_normalised", F_DotProductNormalised, 4},
    {"dot_product_normalized", F_DotProductNormalised, 4},
    {"dot_product_3d", F_DotProduct3D, 6},
    {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6},
    {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6},
    {"math_set_epsilon", F_MathSetEpsilon, 1},
    {"math_get_epsilon", F_MathGetEpsilon, 0},
    {"angle_difference", F_AngleDifference, 1},
};

} // namespace

// The extern declarations in the header give these constants external linkage; a constexpr at
// namespace scope would otherwise be private to this file and the registration code could not link
// to it.
constexpr BuiltinRows kMathBuiltins{kMathRows};
constexpr BuiltinRows kClampLerpBuiltins{kClampLerpRows};
constexpr BuiltinRows kRealBoolBuiltins{kRealBoolRows};
constexpr BuiltinRows kInt64PtrBuiltins{kInt64PtrRows};
constexpr BuiltinRows kCharacterBuiltins{kCharacterRows};
constexpr BuiltinRows kVectorBuiltins{kVectorRows};
