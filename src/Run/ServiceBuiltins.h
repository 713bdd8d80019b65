// The digest, base64, analytics, cloud and stand-in built-ins of the engine's
// own file: digests of texts and files, base64 text, the analytics events
// and cloud saves that have no service behind them here, and the built-ins
// of services and devices this platform lacks, which answer a fixed value.
#pragma once

#include "Core/Function.h"

// md5_string_utf8 .. cloud_synchronise, in registration order.
extern const BuiltinRows kVurnDigestBuiltins;
// extension_stubfunc_string .. zrc_file_sync, in registration order.
extern const BuiltinRows kVurnStandInBuiltins;
