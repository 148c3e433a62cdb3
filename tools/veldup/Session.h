#pragma once
// The upgrade of one device on the shared port: the wizard's sequence, run on
// a thread of its own, with a receive ring of its own that the receiver
// thread fills with this device's datagrams only.

#include "SharedPort.h"

#include "DeviceEndpoint.h"
#include "DeviceInfoRecord.h"
#include "FirmwareBlock.h"
#include "ReceiveRing.h"
#include "UpgradeSequence.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// Holds several replies with ample room: the sequence keeps one request in
// flight, and a reply is at most 69 bytes. Datagrams that do not fit are
// dropped whole, as the wizard's endpoint drops what exceeds its datagram size.
constexpr int kSessionRingSize = 16 * 1024;

// Whether a device that did not finish is left in its boot loader.
enum class LeftInBootLoader { No, Maybe, Yes };

struct SessionOutcome {
    bool ok = false;
    bool aborted = false;
    std::string message; // why it failed
    std::optional<DeviceInfoRecord> after;
    int blocks = 0; // acknowledged
    int resent = 0;
    int staleEchoes = 0;
    double seconds = 0;
    LeftInBootLoader leftInBootLoader = LeftInBootLoader::No;
};

// What a session tells while it runs; called on its own thread.
struct SessionObserver {
    std::function<void(UpgradePhase)> phase;
    std::function<void(int percent, int blocks)> progress;
};

class Session final : public DeviceEndpoint, public UpgradeHost, public DatagramSink {
public:
    // `abort` set makes the running sequence end within one 10 ms poll.
    Session(const DeviceInfoRecord& device, const BlockList& blocks, SharedPort& port, const std::atomic<bool>& abort,
            SessionObserver observer = {});
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs the sequence on the calling thread; registers the device's address
    // with the port for that time. Call once.
    SessionOutcome Run();

    // DeviceEndpoint
    void SendToDevice(const char* address, const std::uint8_t* data, int size) override;
    int Available() override;
    int Read(std::uint8_t* destination, int count) override;
    void FlushReceive() override;

    // UpgradeHost
    const DeviceInfoRecord& UpgradeDevice() const override { return device_; }
    const BlockList& UpgradeBlocks() const override { return blocks_; }
    std::uint32_t& WaitStartTick() override { return waitStartTick_; }
    void ShowUpgradeProgress(int percent) override;
    void ShowUpgradeError(std::string_view text) override;
    void StoreUpgradedDevice(const DeviceInfoRecord& record) override;
    void OnUpgradePhase(UpgradePhase phase) override;
    void OnRequestResent() override;
    void OnStaleEcho() override;
    void OnBootLoaderAcknowledged() override;

    // DatagramSink: the receiver thread's datagrams from this device.
    void Deliver(Ipv4 sender, const std::uint8_t* data, int size) override;

private:
    LeftInBootLoader JudgeBootLoader(bool ok) const;

    const DeviceInfoRecord device_;
    const BlockList& blocks_;
    SharedPort& port_;
    const std::atomic<bool>& abort_;
    SessionObserver observer_;
    const Ipv4 address_;

    std::mutex ringLock_;
    ReceiveRing ring_{kSessionRingSize};

    std::uint32_t waitStartTick_ = 0;
    SessionOutcome outcome_;
    std::optional<UpgradePhase> phase_;
    bool bootLoaderAcknowledged_ = false;
    bool internalError_ = false;
};
