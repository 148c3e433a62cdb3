#pragma once
// Many sessions at once: a pool of at most `parallel` worker threads takes
// the devices in order, one session each. Between sessions nothing is shared
// but the port and the read-only blocks; what they report reaches the main
// thread as events, so a slow terminal or pipe never holds an upgrade up.

#include "Interrupts.h"
#include "Session.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct FleetEvent {
    enum class Kind { Started, Phase, Progress, Done };
    Kind kind = Kind::Started;
    std::size_t device = 0; // index into the fleet's devices
    UpgradePhase phase = UpgradePhase::BootLoader;
    int percent = 0;
    int blocks = 0;
};

// Starts a worker thread; throws std::system_error when the system has none.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

class Fleet {
public:
    Fleet(SharedPort& port, const BlockList& blocks, std::vector<DeviceInfoRecord> devices, int parallel,
          ThreadStarter startThread = StartQuietThread);
    // Aborts what still runs and waits for it.
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Starts the workers. When a thread cannot be started, no further device
    // starts, the workers already running finish the device each has, and
    // the reason comes back.
    std::optional<std::string> Start();
    // Waits at most `timeout` for events and appends them. False once every
    // worker has ended and every event was taken.
    bool TakeEvents(std::vector<FleetEvent>& events, std::chrono::milliseconds timeout);
    // No device starts after this; the running ones go on.
    void StopStarting();
    // The running sessions end within one poll of their waits.
    void Abort();
    int Running() const { return running_; }

    // After the end: each device's outcome, nothing for one never started.
    const std::vector<std::optional<SessionOutcome>>& Outcomes() const { return outcomes_; }

private:
    void Work();
    void RunDevice(std::size_t index);
    void Post(const FleetEvent& event);
    void Join();

    SharedPort& port_;
    const BlockList& blocks_;
    const std::vector<DeviceInfoRecord> devices_;
    const int parallel_;
    const ThreadStarter startThread_;

    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopStarting_{false};
    std::atomic<bool> abort_{false};
    std::atomic<int> running_{0};
    std::vector<std::thread> workers_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<FleetEvent> events_;
    int workersLeft_ = 0;
    std::vector<std::optional<SessionOutcome>> outcomes_;
};

// What a dry run says to expect, in milliseconds: the settle waits, and one
// 10 ms poll for each exchange when every first attempt is answered. Lost
// replies add their time-outs.
std::uint32_t EstimateUpgradeMs(const DeviceInfoRecord& device, std::size_t blocks);
// The whole run when the devices, in order, share `parallel` workers.
std::uint32_t EstimateRunMs(const std::vector<std::uint32_t>& perDevice, int parallel);
