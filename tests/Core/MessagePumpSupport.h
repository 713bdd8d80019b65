// A message pump for tests: counts its pumps and is installed while it
// lives.
#pragma once

#include "Core/Internal/MessagePump.h"

class CountingMessagePump final : public IMessagePump {
public:
    CountingMessagePump() { SetMessagePump(this); }
    ~CountingMessagePump() override { SetMessagePump(nullptr); }
    CountingMessagePump(const CountingMessagePump&) = delete;
    CountingMessagePump& operator=(const CountingMessagePump&) = delete;

    void Pump() override { ++pumps; }

    int pumps = 0;
};
