#include "Run/OsConfig.h"

#include "Core/Main.h"
#include "Run/GameFile.h"

namespace {

// The header's configuration name ("Default" when it names none).
void F_OsGetConfig(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, GetGameHeader().configName.c_str());
}

constexpr BuiltinRow kRows[] = {
    {"os_get_config", F_OsGetConfig, 0},
};

} // namespace

const BuiltinRows kOsConfigBuiltins{kRows};
