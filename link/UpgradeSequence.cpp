#include "UpgradeSequence.h"

#include "Protocol.h"
#include "WaitPrimitives.h"

#include "Clock.h"

#include <cstring>
#include <string>

namespace {
struct Exchange {
    const std::uint8_t* command;
    int commandSize;
    const Magic& replyMagic;
    int replySize;
    int timeoutMs;
    int attempts;
};

std::string Destination(const UpgradeHost& host)
{
    return AddressText(host.UpgradeDevice());
}

// Sends the command until a reply of the right size starts with the right
// magic. A time-out keeps the ring; a wrong magic empties it. A reply that
// `isStale` rejects is dropped and the same attempt waits on for what is left
// of its time.
template <class Stale>
bool Converse(UpgradeHost& host, DeviceEndpoint& endpoint, const std::string& device, const Exchange& x,
              std::uint8_t* reply, Stale isStale)
{
    for (int attempt = 0; attempt < x.attempts; ++attempt) {
        if (attempt > 0)
            host.OnRequestResent();
        endpoint.SendToDevice(device.c_str(), x.command, x.commandSize);
        const std::uint32_t sentAt = GetTickCount();
        int waitMs = x.timeoutMs;
        while (WaitForBytes(host.WaitStartTick(), endpoint, reply, x.replySize, waitMs)) {
            if (!HasMagic(reply, x.replyMagic)) {
                endpoint.FlushReceive();
                break;
            }
            if (!isStale(reply))
                return true;
            host.OnStaleEcho();
            waitMs = x.timeoutMs - static_cast<int>(ElapsedMs(sentAt));
            if (waitMs <= 0)
                break;
        }
    }
    return false;
}

bool Converse(UpgradeHost& host, DeviceEndpoint& endpoint, const std::string& device, const Exchange& x,
              std::uint8_t* reply)
{
    return Converse(host, endpoint, device, x, reply, [](const std::uint8_t*) { return false; });
}

// The block number and data of an echo, as they stand at the front of a block.
constexpr int kEchoBodySize = kBlockNumberSize + kBlockDataSize;
static_assert(kEchoBodySize == kFirmwareBlockNumberSize + kFirmwareBlockDataSize);

// Whether `body` echoes one of the first `sent` blocks; the latest first, as
// late copies are most often of a recent block.
bool EchoesASentBlock(const std::uint8_t* body, const BlockList& blocks, std::size_t sent)
{
    for (std::size_t k = sent; k-- > 0;)
        if (std::memcmp(body, blocks[k]->bytes + kFirmwareBlockNumber, kEchoBodySize) == 0)
            return true;
    return false;
}

// Gives the device time to change mode while the window stays alive.
void Settle(UpgradeHost& host, std::uint32_t durationMs)
{
    host.WaitStartTick() = GetTickCount();
    while (ElapsedMs(host.WaitStartTick()) < durationMs) {
        Sleep(kPollIntervalMs);
        PumpMessages();
    }
}
} // namespace

int UpgradeProgress(int done, int count)
{
    return count > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / count) : 0;
}

bool RunUpgradePhases(UpgradeHost& host, DeviceEndpoint& endpoint)
{
    if (!IsInBootLoader(host.UpgradeDevice()) && !EnterBootLoader(host, endpoint))
        return false;
    if (!SendFirmwareBlocks(host, endpoint))
        return false;
    return RebootDevice(host, endpoint);
}

bool EnterBootLoader(UpgradeHost& host, DeviceEndpoint& endpoint)
{
    host.OnUpgradePhase(UpgradePhase::BootLoader);
    const std::string device = Destination(host);
    endpoint.FlushReceive();
    std::uint8_t ack[kAckSize + 1];
    const Exchange enter{kEnterBootLoaderCommand.data(), kCommandSize, kAckMagic, kAckSize, kEnterBootLoaderTimeoutMs,
                         kEnterBootLoaderAttempts};
    if (!Converse(host, endpoint, device, enter, ack)) {
        host.ShowUpgradeError(kNoUpgradeSupportMessage);
        return false;
    }
    host.OnBootLoaderAcknowledged();

    Settle(host, kBootLoaderSettleMs);
    endpoint.FlushReceive();

    DeviceInfoRecord info{};
    const Exchange query{kQueryCommand.data(),      kCommandSize,
                         kDeviceInfoMagic,          kDeviceInfoSize,
                         kBootLoaderQueryTimeoutMs, kBootLoaderQueryAttempts};
    if (!Converse(host, endpoint, device, query, info.bytes)) {
        host.ShowUpgradeError(kBootLoaderSilentMessage);
        return false;
    }
    if (!IsInBootLoader(info)) {
        host.ShowUpgradeError(kStillInApplicationMessage);
        return false;
    }
    return true;
}

bool SendFirmwareBlocks(UpgradeHost& host, DeviceEndpoint& endpoint)
{
    host.OnUpgradePhase(UpgradePhase::Blocks);
    const std::string device = Destination(host);
    const BlockList& blocks = host.UpgradeBlocks();
    const int count = static_cast<int>(blocks.size());
    int done = 0;
    std::uint8_t reply[kWriteBlockSize + 1];

    for (const auto& block : blocks) {
        const WriteBlockPacket packet =
            BuildWriteBlock(block->bytes + kFirmwareBlockNumber, block->bytes + kFirmwareBlockData);
        endpoint.FlushReceive();
        // A late copy of an earlier block's echo is no answer to this block:
        // stop-and-wait must not take a duplicate for the acknowledgement.
        const auto isStale = [&](const std::uint8_t* r) {
            return !EchoMatches(r, packet) && EchoesASentBlock(r + kMagicSize, blocks, static_cast<std::size_t>(done));
        };
        const Exchange write{packet.data(),   kWriteBlockSize, kAckMagic,
                             kWriteBlockSize, kBlockTimeoutMs, kBlockAttempts};
        if (!Converse(host, endpoint, device, write, reply, isStale)) {
            host.ShowUpgradeError(kBlockUnansweredMessage);
            return false;
        }
        if (!EchoMatches(reply, packet)) {
            host.ShowUpgradeError(kEchoMismatchMessage);
            return false;
        }
        host.ShowUpgradeProgress(UpgradeProgress(++done, count));
    }
    return true;
}

bool RebootDevice(UpgradeHost& host, DeviceEndpoint& endpoint)
{
    host.OnUpgradePhase(UpgradePhase::Restart);
    const std::string device = Destination(host);
    endpoint.FlushReceive();
    std::uint8_t ack[kAckSize + 1];
    const Exchange reboot{kRebootCommand.data(), kCommandSize, kAckMagic, kAckSize, kRebootTimeoutMs, kRebootAttempts};
    // A late block echo also opens with "JTA". Its datagram reaches the ring
    // whole, so the rest of it is already there to be recognised and taken.
    const BlockList& blocks = host.UpgradeBlocks();
    const auto isStaleEcho = [&](const std::uint8_t*) {
        if (endpoint.Available() < kEchoBodySize)
            return false;
        std::uint8_t body[kEchoBodySize + 1];
        endpoint.Read(body, kEchoBodySize);
        return EchoesASentBlock(body, blocks, blocks.size());
    };
    if (!Converse(host, endpoint, device, reboot, ack, isStaleEcho)) {
        host.ShowUpgradeError(kRebootUnansweredMessage);
        return false;
    }

    Settle(host, kRebootSettleMs);
    host.OnUpgradePhase(UpgradePhase::Identity);
    endpoint.FlushReceive();

    DeviceInfoRecord info{};
    const Exchange query{kQueryCommand.data(), kCommandSize,       kDeviceInfoMagic,
                         kDeviceInfoSize,      kIdentityTimeoutMs, kIdentityAttempts};
    if (!Converse(host, endpoint, device, query, info.bytes)) {
        host.ShowUpgradeError(kRestartSilentMessage);
        return false;
    }
    // The boot loader answering after the restart means the new firmware did
    // not start: no success to report.
    if (IsInBootLoader(info)) {
        host.ShowUpgradeError(kRestartedInBootLoaderMessage);
        return false;
    }
    host.StoreUpgradedDevice(info);
    return true;
}
