#pragma once
// The upgrade: boot loader, every block with its echo checked, reboot, and
// the identity read back. Each exchange sends a command and waits a fixed
// time for a reply of a fixed size, a fixed number of times.

#include "DeviceEndpoint.h"
#include "DeviceInfoRecord.h"
#include "FirmwareBlock.h"

#include <cstdint>
#include <string_view>

// The stretches of an upgrade, as an operator would name them.
enum class UpgradePhase { BootLoader, Blocks, Restart, Identity };

// What the upgrade needs of whatever runs it: the wizard's window, or one
// session of the headless upgrader.
class UpgradeHost {
public:
    virtual const DeviceInfoRecord& UpgradeDevice() const = 0;
    virtual const BlockList& UpgradeBlocks() const = 0;
    // The start of the current wait, shared by every wait of the upgrade.
    virtual std::uint32_t& WaitStartTick() = 0;
    virtual void ShowUpgradeProgress(int percent) = 0;
    // One modal error box; the upgrade stops after it.
    virtual void ShowUpgradeError(std::string_view text) = 0;
    virtual void StoreUpgradedDevice(const DeviceInfoRecord& record) = 0;

    // What a report may count; the wizard shows none of it.
    virtual void OnUpgradePhase(UpgradePhase) {}
    // A request sent again after its attempt ended without an answer.
    virtual void OnRequestResent() {}
    // A late copy of an earlier block's echo, dropped.
    virtual void OnStaleEcho() {}
    // The device acknowledged the switch to its boot loader: from here on it
    // may no longer run its application.
    virtual void OnBootLoaderAcknowledged() {}

protected:
    ~UpgradeHost() = default;
};

// Exchange tuning.
constexpr int kEnterBootLoaderTimeoutMs = 500;
constexpr int kEnterBootLoaderAttempts = 8;
constexpr std::uint32_t kBootLoaderSettleMs = 3000;
constexpr int kBootLoaderQueryTimeoutMs = 800;
constexpr int kBootLoaderQueryAttempts = 6;
constexpr int kBlockTimeoutMs = 1200;
constexpr int kBlockAttempts = 8;
constexpr int kRebootTimeoutMs = 1000;
constexpr int kRebootAttempts = 8;
constexpr std::uint32_t kRebootSettleMs = 2000;
constexpr int kIdentityTimeoutMs = 800;
constexpr int kIdentityAttempts = 6;

inline constexpr std::string_view kNoUpgradeSupportMessage =
    "VELD doesn't support upgrade wizard, or has IP connectivity issue.";
inline constexpr std::string_view kStillInApplicationMessage = "Failed to change device into boot loader mode!";
inline constexpr std::string_view kBootLoaderSilentMessage = "Failed to query device after boot loader mode!";
inline constexpr std::string_view kBlockUnansweredMessage = "Failed to send firmware data!";
inline constexpr std::string_view kEchoMismatchMessage = "Error encountered during sending firmware.";
inline constexpr std::string_view kRebootUnansweredMessage = "Failed to reboot device!";
inline constexpr std::string_view kRestartSilentMessage = "Failed to query device after reboot!";
inline constexpr std::string_view kRestartedInBootLoaderMessage =
    "Device restarted in boot loader mode. The new firmware did not start.";

// True when every phase succeeded; on failure the failing phase has shown
// its message. Runs on its own UDP endpoint on local port 3001, filtered to
// the device; a port that cannot be bound ends it with its own message.
bool RunUpgrade(UpgradeHost& host);
// The phases in order, on an endpoint the caller owns: the boot loader
// (unless the device already reports 0.0), the blocks, the restart.
bool RunUpgradePhases(UpgradeHost& host, DeviceEndpoint& endpoint);
bool EnterBootLoader(UpgradeHost& host, DeviceEndpoint& endpoint);
bool SendFirmwareBlocks(UpgradeHost& host, DeviceEndpoint& endpoint);
bool RebootDevice(UpgradeHost& host, DeviceEndpoint& endpoint);

// The bar's position after `done` of `count` blocks.
int UpgradeProgress(int done, int count);
