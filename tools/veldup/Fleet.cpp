#include "Fleet.h"

#include "Interrupts.h"

#include "WaitPrimitives.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <queue>
#include <string>

namespace {
std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}
} // namespace

Fleet::Fleet(SharedPort& port, const BlockList& blocks, std::vector<DeviceInfoRecord> devices, int parallel,
             ThreadStarter startThread)
    : port_(port), blocks_(blocks), devices_(std::move(devices)), parallel_(std::max(parallel, 1)),
      startThread_(std::move(startThread)), outcomes_(devices_.size())
{
}

Fleet::~Fleet()
{
    Abort();
    Join();
}

std::optional<std::string> Fleet::Start()
{
    const int count = static_cast<int>(std::min<std::size_t>(devices_.size(), static_cast<std::size_t>(parallel_)));
    {
        std::lock_guard guard(lock_);
        workersLeft_ = count;
    }
    int started = 0;
    try {
        workers_.reserve(static_cast<std::size_t>(count));
        for (; started < count; ++started)
            workers_.push_back(startThread_([this] { Work(); }));
    } catch (const std::exception& e) {
        // Those running finish what they have; aborting them could leave a
        // device that took its "JTL" where nobody knows.
        StopStarting();
        std::lock_guard guard(lock_);
        workersLeft_ -= count - started;
        changed_.notify_all();
        return e.what();
    }
    return std::nullopt;
}

void Fleet::Work()
{
    try {
        for (;;) {
            // The signal's count, not only the main thread's flag: that one
            // comes a poll later, or never while a slow reader holds it up.
            if (stopStarting_ || abort_ || InterruptCount() > 0)
                break;
            const std::size_t index = next_.fetch_add(1);
            if (index >= devices_.size())
                break;
            RunDevice(index);
        }
    } catch (...) {
        // Only an event that could not be queued gets here; the outcomes
        // stored stand, and this worker takes no more devices.
    }
    std::lock_guard guard(lock_);
    --workersLeft_;
    changed_.notify_all();
}

void Fleet::RunDevice(std::size_t index)
{
    Post({FleetEvent::Kind::Started, index});
    ++running_;
    SessionOutcome outcome;
    try {
        int lastPercent = -1;
        SessionObserver observer;
        observer.phase = [&](UpgradePhase phase) { Post({FleetEvent::Kind::Phase, index, phase}); };
        // One event a percent at most, however many blocks.
        observer.progress = [&](int percent, int blocks) {
            if (percent == lastPercent)
                return;
            lastPercent = percent;
            Post({FleetEvent::Kind::Progress, index, UpgradePhase::Blocks, percent, blocks});
        };
        Session session(devices_[index], blocks_, port_, abort_, std::move(observer));
        outcome = session.Run();
    } catch (...) {
        // Where it stopped is not known here.
        outcome = SessionOutcome{};
        outcome.message = "stopped by an internal error: " + CurrentExceptionText();
        outcome.leftInBootLoader = LeftInBootLoader::Maybe;
    }
    {
        std::lock_guard guard(lock_);
        outcomes_[index] = std::move(outcome);
    }
    --running_;
    Post({FleetEvent::Kind::Done, index});
}

void Fleet::Post(const FleetEvent& event)
{
    std::lock_guard guard(lock_);
    events_.push_back(event);
    changed_.notify_all();
}

bool Fleet::TakeEvents(std::vector<FleetEvent>& events, std::chrono::milliseconds timeout)
{
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return !events_.empty() || workersLeft_ == 0; });
    const bool more = !events_.empty() || workersLeft_ > 0;
    events.insert(events.end(), events_.begin(), events_.end());
    events_.clear();
    return more;
}

void Fleet::StopStarting()
{
    stopStarting_ = true;
}

void Fleet::Abort()
{
    stopStarting_ = true;
    abort_ = true;
}

void Fleet::Join()
{
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
    workers_.clear();
}

std::uint32_t EstimateUpgradeMs(const DeviceInfoRecord& device, std::size_t blocks)
{
    // "JTL" and its query; "JTX" and its query.
    constexpr std::uint32_t kModeChangeExchanges = 2;
    std::uint32_t ms = kRebootSettleMs + kModeChangeExchanges * kPollIntervalMs;
    if (!IsInBootLoader(device))
        ms += kBootLoaderSettleMs + kModeChangeExchanges * kPollIntervalMs;
    return ms + static_cast<std::uint32_t>(blocks) * kPollIntervalMs;
}

std::uint32_t EstimateRunMs(const std::vector<std::uint32_t>& perDevice, int parallel)
{
    // Each device goes to the worker that is free first.
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> freeAt;
    for (int i = 0; i < std::max(parallel, 1); ++i)
        freeAt.push(0);
    std::uint32_t end = 0;
    for (std::uint32_t ms : perDevice) {
        const std::uint32_t done = freeAt.top() + ms;
        freeAt.pop();
        freeAt.push(done);
        end = std::max(end, done);
    }
    return end;
}
