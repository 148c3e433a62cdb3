#pragma once
// Drives veldsim, the simulated device, from a test: starts it (optionally
// on the device side of a netns-run port), waits until it is ready, reads its
// log and received images, restores its cut link and stops it by its pid.

#include "ChildProcess.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Fails the current test loudly (and throws to end it) unless this process
// runs in a private network namespace made by tests/support/netns-run.
void RequirePrivateNetwork();

// A fixture whose tests send datagrams: each fails at once outside a
// private network.
class PrivateNetworkTest : public ::testing::Test {
protected:
    void SetUp() override { RequirePrivateNetwork(); }
};

struct SimulatedDeviceOptions {
    // Device, timing and fault options; log, ready file and image directory are added.
    std::vector<std::string> arguments;
    // Device side of this netns-run port (nsenter, --assign-addresses vzd<k>);
    // empty: this namespace, e.g. for loopback devices.
    std::optional<int> port = 0;
    // Extra NAME=value entries for its environment.
    std::vector<std::string> environment;
};

// One log line: "<ms since start> <event> key=value...".
struct SimulatedDeviceEvent {
    double ms = 0;
    std::string event;
    std::map<std::string, std::string, std::less<>> fields;

    std::string Field(std::string_view key) const;
};

class SimulatedDevice {
public:
    using Fields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

    // Throws std::runtime_error, with veldsim's error output, if it does not get ready.
    explicit SimulatedDevice(SimulatedDeviceOptions options);
    explicit SimulatedDevice(std::vector<std::string> arguments, std::optional<int> port = 0);
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // Events named `event` whose fields include every one of `fields`.
    std::vector<SimulatedDeviceEvent> Events(std::string_view event, Fields fields = {}) const;
    std::size_t Count(std::string_view event, Fields fields = {}) const;
    // Waits until Count(event, fields) >= count; false at the deadline or if veldsim ended.
    bool WaitForCount(std::string_view event, Fields fields, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::string ErrorOutput() const;

    // What the device with this address wrote on its last JTX: per block its
    // number and data, kBlockNumberSize + kBlockDataSize bytes.
    std::string ImagePath(const std::string& address) const;
    std::optional<std::vector<std::uint8_t>> Image(const std::string& address) const;

    // SIGUSR1: ends a --cut-after cut, keeping the device's state.
    void RestoreLink();

    // SIGTERM, then SIGKILL if it has not ended by the deadline. Returns its
    // exit status, or 128 + the signal that ended it. Later calls return the same.
    int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void Start(const SimulatedDeviceOptions& options);
    void Discard();
    // Takes the log's complete lines not read yet. The log only grows, so
    // each line is read and parsed once however often a test polls it.
    void ReadNewLogLines() const;
    std::filesystem::path File(const std::string& name) const;

    std::optional<TempFolder> folder_;
    // Mutable: a wait that finds it ended reaps it, which changes nothing a caller sees.
    mutable std::optional<ChildProcess> child_;
    mutable std::size_t logBytesRead_ = 0;
    mutable std::vector<std::string> logLines_;
    mutable std::vector<SimulatedDeviceEvent> logEvents_; // one a line
};

// Runs veldsim to its end in this namespace (for --help and argument errors).
ProcessResult RunVeldsim(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
