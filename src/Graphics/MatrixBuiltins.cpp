/*
 * Gives scripts functions that read, set, build, combine and stack 4x4 matrices, which scripts
 * hold as arrays of 16 numbers. An incoming array is checked, copied by ReadMatrix into a local
 * Matrix, and the outcome goes back through ReturnMatrixArray or into the graphics matrices or the
 * matrix stack. Points are row vectors and the translation sits in entries 12 to 14, so in a
 * product the left matrix applies first. The stack functions share the record from GetMatrixStack,
 * whose entry at depth is the top. None of them touches the view, projection or world matrix; a
 * script passes the top on with matrix_set.
 */
#include "Graphics/MatrixBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Base/ArrayMakers.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsMatrixArray.h"

#include <cmath>

namespace {

// The array record of an array value; null for any other value.
const ValueArray* ArrayOf(const RValue& value) {
    if ((value.kind & KIND_MASK) != VALUE_ARRAY) return nullptr;
    return value.pArray;
}

// Looks at the kind alone, so callers can report a value that is no array apart from an array of
// the wrong size, which IsMatrixArray finds.
bool IsArray(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_ARRAY;
}

// The value holds an array of exactly 16 items.
bool IsMatrixArray(const RValue& value) {
    const ValueArray* array = ArrayOf(value);
    return array != nullptr && array->length == 16;
}

// The first 16 items of the array as floats; items past its end read as 0.
Matrix ReadMatrix(const RValue& value) {
    // The zero fill is what makes items missing from a short array read as 0.
    Matrix out{};
    const ValueArray* array = ArrayOf(value);
    // A null record gives 0, 5 items give 5 and 20 items give 16. Only matrix_transform_vertex
    // gets here without the test for exactly 16 items.
    const int count = array == nullptr ? 0 : (array->length < 16 ? array->length : 16);
    for (int i = 0; i < count; ++i) {
        const RValue& item = array->items[i];
        const double number = (item.kind & KIND_MASK) == VALUE_REAL ? item.val : RValueToReal(&item);
        // Script numbers are doubles, so precision is lost here: 16777217 becomes 16777216.
        out.m[i] = static_cast<float>(number);
    }
    return out;
}

void SetBoolResult(RValue& result, bool value) {
    // The old value must give up its reference before val and kind are overwritten, or the
    // reference would be lost.
    result.ReleaseIfCounted();
    result.val = value ? 1.0 : 0.0;
    result.kind = VALUE_BOOL;
}

// Relies on view being the lowest kind and world the highest, with no gaps between them.
bool IsMatrixKind(int32_t kind) {
    return kind >= kMatrixView && kind <= kMatrixWorld;
}

void F_MatrixGet(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    const int32_t kind = GetArgInt32(padded.Get(), 0);
    if (!IsMatrixKind(kind)) {
        RaiseRuntimeError("Illegal matrix type");
        return;
    }
    // The script gets an array built from this local copy, so editing it changes nothing until it
    // is passed to matrix_set.
    Matrix matrix;
    GetMatrix(kind, matrix);
    ReturnMatrixArray(result, matrix);
}

void F_MatrixSet(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const int32_t kind = GetArgInt32(args, 0);
    // The kind is checked before the array, so a call with both wrong reports the kind.
    if (!IsMatrixKind(kind)) {
        RaiseRuntimeError("Illegal matrix type");
        return;
    }
    SetMatrixFromArray(kind, args[1]);
}

void F_MatrixBuildIdentity(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Matrix identity;
    MatrixIdentity(identity);
    ReturnMatrixArray(result, identity);
}

// Translation, rotation (about x, then y, then z, each negated) and a scale
// of each column.
void F_MatrixBuild(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The nine arguments are read without padding, so the count has to be exact.
    if (argc != 9) {
        RaiseRuntimeError("Illegal argument count or type");
        return;
    }
    float a[9];
    for (int i = 0; i < 9; ++i)
        a[i] = GetArgFloat(args, i);
    // The negation sets the turning direction: a z angle of 90 gives sz = -1 and cz = 0, which
    // takes the point (1, 0, 0) to (0, -1, 0) at scale 1.
    const float ax = -a[3] * kDegreesToRadians;
    const float ay = -a[4] * kDegreesToRadians;
    const float az = -a[5] * kDegreesToRadians;
    const float sx = std::sin(ax), cx = std::cos(ax);
    const float sy = std::sin(ay), cy = std::cos(ay);
    const float sz = std::sin(az), cz = std::cos(az);
    const float xs = a[6], ys = a[7], zs = a[8];
    Matrix m;
    // The product is written out. For a row vector the entries turn about y first, then x, then z:
    // with x and y angles of 90, (1, 0, 0) goes to (0, 0, 1) and then to (0, 1, 0). The scale sits
    // on the columns, so it stretches the already rotated result: with a z angle of 90 and xs = 2,
    // (0, 1, 0) lands on (2, 0, 0).
    m.m[0] = (cz * cy - sx * sz * sy) * xs;
    m.m[1] = (sz * cy + sx * cz * sy) * ys;
    m.m[2] = -sy * cx * zs;
    m.m[3] = 0.0f;
    m.m[4] = -sz * cx * xs;
    m.m[5] = cz * cx * ys;
    m.m[6] = sx * zs;
    m.m[7] = 0.0f;
    m.m[8] = (sx * sz * cy + cz * sy) * xs;
    m.m[9] = (sz * sy - sx * cz * cy) * ys;
    m.m[10] = cy * cx * zs;
    m.m[11] = 0.0f;
    // The translation is added after rotation and scale and is affected by neither, so the origin
    // lands exactly on the first three arguments.
    m.m[12] = a[0];
    m.m[13] = a[1];
    m.m[14] = a[2];
    m.m[15] = 1.0f;
    ReturnMatrixArray(result, m);
}

void F_MatrixBuildLookAt(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<9> padded(argc, rawArgs);
    RValue* args = padded.Get();
    float a[9];
    for (int i = 0; i < 9; ++i)
        a[i] = GetArgFloat(args, i);
    Matrix m;
    MatrixBuildLookAt(m, {a[0], a[1], a[2]}, {a[3], a[4], a[5]}, {a[6], a[7], a[8]});
    ReturnMatrixArray(result, m);
}

// The projection builders: four float arguments (the first scaled, for a
// field of view in degrees); with a message, a first or second argument
// exactly 0 is refused (NaN passes).
using ProjectionBuilder = void (*)(Matrix& out, float a, float b, float zNear, float zFar);

// A null zeroMessage switches the zero test off, as the orthographic builder does.
void BuildProjection(RValue& result, int argc, RValue* rawArgs, ProjectionBuilder build, float firstScale,
                     const char* zeroMessage) {
    ArgsAtLeast<4> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const float a = GetArgFloat(args, 0);
    const float b = GetArgFloat(args, 1);
    const float zNear = GetArgFloat(args, 2);
    const float zFar = GetArgFloat(args, 3);
    // Tested before the builder runs and on the unscaled arguments; -0.0 equals 0 and is refused
    // as well.
    if (zeroMessage != nullptr && (a == 0.0f || b == 0.0f)) {
        RaiseRuntimeError("%s", zeroMessage);
        return;
    }
    Matrix m;
    // Only the first argument is scaled: a field of view of 60 degrees arrives as about 1.047
    // radians, while the other builders pass a scale of 1.
    build(m, a * firstScale, b, zNear, zFar);
    ReturnMatrixArray(result, m);
}

void F_MatrixBuildProjectionOrtho(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    BuildProjection(result, argc, args, MatrixBuildOrtho, 1.0f, nullptr);
}

void F_MatrixBuildProjectionPerspective(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    BuildProjection(result, argc, args, MatrixBuildPerspective, 1.0f,
                    "matrix_build_projection_perspective() - can't have width or height of zero");
}

void F_MatrixBuildProjectionPerspectiveFov(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    BuildProjection(result, argc, args, MatrixBuildPerspectiveFov, kDegreesToRadians,
                    "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
}

void F_MatrixMultiply(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Must come first, because args[0] and args[1] are read without padding.
    if (argc != 2) {
        RaiseRuntimeError("Illegal argument count expected 2 got %d", argc);
        return;
    }
    if (!IsArray(args[0]) || !IsArray(args[1])) {
        RaiseRuntimeError("Illegal argument type expected array");
        return;
    }
    if (!IsMatrixArray(args[0]) || !IsMatrixArray(args[1])) {
        RaiseRuntimeError("Illegal matrix expected array with 16 elements");
        return;
    }
    Matrix product;
    // Argument 0 applies first: a scale by 2 times a move by 10 in x takes x = 1 to 12, and the
    // opposite order takes it to 22.
    MatrixMultiply(product, ReadMatrix(args[0]), ReadMatrix(args[1]));
    ReturnMatrixArray(result, product);
}

// A singular matrix leaves the result undefined.
void F_MatrixInverse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        RaiseRuntimeError("matrix_inverse: Illegal argument count expected 1 got %d", argc);
        return;
    }
    if (!IsArray(args[0])) {
        RaiseRuntimeError("matrix_inverse: Illegal argument type expected array");
        return;
    }
    if (!IsMatrixArray(args[0])) {
        RaiseRuntimeError("matrix_inverse: Illegal matrix expected array with 16 elements");
        return;
    }
    // The inversion works in place on this copy, so the script's array keeps its values.
    Matrix inverse = ReadMatrix(args[0]);
    if (MatrixInverse(inverse)) ReturnMatrixArray(result, inverse);
}

// The point (x, y, z, 1) times m as three reals, never divided by w; with a
// fifth argument w, the point (x, y, z, w) as four reals.
void F_MatrixTransformVertex(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<5> padded(argc, rawArgs);
    RValue* args = padded.Get();
    // Only the kind is checked, not the length; ReadMatrix fills a short array up with zeros, so
    // one of 12 items has no translation.
    if (!IsArray(args[0])) {
        RaiseRuntimeError("Illegal argument type");
        return;
    }
    const Matrix matrix = ReadMatrix(args[0]);
    const float* m = matrix.m;
    const float x = GetArgFloat(args, 1);
    const float y = GetArgFloat(args, 2);
    const float z = GetArgFloat(args, 3);
    // Tests the caller's argc, because after padding an omitted w could not be told from a given
    // one.
    if (argc == 4) {
        // With a translation of (10, 20, 0), the point (1, 2, 3) gives (11, 22, 3).
        const double point[3] = {m[0] * x + m[4] * y + m[8] * z + m[12],
                                 m[1] * x + m[5] * y + m[9] * z + m[13],
                                 m[2] * x + m[6] * y + m[10] * z + m[14]};
        CreateRealArray(result, 3, point);
        return;
    }
    const float w = GetArgFloat(args, 4);
    // Here w scales the translation, so w = 0 transforms a direction: under that same translation
    // (1, 2, 3, 0) comes back unchanged. The fourth result lets the script do the perspective
    // divide itself.
    const double point[4] = {
        m[0] * x + m[4] * y + m[8] * z + m[12] * w, m[1] * x + m[5] * y + m[9] * z + m[13] * w,
        m[2] * x + m[6] * y + m[10] * z + m[14] * w, m[3] * x + m[7] * y + m[11] * z + m[15] * w};
    CreateRealArray(result, 4, point);
}

// With a matrix m the new top is m x (the entry below), so a pushed local
// transform applies before everything already on the stack. A refused
// argument keeps the grown depth.
void F_MatrixStackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    MatrixStack& stack = GetMatrixStack();
    if (stack.depth >= kMatrixStackDepth) {
        RaiseRuntimeError("matrix_stack_push() - stack is full");
        return;
    }
    // The depth is the index of the top, not a count. The entry below stays untouched, so a pop
    // only has to step back to it.
    ++stack.depth;
    const Matrix& below = stack.entries[stack.depth - 1];
    Matrix& top = stack.entries[stack.depth];
    // Without an argument the top is duplicated, so a later matrix_stack_set can change it and a
    // pop brings the old one back.
    if (argc < 1) {
        top = below;
        return;
    }
    if (!IsArray(args[0])) {
        RaiseRuntimeError("matrix_stack_push() - argument must be matrix");
        return;
    }
    if (!IsMatrixArray(args[0])) {
        RaiseRuntimeError("matrix_stack_push() - matrix not valid");
        return;
    }
    MatrixMultiply(top, ReadMatrix(args[0]), below);
}

void ClearMatrixStack() {
    MatrixStack& stack = GetMatrixStack();
    stack.depth = 0;
    // Entry 0 is in use even when the stack counts as empty; as the identity it leaves the first
    // pushed matrix unchanged.
    MatrixIdentity(stack.entries[0]);
}

void F_MatrixStackPop(RValue&, CInstance*, CInstance*, int, RValue*) {
    MatrixStack& stack = GetMatrixStack();
    // A pop at depth 0 reaches -1 and resets the stack, which also discards a matrix that
    // matrix_stack_set had put in entry 0.
    if (--stack.depth < 0) ClearMatrixStack();
}

void F_MatrixStackSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1 || !IsArray(args[0])) {
        RaiseRuntimeError("matrix_stack_set() - expects matrix");
        return;
    }
    if (!IsMatrixArray(args[0])) {
        RaiseRuntimeError("matrix_stack_set() - Illegal matrix");
        return;
    }
    MatrixStack& stack = GetMatrixStack();
    // Replaces the top without multiplying or changing the depth. At depth 0 this changes the base
    // that later pushes build on.
    stack.entries[stack.depth] = ReadMatrix(args[0]);
}

void F_MatrixStackClear(RValue&, CInstance*, CInstance*, int, RValue*) {
    ClearMatrixStack();
}

void F_MatrixStackTop(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const MatrixStack& stack = GetMatrixStack();
    ReturnMatrixArray(result, stack.entries[stack.depth]);
}

void F_MatrixStackIsEmpty(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Still true after matrix_stack_set at depth 0, since only the depth counts.
    SetBoolResult(result, GetMatrixStack().depth == 0);
}

// matrix_stack_push and matrix_transform_vertex list one argument fewer than they can use, because
// their last one is optional.
constexpr BuiltinRow kMatrixRows[] = {
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, 9},
    {"matrix_build_lookat", F_MatrixBuildLookAt, 9},
    {"matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, 4},
    {"matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, 4},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, 4},
    {"matrix_multiply", F_MatrixMultiply, 2},
    {"matrix_inverse", F_MatrixInverse, 1},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
    {"matrix_stack_push", F_MatrixStackPush, 0},
    {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},
    {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_top", F_MatrixStackTop, 0},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},
};

} // namespace

// All checks come before the first SetMatrix, so a refused value leaves the matrices as they were.
// Setting the view or the projection also recomputes the view area, which depends on both.
void SetMatrixFromArray(int32_t kind, const RValue& value) {
    if (kind > kMatrixWorld) {
        RaiseRuntimeError("Illegal matrix type");
        return;
    }
    if (!IsArray(value)) {
        RaiseRuntimeError("Illegal argument type, expecting matrix");
        return;
    }
    if (!IsMatrixArray(value)) {
        RaiseRuntimeError("Illegal matrix");
        return;
    }
    const Matrix matrix = ReadMatrix(value);
    if (kind == kMatrixView) {
        // The view area is read with the projection flipped back in y (the
        // stored one makes room y grow downwards).
        Matrix projection;
        GetMatrix(kMatrixProjection, projection);
        // Negates entries 1, 5, 9 and 13, the column that yields y, so a projected y of 0.5
        // becomes -0.5. Only the local copy is flipped; the stored projection stays as it is.
        for (int row = 0; row < 4; ++row)
            projection.m[4 * row + 1] = -projection.m[4 * row + 1];
        SetMatrix(kMatrixView, matrix);
        ComputeViewAreaFromMatrices(matrix, projection, nullptr, nullptr);
    } else if (kind == kMatrixProjection) {
        Matrix view;
        GetMatrix(kMatrixView, view);
        SetMatrix(kMatrixProjection, matrix);
        // The script's projection is used as given, without the flip that the view branch applies
        // to the stored one.
        ComputeViewAreaFromMatrices(view, matrix, nullptr, nullptr);
    } else {
        // The view area is worked out from view and projection alone, so a new world matrix does
        // not recompute it.
        MarkViewChanged();
        SetMatrix(kMatrixWorld, matrix);
    }
}

constexpr BuiltinRows kMatrixBuiltins{kMatrixRows};
