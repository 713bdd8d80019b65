// What the music scripts and the audio controller (object 1) share: the
// controller's object, the request codes of a track record, the track
// selectors and the record's element access.
#pragma once

#include "Core/CompiledGame.h"
#include "Core/RValue.h"

#include <cstdint>

namespace game {

inline constexpr int32_t kAudioObject = 1;
inline constexpr double kPrimaryTrack = -1;
inline constexpr double kSecondaryTrack = -2;
inline constexpr double kNoVoice = -4;
// Element 0 of a track record: the pending request.
inline constexpr double kTrackIdle = 0;
inline constexpr double kTrackMute = 1;
inline constexpr double kTrackUnmute = 2;
inline constexpr double kTrackStop = 3;

// track[index] of the audio controller, read and written in place.
void TrackElement(CInstance* self, const NameRef& track, int32_t index, RValue& out);
void SetTrackElement(CInstance* self, const NameRef& track, int32_t index, const RValue& value);

} // namespace game
