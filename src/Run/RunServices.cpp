#include "Run/RunServices.h"

#include "Core/ErrorReport.h"
#include "Input/InputState.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Objects/TimeLine.h"

#include <clocale>
#include <ctime>

void SetRunnerLocales() {
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "C.utf8");
    setlocale(LC_NUMERIC, "C");
    setlocale(LC_TIME, "");
    tzset(); // the zone rules of TZ, read once for the calendar functions
}

namespace {

// What an error report says about where it happened: the event now running
// and the names of its object, timeline and room.
class RunErrorReportContext final : public IErrorReportContext {
public:
    void GetEvent(int32_t* type, int32_t* subtype, int32_t* object, int32_t* actionIndex) override {
        *type = CurrentEventType;
        *subtype = CurrentEventSubtype;
        *object = CurrentEventObject;
        // An event runs the code of its first action.
        *actionIndex = 0;
    }
    const char* GetEventName(int32_t type, int32_t subtype) override { return ::GetEventName(type, subtype); }
    const char* GetObjectName(int32_t index) override { return ::GetObjectName(index); }
    const char* GetTimeLineName(int32_t index) override {
        const CTimeLine* timeline = TimeLine_Get(index);
        return timeline != nullptr ? timeline->GetName() : "";
    }
    const char* GetRoomName() override { return GetRoomServices().GetName(); }
    void ClearInput() override { ClearInputState(); }
};

RunErrorReportContext g_errorReportContext;

} // namespace

void Run_InstallRuntimeHooks() {
    SetErrorReportContext(&g_errorReportContext);
}
