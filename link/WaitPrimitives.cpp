/*
 * Polling waits for the UI thread: each poll pumps pending messages, then sleeps 10 ms, so
 * notifications and paints run during a wait.
 */
#include "WaitPrimitives.h"

#include "DeviceEndpoint.h"

#include "Clock.h"
#include "MessagePump.h"

void PumpMessages()
{
    PumpWaitingMessages();
}

std::uint32_t ElapsedMs(std::uint32_t startTick)
{
    const std::uint32_t now = GetTickCount();
    // A tick below the start means the counter wrapped; the time since the wrap is the tick
    // itself.
    if (now < startTick)
        return now;
    return now - startTick;
}

bool WaitForBytes(std::uint32_t& startTick, DeviceEndpoint& endpoint, std::uint8_t* destination, int count,
                  int timeoutMs)
{
    startTick = GetTickCount();
    while (endpoint.Available() < count) {
        PumpMessages();
        Sleep(kPollIntervalMs);
        if (static_cast<long long>(ElapsedMs(startTick)) >= timeoutMs)
            return false;
    }
    endpoint.Read(destination, count);
    return true;
}
