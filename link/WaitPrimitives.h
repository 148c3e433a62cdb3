#pragma once
// Waiting on the single user-interface thread without freezing the window.

#include <cstdint>

class DeviceEndpoint;

// The poll interval of WaitForBytes and of the settle waits.
constexpr std::uint32_t kPollIntervalMs = 10;

// Processes every message waiting for this thread, never waiting.
void PumpMessages();

// Milliseconds since `startTick`. After the counter wraps, only the time since
// the wrap is counted.
std::uint32_t ElapsedMs(std::uint32_t startTick);

// Waits until `count` bytes can be read from `endpoint`, pumping messages and
// sleeping between polls; then reads exactly them into `destination`. False,
// with nothing read, once `timeoutMs` has passed. `startTick` is set to the
// start of the wait.
bool WaitForBytes(std::uint32_t& startTick, DeviceEndpoint& endpoint, std::uint8_t* destination, int count,
                  int timeoutMs);
