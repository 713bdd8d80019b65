// The operating-system built-ins of the engine's own file: what the machine
// is (system, version, adapter, identifier, language, region, density,
// network), the pause-event and focus queries, opening addresses in the
// browser, and the orientation, power-save and permission calls that do
// nothing on this platform. The clipboard and window-handle built-ins are the
// miscellaneous file's; os_get_config is the top tier's, where the game
// header lives. The work below is the platform layer's
// (Platform/System/OsServices.h).
#pragma once

#include "Core/Function.h"
#include "Core/Variable.h"

#include <span>

// os_get_info .. os_get_region, in registration order.
extern const BuiltinRows kVurnPlatformInfoBuiltins;
// display_get_dpi_x .. os_check_permission, in registration order.
extern const BuiltinRows kVurnPlatformBuiltins;
// os_type .. browser_height, read-only, in registration order.
extern const std::span<const BuiltinVariableRow> kOsBuiltinVariableRows;
