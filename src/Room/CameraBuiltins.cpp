/*
 * Implements the script functions that create, find, change and read cameras, and the view_get and
 * view_set wrappers over the built-in view variables. The row table ties each script name to its
 * routine and argument count, and kCameraBuiltins hands that table out. Many routines start in
 * CameraArgument, which prepares the result and finds the camera by id, and templates over member
 * pointers let one body serve several fields. Setters of the view rectangle and angle only mark
 * the camera dirty; the matrix functions rebuild a rectangle-driven camera before they use its
 * matrices.
 */
#include "Room/CameraBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Graphics/GraphicsMatrixArray.h"
#include "Room/CameraManager.h"

namespace {

// The family rules: the result starts at -1, the count must be the
// registered one, the first argument names the camera. Null (the result
// -1) when the camera is missing.
CCamera* CameraArgument(RValue& result, int argc, const RValue* args, int count, const char* name) {
    // The -1 is written before the checks, so a wrong count or an unknown id leaves it in place;
    // setters leave it on success too. The arguments are read only after the count check, which
    // keeps the callers' later reads, such as args[1], in range.
    SetReal(result, -1);
    if (argc != count) {
        RaiseRuntimeError("%s() - wrong number of arguments", name);
        return nullptr;
    }
    return GetCameraManager().FindCamera(GetArgInt32(args, 0));
}

// The matrix getters and setters work on a camera rebuilt from its
// rectangle.
CCamera* MatrixCameraArgument(RValue& result, int argc, const RValue* args, int count, const char* name) {
    CCamera* camera = CameraArgument(result, argc, args, count, name);
    // camera_set_view_pos and its like change only fields and the dirty flag. Without the rebuild
    // here, a getter could return matrices older than the rectangle.
    if (camera != nullptr && camera->IsRectDriven()) camera->RebuildFromRect();
    return camera;
}

// The array argument as a matrix, row by row; raises (false) for anything
// but an array of 16 entries.
bool MatrixArgument(const RValue& value, const char* name, Matrix* out) {
    // Bits outside KIND_MASK are ignored. The pointer is tested as well, so an array value without
    // storage raises the error and is not dereferenced.
    if ((value.kind & KIND_MASK) != VALUE_ARRAY || value.pArray == nullptr) {
        RaiseRuntimeError("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    const ValueArray* array = value.pArray;
    if (array->length != 16) {
        RaiseRuntimeError("%s() - must be 16 entries in array", name);
        return false;
    }
    // The output is written only after both checks have passed, so a caller must not use it when
    // the result is false.
    for (int i = 0; i < 16; ++i)
        out->m[i] = static_cast<float>(RValueToReal(&array->items[i]));
    return true;
}

void F_CameraCreate(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, -1);
    if (argc != 0) {
        RaiseRuntimeError("camera_create() - doesn't take any arguments");
        return;
    }
    // Scripts hold the id, not a pointer; the other functions look the camera up again by that id
    // on each call.
    SetReal(result, GetCameraManager().CreateCamera()->id);
}

// Position and size are required; angle, target, the two speeds and the two borders may follow in
// that order. Missing ones get defaults: a call with five arguments sets the angle and leaves the
// target and both speeds at -1 and both borders at 0.
void F_CameraCreateView(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc < 4) {
        RaiseRuntimeError("camera_create_view() - must have at least 4 arguments");
        return;
    }
    CCamera* camera = GetCameraManager().CreateCamera();
    camera->viewX = GetArgFloat(args, 0);
    camera->viewY = GetArgFloat(args, 1);
    camera->viewWidth = GetArgFloat(args, 2);
    camera->viewHeight = GetArgFloat(args, 3);
    camera->angle = argc > 4 ? GetArgFloat(args, 4) : 0.0f;
    camera->target = argc > 5 ? GetArgInt32(args, 5) : -1;
    camera->speedX = argc > 6 ? GetArgFloat(args, 6) : -1.0f;
    camera->speedY = argc > 7 ? GetArgFloat(args, 7) : -1.0f;
    camera->borderX = argc > 8 ? GetArgFloat(args, 8) : 0.0f;
    camera->borderY = argc > 9 ? GetArgFloat(args, 9) : 0.0f;
    // Has to come after the assignments, because the rebuild works from the rectangle they set.
    camera->RebuildFromRect();
    SetReal(result, camera->id);
}

// The result stays -1 on success as well, so it does not tell a script whether a camera was
// destroyed.
void F_CameraDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* camera = CameraArgument(result, argc, args, 1, "camera_destroy"))
        GetCameraManager().DestroyCamera(camera->id);
}

void F_CameraApply(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* camera = CameraArgument(result, argc, args, 1, "camera_apply")) camera->Apply();
}

// Looks up both cameras itself and not through CameraArgument, because a missing one raises an
// error here that says which side it was. The target and the three scripts are not copied, so the
// destination keeps its own.
void F_CameraCopyTransforms(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 2) {
        RaiseRuntimeError("camera_copy_transforms() - wrong number of arguments");
        return;
    }
    CCameraManager& manager = GetCameraManager();
    CCamera* dest = manager.FindCamera(GetArgInt32(args, 0));
    if (dest == nullptr) {
        RaiseRuntimeError("camera_copy_transforms() - camera to copy to doesn't exist");
        return;
    }
    CCamera* source = manager.FindCamera(GetArgInt32(args, 1));
    if (source == nullptr) {
        RaiseRuntimeError("camera_copy_transforms() - camera to copy from doesn't exist");
        return;
    }
    if (source == dest) {
        RaiseRuntimeError("camera_copy_transforms() - source and destination cameras are the same");
        return;
    }
    dest->viewX = source->viewX;
    dest->viewY = source->viewY;
    dest->viewWidth = source->viewWidth;
    dest->viewHeight = source->viewHeight;
    dest->speedX = source->speedX;
    dest->speedY = source->speedY;
    dest->borderX = source->borderX;
    dest->borderY = source->borderY;
    dest->angle = source->angle;
    dest->SetViewMatrix(source->view);
    dest->SetProjectionMatrix(source->projection);
}

// Having no active camera is no error; it gives the same -1 that stands for a missing camera in
// the other functions.
void F_CameraGetActive(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const CCamera* active = GetCameraManager().GetActiveCamera();
    SetReal(result, active != nullptr ? active->id : -1);
}

// The stored id is looked up on each call, since that camera may have been destroyed after it
// became the default. The answer is then -1, while g_DefaultCameraId keeps the old id.
void F_CameraGetDefault(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetCameraManager().FindCamera(g_DefaultCameraId) != nullptr ? g_DefaultCameraId : -1);
}

// An id that matches no camera leaves the old default in place and raises nothing here. The result
// is not written.
void F_CameraSetDefault(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t id = GetArgInt32(args, 0);
    if (GetCameraManager().FindCamera(id) != nullptr) g_DefaultCameraId = id;
}

// The array is examined only once the camera is found, so a missing camera raises no array error.
// The local matrix has no usable value until MatrixArgument returns true, which is why the setter
// call depends on it.
template <void (CCamera::*Set)(const Matrix&)>
void SetCameraMatrix(RValue& result, int argc, RValue* args, const char* name) {
    CCamera* camera = MatrixCameraArgument(result, argc, args, 2, name);
    Matrix matrix;
    if (camera != nullptr && MatrixArgument(args[1], name, &matrix)) (camera->*Set)(matrix);
}

void F_CameraSetViewMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetCameraMatrix<&CCamera::SetViewMatrix>(result, argc, args, "camera_set_view_mat");
}

void F_CameraSetProjMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetCameraMatrix<&CCamera::SetProjectionMatrix>(result, argc, args, "camera_set_proj_mat");
}

// The script value goes to the camera's setter as it came, together with the script function's
// name; its type is not checked here.
template <void (CCamera::*Set)(const RValue*, const char*)>
void SetCameraScript(RValue& result, int argc, RValue* args, const char* name) {
    if (CCamera* camera = CameraArgument(result, argc, args, 2, name)) (camera->*Set)(&args[1], name);
}

void F_CameraSetUpdateScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetCameraScript<&CCamera::SetUpdateScript>(result, argc, args, "camera_set_update_script");
}

void F_CameraSetBeginScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetCameraScript<&CCamera::SetBeginScript>(result, argc, args, "camera_set_begin_script");
}

void F_CameraSetEndScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetCameraScript<&CCamera::SetEndScript>(result, argc, args, "camera_set_end_script");
}

// A pair of float fields set together; the rectangle setters mark the
// camera dirty.
template <float CCamera::*First, float CCamera::*Second, bool MarksDirty>
void SetCameraPair(RValue& result, int argc, RValue* args, const char* name) {
    // camera_set_view_size with 640 and 360 writes viewWidth and viewHeight and marks the camera
    // dirty, while camera_set_view_speed writes its two fields and nothing else.
    CCamera* camera = CameraArgument(result, argc, args, 3, name);
    if (camera == nullptr) return;
    camera->*First = GetArgFloat(args, 1);
    camera->*Second = GetArgFloat(args, 2);
    // The flag only records the change. Setting position and then size therefore causes no rebuild
    // between the two calls.
    if (MarksDirty) camera->dirty = true;
}

void F_CameraSetViewPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetCameraPair<&CCamera::viewX, &CCamera::viewY, true>(result, argc, args, "camera_set_view_pos");
}

void F_CameraSetViewSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetCameraPair<&CCamera::viewWidth, &CCamera::viewHeight, true>(result, argc, args,
                                                                   "camera_set_view_size");
}

void F_CameraSetViewSpeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetCameraPair<&CCamera::speedX, &CCamera::speedY, false>(result, argc, args, "camera_set_view_speed");
}

void F_CameraSetViewBorder(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetCameraPair<&CCamera::borderX, &CCamera::borderY, false>(result, argc, args, "camera_set_view_border");
}

void F_CameraSetViewAngle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CCamera* camera = CameraArgument(result, argc, args, 2, "camera_set_view_angle");
    if (camera == nullptr) return;
    camera->angle = GetArgFloat(args, 1);
    // The angle is treated like position and size, so a change to it is marked in the same way.
    camera->dirty = true;
}

// The number is stored without checking that something with that index exists.
// camera_get_view_target later decides by its sign how to return it.
void F_CameraSetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* camera = CameraArgument(result, argc, args, 2, "camera_set_view_target"))
        camera->target = GetArgInt32(args, 1);
}

void F_CameraGetViewMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (const CCamera* camera = MatrixCameraArgument(result, argc, args, 1, "camera_get_view_mat"))
        ReturnMatrixArray(result, camera->view);
}

// The projection as Apply loads it: its second column negated.
void F_CameraGetProjMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const CCamera* camera = MatrixCameraArgument(result, argc, args, 1, "camera_get_proj_mat");
    if (camera == nullptr) return;
    Matrix flipped;
    // The flip is written to a local copy, so reading the matrix leaves the camera's stored
    // projection unchanged.
    camera->GetAppliedProjection(flipped);
    ReturnMatrixArray(result, flipped);
}

// When the camera is found, its script value replaces the -1 that CameraArgument put in the
// result.
template <RValue CCamera::*Script>
void GetCameraScript(RValue& result, int argc, RValue* args, const char* name) {
    if (const CCamera* camera = CameraArgument(result, argc, args, 1, name))
        result.AssignFrom(camera->*Script);
}

void F_CameraGetUpdateScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetCameraScript<&CCamera::updateScript>(result, argc, args, "camera_get_update_script");
}

void F_CameraGetBeginScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetCameraScript<&CCamera::beginScript>(result, argc, args, "camera_get_begin_script");
}

void F_CameraGetEndScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetCameraScript<&CCamera::endScript>(result, argc, args, "camera_get_end_script");
}

// A result of -1 does not prove that the camera is missing: a field can hold -1 itself, as both
// speeds do by default after camera_create_view.
template <float CCamera::*Field>
void GetCameraFloat(RValue& result, int argc, RValue* args, const char* name) {
    if (const CCamera* camera = CameraArgument(result, argc, args, 1, name)) SetReal(result, camera->*Field);
}

// Makes one routine per field with the signature the row table needs. The script name is passed as
// text because CameraArgument prints it when the argument count is wrong.
#define CAMERA_FLOAT_GETTER(routine, field, name)                                                            \
    void routine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {                           \
        GetCameraFloat<&CCamera::field>(result, argc, args, name);                                           \
    }
CAMERA_FLOAT_GETTER(F_CameraGetViewX, viewX, "camera_get_view_x")
CAMERA_FLOAT_GETTER(F_CameraGetViewY, viewY, "camera_get_view_y")
CAMERA_FLOAT_GETTER(F_CameraGetViewWidth, viewWidth, "camera_get_view_width")
CAMERA_FLOAT_GETTER(F_CameraGetViewHeight, viewHeight, "camera_get_view_height")
CAMERA_FLOAT_GETTER(F_CameraGetViewSpeedX, speedX, "camera_get_view_speed_x")
CAMERA_FLOAT_GETTER(F_CameraGetViewSpeedY, speedY, "camera_get_view_speed_y")
CAMERA_FLOAT_GETTER(F_CameraGetViewBorderX, borderX, "camera_get_view_border_x")
CAMERA_FLOAT_GETTER(F_CameraGetViewBorderY, borderY, "camera_get_view_border_y")
CAMERA_FLOAT_GETTER(F_CameraGetViewAngle, angle, "camera_get_view_angle")
#undef CAMERA_FLOAT_GETTER

// A target of 0 or more is an instance reference, also when it is an object
// index.
void F_CameraGetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const CCamera* camera = CameraArgument(result, argc, args, 1, "camera_get_view_target");
    if (camera == nullptr) return;
    // A negative target, such as the default -1, is returned as a plain number and not as a
    // reference.
    if (camera->target < 0)
        SetReal(result, camera->target);
    else
        SetReference(result, kRefTypeInstance, camera->target);
}

// --- The view wrappers: the view built-in variable of that name, at the
// view index of the first argument.

template <const char* Variable>
void F_ViewGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    // Gives the result a value even if the variable's getter writes none. A call of view_get_xport
    // with 2 reads view_xport at index 2.
    SetReal(result, -1);
    GetBuiltinVariable(self, FindBuiltinVariable(Variable), GetArgInt32(args, 0), &result);
}

template <const char* Variable>
void F_ViewSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    // The value is converted to a real first, so the variable receives a number whatever kind of
    // value the script passed.
    const RValue value = MakeRealValue(GetArgReal(args, 1));
    SetBuiltinVariable(self, FindBuiltinVariable(Variable), GetArgInt32(args, 0), &value);
}

// These are named arrays because a string literal cannot be a template argument. They hold the
// names of the variables, not of the script functions: view_get_camera and view_set_camera both
// use view_camera.
constexpr char kViewCamera[] = "view_camera";
constexpr char kViewVisible[] = "view_visible";
constexpr char kViewXPort[] = "view_xport";
constexpr char kViewYPort[] = "view_yport";
constexpr char kViewWPort[] = "view_wport";
constexpr char kViewHPort[] = "view_hport";
constexpr char kViewSurfaceId[] = "view_surface_id";

// For routines that use CameraArgument, the count in the row must equal the count the routine
// passes on, as with 3 for camera_set_view_pos. If they differed, a call with the registered count
// would raise the wrong-number error.
constexpr BuiltinRow kCameraRows[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_copy_transforms", F_CameraCopyTransforms, 2},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGet<kViewCamera>, 1},
    {"view_get_visible", F_ViewGet<kViewVisible>, 1},
    {"view_get_xport", F_ViewGet<kViewXPort>, 1},
    {"view_get_yport", F_ViewGet<kViewYPort>, 1},
    {"view_get_wport", F_ViewGet<kViewWPort>, 1},
    {"view_get_hport", F_ViewGet<kViewHPort>, 1},
    {"view_get_surface_id", F_ViewGet<kViewSurfaceId>, 1},
    {"view_set_camera", F_ViewSet<kViewCamera>, 2},
    {"view_set_visible", F_ViewSet<kViewVisible>, 2},
    {"view_set_xport", F_ViewSet<kViewXPort>, 2},
    {"view_set_yport", F_ViewSet<kViewYPort>, 2},
    {"view_set_wport", F_ViewSet<kViewWPort>, 2},
    {"view_set_hport", F_ViewSet<kViewHPort>, 2},
    {"view_set_surface_id", F_ViewSet<kViewSurfaceId>, 2},
};

} // namespace

// The one definition outside the unnamed namespace, through which the rest of the program reaches
// these routines.
const BuiltinRows kCameraBuiltins{kCameraRows};
