// The asynchronous dialogs: the object area's interface for the interaction
// built-ins and the frame's asynchronous phase.
//
// A request takes the next asynchronous request id and joins the queue at
// once; the frame's asynchronous phase asks the oldest request's dialog
// (one a frame, through the dialog back end) and queues its answer as a
// Dialog event (other subtype 63) whose async_load map carries the id and the
// answer, so the answers reach the game one at a time, in the order asked.
// Main thread only.
#pragma once

#include "Platform/Dialogs/Dialogs.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

inline constexpr int32_t kAsyncDialogEvent = 63;

// Queues the dialog; its request id.
int32_t RequestDialogAsync(DialogRequest request);
// Asks the oldest queued dialog and queues its event (the asynchronous phase).
void PumpDialogQueue();
// Drops every queued request (a new run).
void DialogQueue_Reset();
extern const RunStateRow kDialogQueueRunState;

// The async_load map of an answer: input query "id", "result", "value"
// (the text read by atof), "status"; question "id", "result" ("1" or the
// empty text), "value", "status"; message "id", "status" 1; login "id",
// "username", "password", "status" (0 for Cancel or an empty user name,
// else the name's byte length + 1). The map's index.
int32_t MakeDialogAnswerMap(int32_t id, DialogKind kind, const DialogAnswer& answer);

// Overwrites the text's bytes before it is freed (passwords).
void WipeText(std::string& text);
