// The live-wallpaper configuration: the settings a wallpaper game offers
// (wallpaper_set_config), the live data it asks of its host
// (wallpaper_set_subscriptions), the two read-only variables that show the
// current values (wallpaper_config, wallpaper_subscription_data) and the
// handlers the host link calls for the host's messages. A change raises
// other event 79 (configuration) or 81 (subscription data) on every
// instance.
//
// The holders are collector roots while they exist, so the structs they
// hold live as long as they do. The wallpaper area's interface. Main thread
// only.
#pragma once

#include "Core/Function.h"
#include "Core/Variable.h"

#include <span>

struct RValue;

// wallpaper_set_config, wallpaper_set_subscriptions.
void LiveWallpaper_RegisterFunctions();
// wallpaper_config, wallpaper_subscription_data.
void LiveWallpaper_RegisterVariables();

// What the host link calls (NetworkManager.h).
void LiveWallpaper_UpdateConfig(const RValue* value);
void LiveWallpaper_UpdateSubscriptionData(const RValue* value);
void LiveWallpaper_ResetConfig();
void LiveWallpaper_SendConfigDefinition();
void LiveWallpaper_SendConfig();
void LiveWallpaper_SendSubscriptions();

// The wallpaper area's part of the run state: holders and texts dropped
// (they are the game's; a restart's game sets them again).
void LiveWallpaper_ResetState();
