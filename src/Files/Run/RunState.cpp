#include "Files/Run/RunState.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Code/GC.h"
#include "Files/DS/DS_Containers.h"
#include "Files/Extension/Extensions.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_JSON.h"
#include "Files/Function/Function_Random.h"
#include "Files/Run/Language.h"
#include "Files/Run/OptionsIni.h"
#include "Files/Run/Start.h"

namespace {

constexpr RunStateArea kRunStateAreas[] = {
    // The program's top: the game file name and the folders derived from it.
    {"start", &Start_ResetState},
    {"options", &OPTN_ResetState},
    {"language", &LANG_Reset},
    {"extensions", &Extension_ResetState},
    {"random", &Random_ResetState},
    {"date", &Date_ResetState},
    {"json", &JSON_ResetState},
    {"data structures", &DS_ResetState},
    {"exceptions", &Exception_ResetState},
    // Last: what the areas above released is collected here.
    {"collector", &GCResetRunState},
};

} // namespace

std::span<const RunStateArea> GetRunStateAreas() {
    return kRunStateAreas;
}

void ResetRunState() {
    for (const RunStateArea& area : kRunStateAreas)
        area.reset();
}
