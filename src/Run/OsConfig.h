// os_get_config: the configuration the game file was built for, which the
// game header holds.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kOsConfigBuiltins;
