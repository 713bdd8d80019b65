// The numbering of events: an event is a pair (type, subtype), and these are
// the types and the subtypes the runner sends by number. The one table of
// them; every area that sends or looks up an event by number includes this.
//
// The events area's interface for event numbers. Constants only.
#pragma once

#include <cstdint>

// Event types.
inline constexpr int32_t kEventTypeCreate = 0;
inline constexpr int32_t kEventTypeDestroy = 1;
inline constexpr int32_t kEventTypeAlarm = 2;
inline constexpr int32_t kEventTypeStep = 3;
// Event type of collision events; their number is the other object's index.
inline constexpr int32_t kEventTypeCollision = 4;
inline constexpr int32_t kEventTypeKeyboard = 5;
inline constexpr int32_t kEventTypeMouse = 6;
inline constexpr int32_t kEventTypeOther = 7;
inline constexpr int32_t kEventTypeDraw = 8;
inline constexpr int32_t kEventTypeKeyPress = 9;
inline constexpr int32_t kEventTypeKeyRelease = 10;
inline constexpr int32_t kEventTypeCleanUp = 12;
inline constexpr int32_t kEventTypeGesture = 13;
inline constexpr int32_t kEventTypePreCreate = 14;
// What the current event type reads while a timeline moment runs.
inline constexpr int32_t kEventTypeTimeline = 100000;
// The event context the room's creation code runs in.
inline constexpr int32_t kEventTypeRoomCreationCode = -2;

// Step subtypes.
inline constexpr int32_t kEventSubtypeStep = 0;
inline constexpr int32_t kEventSubtypeBeginStep = 1;
inline constexpr int32_t kEventSubtypeEndStep = 2;

// Other subtypes.
inline constexpr int32_t kOtherOutsideRoom = 0;
inline constexpr int32_t kOtherIntersectBoundary = 1;
// Other-event subtypes the transitions send.
inline constexpr int32_t kEventSubtypeGameStart = 2;
inline constexpr int32_t kEventSubtypeGameEnd = 3;
inline constexpr int32_t kEventSubtypeRoomStart = 4;
inline constexpr int32_t kEventSubtypeRoomEnd = 5;
inline constexpr int32_t kEventNoMoreLives = 6;
// Numbers of the Other events Animation End and End of Path.
inline constexpr int32_t kEventOtherAnimationEnd = 7;
inline constexpr int32_t kEventOtherEndOfPath = 8;
inline constexpr int32_t kEventNoMoreHealth = 9;
// User event n is the Other event with this subtype + n.
inline constexpr int32_t kEventSubtypeUserBase = 10;
// Other subtypes above this one are asynchronous events.
inline constexpr int32_t kEventSubtypeLastOther = 59;

// Draw subtypes.
inline constexpr int32_t kEventSubtypeDraw = 0;
inline constexpr int32_t kEventSubtypeDrawGui = 64;
inline constexpr int32_t kEventSubtypeDrawBegin = 72;
inline constexpr int32_t kEventSubtypeDrawEnd = 73;
inline constexpr int32_t kEventSubtypeDrawGuiBegin = 74;
inline constexpr int32_t kEventSubtypeDrawGuiEnd = 75;
inline constexpr int32_t kEventSubtypePreDraw = 76;
inline constexpr int32_t kEventSubtypePostDraw = 77;
