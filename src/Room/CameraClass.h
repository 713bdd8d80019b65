// A camera: a rectangle of the room (position, size, angle) turned into a
// view matrix and a projection matrix, an optional follow target, and three
// scripts of the game (begin, end, update).
//
// The six matrices always agree: setting the view or the projection stores
// its inverse, the product view x projection and the product's inverse, and
// re-derives the ortho-aligned flag. The dirty flag says that the rectangle
// or angle changed since the matrices were last built from it; whoever reads
// or applies the matrices rebuilds a dirty camera first.
//
// This is the room area's interface for camera records (with
// CameraManager.h, which owns them): the room draw, surface targets,
// port-space layers and the view events use it. Main thread only.
#pragma once

#include "Core/RValue.h"
#include "Graphics/GraphicsMatrix.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

class Camera_GCProxy;
class IValueStream;
struct CRoomView;

class CCamera : public MemoryManaged {
public:
    // Identity matrices, a zero rectangle, no target, no scripts (-1).
    CCamera();
    // Releases the script values; the proxy is the manager's to unlink.
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // --- Matrices from the rectangle, around the centre (cx, cy)
    void BuildOrthoFromRect(float cx, float cy);
    void BuildPerspectiveFromRect(float cx, float cy);
    // Orthographic when the projection has no perspective term (element 11
    // is 0), perspective otherwise.
    void RebuildFromRect();
    void SetViewMatrix(const Matrix& m);
    void SetProjectionMatrix(const Matrix& m);
    // The six matrices, the rectangle, the angle and the ortho-aligned flag
    // of the other camera (what the rectangle cache stores and restores).
    void CopyMatricesFrom(const CCamera& other);

    // Rebuilds when dirty, sets the view area and bounds from the matrices,
    // and loads the view and the projection (flipped in y, so that room y
    // grows downwards) into the transform state.
    void Apply();
    // The update script, or else the follow rules; then a rebuild when dirty.
    void Update();

    // Runs a script value (a method or a script index) with the camera-script
    // instance as self, the event object set to the camera's id; false when
    // the value is -1 and nothing ran.
    bool RunScript(const RValue& value);
    void RunBeginScript() { RunScript(beginScript); }
    void RunEndScript() { RunScript(endScript); }
    // The value must stand for a script ("<name> :: invalid script
    // reference" otherwise); a method gives the camera its proxy.
    void SetBeginScript(const RValue* value, const char* name = "camera_set_begin_script");
    void SetEndScript(const RValue* value, const char* name = "camera_set_end_script");
    void SetUpdateScript(const RValue* value, const char* name = "camera_set_update_script");

    int32_t GetId() const { return id; }
    float GetViewX() const { return viewX; }
    float GetViewY() const { return viewY; }
    float GetViewWidth() const { return viewWidth; }
    float GetViewHeight() const { return viewHeight; }
    float GetViewAngle() const { return angle; }
    bool IsOrthoAligned() const { return orthoAligned; }
    bool IsRectDriven() const { return dirty; }
    // These five do not mark the camera dirty.
    void SetViewX(float v) { viewX = v; }
    void SetViewY(float v) { viewY = v; }
    void SetViewWidth(float v) { viewWidth = v; }
    void SetViewHeight(float v) { viewHeight = v; }
    void SetViewAngle(float v) { angle = v; }
    void GetProjectionMatrix(Matrix& out) const { out = projection; }
    void GetViewMatrix(Matrix& out) const { out = view; }
    void GetViewProjectionMatrix(Matrix& out) const { out = viewProjection; }
    void GetInverseViewProjectionMatrix(Matrix& out) const { out = inverseViewProjection; }
    // The projection as Apply loads it: its second column (elements 1, 5, 9
    // and 13) negated, so that room y grows downwards on screen.
    void GetAppliedProjection(Matrix& out) const;

    // The save record (CameraManager.h gives the format).
    bool Serialise(IValueStream* stream) const;
    bool Deserialise(IValueStream* stream);

    Camera_GCProxy* proxy = nullptr;
    Matrix projection;
    Matrix view;
    Matrix viewProjection;
    Matrix inverseProjection;
    Matrix inverseView;
    Matrix inverseViewProjection;
    float viewX = 0.0f;
    float viewY = 0.0f;
    float viewWidth = 0.0f;
    float viewHeight = 0.0f;
    // Largest follow movement per update; negative: unlimited.
    float speedX = 0.0f;
    float speedY = 0.0f;
    float borderX = 0.0f;
    float borderY = 0.0f;
    float angle = 0.0f; // degrees
    // An instance id (100000 and above) or an object index; negative: none.
    int32_t target = -1;
    // The camera's slot in the manager.
    int32_t id = -1;
    RValue beginScript;
    RValue endScript;
    RValue updateScript;
    bool orthoAligned = true;
    bool dirty = false;
    // A private copy made for the running room's view, and whether it
    // survives the room's end (the room is persistent).
    bool roomOwned = false;
    bool keep = false;

private:
    void StoreScript(RValue* slot, const RValue* value, const char* name);
    // The products, inverses and ortho-aligned flag after a matrix changed.
    void DeriveMatrices();
    void RebuildAround(float cx, float cy);
};

// The up vector and look-at view of a rectangle centre at distance eyeZ.
void BuildCameraLookAt(Matrix& out, float cx, float cy, float eyeZ, float angle);
