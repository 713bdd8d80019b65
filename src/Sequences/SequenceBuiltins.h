// The sequence built-ins, in two runs of registration order: sequence_create
// .. sequence_exists (between the curve lookups and the curve makers), and
// sequence_keyframe_new .. sequence_instance_override_object (after them).
// Main thread only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kSequenceBuiltins;
extern const BuiltinRows kSequencePartBuiltins;
