/*
 * Keeps one pump per thread. Dispatching on a thread with none installed does nothing.
 */
#include "MessagePump.h"

namespace {
thread_local MessagePump* t_pump = nullptr;
} // namespace

void PumpWaitingMessages()
{
    if (t_pump)
        t_pump->Pump();
}

MessagePump* SetThreadMessagePump(MessagePump* pump)
{
    MessagePump* previous = t_pump;
    t_pump = pump;
    return previous;
}
