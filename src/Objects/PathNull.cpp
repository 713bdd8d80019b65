#include "Objects/PathNull.h"

namespace {

class NullPathServices final : public IPathServices {
public:
    CPath* Get(int32_t) override { return nullptr; }
    int32_t Count() override { return 0; }
};

} // namespace

IPathServices& GetNullPathServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullPathServices* const services = new NullPathServices();
    return *services;
}
