// The rollback runtime: the rollback_* built-ins, the one runtime state they
// share, the session listener that saves, loads and simulates game states
// for the session library (RollbackSession.h) and turns its events into the
// rollback events scripts receive (other 77 and 78), and the frame callback
// that runs the game's frames while a session exists.
//
// The frame callback and the frame's phases belong to the program's top:
// RollbackFrameHost is how this area reaches them. The top installs its
// back end at start-up (Run/Backends.cpp); the null back end does
// nothing, so sessions made in tests without a top drive no frames.
//
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/Variable.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <span>

namespace Rollback {
class Session;
class SessionListener;
} // namespace Rollback

// What the rollback runtime needs of the program's top.
class RollbackFrameHost {
public:
    virtual ~RollbackFrameHost() = default;
    // Installs (or with null removes) the callback that replaces the frame body.
    virtual void SetFrameCallback(void (*callback)(void* arg)) = 0;
    virtual void* GetFrameCallbackArg() = 0;
    // Whether managed instances destroyed by the game wait for a later game
    // frame (the removal pass reads the game frames).
    virtual void SetFrameCallbackActive(bool active) = 0;
    // The game frames the frame loop keeps beside the callback.
    virtual void SetCurrentGameFrame(int64_t frame) = 0;
    virtual void SetConfirmedGameFrame(int64_t frame) = 0;
    // The parts of one frame body.
    virtual void FrameBegin() = 0;
    virtual void FrameInput() = 0;
    virtual void FrameUpdate() = 0;
    virtual void FrameDraw() = 0;
    virtual void FrameCollect() = 0;
    virtual void FrameRoomChange() = 0;
    // The game's command-line parameters (parameter_count, parameter_string).
    virtual int32_t ParameterCount() = 0;
    virtual const char* ParameterString(int32_t n) = 0;
};
void SetRollbackFrameHost(RollbackFrameHost* host);

// rollback_use_manual_start .. rollback_sync_on_frame (20 rows) and the six
// read-only variables.
extern const BuiltinRows kRollbackBuiltins;
extern const std::span<const BuiltinVariableRow> kRollbackVariableRows;
void RegisterRollbackFunctions();

// The listener every session is given.
Rollback::SessionListener* GetRollbackListener();
// The session of the running game; null without one.
Rollback::Session* GetRollbackSession();

// The frame callback and one simulated frame (false when the frame was not
// simulated to its end).
void RollbackFrame(void* arg);
bool RollbackAdvanceFrame();

// A text summary of a saved state on the debug console.
void DumpRollbackStateSummary(const uint8_t* bytes, int32_t size);

// The run-state reset: no session, the start-up values.
void Rollback_ResetState();
extern const RunStateRow kRollbackSessionRunState;
