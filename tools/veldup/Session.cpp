#include "Session.h"

#include "MessagePump.h"

#include <exception>
#include <string>

namespace {
constexpr const char* kAbortedMessage = "aborted (Ctrl-C)";

// Thrown out of the sequence's waits once the operator aborted, and caught at
// the top of the session: the sequence itself never looks for a cancel.
struct SessionAborted {};

class AbortPump final : public MessagePump {
public:
    explicit AbortPump(const std::atomic<bool>& abort) : abort_(abort) {}
    void Pump() override
    {
        if (abort_.load(std::memory_order_relaxed))
            throw SessionAborted{};
    }

private:
    const std::atomic<bool>& abort_;
};

class ScopedPump {
public:
    explicit ScopedPump(MessagePump* pump) : previous_(SetThreadMessagePump(pump)) {}
    ~ScopedPump() { SetThreadMessagePump(previous_); }
    ScopedPump(const ScopedPump&) = delete;
    ScopedPump& operator=(const ScopedPump&) = delete;

private:
    MessagePump* previous_;
};

class ScopedRoute {
public:
    ScopedRoute(SharedPort& port, Ipv4 address, DatagramSink* sink)
        : port_(port), address_(address), registered_(port.Register(address, sink))
    {
    }
    ~ScopedRoute()
    {
        if (registered_)
            port_.Unregister(address_);
    }
    ScopedRoute(const ScopedRoute&) = delete;
    ScopedRoute& operator=(const ScopedRoute&) = delete;
    bool Registered() const { return registered_; }

private:
    SharedPort& port_;
    Ipv4 address_;
    bool registered_;
};
} // namespace

Session::Session(const DeviceInfoRecord& device, const BlockList& blocks, SharedPort& port,
                 const std::atomic<bool>& abort, SessionObserver observer)
    : device_(device), blocks_(blocks), port_(port), abort_(abort), observer_(std::move(observer)),
      address_(ToIpv4(device.bytes + kRecordAddress))
{
}

SessionOutcome Session::Run()
{
    const auto start = std::chrono::steady_clock::now();
    AbortPump pump(abort_);
    const ScopedPump installed(&pump);
    const ScopedRoute route(port_, address_, this);
    if (!route.Registered()) {
        outcome_.message = "another session has the address " + AddressText(device_);
    } else if (abort_) {
        outcome_.aborted = true;
        outcome_.message = kAbortedMessage;
    } else {
        try {
            outcome_.ok = RunUpgradePhases(*this, *this);
        } catch (const SessionAborted&) {
            outcome_.ok = false;
            outcome_.aborted = true;
            outcome_.message = kAbortedMessage;
        } catch (const std::exception& e) {
            // This device's failure, judged by where it stopped; never the
            // end of the others.
            outcome_.ok = false;
            outcome_.message = std::string("stopped by an internal error: ") + e.what();
            internalError_ = true;
        }
    }
    outcome_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome_.leftInBootLoader = JudgeBootLoader(outcome_.ok);
    return outcome_;
}

LeftInBootLoader Session::JudgeBootLoader(bool ok) const
{
    if (ok)
        return LeftInBootLoader::No;
    if (outcome_.message == kRestartedInBootLoaderMessage)
        return LeftInBootLoader::Yes;
    if (!phase_)
        return IsInBootLoader(device_) ? LeftInBootLoader::Yes : LeftInBootLoader::No;
    // Stopped anywhere in an exchange: only the blocks' stretch is sure.
    if (internalError_)
        return *phase_ == UpgradePhase::Blocks ? LeftInBootLoader::Yes : LeftInBootLoader::Maybe;
    switch (*phase_) {
    case UpgradePhase::BootLoader:
        // Between the acknowledged "JTL" and the query that confirms it,
        // unless that query found the application still running.
        if (outcome_.message == kStillInApplicationMessage)
            return LeftInBootLoader::No;
        return bootLoaderAcknowledged_ ? LeftInBootLoader::Maybe : LeftInBootLoader::No;
    case UpgradePhase::Blocks: return LeftInBootLoader::Yes;
    case UpgradePhase::Restart:
        // Stopped while the restart may already have been acknowledged.
        return outcome_.aborted ? LeftInBootLoader::Maybe : LeftInBootLoader::Yes;
    case UpgradePhase::Identity:
        // Restarted, then silent: its boot loader or its application.
        return LeftInBootLoader::Maybe;
    }
    return LeftInBootLoader::No;
}

void Session::SendToDevice(const char*, const std::uint8_t* data, int size)
{
    // Once aborted nothing more goes out: a request whose answer is never
    // read would only leave the device somewhere unknown.
    if (abort_.load(std::memory_order_relaxed))
        return;
    port_.SendTo(address_, data, size);
}

int Session::Available()
{
    std::lock_guard guard(ringLock_);
    return ring_.Unread();
}

int Session::Read(std::uint8_t* destination, int count)
{
    if (count <= 0)
        return 0;
    std::lock_guard guard(ringLock_);
    return ring_.TakeTerminated(destination, count);
}

void Session::FlushReceive()
{
    std::lock_guard guard(ringLock_);
    ring_.Clear();
}

void Session::Deliver(Ipv4, const std::uint8_t* data, int size)
{
    std::lock_guard guard(ringLock_);
    ring_.Append(data, size);
}

void Session::ShowUpgradeProgress(int percent)
{
    ++outcome_.blocks;
    if (observer_.progress)
        observer_.progress(percent, outcome_.blocks);
}

void Session::ShowUpgradeError(std::string_view text)
{
    outcome_.message = text;
}

void Session::StoreUpgradedDevice(const DeviceInfoRecord& record)
{
    outcome_.after = record;
}

void Session::OnUpgradePhase(UpgradePhase phase)
{
    phase_ = phase;
    if (observer_.phase)
        observer_.phase(phase);
}

void Session::OnRequestResent()
{
    ++outcome_.resent;
}

void Session::OnStaleEcho()
{
    ++outcome_.staleEchoes;
}

void Session::OnBootLoaderAcknowledged()
{
    bootLoaderAcknowledged_ = true;
}
