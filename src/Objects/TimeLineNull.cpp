#include "Objects/TimeLineNull.h"

namespace {

class NullTimeLineServices final : public ITimeLineServices {
public:
    CTimeLine* Get(int32_t) override { return nullptr; }
};

} // namespace

ITimeLineServices& GetNullTimeLineServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullTimeLineServices* const services = new NullTimeLineServices();
    return *services;
}
